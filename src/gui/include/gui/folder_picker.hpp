#pragma once

namespace zv::gui {

class MainWindow;

// "Upload folder(s)": opens the local folder picker on the UI thread and returns at once; "Start
// Upload" in it starts the multi-folder upload on a worker.
void browse_local_folders_multi(MainWindow& window);

} // namespace zv::gui
