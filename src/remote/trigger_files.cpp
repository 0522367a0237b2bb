/*
 * Sends small text files to fixed server folders to request a recycle, a database backup or a
 * release ring change. Each public function checks the prerequisites, describes its file in a
 * Trigger and passes it to send_trigger. That writes the file into a local staging folder, uploads
 * the folder through the CLI and removes it again. All of it runs on the calling thread, so a
 * function returns only after its upload has ended.
 */
#include "remote/trigger_files.hpp"

#include "app/atomic_file.hpp"
#include "app/busy_cursor.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/remote_paths.hpp"
#include "cli/runner.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::remote {

namespace {

#ifdef _WIN32
// Written out explicitly because stage opens the file in binary mode, where the stream does not
// translate line ends.
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

// Target of both the recycle and the release ring file; the database backup goes to its own folder
// below.
const std::string CLOUD_HOSTING = "System/CloudHosting";
const std::string BACKUP_TARGET = "System/CloudHosting/BackupRestoreDB/Restore";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Describes one upload. The staging folder is removed with everything in it after the upload
// attempt, so the name must not be that of a folder worth keeping.
struct Trigger {
    std::string staging_folder; // in the working directory
    std::string file_name;
    std::string content; // "\n" stands for the platform's line ending
    std::string remote_target;
};

// Carries what the command needs. The host is checked for being filled in but is not passed on.
struct Credentials {
    std::string api_key;
    std::string zv_exec;
};

// The key and host must be filled in and the CLI present; otherwise a box says which.
std::optional<Credentials> check_prerequisites() {
    const std::string key = cli::trim(app::api_key_var().get().toStdString());
    const std::string host = cli::trim(app::host_var().get().toStdString());
    if (key.empty() || host.empty()) {
        app::dialogs::show_error("Missing Info", "API Key and Host are required.");
        return std::nullopt;
    }
    std::string zv_exec = cli::locate_cli();
    // An error while examining the path counts as not found and leads to the box below rather than
    // to an exception.
    std::error_code ignored;
    if (!std::filesystem::exists(app::utf8_path(zv_exec), ignored)) {
        app::dialogs::show_error("CLI Not Found", "The 'zv' CLI tool could not be found.");
        return std::nullopt;
    }
    return Credentials{key, std::move(zv_exec)};
}

// With "\r\n" as the line end, "a\nb" becomes "a\r\nb". Input must use a bare "\n", since an
// existing "\r\n" would end up as "\r\r\n".
std::string with_platform_line_ends(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += LINE_END;
        else
            out.push_back(c);
    }
    return out;
}

// Creates the staging folder (kept when it exists) and writes the trigger file into it; returns
// the folder's absolute path.
std::string stage(const Trigger& trigger) {
    // Made absolute here, so the path given to the CLI and later to the removal does not depend on
    // the working directory.
    const std::filesystem::path folder = std::filesystem::absolute(app::utf8_path(trigger.staging_folder));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / app::utf8_path(trigger.file_name);
    // Binary mode keeps the line ends as converted: text mode on Windows would turn "\r\n" into
    // "\r\r\n". Truncation discards the content of a file left from an earlier run.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << with_platform_line_ends(trigger.content);
    // Closed before the check because buffered data may reach the disk only now; a full disk could
    // otherwise go unnoticed.
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + app::path_text(file));
    return app::path_text(folder);
}

// Stages the trigger file, uploads the staging folder's content into the target and removes the
// folder again. Returns true when the upload succeeded; every failure has been shown in a box.
bool send_trigger(const Trigger& trigger, const Credentials& credentials, const std::string& log_label,
                  const std::function<void()>& on_success) {
    // Staging has its own try block: if it throws, there is nothing to upload and the function
    // ends at once.
    std::string staged;
    try {
        staged = stage(trigger);
    } catch (const std::exception& error) {
        cli::log_line(std::string("[EXCEPTION] ") + error.what());
        app::dialogs::show_error("Exception", qs(error.what()));
        return false;
    }
    // The first argument is the overwrite choice, fixed to true here, so a trigger file of the
    // same name from an earlier request is replaced.
    const cli::Args args =
        cli::with_executable(credentials.zv_exec, cli::folder_upload_args(true, staged, trigger.remote_target,
                                                                          credentials.api_key));
    cli::log_line(log_label + cli::join_command_line(args));
    bool succeeded = false;
    try {
        cli::RunResult result;
        {
            // The inner block ends the busy cursor's lifetime before a result box opens, and also
            // when run_direct throws.
            app::BusyCursor busy;
            result = cli::run_direct(args);
        }
        if (result.exit_status == 0) {
            // Set before the callback runs: an exception from on_success is shown in a box but
            // does not turn a finished upload into a failure.
            succeeded = true;
            if (on_success)
                on_success();
        } else {
            app::dialogs::show_error("Upload Failed", qs(!result.err.empty() ? result.err : result.out));
        }
    } catch (const std::exception& error) {
        app::dialogs::show_error("Exception", qs(error.what()));
    }
    // Reached after success, refusal and exception alike. A removal error is ignored because it
    // does not change whether the upload went through.
    std::error_code ignored;
    std::filesystem::remove_all(app::utf8_path(staged), ignored);
    return succeeded;
}

} // namespace

void create_recycle_file() {
    const auto credentials = check_prerequisites();
    if (!credentials)
        return;
    const Trigger trigger{"temp_recycle_folder", "recycle.txt", "Recycle file created by Zorvane GUI.\n",
                          CLOUD_HOSTING};
    // The lambda may capture by reference because send_trigger calls it before returning, while
    // trigger is still alive.
    send_trigger(trigger, *credentials, "[DEBUG] Upload recycle file CMD: ", [&] {
        app::dialogs::show_info("Success",
                                qs("`recycle.txt` uploaded to:\n/" + trigger.remote_target + "/recycle.txt"));
    });
}

void create_database_backup() {
    const auto credentials = check_prerequisites();
    if (!credentials)
        return;
    const Trigger trigger{"temp_backup_folder", "backup.txt",
                          "This is a database backup.\nGenerated by ZV CLI GUI.", BACKUP_TARGET};
    // Passes an empty callback, which send_trigger skips, and reports the success itself
    // afterwards.
    if (!send_trigger(trigger, *credentials, "[DEBUG] Upload backup file CMD: ", {}))
        return;
    // Shown only once the staging folder is gone.
    app::set_status_text("Backup started \u2705");
    app::set_status_value(1.0);
    app::dialogs::show_info("Backup Started",
                            "Backup file sent successfully.\nThe server will handle the backup process.");
}

// Asks first and checks the key, host and CLI only after a yes. The file holds just the level
// text, so "R2" is written as those two characters without a line end.
void create_and_upload_changeversion(const QString& level) {
    if (!app::dialogs::ask_yes_no("Confirm Release Ring Change",
                                  "Are you sure you want to change release ring to " + level + "?"))
        return;
    const auto credentials = check_prerequisites();
    if (!credentials)
        return;
    const std::string ring = level.toStdString();
    const Trigger trigger{"temp_version_dir", "changeversion.txt", ring, CLOUD_HOSTING};
    send_trigger(
        trigger, *credentials, "[UPLOAD] Sending " + ring + " to " + CLOUD_HOSTING + " with command:\n", [&] {
            app::dialogs::show_info("Success", qs("`changeversion.txt` uploaded with value '" + ring + "'"));
        });
}

} // namespace zv::remote
