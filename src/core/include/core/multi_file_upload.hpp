#pragma once

#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// The files chosen for the upload: with none, the information line says so; otherwise the upload
// takes its start, asks first when the remote path is empty (the site's root), and its worker starts.
void upload_multiple_files(WindowPort& window, const std::vector<std::string>& files);

// Starts the worker with a start already taken and agreed to; the information line counts the files.
void start_file_upload(WindowPort& window, OperationStart start, const std::vector<std::string>& files);

// Imports the chosen files one by one into the import folder of the start's remote path; stops at
// the first file that fails, and before the next one once ~/.zvc no longer makes the start's site
// current. Runs on a worker.
void upload_multiple_files_worker(WindowPort& window, const OperationStart& start,
                                  const std::vector<std::string>& file_list);

} // namespace zv::core
