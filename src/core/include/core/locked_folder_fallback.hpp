#pragma once

#include "core/window_port.hpp"

#include <string>

namespace zv::core {

// A folder the CLI refused because items are in use: its first-level subfolders sent one by one,
// past failures, then a summary. Runs on the caller's worker thread.
void upload_subfolders_when_locked(WindowPort& window, const std::string& local_root,
                                   const std::string& remote_target, const std::string& api_key,
                                   bool silent = false);

} // namespace zv::core
