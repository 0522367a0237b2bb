#pragma once

// Opening and closing the main window.

class QWidget;

namespace zv::gui {

class MainWindow;

// The start-up steps after the prerequisite check: loads the settings and the environment table,
// builds the window, registers the observer and runs it once, shows root. Before that, removes what
// earlier runs left behind: temporary files of the key files and staging folders. Tests call it to
// get the real window without the prerequisite check and event loop.
QWidget* open_main_window(MainWindow& window);

// The close request. While an upload, a download or a deletion runs, it first asks whether to
// stop it and quit (default No), and false means the window stays. Otherwise it stores the four
// text values into the settings and saves them, and destroys root: at once when nothing runs, else
// once the operations have stopped (their children cancelled, tree and all, their staging folders
// removed), the window hidden meanwhile.
bool on_close(MainWindow& window);

} // namespace zv::gui
