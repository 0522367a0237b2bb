#pragma once

// The status line, the progress bar and the information line. Callable from any thread.

#include <QString>

namespace zv::app {

// Starts a new animation chain with its first tick now; later ticks every 200 ms on the UI
// thread until a tick finds uploading_flag cleared. The caller sets the flag first.
void animate_status(const QString& prefix);

void set_status_text(const QString& text);   // status_label
void set_status_value(double value);         // status_progress, 0.0 to 1.0
void set_selected_text(const QString& text); // selected_path_label

} // namespace zv::app
