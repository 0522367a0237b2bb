#pragma once

// The button actions that open a chooser or the remote browser before an operation starts.

namespace zv::gui {

class MainWindow;

// "Upload files".
void browse_and_upload_multiple_files(MainWindow& window);
// "Download from remote host (Multi-Select)".
void select_folders_to_download(MainWindow& window);
// "Delete Folder(s) on Remote Host".
void select_folders_to_delete(MainWindow& window);
// "Browse": the folder chosen goes into the remote path field.
void browse_remote_path(MainWindow& window);

} // namespace zv::gui
