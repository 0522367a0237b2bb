#pragma once

// The button actions that open a chooser or the remote browser before an operation starts.

#include <QString>

namespace zv::gui {

// "Upload files".
void browse_and_upload_multiple_files();
// "Download from remote host (Multi-Select)".
void select_folders_to_download();
// "Delete Folder(s) on Remote Host".
void select_folders_to_delete();
// "Browse": the first chosen path goes into the remote path field.
void browse_remote_path();

} // namespace zv::gui
