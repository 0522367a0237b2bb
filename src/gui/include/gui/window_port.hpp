#pragma once

// The window's side of the port through which the operations reach it.

#include "core/window_port.hpp"

#include <memory>

namespace zv::gui {

class MainWindow;

// The port onto a main window: form values, dialogs and status widgets through run_on_ui, the
// window's flags and its settings. It holds a reference to the window, which owns it.
std::unique_ptr<core::WindowPort> make_window_port(MainWindow& window);

} // namespace zv::gui
