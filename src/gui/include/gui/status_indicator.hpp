#pragma once

// The status line, the progress bar and the information line. Callable from any thread.

#include <QString>
#include <optional>

namespace zv::gui {

// Starts a new animation chain with its first tick now; later ticks every 200 ms on the UI
// thread until a tick finds uploading_flag cleared. The caller sets the flag first.
void animate_status(const QString& prefix);

void set_status_text(const QString& text);   // status_label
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

// One tick of a chain, on the UI thread. With uploading_flag cleared it empties the line and the
// bar and returns false: the chain ends. Otherwise it advances the chain, shows it and returns
// true: the next tick is due in STATUS_TICK_MS.
bool status_step(StatusChain& chain);

inline constexpr int STATUS_TICK_MS = 200;

} // namespace zv::gui
