#include "core/trigger_files.hpp"

#include "core/batch_plan.hpp"
#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "platform/atomic_file.hpp"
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

namespace zv::core {

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

const std::string CLOUD_HOSTING = "System/CloudHosting";
const std::string BACKUP_TARGET = "System/CloudHosting/BackupRestoreDB/Restore";

struct Trigger {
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
std::optional<Credentials> required_credentials(WindowPort& window) {
    const std::string key = platform::trim(window.field(Field::api_key));
    return require_credentials(window, key, platform::trim(window.field(Field::host)), CREDENTIALS);
}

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

// Creates a new owner-only folder in the system's temporary folder, for this run alone, and writes
// the trigger file into it; returns the folder's path. The CLI sends a folder's content, so the
// folder's own name never reaches the site. A folder of the user's is never used, whatever its name.
std::string stage(const Trigger& trigger) {
    const std::filesystem::path folder = platform::create_private_folder(
        std::filesystem::temp_directory_path(), [&] { return trigger.staging_prefix + make_unique_id(); });
    try {
        const std::filesystem::path file = folder / platform::utf8_path(trigger.file_name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << with_platform_line_ends(trigger.content);
        out.close();
        if (!out)
            throw std::runtime_error("Cannot write " + platform::path_text(file));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
    return platform::path_text(folder);
}

// Stages the trigger file, uploads the staging folder's content into the target and removes that
// folder again. Returns true when the upload succeeded; every failure has been shown in a box.
bool send_trigger(WindowPort& window, const Trigger& trigger, const Credentials& credentials,
                  const std::string& log_label, const std::function<void()>& on_success) {
    std::string staged;
    bool succeeded = false;
    try {
        staged = stage(trigger);
        const platform::Args args =
            with_executable(credentials.zv_exec,
                            folder_upload_args(true, staged, trigger.remote_target, credentials.api_key));
        platform::log_line(log_label + platform::join_command_line(args));
        platform::RunResult result;
        {
            const WaitingCursor waiting(window);
            result = platform::run_direct(args);
        }
        if (result.exit_status == 0) {
            succeeded = true;
            if (on_success)
                on_success();
        } else {
            window.show_box(BoxKind::error, "Upload Failed", failure_text(result));
        }
    } catch (const std::exception& error) {
        platform::log_line(std::string("[EXCEPTION] ") + error.what());
        report_error(window, "Exception", error.what());
    }
    if (staged.empty())
        return false; // staging failed and left nothing behind
    // A folder left behind holds nothing secret; it is named in the log and the action goes on.
    std::error_code removal;
    std::filesystem::remove_all(platform::utf8_path(staged), removal);
    if (removal)
        platform::log_line("[WARN] Cannot remove " + staged + ": " + removal.message());
    return succeeded;
}

} // namespace

void create_recycle_file(WindowPort& window) {
    const std::optional<Credentials> found = required_credentials(window);
    if (!found)
        return;
    const Trigger trigger{"zv_recycle_", "recycle.txt", "Recycle file created by Zorvane GUI.\n",
                          CLOUD_HOSTING};
    send_trigger(window, trigger, *found, "[DEBUG] Upload recycle file CMD: ", [&] {
        window.show_box(BoxKind::info, "Success",
                        "`recycle.txt` uploaded to:\n/" + trigger.remote_target + "/recycle.txt");
    });
}

void create_database_backup(WindowPort& window) {
    const std::optional<Credentials> found = required_credentials(window);
    if (!found)
        return;
    const Trigger trigger{"zv_backup_", "backup.txt", "This is a database backup.\nGenerated by ZV CLI GUI.",
                          BACKUP_TARGET};
    if (!send_trigger(window, trigger, *found, "[DEBUG] Upload backup file CMD: ", {}))
        return;
    // Shown only once the staging folder is gone.
    window.set_status_text("Backup started \u2705");
    window.set_status_value(1.0);
    window.show_box(BoxKind::info, "Backup Started",
                    "Backup file sent successfully.\nThe server will handle the backup process.");
}

void create_and_upload_changeversion(WindowPort& window, const std::string& level) {
    if (!window.ask_yes_no("Confirm Release Ring Change",
                           "Are you sure you want to change release ring to " + level + "?"))
        return;
    const std::optional<Credentials> found = required_credentials(window);
    if (!found)
        return;
    const Trigger trigger{"zv_version_", "changeversion.txt", level, CLOUD_HOSTING};
    send_trigger(window, trigger, *found,
                 "[UPLOAD] Sending " + level + " to " + CLOUD_HOSTING + " with command:\n", [&] {
                     window.show_box(BoxKind::info, "Success",
                                     "`changeversion.txt` uploaded with value '" + level + "'");
                 });
}

} // namespace zv::core
