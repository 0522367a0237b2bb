/*
 * Deletes remote folders after asking the user. delete_remote_folders filters out protected roots,
 * asks for confirmation, gets the credentials and starts a worker; delete_worker then takes the
 * folders one at a time, each through delete_folder. When the CLI refuses a folder with its
 * general request error, delete_subfolders_when_locked tries the first-level subfolders instead.
 * The OperationStart taken at the beginning travels through all of this, so the form values and
 * site name stay those the user confirmed. A SiteChanged exception ends the whole run, while other
 * failures cost only the folder at hand.
 */
#include "core/deletion.hpp"

#include "core/cli_args.hpp"
#include "core/listing.hpp"
#include "core/names.hpp"
#include "core/remote_paths.hpp"
#include "core/workers.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::core {

namespace {

// Top-level folders that are never deleted, compared in lower case.
const std::vector<std::string> PROTECTED_ROOTS = {"test"};
const std::string REQUEST_ERROR = "Error when doing request";
const CredentialRule CREDENTIALS{false,
                                 CliLookup::located,
                                 {"Missing API Key", "API key is required."},
                                 {"CLI Not Found", "The 'zv' CLI tool could not be found."}};

// Only a whole root is protected: "Test" matches after lowering, but "test/a" holds a slash and
// may be deleted. The caller strips the outer slashes first, or "/test" would pass as a deeper
// path.
bool is_protected(const std::string& trimmed) {
    if (trimmed.find('/') != std::string::npos)
        return false;
    const std::string lower = platform::to_lower_ascii(trimmed);
    return std::find(PROTECTED_ROOTS.begin(), PROTECTED_ROOTS.end(), lower) != PROTECTED_ROOTS.end();
}

// The names or paths, each shown on a line of its own.
std::string shown_lines(const std::vector<std::string>& names, const std::string& bullet = {}) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : "\n") + bullet + display_name(name);
    return text;
}

// The entries in the list form of the log, folders first: ['a', 'b'].
std::string quoted_list(const TreeListing& listing) {
    std::string text;
    for (const NameList* names : {&listing.folders, &listing.files}) {
        for (const std::string_view name : *names)
            text += (text.empty() ? "'" : ", '") + std::string(name) + "'";
    }
    return "[" + text + "]";
}

// The DirectoryDelete child of one folder; nothing when the program quit while it ran.
std::optional<platform::RunResult> run_delete(const OperationStart& start, const std::string& physical,
                                              const Credentials& credentials, const char* label) {
    const platform::Args args =
        with_executable(credentials.zv_exec, directory_delete_args(physical, credentials.api_key));
    platform::log_line(std::string(label) + platform::join_command_line(args));
    return run_unless_quitting(start, args);
}

// not_deleted lets the worker go on to the next folder and covers CLI errors, exceptions and the
// subfolder fallback. quitting ends the worker's loop.
enum class FolderOutcome { deleted, not_deleted, quitting };

// Deletes one folder, given its physical path. progress is the "{i}/{n}" of the information line. A
// changed site is no folder's failure: it goes to the worker, which stops.
FolderOutcome delete_folder(WindowPort& window, const OperationStart& start, const std::string& physical,
                            const std::string& progress, const Credentials& credentials) {
    try {
        window.set_selected_text("Deleting " + progress + ": " + display_name(physical));
        const std::optional<platform::RunResult> result =
            run_delete(start, physical, credentials, "[DEBUG] DELETE CMD: ");
        if (!result)
            return FolderOutcome::quitting;
        if (result->exit_status == 0) {
            platform::log_line("\u2714 Deleted: " + physical);
            return FolderOutcome::deleted;
        }
        // Trimming matters for the box below: a message of blanks alone counts as empty and is
        // shown as "Unknown error".
        const std::string err = platform::trim(failure_text(*result));
        // The text is searched for anywhere in the message, since the CLI may print more around
        // it. Any other message is shown as it is, with no fallback.
        if (err.find(REQUEST_ERROR) != std::string::npos) {
            platform::log_line(
                "[INFO] Root DirectoryDelete failed, treating as 'in use' and deleting subfolders instead.");
            window.show_box(BoxKind::warning, "Folder in use",
                            display_name(physical) +
                                " could not be deleted, likely because one or more files/subfolders are "
                                "in use.\n\nTrying to delete its subfolders instead.");
            delete_subfolders_when_locked(window, start, physical, credentials);
        } else {
            platform::log_line("[ERROR] Delete failed: " + err);
            window.show_box(BoxKind::error, "Delete Error", err.empty() ? std::string("Unknown error") : err);
        }
    } catch (const SiteChanged&) {
        // This must stand before the general handler, which would otherwise turn a changed site
        // into one failed folder and let the worker carry on with the next.
        throw;
    } catch (const std::exception& error) {
        platform::log_line(std::string("Exception: ") + error.what());
        report_error(window, "Exception", error.what());
    }
    // The fallback also ends here, even when each subfolder was deleted, because the folder itself
    // still exists.
    return FolderOutcome::not_deleted;
}

} // namespace

// Tries each first-level subfolder once and does not descend further when one fails. Failures are
// gathered and shown in one box at the end, and nothing is returned, so the caller cannot tell how
// much was removed.
void delete_subfolders_when_locked(WindowPort& window, const OperationStart& start,
                                   const std::string& full_path, const Credentials& credentials) {
    // The deletions use physical paths and the listing its own form, so the path is mapped back.
    // An empty result means the listing root, written as ".", which the list arguments then leave
    // out.
    const std::string mapped = physical_to_listing_path(full_path);
    const std::string listing_path = mapped.empty() ? std::string(".") : mapped;
    // The listing names the folder to the CLI as it is.
    check_not_option_like(listing_path);
    // The listing's first attempt takes the site from ~/.zvc, as the deletions do.
    require_same_site(start);
    const TreeListing listing = list_remote_directories(listing_path, [&start] {
        return HostAndKey{start.form.host, start.form.api_key};
    });
    platform::log_line("[DEBUG] Child entries for " + full_path + ": " + quoted_list(listing));
    if (listing.folders.empty() && listing.files.empty()) {
        platform::log_line("[WARN] No children found for " + full_path);
        return;
    }
    // Its first-level folders: what lies deeper goes with them, and files are no folders to delete.
    std::vector<std::string> failed;
    for (const std::string_view entry : listing.folders) {
        const std::string child = physical_child(full_path, std::string(entry));
        // A name that cannot be addressed is recorded as failed before any child is started for
        // it, and the loop goes on with the next one.
        if (const std::optional<std::string> reason = unaddressable_reason(entry)) {
            failed.push_back(child);
            platform::log_line("[ERROR] Not deleted: " + child + ": " + *reason);
            continue;
        }
        const std::optional<platform::RunResult> result =
            run_delete(start, child, credentials, "[DEBUG] CHILD DELETE CMD: ");
        // No result means that the program is quitting, so the summary box is skipped as well.
        if (!result)
            return;
        if (result->exit_status == 0) {
            platform::log_line("\u2714 Deleted child: " + child);
            continue;
        }
        failed.push_back(child);
        platform::log_line("[ERROR] Failed child delete: " + child + " -> " + failure_text(*result));
    }
    if (!failed.empty()) {
        window.show_box(
            BoxKind::warning, "Partial delete",
            with_log_details("Some subfolders could not be deleted:\n\n" + capped_list(failed, false)));
    }
}

// Runs on the worker thread. Each finished folder lands in exactly one of the two lists, so an
// empty not_deleted at the end means that all were deleted and total is the right count to show.
void delete_worker(WindowPort& window, const OperationStart& start, const std::vector<std::string>& paths,
                   const Credentials& credentials) {
    const std::string total = std::to_string(paths.size());
    const std::string site = display_name(start.site_name);
    std::vector<std::string> deleted;
    std::vector<std::string> not_deleted;
    OutcomeLine line("Deletion", start.site_name, outcome_items(paths));
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Asked before each folder, so that a quit between two deletions starts no further
            // child. A quit during a deletion arrives as FolderOutcome::quitting instead.
            if (quit_request()) {
                line.canceled();
                return;
            }
            // From here on the lists, the progress text and the boxes use the physical path. For
            // the second of five folders the progress reads "2/5".
            const std::string physical = to_physical_path(paths[i]);
            const FolderOutcome outcome =
                delete_folder(window, start, physical, std::to_string(i + 1) + "/" + total, credentials);
            if (outcome == FolderOutcome::quitting) {
                line.canceled();
                return;
            }
            (outcome == FolderOutcome::deleted ? deleted : not_deleted).push_back(physical);
            // Updated after each folder, so the line holds the right count even if the loop is
            // left early by a changed site.
            line.count(deleted.size(), paths.size(), "folder(s)");
        }
    } catch (const SiteChanged& error) {
        // The folder being worked on is in neither list, since the exception came before it was
        // recorded. The box therefore names only deletions that were confirmed, followed by the
        // reason for the stop.
        window.show_box(BoxKind::warning, "Deletion stopped",
                        "Deleted " + std::to_string(deleted.size()) + " of " + total + " folder(s) on " +
                            site + (deleted.empty() ? std::string(".") : ":\n" + capped_list(deleted, true)) +
                            "\n\n" + error.what());
        window.set_selected_text("Selected: None");
        return;
    }
    if (not_deleted.empty()) {
        line.succeeded();
        window.show_box(BoxKind::info, "Done", "Deleted " + total + " folder(s) on " + site);
    } else {
        // Failed folders, and folders only emptied by the subfolder fallback, are not counted.
        if (!deleted.empty())
            line.partly_succeeded();
        window.show_box(BoxKind::info, "Done",
                        "Deleted " + std::to_string(deleted.size()) + " of " + total + " folder(s) on " +
                            site + ".\n\nNot deleted:\n" + capped_list(not_deleted, true));
    }
    window.set_selected_text("Selected: None");
}

void delete_remote_folders(WindowPort& window, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        window.show_box(BoxKind::info, "Nothing selected", "Choose at least one folder.");
        return;
    }
    // Taken before the question is asked, so that the site named in it is the one the worker is
    // handed.
    OperationStart start = take_start(window, OperationKind::deletion);
    std::vector<std::string> kept;
    std::vector<std::string> unprotected;
    std::vector<std::string> protected_paths;
    // kept and unprotected hold the same folders in the same order, one as given and one trimmed.
    for (const std::string& path : paths) {
        const std::string trimmed = platform::strip_char(path, '/');
        if (is_protected(trimmed)) {
            protected_paths.push_back(trimmed);
        } else {
            kept.push_back(path);
            unprotected.push_back(trimmed);
        }
    }
    // unique drops only neighbours that are equal, hence the sort: a root selected twice is listed
    // once. "Test" and "test" still count as two.
    std::sort(protected_paths.begin(), protected_paths.end());
    protected_paths.erase(std::unique(protected_paths.begin(), protected_paths.end()), protected_paths.end());
    if (unprotected.empty()) {
        window.show_box(BoxKind::warning, "Protected folders",
                        "These root folders are protected and cannot be deleted:\n\n" +
                            shown_lines(protected_paths));
        return;
    }
    if (!protected_paths.empty()) {
        window.show_box(BoxKind::warning, "Partially protected",
                        "Some selected root folders are protected and will be skipped:\n\n" +
                            shown_lines(protected_paths) + "\n\nOnly the remaining folders will be deleted.");
        // After a partly protected selection the trimmed forms are used; otherwise the paths go on
        // exactly as they were selected.
        kept = unprotected;
    }

    // One full path a line, each behind "- ", so that a long name that wraps cannot pass for
    // another folder; the site first, so that no one deletes on another site than they think.
    const std::string question =
        "Delete from " + display_name(start.site_name) + ":\n\n" + shown_lines(kept, "- ");
    // Declining ends here, before the credentials are looked up, so no message about a missing key
    // or CLI can follow a "no".
    if (!window.ask_yes_no("Confirm Deletion", question))
        return;

    // An empty result ends the operation before any worker exists.
    const std::optional<Credentials> credentials =
        require_credentials(window, platform::trim(start.form.api_key), {}, CREDENTIALS);
    if (!credentials)
        return;
    try {
        // start is moved into the worker, so it must not be read after this call. The paths and
        // credentials are copied into the lambda, but window is held by reference and has to
        // outlive the worker.
        start_operation_worker("deletion", std::move(start),
                               [&window, kept, credentials = *credentials](const OperationStart& started) {
                                   delete_worker(window, started, kept, credentials);
                               });
    } catch (const std::exception& error) {
        // Catches a failure to start the worker.
        report_error(window, "Exception", error.what());
    }
}

} // namespace zv::core
