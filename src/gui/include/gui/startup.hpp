#pragma once

// Opening and closing the main window.

class QWidget;

namespace zv::gui {

class MainWindow;

// The start-up steps after the prerequisite check: loads the settings and the environment table,
// builds the window, registers the observer and runs it once, shows root. Tests call it to get the
// real window without the prerequisite check and event loop.
QWidget* open_main_window(MainWindow& window);

// Stores the four text values into the settings and saves them, then destroys root.
void on_close(MainWindow& window);

} // namespace zv::gui
