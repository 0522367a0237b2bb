#pragma once

#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// Starts the worker that uploads the folders chosen in the picker.
void upload_multiple_folders(WindowPort& window, const std::vector<std::string>& folder_list);

// Uploads the folders one after another, each silently, then reports once. Runs on a worker.
void upload_multiple_folders_sequential(WindowPort& window, const std::vector<std::string>& folder_list);

} // namespace zv::core
