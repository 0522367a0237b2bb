#pragma once

// The window's side of the port through which the operations reach it.

#include "core/window_port.hpp"

namespace zv::gui {

// The port onto this process's window: form values, dialogs and status widgets through run_on_ui,
// the shared flags and the settings. Lives as long as the process.
core::WindowPort& window_port();

} // namespace zv::gui
