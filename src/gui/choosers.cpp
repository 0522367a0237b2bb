/*
 * Opens the folder and file choosers where the user last was and remembers the new place in the
 * window's settings. Each purpose has its own key, so choosing a download destination does not
 * move the starting point for uploads.
 */
#include "gui/choosers.hpp"

#include "gui/main_window.hpp"
#include "platform/log.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <exception>
#include <optional>
#include <string>

namespace zv::gui {

namespace {

std::string settings_key(ChooserPurpose purpose) {
    switch (purpose) {
    case ChooserPurpose::folder_upload:
        return "last_upload_folder";
    case ChooserPurpose::file_upload:
        return "last_upload_files_folder";
    case ChooserPurpose::download_destination:
        // Leaves the switch for the shared return below, so the function has a result on every
        // path.
        break;
    }
    return "last_download_folder";
}

QString start_folder(MainWindow& window, ChooserPurpose purpose) {
    const std::optional<std::string> last = window.settings().text(settings_key(purpose));
    // The remembered folder may have been deleted or its drive detached since; the documents
    // folder is used then, as on a first run.
    if (last && QFileInfo(QString::fromStdString(*last)).isDir()) {
        return QString::fromStdString(*last);
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// A place that cannot be kept costs only the convenience: the choice itself stands.
void remember(MainWindow& window, ChooserPurpose purpose, const QString& folder) {
    try {
        window.settings().store({{settings_key(purpose), folder.toStdString()}});
    } catch (const std::exception& e) {
        platform::log_line(std::string("[WARN] The folder chosen is not remembered: ") + e.what());
    }
}

} // namespace

QString choose_folder_for(MainWindow& window, ChooserPurpose purpose, const QString& title) {
    const QString folder = window.dialogs().choose_folder(title, start_folder(window, purpose));
    // A cancelled chooser returns an empty path, which must not replace the remembered folder.
    if (!folder.isEmpty()) {
        remember(window, purpose, folder);
    }
    return folder;
}

QStringList choose_files_for(MainWindow& window, const QString& title) {
    const QStringList files =
        window.dialogs().choose_files(title, start_folder(window, ChooserPurpose::file_upload));
    if (!files.isEmpty()) {
        // The folder of the first file stands for the whole choice; the check above also keeps
        // front() from being called on an empty list.
        remember(window, ChooserPurpose::file_upload,
                 QDir::toNativeSeparators(QFileInfo(files.front()).absolutePath()));
    }
    return files;
}

} // namespace zv::gui
