/*
 * Uploads several folders in turn by calling the single-folder worker for each, and collects the
 * ones that did not get through for a closing report. The start values are taken, and the question
 * about the root is put, before the worker begins. A folder that fails does not end the sequence,
 * unlike a failed file in the file upload; a quit request or a changed site does end it early.
 */
#include "core/multi_folder_upload.hpp"

#include "core/folder_upload.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/workers.hpp"
#include "platform/text.hpp"

#include <exception>
#include <utility>

namespace zv::core {

// True without a question when the form has a remote path; a path of blanks alone counts as none.
// On a "no" the callers drop the start values and begin nothing.
bool root_upload_agreed(WindowPort& window, const OperationStart& start) {
    return !platform::trim(start.form.remote_path).empty() ||
           window.ask_yes_no("Upload into the root",
                             "Upload into the root of " + display_name(start.site_name) + "?");
}

void upload_multiple_folders(WindowPort& window, const std::vector<std::string>& folder_list) {
    try {
        OperationStart start = take_start(window, OperationKind::upload);
        if (root_upload_agreed(window, start)) {
            start_folder_sequence(window, std::move(start), folder_list);
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

void start_folder_sequence(WindowPort& window, OperationStart start,
                           const std::vector<std::string>& folder_list) {
    // The list is copied for the worker, while the window is only referred to and must outlive it.
    start_operation_worker("upload_multiple_folders_sequential", std::move(start),
                           [&window, folder_list](const OperationStart& started) {
                               upload_multiple_folders_sequential(window, started, folder_list);
                           });
}

void upload_multiple_folders_sequential(WindowPort& window, const OperationStart& start,
                                        const std::vector<std::string>& folder_list) {
    const std::size_t total = folder_list.size();
    std::vector<std::string> not_uploaded;
    const std::string target = display_name(start.site_name) + ": " + shown_remote_path(start);
    for (std::size_t i = 0; i < total; ++i) {
        // Looked at before each folder; a quit leaves without a box or a summary.
        if (quit_request()) {
            return;
        }
        const std::string& folder = folder_list[i];
        window.set_selected_text("Uploading folder " + std::to_string(i + 1) + "/" + std::to_string(total) +
                                 ": " + display_path(folder));
        const FolderOutcome outcome = upload_folder_worker(window, start, folder, true);
        if (outcome == FolderOutcome::site_changed) {
            // The rest begins with the folder at hand, since it was not completed either. With
            // five folders, number 1 failed earlier and the change met at i = 3, not_uploaded
            // becomes 1, 3 and 4, so 5 - 3 = 2 are reported as uploaded.
            const std::vector<std::string> rest(folder_list.begin() + static_cast<std::ptrdiff_t>(i),
                                                folder_list.end());
            not_uploaded.insert(not_uploaded.end(), rest.begin(), rest.end());
            const std::string ok = std::to_string(total - not_uploaded.size());
            window.set_selected_text("Selected: Stopped, " + ok + " of " + std::to_string(total) +
                                     " folder(s) uploaded ⚠️");
            window.show_box(BoxKind::warning, "Upload stopped",
                            "Uploaded " + ok + " of " + std::to_string(total) + " folder(s) to " + target +
                                "\n\n" + site_change_text(start, current_environment()) +
                                "\n\nNot uploaded:\n" + capped_list(not_uploaded, true));
            return;
        }
        // The folder is noted and the loop goes on, so one failure does not hold back the others.
        if (outcome != FolderOutcome::success) {
            not_uploaded.push_back(folder);
        }
    }

    // Each folder enters not_uploaded at most once, and only when it did not succeed, so the
    // difference is the number of successes.
    const std::string ok = std::to_string(total - not_uploaded.size());
    const std::string uploaded =
        "Uploaded " + ok + " of " + std::to_string(total) + " folder(s) to " + target;
    // An empty folder_list also ends here, reported as 0 of 0.
    if (not_uploaded.empty()) {
        window.set_selected_text("Selected: Done ✅");
        window.set_status_text("Upload complete ✅");
        window.set_status_value(1.0);
        window.show_box(BoxKind::info, "Upload complete", uploaded);
        return;
    }

    window.set_selected_text("Selected: Done, " + ok + " of " + std::to_string(total) +
                             " folder(s) uploaded ⚠️");
    // Set to zero even when some folders went through, so that a full bar stands only for a
    // complete upload.
    window.set_status_value(0.0);
    window.show_box(BoxKind::warning, "Upload finished with errors",
                    uploaded + "\n\nNot uploaded:\n" + capped_list(not_uploaded, true));
}

} // namespace zv::core
