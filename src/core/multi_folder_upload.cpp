#include "core/multi_folder_upload.hpp"

#include "core/folder_upload.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/workers.hpp"

#include <exception>

namespace zv::core {

void upload_multiple_folders(WindowPort& window, const std::vector<std::string>& folder_list) {
    try {
        start_worker("upload_multiple_folders_sequential",
                     [&window, folder_list] { upload_multiple_folders_sequential(window, folder_list); });
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

void upload_multiple_folders_sequential(WindowPort& window, const std::vector<std::string>& folder_list) {
    const std::size_t total = folder_list.size();
    std::vector<std::string> not_uploaded;
    for (std::size_t i = 0; i < total; ++i) {
        if (quit_request()) {
            return;
        }
        const std::string& folder = folder_list[i];
        window.set_selected_text("Uploading folder " + std::to_string(i + 1) + "/" + std::to_string(total) +
                                 ": " + display_name(folder));
        if (upload_folder_worker(window, folder, true) != FolderOutcome::success) {
            not_uploaded.push_back(folder);
        }
    }

    if (not_uploaded.empty()) {
        window.set_selected_text("Selected: Done ✅");
        window.set_status_text("Upload complete ✅");
        window.set_status_value(1.0);
        window.show_box(BoxKind::info, "Upload complete",
                        "Uploaded " + std::to_string(total) + " folder(s) successfully.");
        return;
    }

    const std::string ok = std::to_string(total - not_uploaded.size());
    window.set_selected_text("Selected: Done, " + ok + " of " + std::to_string(total) +
                             " folder(s) uploaded ⚠️");
    window.set_status_value(0.0);
    window.show_box(BoxKind::warning, "Upload finished with errors",
                    "Uploaded " + ok + " of " + std::to_string(total) +
                        " folder(s) successfully.\n\nNot uploaded:\n" + capped_list(not_uploaded, true));
}

} // namespace zv::core
