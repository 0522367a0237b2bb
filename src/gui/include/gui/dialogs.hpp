#pragma once

// The one place that shows message boxes, questions and choosers. Callable from any thread: a
// worker is handed over to the UI thread and blocks until the box is dismissed. Tests install a
// responder that records each request and answers it.

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

class QWidget;

namespace zv::gui {

namespace dialogs {

enum class Kind { info, warning, error, question, folder, files };

struct Request {
    Kind kind;
    QString title;
    QString text;
    QString start_folder; // where a chooser opens
};

struct Answer {
    bool yes = false;  // question
    QString folder;    // folder chooser; empty when cancelled
    QStringList files; // file chooser; empty when cancelled
};

using Responder = std::function<Answer(const Request&)>;

} // namespace dialogs

class Dialogs {
  public:
    // Boxes open over the window that is modal now, else over the widget main_widget gives (the
    // main window, called on the UI thread; none before it exists).
    explicit Dialogs(std::function<QWidget*()> main_widget = {});
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // Replaces the real dialogs (tests); an empty responder restores them.
    void set_responder(dialogs::Responder responder);

    void show_info(const QString& title, const QString& text);
    void show_warning(const QString& title, const QString& text);
    void show_error(const QString& title, const QString& text);
    bool ask_yes_no(const QString& title, const QString& text);
    // The choosers open in start_folder and give paths with the system's separators.
    QString choose_folder(const QString& title, const QString& start_folder);
    QStringList choose_files(const QString& title, const QString& start_folder);

  private:
    dialogs::Answer ask(dialogs::Request request);
    dialogs::Answer real_dialog(const dialogs::Request& request);
    QWidget* box_parent() const;

    std::function<QWidget*()> main_widget_;
    std::mutex responder_lock_;
    dialogs::Responder responder_;
};

} // namespace zv::gui
