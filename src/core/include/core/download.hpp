#pragma once

#include "core/operation_start.hpp"
#include "core/remote_paths.hpp"
#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// Starts the download worker for the entries chosen in the browser; a box when there are none,
// nothing when no destination was chosen, and an error box instead of the worker when a folder's
// path begins with "-" (the CLI would read it as an option).
void download_remote_folders(WindowPort& window, const std::vector<RemoteItem>& items,
                             const std::string& local_dest);

// The worker itself, with the form and site of start: every item, one child each, a box for each
// failure and a summary at the end that names the site. The information line counts the items and
// the bar shows the fraction done. When the program quits meanwhile, the running child is cancelled
// and nothing more is done; once ~/.zvc no longer makes the start's site current, nothing more is
// asked for and a box says so.
void download_worker(WindowPort& window, const OperationStart& start, const std::vector<RemoteItem>& items,
                     const std::string& local_dest);

} // namespace zv::core
