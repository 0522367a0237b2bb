#pragma once

#include <functional>

namespace zv::gui {

// Runs the check; on a failure shows its error box and ends the process with status 1, before any
// window exists. Returns only when every prerequisite is there.
void ensure_node_and_zv_installed();

// Replaces the ending of the process after a failed check (tests); an empty function restores it.
void set_prerequisite_exit(std::function<void(int status)> exit);

} // namespace zv::gui
