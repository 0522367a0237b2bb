/*
 * Starts actions on a site by uploading a small text file to a certain folder there. Each action
 * checks the credentials, describes its file in a Trigger and passes both to send_trigger, which
 * stages the file, confirms that the site is still current, runs the CLI and removes the staging
 * folder. start_trigger_file is the way in: it takes the start, disables the trigger buttons and
 * gives the action to start_operation_worker. The buttons are enabled again whether the action
 * returns or throws.
 */
#include "core/trigger_files.hpp"

#include "core/batch_plan.hpp"
#include "core/cli_args.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/staging.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zv::core {

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

// Targets have no leading slash; the outcome line and the boxes put one in front.
const std::string CLOUD_HOSTING = "System/CloudHosting";
const std::string BACKUP_TARGET = "System/CloudHosting/BackupRestoreDB/Restore";

// The actions fill this with plain brace lists, so the order of the fields matters. Three of the
// four are strings of the same kind, and swapped ones would still compile.
struct Trigger {
    // The prefix must be one that is_staging_folder_name knows and the id digits only, or a folder
    // left behind is never cleaned up.
    std::string staging_prefix; // the staging folder's name: this and a unique id
    std::string file_name;
    std::string content; // "\n" stands for the platform's line ending
    std::string remote_target;
};

const CredentialRule CREDENTIALS{true,
                                 CliLookup::located,
                                 {"Missing Info", "API Key and Host are required."},
                                 {"CLI Not Found", "The 'zv' CLI tool could not be found."}};

// The key and host must be filled in and the CLI present; otherwise a box says which.
std::optional<Credentials> required_credentials(WindowPort& window, const OperationStart& start) {
    // The values come from the form as it was at the start, not as it is now. Trimming first makes
    // a field of blanks count as empty.
    return require_credentials(window, platform::trim(start.form.api_key), platform::trim(start.form.host),
                               CREDENTIALS);
}

std::string with_platform_line_ends(const std::string& text) {
    // The text must hold "\n" alone: on Windows "a\nb" becomes "a\r\nb", and a "\r" already there
    // would be doubled.
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += LINE_END;
        else
            out.push_back(c);
    }
    return out;
}

// Writes the trigger file into its staging folder, made for this run alone. The CLI sends a
// folder's content, so the folder's own name never reaches the site.
void write_trigger(const StagingFolder& folder, const Trigger& trigger) {
    const std::filesystem::path file = folder.path() / platform::utf8_path(trigger.file_name);
    // Binary mode matters on Windows: text mode would expand the "\n" of each line end once more
    // and write "\r\r\n".
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << with_platform_line_ends(trigger.content);
    // Closed before the test because buffered text may reach the disk only now, so a full disk can
    // first show here. The CLI also needs the finished file.
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + platform::path_text(file));
}

// Stages the trigger file, uploads the staging folder's content into the target and removes that
// folder again. Returns true when the upload succeeded; every failure has been shown in a box.
// Nothing is sent once ~/.zvc no longer makes the start's site current.
bool send_trigger(WindowPort& window, const OperationStart& start, const Trigger& trigger,
                  const Credentials& credentials, const std::string& log_label,
                  const std::function<void()>& on_success) {
    // Marked as succeeded only after exit status 0; every other way out leaves it unmarked.
    OutcomeLine line("Trigger file " + trigger.file_name, start.site_name,
                     "/" + trigger.remote_target + "/" + trigger.file_name);
    // Optional, so that the folder outlives the try block and the handler can tell whether it was
    // made. If making it throws, there is nothing to remove; if writing the file throws, there is.
    std::optional<StagingFolder> staging;
    try {
        staging.emplace([&] { return trigger.staging_prefix + make_unique_id(); });
        write_trigger(*staging, trigger);
    } catch (const std::exception& error) {
        if (staging)
            staging->remove();
        platform::log_line(std::string("[EXCEPTION] ") + error.what());
        report_error(window, "Exception", error.what());
        return false;
    }
    const std::string staged = platform::path_text(staging->path());
    const platform::Args args = with_executable(
        credentials.zv_exec, folder_upload_args(true, staged, trigger.remote_target, credentials.api_key));
    platform::log_line(log_label + platform::join_command_line(args));
    bool succeeded = false;
    try {
        // Checked after staging and right before the CLI runs, which keeps the time in which the
        // site could still change short.
        require_same_site(start);
        const platform::RunResult result = platform::run_direct(args);
        if (result.exit_status == 0) {
            // Set before on_success runs: if that throws, the exception is reported below, but the
            // upload still counts as done.
            succeeded = true;
            line.succeeded();
            if (on_success)
                on_success();
        } else {
            window.show_box(BoxKind::error, "Upload Failed", failure_text(result));
        }
    } catch (const SiteChanged& error) {
        // A changed site is a warning and not an error, so it has its own handler ahead of the
        // general one.
        window.show_box(BoxKind::warning, "Not sent",
                        "Nothing was sent to " + display_name(start.site_name) + ".\n\n" + error.what());
    } catch (const std::exception& error) {
        platform::log_line(std::string("[EXCEPTION] ") + error.what());
        report_error(window, "Exception", error.what());
    }
    // A folder left behind holds nothing secret; it is named in the log and the action goes on.
    staging->remove();
    return succeeded;
}

} // namespace

void create_recycle_file(WindowPort& window, const OperationStart& start) {
    const std::optional<Credentials> found = required_credentials(window, start);
    if (!found)
        return;
    const Trigger trigger{"zv_recycle_", "recycle.txt", "Recycle file created by Zorvane GUI.\n",
                          CLOUD_HOSTING};
    // The result is not needed: success shows its box in the callback, and failures have been
    // shown by then. Capturing by reference works because send_trigger calls the callback before
    // it returns.
    send_trigger(window, start, trigger, *found, "[DEBUG] Upload recycle file CMD: ", [&] {
        window.show_box(BoxKind::info, "Success",
                        "`recycle.txt` uploaded to " + display_name(start.site_name) + ":\n/" +
                            trigger.remote_target + "/recycle.txt");
    });
}

void create_database_backup(WindowPort& window, const OperationStart& start) {
    const std::optional<Credentials> found = required_credentials(window, start);
    if (!found)
        return;
    const Trigger trigger{"zv_backup_", "backup.txt", "This is a database backup.\nGenerated by ZV CLI GUI.",
                          BACKUP_TARGET};
    // The empty braces make an empty function, which send_trigger skips. The messages below wait
    // for the result instead.
    if (!send_trigger(window, start, trigger, *found, "[DEBUG] Upload backup file CMD: ", {}))
        return;
    // Shown only once the staging folder is gone.
    window.set_status_text("Backup started \u2705");
    window.set_status_value(1.0);
    // Exit status 0 means that the file was sent, not that the backup is finished, so the text
    // speaks only of a start.
    window.show_box(BoxKind::info, "Backup Started",
                    "Backup file sent to " + display_name(start.site_name) +
                        ".\nThe server will handle the backup process.");
}

void create_and_upload_changeversion(WindowPort& window, const OperationStart& start,
                                     const std::string& level) {
    const std::string site = display_name(start.site_name);
    // Asked before the credentials are checked, so a refusal ends the action without any other
    // box.
    if (!window.ask_yes_no("Confirm Release Ring Change",
                           "Are you sure you want to change the release ring of " + site + " to " + level +
                               "?"))
        return;
    const std::optional<Credentials> found = required_credentials(window, start);
    if (!found)
        return;
    // The level is the file's whole content, with no line end added.
    const Trigger trigger{"zv_version_", "changeversion.txt", level, CLOUD_HOSTING};
    send_trigger(window, start, trigger, *found,
                 "[UPLOAD] Sending " + level + " to " + CLOUD_HOSTING + " with command: ", [&] {
                     window.show_box(BoxKind::info, "Success",
                                     "Release ring of " + site + " changed to " + level +
                                         "\n(`changeversion.txt` uploaded with value '" + level + "')");
                 });
}

void start_trigger_file(WindowPort& window, const std::string& name, TriggerFile send) {
    // Taken before the buttons change: if this throws, they are still enabled.
    OperationStart start = take_start(window, OperationKind::trigger_file);
    // Disabled before the worker exists; done afterwards, it could follow the worker's own
    // enabling and leave the buttons off for good.
    window.set_trigger_buttons_enabled(false);
    // The window is captured by reference and must outlive the worker; the name is copied. A
    // standard exception is caught inside, so that it cannot take the place of the one being
    // passed on by the handlers below.
    const auto enable = [&window, name] {
        try {
            window.set_trigger_buttons_enabled(true);
        } catch (const std::exception& e) {
            platform::log_error("[EXCEPTION] " + name + ": the buttons stay disabled: " + e.what());
        }
    };
    try {
        // The start is moved into the worker, and the hold on the window goes with it.
        start_operation_worker(name, std::move(start),
                               [&window, send = std::move(send), enable](const OperationStart& started) {
                                   try {
                                       send(window, started);
                                   } catch (...) {
                                       enable();
                                       // Passed on so that the worker's caller still learns of the
                                       // failure.
                                       throw;
                                   }
                                   enable();
                               });
    } catch (...) {
        // When the worker cannot be started, its own enabling never runs, so it is done here.
        enable();
        throw;
    }
}

} // namespace zv::core
