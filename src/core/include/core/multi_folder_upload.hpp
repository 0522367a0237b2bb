#pragma once

#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// Starts the upload of the folders chosen in the picker: takes its start, asks first when the
// remote path is empty (the site's root), then starts the worker.
void upload_multiple_folders(WindowPort& window, const std::vector<std::string>& folder_list);

// Starts the worker with a start already taken and agreed to.
void start_folder_sequence(WindowPort& window, OperationStart start,
                           const std::vector<std::string>& folder_list);

// Uploads the folders one after another, each silently with the form and site of start, then
// reports once; stops before the next folder once ~/.zvc no longer makes that site current. Runs on a
// worker.
void upload_multiple_folders_sequential(WindowPort& window, const OperationStart& start,
                                        const std::vector<std::string>& folder_list);

// The question before an upload into the root of the site, asked when the remote path is empty;
// true when the upload may go on.
bool root_upload_agreed(WindowPort& window, const OperationStart& start);

} // namespace zv::core
