#include "gui/dialogs.hpp"

#include "gui/app_state.hpp"
#include "gui/main_window.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <mutex>

namespace zv::gui::dialogs {

namespace {

// What a box's title bar holds beside the title: the icon, the close button and their margins.
constexpr int TITLE_BAR_EXTRA = 140;

std::mutex g_responder_lock;
Responder g_responder;

Responder current_responder() {
    std::lock_guard lock(g_responder_lock);
    return g_responder;
}

// Boxes open over the window that is modal now (a picker or the remote browser), else over root.
QWidget* box_parent() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return root();
}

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

bool show_box(QMessageBox::Icon icon, const QString& title, const QString& text, bool question) {
    QMessageBox box(icon, title, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    box_parent());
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

Answer real_dialog(const Request& request) {
    Answer answer;
    switch (request.kind) {
    case Kind::info:
        show_box(QMessageBox::Information, request.title, request.text, false);
        break;
    case Kind::warning:
        show_box(QMessageBox::Warning, request.title, request.text, false);
        break;
    case Kind::error:
        show_box(QMessageBox::Critical, request.title, request.text, false);
        break;
    case Kind::question:
        answer.yes = show_box(QMessageBox::Question, request.title, request.text, true);
        break;
    case Kind::folder:
        answer.folder = QFileDialog::getExistingDirectory(box_parent(), request.title);
        break;
    case Kind::files:
        answer.files = QFileDialog::getOpenFileNames(box_parent(), request.title);
        break;
    }
    return answer;
}

Answer ask(Kind kind, const QString& title, const QString& text = QString()) {
    const Request request{kind, title, text};
    const Responder responder = current_responder();
    // A scripted answer is given on the UI thread too, so it sees the window as a real box would.
    return run_on_ui([&] { return responder ? responder(request) : real_dialog(request); });
}

} // namespace

void set_responder(Responder responder) {
    std::lock_guard lock(g_responder_lock);
    g_responder = std::move(responder);
}

void show_info(const QString& title, const QString& text) {
    ask(Kind::info, title, text);
}
void show_warning(const QString& title, const QString& text) {
    ask(Kind::warning, title, text);
}
void show_error(const QString& title, const QString& text) {
    ask(Kind::error, title, text);
}
bool ask_yes_no(const QString& title, const QString& text) {
    return ask(Kind::question, title, text).yes;
}
QString choose_folder(const QString& title) {
    return ask(Kind::folder, title).folder;
}
QStringList choose_files() {
    return ask(Kind::files, QString()).files;
}

} // namespace zv::gui::dialogs
