#pragma once

#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// The files chosen for the upload: with none, the information line says so; otherwise it counts
// them and the upload's worker starts.
void upload_multiple_files(WindowPort& window, const std::vector<std::string>& files);

// Imports the chosen files one by one into the import folder of the remote path field; stops at
// the first file that fails. Runs on a worker.
void upload_multiple_files_worker(WindowPort& window, const std::vector<std::string>& file_list);

} // namespace zv::core
