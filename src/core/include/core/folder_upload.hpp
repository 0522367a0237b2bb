#pragma once

// The upload of one local folder: the settings saved, the key and the CLI tested, then the whole
// folder sent by one cancellable child, or in staged batches.

#include "core/batch_plan.hpp"
#include "core/operation_start.hpp"
#include "core/window_port.hpp"

#include <string>

namespace zv::core {

enum class FolderOutcome {
    success,
    partial, // every batch sent, but folders that could not be read were left out
    failed,
    cancelled,
    fell_back,    // handed to the per-subfolder upload, whatever became of the subfolders
    site_changed, // stopped before a child: ~/.zvc no longer makes the start's site current
};

// Runs on a worker thread with the form and site of start, and reports through the window's boxes
// and status; with silent on, the success box and the box of a changed site are left to the caller.
// max_batch_size bounds the batches of batch mode.
FolderOutcome upload_folder_worker(WindowPort& window, const OperationStart& start, const std::string& path,
                                   bool silent = false, double max_batch_size = MAX_BATCH_SIZE);

// Whether a failed child says that items are in use, in any case. Only one stream counts: standard
// error, else standard output.
bool reports_items_in_use(const std::string& out, const std::string& err);

} // namespace zv::core
