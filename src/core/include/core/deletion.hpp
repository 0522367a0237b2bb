#pragma once

#include "core/operation.hpp"
#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// The checks on the window's thread (protected names, the confirmation that names the site, the key
// and the CLI), then the deletion worker.
void delete_remote_folders(WindowPort& window, const std::vector<std::string>& paths);

// The worker itself, on the site of start: one DirectoryDelete per folder, the subfolder fall-back
// for a folder in use. When the program quits meanwhile, the running child is cancelled and nothing
// more is done; once ~/.zvc no longer makes the start's site current, nothing more is deleted and a
// box says what was.
void delete_worker(WindowPort& window, const OperationStart& start, const std::vector<std::string>& paths,
                   const Credentials& credentials);

// A folder the server refused as in use: its first-level subfolders one by one, from the plain
// listing, each addressed by its name as listed. Throws, before any child starts, when the
// folder's listing path begins with "-".
void delete_subfolders_when_locked(WindowPort& window, const OperationStart& start,
                                   const std::string& full_path, const Credentials& credentials);

} // namespace zv::core
