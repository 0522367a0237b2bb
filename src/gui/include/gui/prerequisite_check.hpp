#pragma once

namespace zv::gui {

class Dialogs;

// Runs the check before the main window exists, on a thread of its own, with a small window
// (start_check_window) that says so until it ends; on a failure shows its error box and returns
// false, and the program ends with status 1. True when every prerequisite is there. Either way it
// first logs the start line: the program's version, the system, Qt's version and the CLI's version.
bool ensure_node_and_zv_installed(Dialogs& dialogs);

} // namespace zv::gui
