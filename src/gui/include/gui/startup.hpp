#pragma once

// Opening and closing the main window.

#include "core/start_files.hpp"

#include <string>

class QWidget;

namespace zv::gui {

class MainWindow;

// What start-up does before the window exists, on a thread of its own while the prerequisite check
// runs: removes what earlier runs left behind (temporary files of the key files, staging folders),
// then reads the settings file at settings_path and ~/.zvc. Throws what core::read_start_files
// throws.
core::StartFiles prepare_start(const std::string& settings_path);

// The start-up steps after the prerequisite check: takes the settings and the environment table
// read at start, builds the window, registers the observer and runs it once, shows root, then a
// warning box for a settings file that was broken (moved aside) or too large, and for a ~/.zvc
// too large to read.
QWidget* open_main_window(MainWindow& window, core::StartFiles files);
// prepare_start on this thread, then the above. Tests call it to get the real window without the
// prerequisite check and event loop.
QWidget* open_main_window(MainWindow& window);

// The close request. While an upload, a download or a deletion runs, it first asks whether to
// stop it and quit (default No), and false means the window stays; the question closes itself, and
// the quit goes on, once every running operation only waits to show its box. Otherwise it stores the four
// text values into the settings and saves them, cancels the connection check and the remote
// browser's listing, and destroys root: at once when no worker runs, else once the workers have
// ended (their children cancelled, tree and all, the operations' staging folders removed), the
// window hidden meanwhile.
bool on_close(MainWindow& window);

} // namespace zv::gui
