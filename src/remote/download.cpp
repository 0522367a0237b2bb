/*
 * Downloads selected remote files and folders into one local folder, running the CLI once per item
 * on a worker thread. The selection callback asks for the destination and hands both to
 * download_remote_folders, which starts worker. That saves the key and host to the settings first,
 * then fetches the items in order, collects the failures and shows a summary. app::uploading_flag
 * is set for the length of the run and cleared on success and failure alike.
 */
#include "remote/download.hpp"

#include "app/app_state.hpp"
#include "app/atomic_file.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/settings_file.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/remote_paths.hpp"
#include "cli/runner.hpp"
#include "remote/remote_browser.hpp"

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::remote {

namespace {

// Caps the names in the summary box; the counts above them still cover all failures.
constexpr std::size_t MAX_LISTED_FAILURES = 10;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Stores the trimmed key and the host with its scheme in the settings file; returns the key.
std::string remember_form() {
    // Runs on the worker thread and reads the form through app::read_var.
    const std::string key = cli::trim(app::read_var(app::api_key_var).toStdString());
    std::string host = cli::trim(app::read_var(app::host_var).toStdString());
    if (!cli::starts_with(host, "http"))
        host = "https://" + host;
    // Held over both changes and the save, so other code that takes this lock cannot see or write
    // a half-updated configuration.
    std::lock_guard lock(app::settings_lock());
    app::config()["api_key"] = key;
    app::config()["host"] = host;
    app::save_config(app::config());
    return key;
}

// One item; returns its error text when it failed.
std::optional<std::string> download_item(const std::string& path, const std::string& local_dest,
                                         const std::string& key) {
    try {
        // The path alone decides between the two commands. A file download has no destination
        // argument and relies on the working directory, whereas a folder download is given
        // local_dest explicitly.
        cli::RunResult result;
        if (cli::is_file(path)) {
            const cli::Args args = cli::with_executable("zv", cli::file_download_args(path, key));
            cli::log_line("[DEBUG] DOWNLOAD FILE CMD: " + cli::join_command_line(args));
            // The CLI writes a file into its working directory.
            result = cli::run_direct(args, local_dest);
        } else {
            const cli::Args args =
                cli::with_executable("zv", cli::folder_download_args(path, local_dest, key));
            cli::log_line("[DEBUG] DOWNLOAD FOLDER CMD: " + cli::join_command_line(args));
            result = cli::run_direct(args);
        }
        if (result.exit_status == 0)
            return std::nullopt;
        // Uses the first text that is not empty: error stream, standard output, then a fixed
        // phrase, so the box never ends in a blank reason.
        const std::string err = !result.err.empty()   ? result.err
                                : !result.out.empty() ? result.out
                                                      : std::string("Unknown error");
        cli::log_line("[ERROR] Failed to download " + path + ": " + err);
        app::dialogs::show_error("Download Error", qs("Failed to download:\n" + path + "\n\n" + err));
        return err;
    } catch (const std::exception& error) {
        // The exception becomes an ordinary error text, which lets worker count this item as
        // failed and go on with the next.
        const std::string err = error.what();
        cli::log_line("[EXCEPTION] While downloading " + path + ": " + err);
        app::dialogs::show_error("Download Error",
                                 qs("Unexpected error while downloading:\n" + path + "\n\n" + err));
        return err;
    }
}

// total is the number of selected items. The subtraction below cannot go under zero because worker
// records at most one failure per item: 5 items with 2 failures give 3 processed.
void report(const std::vector<std::pair<std::string, std::string>>& failed, std::size_t total,
            const std::string& local_dest) {
    if (failed.empty()) {
        app::dialogs::show_info("Done",
                                qs("Downloaded " + std::to_string(total) + " item(s) to:\n" + local_dest));
        return;
    }
    std::string text =
        "Download completed with errors.\nSuccessfully processed: " + std::to_string(total - failed.size()) +
        "\nFailed: " + std::to_string(failed.size()) + "\n\nFailed items:";
    for (std::size_t i = 0; i < failed.size() && i < MAX_LISTED_FAILURES; ++i)
        text += "\n- " + failed[i].first;
    if (failed.size() > MAX_LISTED_FAILURES)
        text += "\n...";
    app::dialogs::show_warning("Download completed with errors", qs(text));
}

void worker(const std::vector<std::string>& paths, const std::string& local_dest) {
    // Must be cleared again at the end of this function, so no early return may be added between
    // here and that line.
    app::uploading_flag = true;
    app::animate_status("Downloading");
    bool success = false;
    try {
        // Comes before the first item: if the settings cannot be saved, the exception ends the run
        // with nothing downloaded.
        const std::string key = remember_form();
        std::vector<std::pair<std::string, std::string>> failed;
        for (const std::string& selected : paths) {
            const std::string path = cli::strip_char(selected, '/');
            app::set_selected_text(qs("Downloading: " + path));
            // Repeated for each item. It does nothing when the folder is there and creates it
            // again if it disappeared between two items.
            std::filesystem::create_directories(app::utf8_path(local_dest));
            if (auto err = download_item(path, local_dest, key))
                failed.emplace_back(path, std::move(*err));
        }
        app::set_selected_text("Selected: None");
        report(failed, paths.size(), local_dest);
        // One failed item is enough to deny the run the completed status, even if the others
        // arrived.
        success = failed.empty();
    } catch (const std::exception& error) {
        // The settings or the destination folder could not be written: nothing more can be done.
        cli::log_line(std::string("[EXCEPTION] Download stopped: ") + error.what());
        app::dialogs::show_error("Download Error", QString::fromStdString(error.what()));
    }
    app::uploading_flag = false;
    if (success) {
        app::set_status_text("Download complete \u2705");
        app::set_status_value(1.0);
    } else {
        // Only the value is reset after a failure; the completed text is set in the other branch
        // alone.
        app::set_status_value(0.0);
    }
}

void on_selected(const QStringList& paths) {
    if (paths.isEmpty()) {
        app::dialogs::show_info("Nothing selected", "Choose at least one folder or file.");
        return;
    }
    // Asked before the worker starts. An empty answer ends the action without a message.
    const QString folder = app::dialogs::choose_folder("Select Destination for Downloads");
    if (folder.isEmpty())
        return;
    download_remote_folders(paths, folder);
}

} // namespace

void select_folders_to_download() {
    browse_remote_folders_multi(on_selected, "Download Selected");
}

// An empty selection gets a box, while an empty destination is dropped silently.
void download_remote_folders(const QStringList& paths, const QString& local_dest) {
    if (paths.isEmpty()) {
        app::dialogs::show_info("Nothing selected", "Please select at least one item.");
        return;
    }
    if (local_dest.isEmpty())
        return;
    std::vector<std::string> items;
    for (const QString& path : paths)
        items.push_back(path.toStdString());
    // The list is moved and the destination copied into the lambda, so the worker owns its data
    // and does not depend on the caller's arguments.
    app::start_worker("download",
                      [items = std::move(items), dest = local_dest.toStdString()] { worker(items, dest); });
}

} // namespace zv::remote
