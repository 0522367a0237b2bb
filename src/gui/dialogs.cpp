#include "gui/dialogs.hpp"

#include "gui/ui_thread.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTimer>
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

// How often a question that can settle looks whether it has.
constexpr int SETTLED_POLL_MS = 50;

// Eats the clicks and keys that reach a box in its first BOX_CLICK_GUARD_MS: a click meant for what
// was under the pointer before the box opened must not answer it. The box's property
// "click_guard" is true until then.
class ClickGuard : public QObject {
  public:
    explicit ClickGuard(QMessageBox& box) : QObject(&box), box_(box) {
        box.setProperty("click_guard", true);
        box.installEventFilter(this);
        for (QAbstractButton* button : box.buttons()) {
            button->installEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &box_ && event->type() == QEvent::Show && !started_) {
            started_ = true;
            QTimer::singleShot(dialogs::BOX_CLICK_GUARD_MS, this,
                               [this] { box_.setProperty("click_guard", false); });
        }
        if (!box_.property("click_guard").toBool()) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
            return true;
        default:
            return false;
        }
    }

  private:
    QMessageBox& box_;
    bool started_ = false;
};

bool show_box(QWidget* parent, QMessageBox::Icon icon, const Request& request) {
    const bool question = request.kind == Kind::question;
    QMessageBox box(icon, request.title, request.text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    // Failure texts come from outside (file names, CLI output) and must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    fit_title(box, request.title);
    if (question) {
        // Questions ask before something is deleted or changed on the site: Enter and Escape say No.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    new ClickGuard(box);
    if (request.settled) {
        auto* poll = new QTimer(&box);
        QObject::connect(poll, &QTimer::timeout, &box, [&box, &request] {
            if (request.settled()) {
                box.done(QMessageBox::Cancel);
            }
        });
        poll->start(SETTLED_POLL_MS);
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
        show_box(parent, QMessageBox::Information, request);
        break;
    case Kind::warning:
        show_box(parent, QMessageBox::Warning, request);
        break;
    case Kind::error:
        show_box(parent, QMessageBox::Critical, request);
        break;
    case Kind::question:
        answer.yes = show_box(parent, QMessageBox::Question, request);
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

Answer Dialogs::show(const Request& request) {
    dialogs::Responder responder;
    {
        std::lock_guard lock(responder_lock_);
        responder = responder_;
    }
    // A scripted answer is given on the UI thread too, so it sees the window as a real box would.
    Answer answer = responder ? responder(request) : real_dialog(request);
    // Looked at while the box still counts as open: a worker's box that waited for it has not yet
    // taken its turn.
    answer.settled = request.settled && request.settled();
    return answer;
}

void Dialogs::close_one() {
    {
        std::lock_guard lock(turn_lock_);
        --open_;
    }
    turn_free_.notify_all();
}

Answer Dialogs::ask(const Request& request) {
    struct Open {
        Dialogs& dialogs;
        ~Open() { dialogs.close_one(); }
    };
    if (on_ui_thread()) {
        // The UI thread cannot wait for a box before it: its box opens now, and the workers' wait.
        {
            std::lock_guard lock(turn_lock_);
            ++open_;
        }
        const Open open{*this};
        return show(request);
    }
    const bool box =
        request.kind == Kind::info || request.kind == Kind::warning || request.kind == Kind::error;
    {
        std::unique_lock lock(turn_lock_);
        const std::uint64_t ticket = next_ticket_++;
        waiting_boxes_ += box ? 1 : 0;
        turn_free_.wait(lock, [&] { return open_ == 0 && serving_ == ticket; });
        waiting_boxes_ -= box ? 1 : 0;
        ++serving_;
        // Counted as open from now on, so that no other worker's box slips in before it shows.
        ++open_;
    }
    const Open open{*this};
    std::function<bool(const Request&)> withheld;
    {
        std::lock_guard lock(responder_lock_);
        withheld = withheld_;
    }
    // Asked on the UI thread, after whatever closed the box before it has run to its end.
    return run_on_ui([&] { return withheld && withheld(request) ? Answer{} : show(request); });
}

int Dialogs::waiting_boxes() const {
    std::lock_guard lock(turn_lock_);
    return waiting_boxes_;
}

void Dialogs::set_withheld(std::function<bool(const Request&)> withheld) {
    std::lock_guard lock(responder_lock_);
    withheld_ = std::move(withheld);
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
std::optional<bool> Dialogs::ask_yes_no_unless(const QString& title, const QString& text,
                                               std::function<bool()> settled) {
    const Answer answer = ask(Request{Kind::question, title, text, {}, std::move(settled)});
    if (answer.settled) {
        return std::nullopt;
    }
    return answer.yes;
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
