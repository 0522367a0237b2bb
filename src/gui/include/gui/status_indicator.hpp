#pragma once

// The status line, the progress bar and the information line. Callable from any thread.

#include <QPointer>
#include <QString>
#include <optional>

class QLabel;

namespace zv::gui {

class MainWindow;

// One running animation: its fixed prefix, its dots and its bar value in percent.
struct StatusChain {
    QString prefix;
    QString dots;
    int value = 0;
};

inline constexpr int STATUS_TICK_MS = 200;

// Progress and success, or a failure or cancel, which the status line shows in the error colour.
enum class StatusTone { normal, problem };

// The window's status widgets, which its status_label, status_progress and selected_path_label are.
class StatusIndicator {
  public:
    explicit StatusIndicator(MainWindow& window);
    StatusIndicator(const StatusIndicator&) = delete;
    StatusIndicator& operator=(const StatusIndicator&) = delete;

    // Starts a new animation chain with its first tick now; later ticks every 200 ms on the UI
    // thread until a tick finds the window's uploading_flag cleared. The caller sets the flag first.
    // The status line goes back to the animation, whatever text was written into it before.
    void animate(const QString& prefix);

    // status_label. The text stays until the next chain starts or the next write: ticks neither
    // animate over it nor empty it, so an operation's final state remains on screen.
    void set_text(const QString& text, StatusTone tone = StatusTone::normal);
    void set_value(double value);                // status_progress, 0.0 to 1.0
    void set_selected_text(const QString& text); // selected_path_label
    // The share of the work done, which the bar shows instead of the chains' cycle; nothing gives the
    // bar back to the chains.
    void set_fraction_done(std::optional<double> fraction);

    // One tick of a chain, on the UI thread. With uploading_flag cleared it returns false: the chain
    // ends, emptying the line and the bar unless the line holds a written text. Otherwise it advances
    // the chain, shows it (the bar only, under a written text) and returns true: the next tick is due
    // in STATUS_TICK_MS.
    bool step(StatusChain& chain);

    // The chains whose next tick is still due, while root lives. UI thread only.
    int running_chains() const { return running_chains_; }

  private:
    void tick(StatusChain chain);
    bool line_written() const;
    void show_text(const QString& text, StatusTone tone = StatusTone::normal);
    void show_value(double value);

    MainWindow& window_;
    // UI thread only.
    std::optional<double> fraction_done_;
    // The status line while it holds a text that an operation wrote, such as its final state, rather
    // than a tick's animation. Ticks leave such a text alone; the start of the next chain gives the line
    // back to them. A new window's line starts as the ticks'.
    QPointer<QLabel> written_line_;
    int running_chains_ = 0;
};

} // namespace zv::gui
