#pragma once

// The status line, the progress bar and the information line. Callable from any thread.

#include <QString>
#include <optional>

namespace zv::gui {

// Starts a new animation chain with its first tick now; later ticks every 200 ms on the UI
// thread until a tick finds uploading_flag cleared. The caller sets the flag first. The status line
// goes back to the animation, whatever text was written into it before.
void animate_status(const QString& prefix);

// status_label. The text stays until the next chain starts or the next write: ticks neither
// animate over it nor empty it, so an operation's final state remains on screen.
void set_status_text(const QString& text);
void set_status_value(double value);         // status_progress, 0.0 to 1.0
void set_selected_text(const QString& text); // selected_path_label
// The share of the work done, which the bar shows instead of the chains' cycle; nothing gives the
// bar back to the chains.
void set_fraction_done(std::optional<double> fraction);

// One running animation: its fixed prefix, its dots and its bar value in percent.
struct StatusChain {
    QString prefix;
    QString dots;
    int value = 0;
};

// One tick of a chain, on the UI thread. With uploading_flag cleared it returns false: the chain
// ends, emptying the line and the bar unless the line holds a written text. Otherwise it advances
// the chain, shows it (the bar only, under a written text) and returns true: the next tick is due in
// STATUS_TICK_MS.
bool status_step(StatusChain& chain);

inline constexpr int STATUS_TICK_MS = 200;

} // namespace zv::gui
