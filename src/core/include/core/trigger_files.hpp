#pragma once

#include "core/window_port.hpp"

#include <string>

namespace zv::core {

// The hosting's trigger files. Each runs on the window's own thread and waits for its child.
void create_recycle_file(WindowPort& window);
void create_database_backup(WindowPort& window);
// level is the ring button's text, "R0" to "R4".
void create_and_upload_changeversion(WindowPort& window, const std::string& level);

} // namespace zv::core
