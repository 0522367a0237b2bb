/*
 * Takes a selection of remote folders through checks and a confirmation, then deletes them on a
 * worker thread by running the CLI once per folder. delete_remote_folders drops protected roots,
 * asks the user, and finds the key and the executable; worker gets copies of these and calls
 * delete_folder for one path after another. When the CLI reports a request error, delete_folder
 * treats the folder as in use and has its direct subfolders deleted one at a time. A failure on
 * one folder does not stop the others, and a summary box closes the run.
 */
#include "remote/deletion.hpp"

#include "app/app_state.hpp"
#include "app/atomic_file.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/remote_paths.hpp"
#include "cli/runner.hpp"
#include "remote/listing.hpp"
#include "remote/remote_browser.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::remote {

namespace {

// Top-level folders that are never deleted, compared in lower case.
const std::vector<std::string> PROTECTED_ROOTS = {"test"};
// Found anywhere in the CLI's error text, this makes delete_folder try the subfolders instead of
// showing a plain error.
const std::string REQUEST_ERROR = "Error when doing request";
// Caps the folder names shown in a box; the log still gets a line for each failure.
constexpr std::size_t MAX_LISTED = 10;

// fromStdString reads the bytes as UTF-8, so the text passed in must be UTF-8.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Expects the outer slashes to be gone already: "test/" would still contain a slash and count as a
// nested path. Only a whole top-level name can match, so "test/data" is not protected.
bool is_protected(const std::string& trimmed) {
    if (trimmed.find('/') != std::string::npos)
        return false;
    // "Test" and "TEST" both become "test" here and match the list, whose entries must therefore
    // be written in lower case.
    const std::string lower = cli::to_lower_ascii(trimmed);
    return std::find(PROTECTED_ROOTS.begin(), PROTECTED_ROOTS.end(), lower) != PROTECTED_ROOTS.end();
}

// Puts the prefix before each line and a line break between lines: {"a", "b"} with "- " gives "-
// a", a break, then "- b". An empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines, const std::string& prefix = {}) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + prefix + line;
    return text;
}

// Prefers the error stream and falls back to standard output when that is empty, so the result is
// empty only when the CLI printed nothing.
std::string failure_text(const cli::RunResult& result) {
    return !result.err.empty() ? result.err : result.out;
}

// Python-like list form for the log: ['a', 'b'].
std::string quoted_list(const std::vector<std::string>& names) {
    // An empty list comes out as "[]"; the separator is left out before the first name only.
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", '" : "'") + names[i] + "'";
    return text + "]";
}

// A folder the server refused as in use: its subfolders one by one, from the plain listing.
void delete_subfolders_when_locked(const std::string& full_path, const std::string& api_key,
                                   const std::string& zv_exec) {
    // The delete commands take physical paths while the listing takes its own form, so the path is
    // converted for this one call. An empty result is replaced by ".".
    std::string listing_path = cli::physical_to_listing_path(full_path);
    if (listing_path.empty())
        listing_path = ".";
    // The listing asks for host and key through this callback, which reads the form at that
    // moment. The delete commands below use the api_key fixed when the worker was started.
    const std::vector<std::string> entries = list_remote_directories(listing_path, [] {
        return HostAndKey{app::read_var(app::host_var).toStdString(),
                          app::read_var(app::api_key_var).toStdString()};
    });
    cli::log_line("[DEBUG] Child entries for " + full_path + ": " + quoted_list(entries));
    if (entries.empty()) {
        cli::log_line("[WARN] No children found for " + full_path);
        return;
    }
    std::vector<std::string> failed;
    // Goes one level down only: a child that fails is noted and not opened in turn. An exception
    // from the CLI call leaves the loop and is caught in delete_folder, so the remaining children
    // are not tried.
    for (const std::string& entry : entries) {
        const std::string name = cli::strip_char(cli::trim(entry), '/');
        // An empty name would address the refused folder itself.
        if (name.empty() || cli::is_file(name))
            continue;
        const std::string child = cli::physical_child(full_path, name);
        const cli::Args args = cli::with_executable(zv_exec, cli::directory_delete_args(child, api_key));
        cli::log_line("[DEBUG] CHILD DELETE CMD: " + cli::join_command_line(args));
        const cli::RunResult result = cli::run_direct(args);
        if (result.exit_status == 0) {
            cli::log_line("\u2714 Deleted child: " + child);
            continue;
        }
        const std::string err = failure_text(result);
        failed.push_back(child);
        cli::log_line("[ERROR] Failed child delete: " + child + " -> " + err);
    }
    if (!failed.empty()) {
        // The size is capped with min because resize alone would pad a short list with empty
        // names. With 14 failures the box shows the first 10.
        failed.resize(std::min(failed.size(), MAX_LISTED));
        app::dialogs::show_warning("Partial delete",
                                   qs("Some subfolders could not be deleted:\n\n" + joined(failed, "- ")));
    }
}

// Deletes one folder, given its physical path; true when the server deleted it.
bool delete_folder(const std::string& physical, const std::string& api_key, const std::string& zv_exec) {
    // Exceptions are caught per folder, so worker can carry on with the next path after one has
    // thrown.
    try {
        app::set_selected_text(qs("Deleting: " + physical));
        const cli::Args args = cli::with_executable(zv_exec, cli::directory_delete_args(physical, api_key));
        cli::log_line("[DEBUG] DELETE CMD: " + cli::join_command_line(args));
        const cli::RunResult result = cli::run_direct(args);
        if (result.exit_status == 0) {
            cli::log_line("\u2714 Deleted: " + physical);
            return true;
        }
        // Trimming makes output of nothing but white space count as empty, which leads to the
        // "Unknown error" text below.
        const std::string err = cli::trim(failure_text(result));
        if (err.find(REQUEST_ERROR) != std::string::npos) {
            cli::log_line(
                "[INFO] Root DirectoryDelete failed, treating as 'in use' and deleting subfolders instead.");
            app::dialogs::show_warning("Folder in use",
                                       qs(physical + " could not be deleted, likely because one or more "
                                                     "files/subfolders are in use.\n\nTrying to delete its "
                                                     "subfolders instead."));
            // Control still reaches the final return false after this, even when every subfolder
            // was deleted, because the folder itself is still there.
            delete_subfolders_when_locked(physical, api_key, zv_exec);
        } else {
            cli::log_line("[ERROR] Delete failed: " + err);
            app::dialogs::show_error("Delete Error", err.empty() ? QString("Unknown error") : qs(err));
        }
    } catch (const std::exception& error) {
        cli::log_line(std::string("Exception: ") + error.what());
        app::dialogs::show_error("Exception", qs(error.what()));
    }
    return false;
}

// Runs the folders strictly one after another. With 5 paths and 2 refusals the summary says
// "Deleted 3 of 5 folder(s)" and lists the two.
void worker(const std::vector<std::string>& paths, const std::string& api_key, const std::string& zv_exec) {
    std::vector<std::string> not_deleted;
    for (const std::string& path : paths) {
        const std::string physical = cli::to_physical_path(path);
        if (!delete_folder(physical, api_key, zv_exec))
            not_deleted.push_back(physical);
    }
    const std::string total = std::to_string(paths.size());
    if (not_deleted.empty()) {
        app::dialogs::show_info("Done", qs("Deleted " + total + " folder(s)"));
    } else {
        // Failed folders, and folders only emptied by the subfolder fallback, are not counted.
        std::string text = "Deleted " + std::to_string(paths.size() - not_deleted.size()) + " of " + total +
                           " folder(s).\n\nNot deleted:";
        for (std::size_t i = 0; i < not_deleted.size() && i < MAX_LISTED; ++i)
            text += "\n- " + not_deleted[i];
        if (not_deleted.size() > MAX_LISTED)
            text += "\n...";
        app::dialogs::show_info("Done", qs(text));
    }
    app::set_selected_text("Selected: None");
}

// Callback for the browser's selection. It answers an empty selection itself; the same check in
// delete_remote_folders covers callers that come in directly.
void on_selected(const QStringList& paths) {
    if (paths.isEmpty()) {
        app::dialogs::show_info("Nothing selected", "Choose at least one folder.");
        return;
    }
    delete_remote_folders(paths);
}

} // namespace

void select_folders_to_delete() {
    browse_remote_folders_multi(on_selected, "Delete Selected");
}

void delete_remote_folders(const QStringList& paths) {
    if (paths.isEmpty()) {
        app::dialogs::show_info("Nothing selected", "Choose at least one folder.");
        return;
    }
    // kept holds the paths as they were selected, unprotected holds the same folders with the
    // slashes stripped. Both grow together, so they have equal length and order.
    std::vector<std::string> kept;
    std::vector<std::string> unprotected;
    std::vector<std::string> protected_paths;
    for (const QString& path : paths) {
        const std::string text = path.toStdString();
        const std::string trimmed = cli::strip_char(text, '/');
        if (is_protected(trimmed)) {
            protected_paths.push_back(trimmed);
        } else {
            kept.push_back(text);
            unprotected.push_back(trimmed);
        }
    }
    // unique removes only neighbouring duplicates, hence the sort first. The comparison is
    // case-sensitive, so "Test" and "test" would both be shown.
    std::sort(protected_paths.begin(), protected_paths.end());
    protected_paths.erase(std::unique(protected_paths.begin(), protected_paths.end()), protected_paths.end());
    // Nothing is left to delete, so the run ends before the confirmation is asked.
    if (unprotected.empty()) {
        app::dialogs::show_warning(
            "Protected folders",
            qs("These root folders are protected and cannot be deleted:\n\n" + joined(protected_paths)));
        return;
    }
    if (!protected_paths.empty()) {
        app::dialogs::show_warning("Partially protected",
                                   qs("Some selected root folders are protected and will be skipped:\n\n" +
                                      joined(protected_paths) +
                                      "\n\nOnly the remaining folders will be deleted."));
        // Protected folders were never added to kept; the switch only changes the remaining paths
        // to their stripped form, for both the question and the worker.
        kept = unprotected;
    }

    const QString question = kept.size() == 1
                                 ? qs("Are you sure you want to delete this folder?\n\n" + kept.front())
                                 : qs("Are you sure you want to delete these folders?\n\n" + joined(kept));
    if (!app::dialogs::ask_yes_no("Confirm Deletion", question))
        return;

    // Read after the confirmation, so a user who answers no never sees the messages about a
    // missing key or CLI.
    const std::string api_key = cli::trim(app::api_key_var().get().toStdString());
    if (api_key.empty()) {
        app::dialogs::show_error("Missing API Key", "API key is required.");
        return;
    }
    const std::string zv_exec = cli::locate_cli();
    std::error_code ignored;
    // With the error_code overload a path that cannot be examined counts as missing and gives the
    // box below instead of an exception.
    if (!std::filesystem::exists(app::utf8_path(zv_exec), ignored)) {
        app::dialogs::show_error("CLI Not Found", "The 'zv' CLI tool could not be found.");
        return;
    }
    // Captured by value because the worker may outlive this call. The catch takes what escapes
    // delete_folder's own handling, such as an exception from to_physical_path.
    app::start_worker("deletion", [kept, api_key, zv_exec] {
        try {
            worker(kept, api_key, zv_exec);
        } catch (const std::exception& error) {
            cli::log_line(std::string("Exception: ") + error.what());
            app::dialogs::show_error("Exception", qs(error.what()));
        }
    });
}

} // namespace zv::remote
