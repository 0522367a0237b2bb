#pragma once

#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// Uploads the folders one after another, each silently, then reports once. Runs on a worker.
void upload_multiple_folders_sequential(WindowPort& window, const std::vector<std::string>& folder_list);

} // namespace zv::core
