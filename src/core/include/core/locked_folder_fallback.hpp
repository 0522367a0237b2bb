#pragma once

#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zv::core {

// What the batches of a batch upload had sent before one of them found items in use; all zero
// when the folder was sent whole or the first batch failed.
struct SentByBatches {
    std::size_t batches = 0;                   // batches 1 to this one were sent
    std::size_t batch_count = 0;               // of so many
    std::size_t files = 0;                     // files they held
    std::size_t root_files = 0;                // of those, files directly in the folder
    std::vector<std::string> whole_subfolders; // first-level subfolders every file of which they held
};

// A folder the CLI refused because items are in use: its first-level subfolders sent one by one,
// past failures, then a summary; with the form and site of start. A subfolder the batches had sent
// whole is not sent again, and the summary begins with what the batches sent. Stops before a
// subfolder once ~/.zvc no longer makes that site current, and says what was sent. Runs on the
// caller's worker thread.
void upload_subfolders_when_locked(WindowPort& window, const OperationStart& start,
                                   const std::string& local_root, const std::string& remote_target,
                                   const std::string& api_key, bool silent = false,
                                   const SentByBatches& sent = {});

} // namespace zv::core
