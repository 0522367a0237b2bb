/*
 * Connects the window's file and folder actions to the core operations. Uploading asks for local
 * files directly, while the other actions open the remote browser in a mode of their own and hand
 * it a callback that receives the chosen items. The callbacks hold the window by reference, so it
 * must outlive the browser.
 */
#include "gui/actions.hpp"

#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/multi_file_upload.hpp"
#include "gui/choosers.hpp"
#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"

#include <string>
#include <vector>

namespace zv::gui {

namespace {

std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

std::vector<std::string> paths(const std::vector<core::RemoteItem>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const core::RemoteItem& item : items) {
        out.push_back(item.path);
    }
    return out;
}

} // namespace

// A cancelled chooser gives an empty list, which is passed on as it is.
void browse_and_upload_multiple_files(MainWindow& window) {
    core::upload_multiple_files(window.port(),
                                texts(choose_files_for(window, QStringLiteral("Select Files to Upload"))));
}

void select_folders_to_download(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const std::vector<core::RemoteItem>& items) {
            const QString folder = choose_folder_for(window, ChooserPurpose::download_destination,
                                                     QStringLiteral("Select Destination for Downloads"));
            // Empty means the destination chooser was cancelled, and then no download starts.
            if (folder.isEmpty()) {
                return;
            }
            core::download_remote_folders(window.port(), items, folder.toStdString());
        },
        BrowserMode::download);
}

void select_folders_to_delete(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const std::vector<core::RemoteItem>& items) {
            // Deletion needs just the paths, whereas the download above is given the whole items.
            core::delete_remote_folders(window.port(), paths(items));
        },
        BrowserMode::remove);
}

void browse_remote_path(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const std::vector<core::RemoteItem>& items) {
            // The field holds one path, so it changes only when exactly one item was chosen; none
            // or several leave it as it was.
            if (items.size() == 1) {
                window.remote_path_var().set(QString::fromStdString(items.front().path));
            }
        },
        BrowserMode::select);
}

} // namespace zv::gui
