#include "gui/actions.hpp"

#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/multi_file_upload.hpp"
#include "core/workers.hpp"
#include "gui/dialogs.hpp"
#include "gui/form_values.hpp"
#include "gui/remote_browser.hpp"
#include "gui/status_indicator.hpp"
#include "gui/window_port.hpp"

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

void browse_and_upload_multiple_files() {
    const QStringList files = dialogs::choose_files();
    if (files.isEmpty()) {
        set_selected_text(QStringLiteral("Selected: None"));
        return;
    }
    set_selected_text(QStringLiteral("%1 file(s) selected").arg(files.size()));
    set_status_text(QStringLiteral("Uploading files..."));
    core::start_worker("_upload_multiple_files_worker",
                       [files = texts(files)] { core::_upload_multiple_files_worker(window_port(), files); });
}

void select_folders_to_download() {
    browse_remote_folders_multi(
        [](const std::vector<core::RemoteItem>& items) {
            if (items.empty()) {
                dialogs::show_info(QStringLiteral("Nothing selected"),
                                   QStringLiteral("Choose at least one folder or file."));
                return;
            }
            const QString folder = dialogs::choose_folder(QStringLiteral("Select Destination for Downloads"));
            if (folder.isEmpty()) {
                return;
            }
            core::download_remote_folders(window_port(), items, folder.toStdString());
        },
        BrowserMode::download);
}

void select_folders_to_delete() {
    browse_remote_folders_multi(
        [](const std::vector<core::RemoteItem>& items) {
            if (items.empty()) {
                dialogs::show_info(QStringLiteral("Nothing selected"),
                                   QStringLiteral("Choose at least one folder."));
                return;
            }
            core::delete_remote_folders(window_port(), paths(items));
        },
        BrowserMode::remove);
}

void browse_remote_path() {
    browse_remote_folders_multi(
        [](const std::vector<core::RemoteItem>& items) {
            remote_path_var().set(items.empty() ? QString() : QString::fromStdString(items.front().path));
        },
        BrowserMode::select);
}

} // namespace zv::gui
