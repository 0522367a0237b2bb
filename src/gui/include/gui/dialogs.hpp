#pragma once

// The one place that shows message boxes, questions and choosers. Callable from any thread: a
// worker is handed over to the UI thread and blocks until the box is dismissed. One box is open at
// a time: a worker's box waits, on the worker's thread, until the box before it is closed, so that
// boxes come in order and none opens under the pointer on top of another. A box ignores clicks and
// keys for its first BOX_CLICK_GUARD, so that a click meant for what was there before lands nowhere.
// Tests install a responder that records each request and answers it.

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class QWidget;

namespace zv::gui {

namespace dialogs {

enum class Kind { info, warning, error, question, folder, files };

struct Request {
    Kind kind;
    QString title;
    QString text;
    QString start_folder; // where a chooser opens
    // A question that no longer needs an answer once this holds: the box closes itself.
    std::function<bool()> settled = {};
};

struct Answer {
    bool yes = false;     // question
    QString folder;       // folder chooser; empty when cancelled
    QStringList files;    // file chooser; empty when cancelled
    bool settled = false; // a question that closed itself: its settled held as it closed
};

using Responder = std::function<Answer(const Request&)>;

inline constexpr int BOX_CLICK_GUARD_MS = 400;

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
    // A worker's request for which withheld says true when its turn comes is not shown and gets
    // the default answer (No, nothing chosen).
    void set_withheld(std::function<bool(const dialogs::Request&)> withheld);
    // The boxes (not questions or choosers) of workers that wait for the one open now.
    int waiting_boxes() const;

    void show_info(const QString& title, const QString& text);
    void show_warning(const QString& title, const QString& text);
    void show_error(const QString& title, const QString& text);
    bool ask_yes_no(const QString& title, const QString& text);
    // A question that closes itself once settled holds: nothing then; else the answer.
    std::optional<bool> ask_yes_no_unless(const QString& title, const QString& text,
                                          std::function<bool()> settled);
    // The choosers open in start_folder and give paths with the system's separators.
    QString choose_folder(const QString& title, const QString& start_folder);
    QStringList choose_files(const QString& title, const QString& start_folder);

  private:
    dialogs::Answer ask(const dialogs::Request& request);
    // The request on the UI thread, counted as open while it is.
    dialogs::Answer show(const dialogs::Request& request);
    dialogs::Answer real_dialog(const dialogs::Request& request);
    QWidget* box_parent() const;
    void close_one();

    std::function<QWidget*()> main_widget_;
    std::mutex responder_lock_;
    dialogs::Responder responder_;
    std::function<bool(const dialogs::Request&)> withheld_;

    // The turns of the boxes: workers take a ticket and wait until nothing is open and theirs is
    // served.
    mutable std::mutex turn_lock_;
    std::condition_variable turn_free_;
    int open_ = 0;
    int waiting_boxes_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

} // namespace zv::gui
