/*
 * Downloads a list of remote items, one run of the zv CLI after another, into one local folder.
 * The entry function checks the selection and the names, takes a start for the operation and hands
 * everything to a worker. The worker stores the form's key and host, passes that key to each run,
 * and turns the item results into progress, an outcome line and a closing box. A failed item gets
 * its own error box and the loop goes on, whereas a quit request, a changed site or a destination
 * that cannot be created ends the whole download.
 */
#include "core/download.hpp"

#include "core/cli_args.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "core/settings_file.hpp"
#include "core/workers.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

namespace zv::core {

namespace {

// Stores the trimmed key and the host with its scheme in the settings file; returns the key.
std::string remember_form(WindowPort& window, const FormSnapshot& form) {
    // Trimmed before it is stored, so the key the CLI runs receive is the same text as the saved
    // one.
    const std::string key = platform::trim(form.api_key);
    const std::string host = with_scheme(platform::trim(form.host));
    window.settings().store({{"api_key", key}, {"host", host}});
    return key;
}

// What became of one item.
enum class ItemOutcome { done, failed, quitting };

// A changed site is no item's failure: it goes to the worker, which stops.
ItemOutcome download_item(WindowPort& window, const OperationStart& start, const std::string& path,
                          bool folder, const std::string& local_dest, const std::string& key) {
    try {
        std::optional<platform::RunResult> result;
        if (folder) {
            // A folder run is told its destination in the arguments, so unlike the file run below
            // it is given no working directory.
            const platform::Args args = with_executable("zv", folder_download_args(path, local_dest, key));
            platform::log_line("[DEBUG] DOWNLOAD FOLDER CMD: " + platform::join_command_line(args));
            result = run_unless_quitting(start, args);
        } else {
            const platform::Args args = with_executable("zv", file_download_args(path, key));
            platform::log_line("[DEBUG] DOWNLOAD FILE CMD: " + platform::join_command_line(args));
            // The CLI writes a file into its working directory.
            result = run_unless_quitting(start, args, local_dest);
        }
        // An empty result means that no run was completed because the program is quitting. It must
        // be tested before exit_status is read, and it is kept apart from a failure so that no
        // error box appears.
        if (!result) {
            return ItemOutcome::quitting;
        }
        if (result->exit_status == 0) {
            return ItemOutcome::done;
        }
        const std::string err = failure_text(*result, "Unknown error");
        platform::log_line("[ERROR] Failed to download " + path + ": " + err);
        window.show_box(BoxKind::error, "Download Error",
                        "Failed to download:\n" + display_name(path) + "\n\n" + err);
    } catch (const SiteChanged&) {
        // Handlers are tried in order, so this one stands first: the general handler below would
        // turn the changed site into one more failed item, and the loop would go on to the next.
        throw;
    } catch (const std::exception& error) {
        const std::string err = error.what();
        platform::log_line("[EXCEPTION] While downloading " + path + ": " + err);
        window.show_box(BoxKind::error, "Download Error",
                        "Unexpected error while downloading:\n" + display_name(path) + "\n\n" + err);
    }
    return ItemOutcome::failed;
}

// The closing box; true when nothing failed.
bool report(WindowPort& window, const OperationStart& start, const std::vector<std::string>& failed,
            std::size_t total, const std::string& local_dest) {
    // Reached only after the loop has gone through the whole list, so each item is either done or
    // in failed. That is why total minus failed is the success count: 5 items with 2 failures read
    // as 3 processed.
    if (failed.empty()) {
        window.show_box(BoxKind::info, "Done",
                        "Downloaded " + std::to_string(total) + " item(s) from " +
                            display_name(start.site_name) + " to:\n" + display_path(local_dest));
        return true;
    }
    window.show_box(BoxKind::warning, "Download completed with errors",
                    with_log_details("Download from " + display_name(start.site_name) +
                                     " completed with errors.\nSuccessfully processed: " +
                                     std::to_string(total - failed.size()) +
                                     "\nFailed: " + std::to_string(failed.size()) + "\n\nFailed items:\n" +
                                     capped_list(failed, true)));
    return false;
}

} // namespace

void download_worker(WindowPort& window, const OperationStart& start, const std::vector<RemoteItem>& items,
                     const std::string& local_dest) {
    // Both objects are made before the try block, so they are still there when its handlers run.
    // They are told of success explicitly further down; a return or an exception on the way skips
    // that call.
    BusyOperation busy(window, "Downloading", "Download complete ✅");
    std::vector<std::string> sources;
    for (const RemoteItem& item : items) {
        sources.push_back(item.path);
    }
    OutcomeLine outcome("Download", start.site_name,
                        outcome_items(sources) + " -> " + platform::shown_path(local_dest));
    // Declared outside the try block because the handler for a changed site reports how many items
    // had arrived by then.
    std::size_t done = 0;
    try {
        const std::string key = remember_form(window, start.form);
        const std::string count = std::to_string(items.size());
        std::vector<std::string> failed;
        window.set_fraction_done(0.0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Asked before each item, so a quit between two runs starts no further one. A quit
            // during a run comes back as ItemOutcome::quitting instead.
            if (quit_request()) {
                outcome.canceled();
                return;
            }
            const std::string path = platform::strip_char(items[i].path, '/');
            window.set_selected_text("Downloading " + std::to_string(i + 1) + "/" + count + ": " +
                                     display_name(path));
            // An existing folder is no error here, so repeating the call for each item is harmless
            // and brings the folder back if it vanished between two items. A failure throws past
            // the loop and ends the download, since the remaining items share this destination.
            std::filesystem::create_directories(platform::utf8_path(local_dest));
            const ItemOutcome item_outcome =
                download_item(window, start, path, items[i].folder, local_dest, key);
            if (item_outcome == ItemOutcome::quitting) {
                outcome.canceled();
                return;
            }
            if (item_outcome == ItemOutcome::failed) {
                failed.push_back(path);
            } else {
                ++done;
            }
            // Updated after each item, so the outcome line holds the current count even if the
            // next step throws.
            outcome.count(done, items.size(), "item(s)");
            // Progress counts items handled, failed ones included: after the second of 4 items it
            // is 2 / 4 = 0.5. An empty list never gets here, so the divisor is not zero.
            window.set_fraction_done(static_cast<double>(i + 1) / static_cast<double>(items.size()));
        }
        window.set_selected_text("Selected: None");
        if (report(window, start, failed, items.size(), local_dest)) {
            busy.succeeded();
            outcome.succeeded();
        } else if (done > 0) {
            // With 3 items, 1 done and 2 failed is a partial success; with all 3 failed neither
            // success call is made.
            outcome.partly_succeeded();
        }
    } catch (const SiteChanged& error) {
        window.show_box(BoxKind::warning, "Download stopped",
                        "Downloaded " + std::to_string(done) + " of " + std::to_string(items.size()) +
                            " item(s) from " + display_name(start.site_name) + " to:\n" +
                            display_path(local_dest) + "\n\n" + error.what());
    } catch (const std::exception& error) {
        // The settings or the destination folder could not be written: nothing more can be done.
        platform::log_line(std::string("[EXCEPTION] Download stopped: ") + error.what());
        report_error(window, "Download Error", error.what());
    }
}

void download_remote_folders(WindowPort& window, const std::vector<RemoteItem>& items,
                             const std::string& local_dest) {
    if (items.empty()) {
        window.show_box(BoxKind::info, "Nothing selected", "Please select at least one item.");
        return;
    }
    // Without a destination there is nothing to do, and the call ends with no box.
    if (local_dest.empty()) {
        return;
    }
    try {
        // A folder is named to the CLI as it is, so one beginning with "-" would be read as an option;
        // a file is asked for with "/" in front.
        for (const RemoteItem& item : items) {
            // The whole list is checked before the worker starts, so one refused name means that
            // nothing is downloaded, not that the download stops halfway.
            check_not_option_like(download_path(item));
        }
    } catch (const std::exception& error) {
        platform::log_line(std::string("[ERROR] Download refused: ") + error.what());
        window.show_box(BoxKind::error, "Download Error", error.what());
        return;
    }
    try {
        // The lambda owns copies of items and local_dest, so it does not depend on the caller's
        // objects. The window is held by reference and must outlive the worker.
        start_operation_worker("download", take_start(window, OperationKind::download),
                               [&window, items, local_dest](const OperationStart& start) {
                                   download_worker(window, start, items, local_dest);
                               });
    } catch (const std::exception& error) {
        report_error(window, "Download Error", error.what());
    }
}

} // namespace zv::core
