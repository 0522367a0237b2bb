#include "core/dropped_upload.hpp"

#include "core/multi_file_upload.hpp"
#include "core/multi_folder_upload.hpp"
#include "core/operation.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace zv::core {

void upload_dropped(WindowPort& window, const std::vector<std::string>& paths) {
    try {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::vector<std::string> others;
        for (const std::string& path : paths) {
            std::error_code ec;
            const std::filesystem::file_status status =
                std::filesystem::status(platform::utf8_path(path), ec);
            if (std::filesystem::is_directory(status)) {
                // Once each, as the picker keeps them.
                if (std::find(folders.begin(), folders.end(), path) == folders.end()) {
                    folders.push_back(path);
                }
            } else if (std::filesystem::is_regular_file(status)) {
                files.push_back(path);
            } else {
                others.push_back(path);
            }
        }
        if (!others.empty()) {
            platform::log_line("[WARN] Drop refused: " + std::to_string(others.size()) +
                               " item(s) are neither files nor folders");
            window.show_box(BoxKind::warning, "Cannot upload",
                            "Only files and folders can be uploaded. These are neither:\n" +
                                capped_list(others, true) + "\n\nNothing was uploaded.");
            return;
        }
        if (!folders.empty() && !files.empty()) {
            platform::log_line("[WARN] Drop refused: folders and files together");
            window.show_box(BoxKind::warning, "One kind at a time",
                            "Drop either folders or files, not both at once: folders go to the folder "
                            "upload, files to the file upload.\n\nNothing was uploaded.");
            return;
        }
        if (!folders.empty()) {
            upload_multiple_folders(window, folders);
        } else if (!files.empty()) {
            upload_multiple_files(window, files);
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

} // namespace zv::core
