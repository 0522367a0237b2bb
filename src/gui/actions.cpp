#include "gui/actions.hpp"

#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/multi_file_upload.hpp"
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

} // namespace

void browse_and_upload_multiple_files(MainWindow& window) {
    core::upload_multiple_files(window.port(), texts(window.dialogs().choose_files()));
}

void select_folders_to_download(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const QStringList& paths) {
            if (paths.isEmpty()) {
                window.dialogs().show_info(QStringLiteral("Nothing selected"),
                                           QStringLiteral("Choose at least one folder or file."));
                return;
            }
            const QString folder =
                window.dialogs().choose_folder(QStringLiteral("Select Destination for Downloads"));
            if (folder.isEmpty()) {
                return;
            }
            core::download_remote_folders(window.port(), texts(paths), folder.toStdString());
        },
        BrowserMode::download);
}

void select_folders_to_delete(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const QStringList& paths) {
            if (paths.isEmpty()) {
                window.dialogs().show_info(QStringLiteral("Nothing selected"),
                                           QStringLiteral("Choose at least one folder."));
                return;
            }
            core::delete_remote_folders(window.port(), texts(paths));
        },
        BrowserMode::remove);
}

void browse_remote_path(MainWindow& window) {
    browse_remote_folders_multi(
        window,
        [&window](const QStringList& paths) {
            window.remote_path_var().set(paths.isEmpty() ? QString() : paths.first());
        },
        BrowserMode::select);
}

} // namespace zv::gui
