/*
 * Sorts dropped paths into folders, files and anything else, and starts the matching upload once
 * the user agrees. A drop is taken whole or not at all: one path of another kind, or folders mixed
 * with files, refuses everything. The checks come before the start is taken and the question is
 * asked, so a refused drop causes neither.
 */
#include "core/dropped_upload.hpp"

#include "core/multi_file_upload.hpp"
#include "core/multi_folder_upload.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zv::core {

namespace {

// The question before a drop is sent: what goes where, and what becomes of files already there.
std::string drop_question(const OperationStart& start, std::size_t count, const std::string& kind) {
    // A count of 1 gives "1 folder", a count of 3 gives "3 folders".
    const std::string what = std::to_string(count) + " " + kind + (count == 1 ? "" : "s");
    // A remote path of nothing but blanks counts as empty, so the question then names the root of
    // the site.
    const std::string where = platform::trim(start.form.remote_path).empty()
                                  ? "into the root of " + display_name(start.site_name)
                                  : "to " + display_name(start.site_name) + ": " + shown_remote_path(start);
    return "Upload " + what + " " + where + "? Existing files are " +
           (start.form.overwrite ? "overwritten." : "kept.");
}

} // namespace

void upload_dropped(WindowPort& window, const std::vector<std::string>& paths) {
    try {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::vector<std::string> others;
        for (const std::string& path : paths) {
            // The overload with an error code does not throw for a path that is missing or cannot
            // be examined. Its status is then neither directory nor regular file, so the path
            // lands in others and the drop is refused. Links are followed, so a link to a folder
            // counts as a folder.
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
        // Since others is empty by now, this is true only for a drop without paths. Past this
        // point exactly one of the two lists has entries, which is why folder_drop alone can
        // choose the upload.
        if (folders.empty() && files.empty()) {
            return;
        }
        // Taken before the question, and the same object is moved into the upload afterwards, so
        // the site, the remote path and the overwrite choice the user agreed to are the ones
        // handed on.
        OperationStart start = take_start(window, OperationKind::upload);
        const bool folder_drop = !folders.empty();
        if (!window.ask_yes_no("Upload dropped items",
                               drop_question(start, folder_drop ? folders.size() : files.size(),
                                             folder_drop ? "folder" : "file"))) {
            return;
        }
        // Each branch moves from start, so it must not be read after this point.
        if (folder_drop) {
            start_folder_sequence(window, std::move(start), folders);
        } else {
            start_file_upload(window, std::move(start), files);
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

} // namespace zv::core
