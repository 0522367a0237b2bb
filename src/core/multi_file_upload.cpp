/*
 * Sends a list of local files to the site one at a time, by running the CLI's import once for
 * each. The entry point takes the start values, settles whether an upload into the root is wanted
 * and hands a copy of the list to a worker. The worker clears the cancel request, checks the API
 * key and goes through the list in order, stopping at the first file that does not get through. A
 * false from the inner functions means the user was already told why, so the worker adds no second
 * message and uses the cancel flag to word the outcome.
 */
#include "core/multi_file_upload.hpp"

#include "core/cli_args.hpp"
#include "core/multi_folder_upload.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

namespace zv::core {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

// The CLI is not looked for: a missing one is the first import's failure.
const CredentialRule CREDENTIALS{
    false, CliLookup::none, {"Missing API Key", "Please enter your API key."}, {}};

// The names of the files before the one numbered count, which went before a cancel.
std::vector<std::string> sent_before(const std::vector<std::string>& file_list, std::size_t count) {
    std::vector<std::string> names;
    // The index is not checked, so count must not be above the size of the list. Callers pass the
    // index of the file at hand, which leaves that file out: 2 gives the names of files 0 and 1.
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(platform::path_text(platform::utf8_path(file_list[i]).filename()));
    }
    return names;
}

// Imports the file numbered i; false when a cancel request stopped it or it failed, after its box.
bool import_file(WindowPort& window, const OperationStart& start, const std::vector<std::string>& file_list,
                 std::size_t i, const std::string& api_key, const std::string& remote_folder) {
    const std::size_t total_files = file_list.size();
    // Looked at before each file too, so that a cancel arriving between two children starts no
    // further one. Files 0 to i - 1 are complete here and none is half sent.
    if (window.cancel_flag()) {
        report_cancel(window, cancel_text(i, total_files, "file(s)", false, sent_before(file_list, i)));
        return false;
    }
    // Absolute, so that it does not depend on the working directory and cannot begin with a dash
    // as an option does. The normalizing works on the text alone and does not resolve symbolic
    // links.
    const std::filesystem::path local_path =
        std::filesystem::absolute(platform::utf8_path(file_list[i])).lexically_normal();
    const std::string local_file = platform::path_text(local_path);
    const std::string count = std::to_string(i + 1) + "/" + std::to_string(total_files);
    window.set_selected_text("Uploading file " + count + ": " +
                             display_name(platform::path_text(local_path.filename())));
    // Counts the files finished before this one, so the third of four shows 2 / 4 = 0.5. The total
    // cannot be zero here, because i is below it.
    window.set_fraction_done(static_cast<double>(i) / static_cast<double>(total_files));
    platform::log_line("[DEBUG] Uploading (" + count + "): " + platform::shown_path(local_file) + " -> " +
                       remote_folder);
    const platform::Args args =
        with_executable("zv", file_import_args(start.form.overwrite, local_file, remote_folder, api_key));
    platform::log_line("[MULTI FILE CMD] " + platform::join_command_line(args));

    const std::optional<platform::RunResult> collected = run_cancellable(
        window, start, args, POLL_INTERVAL,
        {"[DEBUG] Cancel requested for multi-file upload", "[DEBUG] Error sending cancel signal: "});
    // No result means that the cancel ended the run. The file at hand may be partly on the site,
    // hence interrupted is true, while i still counts only the files before it.
    if (!collected) {
        report_cancel(window, cancel_text(i, total_files, "file(s)", true, sent_before(file_list, i)));
        return false;
    }
    const platform::RunResult& result = *collected;
    // One failed import ends the whole list: the false goes up through import_files, and the files
    // after this one are not tried.
    if (result.exit_status != 0) {
        platform::log_lines("[DEBUG] MULTI STDOUT:", result.out);
        platform::log_lines("[DEBUG] MULTI STDERR:", result.err);
        report_error(window, "Upload Error", failure_text(result));
        return false;
    }
    return true;
}

// Imports the files one by one; false when a cancel request or a changed site stopped it or a file
// failed, after its box.
bool import_files(WindowPort& window, const OperationStart& start, const std::vector<std::string>& file_list,
                  const std::string& api_key, const std::string& remote_folder) {
    const std::size_t total_files = file_list.size();
    // Declared outside the try, so that the handler below still knows how many files were sent.
    std::size_t i = 0;
    try {
        for (; i < total_files; ++i) {
            if (!import_file(window, start, file_list, i, api_key, remote_folder)) {
                return false;
            }
        }
    } catch (const SiteChanged& e) {
        // run_cancellable compares the site before it starts the child, so file i was not begun
        // and i is the exact number sent.
        const std::vector<std::string> sent = sent_before(file_list, i);
        window.set_status_problem("Upload stopped ❌");
        window.show_box(
            BoxKind::warning, "Upload stopped",
            "Uploaded " + std::to_string(i) + " of " + std::to_string(total_files) + " file(s) to " +
                display_name(start.site_name) + ": " + display_name(remote_folder) +
                (sent.empty() ? std::string() : "\n" + capped_list(sent, true)) + "\n\n" + e.what());
        return false;
    }
    return true;
}

} // namespace

void upload_multiple_files(WindowPort& window, const std::vector<std::string>& files) {
    try {
        // Comes before take_start, so that an empty choice asks no question and starts no worker.
        if (files.empty()) {
            window.set_selected_text("Selected: None");
            return;
        }
        OperationStart start = take_start(window, OperationKind::upload);
        if (root_upload_agreed(window, start)) {
            start_file_upload(window, std::move(start), files);
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

void start_file_upload(WindowPort& window, OperationStart start, const std::vector<std::string>& files) {
    window.set_selected_text(std::to_string(files.size()) + " file(s) selected");
    window.set_status_text("Uploading files...");
    // The list is copied into the worker's function because the worker may outlast this call. The
    // window is held by reference and has to outlive the worker.
    start_operation_worker("upload_multiple_files_worker", std::move(start),
                           [&window, files](const OperationStart& started) {
                               upload_multiple_files_worker(window, started, files);
                           });
}

void upload_multiple_files_worker(WindowPort& window, const OperationStart& start,
                                  const std::vector<std::string>& file_list) {
    // False means that the program is quitting. Returning before BusyOperation is made leaves the
    // status line and the uploading flag alone.
    if (!clear_cancel_request(window)) {
        return;
    }
    // This and the outcome line stand outside the try, so their destructors also run after the
    // handler below. The outcome line, made later, is written first; then the busy state ends, as
    // a success only if succeeded() was called.
    BusyOperation busy(window, "Uploading", "Upload complete ✅");
    std::vector<std::string> shown_files;
    for (const std::string& file : file_list) {
        shown_files.push_back(platform::shown_path(file));
    }
    OutcomeLine outcome("File upload", start.site_name, outcome_items(shown_files));
    try {
        // The key is trimmed first because the check only looks for an empty one; a key of blanks
        // alone thus counts as missing.
        const std::optional<Credentials> credentials =
            require_credentials(window, platform::trim(start.form.api_key), {}, CREDENTIALS);
        if (!credentials) {
            return;
        }
        const std::string& api_key = credentials->api_key;
        // Always absolute, so never taken for an option by the CLI.
        const std::string remote_folder = get_zv_files_target_folder(start.form.remote_path);
        // Until here the line names only the files; the target is added once it is known.
        outcome.set_places(outcome_items(shown_files) + " -> " + remote_folder);
        if (import_files(window, start, file_list, api_key, remote_folder)) {
            // The line named the file being sent.
            window.set_selected_text("Selected: Done ✅");
            window.show_box(BoxKind::info, "Done",
                            "Uploaded " + std::to_string(file_list.size()) + " file(s) to " +
                                display_name(start.site_name) + ":\n" + display_name(remote_folder));
            busy.succeeded();
            outcome.succeeded();
        } else if (window.cancel_flag()) {
            // import_files also returns false for a failed import and for a changed site; the flag
            // is what tells a cancel from these.
            outcome.canceled();
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

} // namespace zv::core
