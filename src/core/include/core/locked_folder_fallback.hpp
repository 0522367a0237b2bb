#pragma once

#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <string>

namespace zv::core {

// A folder the CLI refused because items are in use: its first-level subfolders sent one by one,
// past failures, then a summary; with the form and site of start. Stops before a subfolder once ~/.zvc
// no longer makes that site current, and says what was sent. Runs on the caller's worker thread.
void upload_subfolders_when_locked(WindowPort& window, const OperationStart& start,
                                   const std::string& local_root, const std::string& remote_target,
                                   const std::string& api_key, bool silent = false);

} // namespace zv::core
