#pragma once

#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <functional>
#include <string>

namespace zv::core {

// The hosting's trigger files, sent with the form and to the site of start; every question and box
// names that site. Each waits for its child, so the buttons start them with start_trigger_file.
void create_recycle_file(WindowPort& window, const OperationStart& start);
void create_database_backup(WindowPort& window, const OperationStart& start);
// level is the ring button's text, "R0" to "R4".
void create_and_upload_changeversion(WindowPort& window, const OperationStart& start,
                                     const std::string& level);

using TriggerFile = std::function<void(WindowPort&, const OperationStart&)>;

// A trigger file's button: takes the operation's start, disables the trigger buttons, runs send on
// a worker of its own and enables them again once it has ended, whatever happened; its box comes
// from that worker. Called on the window's thread, so that a second press finds the buttons
// disabled.
void start_trigger_file(WindowPort& window, const std::string& name, TriggerFile send);

} // namespace zv::core
