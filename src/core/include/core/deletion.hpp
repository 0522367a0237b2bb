#pragma once

#include "core/operation.hpp"
#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// The checks on the window's thread (protected names, the confirmation, the key and the CLI),
// then the deletion worker.
void delete_remote_folders(WindowPort& window, const std::vector<std::string>& paths);

// The worker itself: one DirectoryDelete per folder, the subfolder fall-back for a folder in use.
void delete_worker(WindowPort& window, const std::vector<std::string>& paths, const Credentials& credentials);

// A folder the server refused as in use: its subfolders one by one, from the plain listing. Throws,
// before any child starts, when the folder's listing path begins with "-".
void delete_subfolders_when_locked(WindowPort& window, const std::string& full_path,
                                   const Credentials& credentials);

} // namespace zv::core
