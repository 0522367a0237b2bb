#pragma once

// The folder and file choosers of the window's actions. Each purpose opens where the user last
// chose for it, so that a second upload or download starts beside the first; the places are kept
// in the settings file and outlast the run.

#include <QString>
#include <QStringList>

namespace zv::gui {

class MainWindow;

enum class ChooserPurpose {
    folder_upload,        // a local folder for the folder picker
    file_upload,          // local files to upload
    download_destination, // the folder downloads go to
};

// Opens in the last folder chosen for purpose while it is still a folder, else in the user's
// Documents, and remembers the folder chosen (for files, the folder that holds them). Empty when
// cancelled.
QString choose_folder_for(MainWindow& window, ChooserPurpose purpose, const QString& title);
QStringList choose_files_for(MainWindow& window, const QString& title);

} // namespace zv::gui
