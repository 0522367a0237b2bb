#include "gui/dialogs.hpp"

#include "gui/ui_thread.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <utility>

namespace zv::gui {

using dialogs::Answer;
using dialogs::Kind;
using dialogs::Request;

namespace {

// What a box's title bar holds beside the title: the icon, the close button and their margins.
constexpr int TITLE_BAR_EXTRA = 140;

// A box is at least as wide as its title needs in the title bar, beside the window icon and the
// close button.
void fit_title(QMessageBox& box, const QString& title) {
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    const int width = metrics.horizontalAdvance(title) + TITLE_BAR_EXTRA;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid != nullptr) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
}

bool show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
              bool question) {
    QMessageBox box(icon, title, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    parent);
    // Failure texts come from outside (file names, CLI output) and must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    fit_title(box, title);
    if (question) {
        // Questions ask before something is deleted or changed on the site: Enter and Escape say No.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    return box.exec() == QMessageBox::Yes;
}

} // namespace

Dialogs::Dialogs(std::function<QWidget*()> main_widget) : main_widget_(std::move(main_widget)) {}

// Boxes open over the window that is modal now (a picker or the remote browser), else over the main
// window.
QWidget* Dialogs::box_parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return main_widget_ ? main_widget_() : nullptr;
}

Answer Dialogs::real_dialog(const Request& request) {
    Answer answer;
    QWidget* parent = box_parent();
    switch (request.kind) {
    case Kind::info:
        show_box(parent, QMessageBox::Information, request.title, request.text, false);
        break;
    case Kind::warning:
        show_box(parent, QMessageBox::Warning, request.title, request.text, false);
        break;
    case Kind::error:
        show_box(parent, QMessageBox::Critical, request.title, request.text, false);
        break;
    case Kind::question:
        answer.yes = show_box(parent, QMessageBox::Question, request.title, request.text, true);
        break;
    case Kind::folder:
        answer.folder = QFileDialog::getExistingDirectory(parent, request.title, request.start_folder);
        break;
    case Kind::files:
        answer.files = QFileDialog::getOpenFileNames(parent, request.title, request.start_folder);
        break;
    }
    return answer;
}

Answer Dialogs::ask(Request request) {
    dialogs::Responder responder;
    {
        std::lock_guard lock(responder_lock_);
        responder = responder_;
    }
    // A scripted answer is given on the UI thread too, so it sees the window as a real box would.
    return run_on_ui([&] { return responder ? responder(request) : real_dialog(request); });
}

void Dialogs::set_responder(dialogs::Responder responder) {
    std::lock_guard lock(responder_lock_);
    responder_ = std::move(responder);
}

void Dialogs::show_info(const QString& title, const QString& text) {
    ask({Kind::info, title, text, {}});
}
void Dialogs::show_warning(const QString& title, const QString& text) {
    ask({Kind::warning, title, text, {}});
}
void Dialogs::show_error(const QString& title, const QString& text) {
    ask({Kind::error, title, text, {}});
}
bool Dialogs::ask_yes_no(const QString& title, const QString& text) {
    return ask({Kind::question, title, text, {}}).yes;
}
// The toolkit's choosers give "/" on every system; the program shows and passes on the system's form.
QString Dialogs::choose_folder(const QString& title, const QString& start_folder) {
    return QDir::toNativeSeparators(ask({Kind::folder, title, {}, start_folder}).folder);
}
QStringList Dialogs::choose_files(const QString& title, const QString& start_folder) {
    QStringList files = ask({Kind::files, title, {}, start_folder}).files;
    for (QString& file : files) {
        file = QDir::toNativeSeparators(file);
    }
    return files;
}

} // namespace zv::gui
