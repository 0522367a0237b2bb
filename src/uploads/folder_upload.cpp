/*
 * Uploads one local folder through the CLI, either whole or in size-limited batches, and reports
 * the result as a FolderOutcome. The worker saves the form values, checks the key and the CLI,
 * works out the remote target and picks one of the two ways. Both switch to uploading subfolder by
 * subfolder when the CLI's output says that items are in use. app::uploading_flag marks the run
 * and app::cancel_flag is how it is asked to stop.
 */
#include "uploads/folder_upload.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/settings_file.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/remote_paths.hpp"
#include "cli/runner.hpp"
#include "uploads/locked_folder_fallback.hpp"
#include "uploads/path_text.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

namespace zv::uploads {

namespace {

// Passed to collect_unless_cancelled as its polling interval while the whole-folder upload runs.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);

const QString FOLDER_IN_USE_TEXT =
    QStringLiteral("The folder could not be uploaded as a whole because one or more\n"
                   "items are in use.\n\nTrying to upload each subfolder instead.");

// Standard output is used only when the error stream is empty, the same choice that
// reports_items_in_use makes.
QString failure_text(const cli::RunResult& result) {
    return QString::fromStdString(result.err.empty() ? result.out : result.err);
}

// Saves the trimmed form values before anything is checked, and returns the saved key.
std::string save_form_values() {
    const QString api_key = app::read_var(app::api_key_var).trimmed();
    QString host = app::read_var(app::host_var).trimmed();
    if (!host.startsWith(QStringLiteral("http"))) {
        host.prepend(QStringLiteral("https://"));
    }
    const QString remote_path = app::read_var(app::remote_path_var).trimmed();

    // Covers the three changes and the save, so other holders of this lock find either the old set
    // of values or the new one.
    std::lock_guard lock(app::settings_lock());
    app::Config& config = app::config();
    config["api_key"] = api_key.toStdString();
    config["host"] = host.toStdString();
    config["remote_path"] = remote_path.toStdString();
    app::save_config(config);
    return config["api_key"].get<std::string>();
}

// Returns fell_back whatever becomes of the subfolders. The worker treats that as something other
// than success and resets the status value to 0.0.
FolderOutcome fall_back_to_subfolders(const QString& path, const std::string& remote_target,
                                      const std::string& api_key, bool silent) {
    app::dialogs::show_warning(QStringLiteral("Folder in use"), FOLDER_IN_USE_TEXT);
    upload_subfolders_when_locked(path, remote_target, api_key, silent);
    return FolderOutcome::fell_back;
}

// silent suppresses this box alone; errors and the warning about a folder in use are still shown.
void show_success(const std::string& remote_target, bool silent) {
    if (!silent) {
        app::dialogs::show_info(QStringLiteral("Success"), QStringLiteral("Upload completed to:\nFiles/") +
                                                               QString::fromStdString(remote_target));
    }
}

FolderOutcome upload_whole_folder(const QString& path, const std::string& remote_target,
                                  const std::string& api_key, bool silent) {
    const cli::Args args =
        cli::with_executable("zv", cli::folder_upload_args(app::read_var(app::overwrite_var),
                                                           path.toStdString(), remote_target, api_key));
    cli::log_line("[DEBUG] Full-folder CMD: " + cli::join_command_line(args));

    // The handle is owned here and stays alive until the function returns, as
    // collect_unless_cancelled only borrows it.
    const std::unique_ptr<cli::ChildHandle> child = cli::popen_zv(args, cli::upload_popen_options());
    const std::optional<cli::RunResult> collected = cli::collect_unless_cancelled(
        *child, app::cancel_flag, POLL_INTERVAL,
        {"[DEBUG] Cancel requested for FULL-FOLDER upload", "[DEBUG] Cancel exception: "});
    // An empty optional means that the upload was cancelled, so there is no exit status to look
    // at.
    if (!collected) {
        app::set_status_text(QStringLiteral("Upload canceled ❌"));
        app::uploading_flag = false;
        return FolderOutcome::cancelled;
    }

    const cli::RunResult& result = *collected;
    if (result.exit_status != 0) {
        // Has to be asked before the general error box, since a folder in use also ends with a
        // nonzero status.
        if (reports_items_in_use(result.out, result.err)) {
            cli::log_line(
                "[INFO] Full-folder upload failed due to 'in use'. Falling back to subfolder upload.");
            return fall_back_to_subfolders(path, remote_target, api_key, silent);
        }
        app::dialogs::show_error(QStringLiteral("Upload Error"), failure_text(result));
        return FolderOutcome::failed;
    }
    show_success(remote_target, silent);
    return FolderOutcome::success;
}

FolderOutcome upload_folder_in_batches(const QString& path, const std::string& remote_target,
                                       const std::string& api_key, bool silent, double max_batch_size) {
    // Listing and planning finish before the first upload. If the folder itself cannot be listed,
    // the exception goes to the worker and nothing has been sent.
    const std::vector<Batch> batches = plan_batches(collect_files(to_fs_path(path)), max_batch_size);
    const std::string total_batches = std::to_string(batches.size());

    for (std::size_t i = 0; i < batches.size(); ++i) {
        // Checked before each batch is staged, so a cancel seen here leaves no staging folder for
        // the batch that was not begun.
        if (app::cancel_flag) {
            app::set_status_text(QStringLiteral("Upload canceled ❌"));
            return FolderOutcome::cancelled;
        }
        // Numbered from 1 for the log and the folder name, so the first of three batches is logged
        // as "Batch 1/3".
        const int batch_idx = static_cast<int>(i) + 1;
        const std::filesystem::path staging = staging_folder_path(batch_idx);
        stage_batch(batches[i], staging);

        // The staging folder takes the place of the original as the source, while remote_target
        // stays the same for all batches. Their relative paths therefore meet again in one remote
        // tree.
        const cli::Args args =
            cli::with_executable("zv", cli::folder_upload_args(app::read_var(app::overwrite_var),
                                                               to_utf8(staging), remote_target, api_key));
        cli::log_line("[DEBUG] Batch " + std::to_string(batch_idx) + "/" + total_batches +
                      " CMD: " + cli::join_command_line(args));
        const cli::RunResult result = cli::run_batch(args);

        // A failed batch keeps its staging folder, so that what was sent can be looked at.
        if (result.exit_status != 0) {
            if (reports_items_in_use(result.out, result.err)) {
                cli::log_line(
                    "[INFO] Batch upload failed due to 'in use'. Falling back to subfolder upload.");
                // Starts over from the original folder, not from this batch, so files from batches
                // already sent are covered again.
                return fall_back_to_subfolders(path, remote_target, api_key, silent);
            }
            app::dialogs::show_error(QStringLiteral("Upload Error"), failure_text(result));
            return FolderOutcome::failed;
        }
        // Read after each successful batch. An error during removal is ignored, because the batch
        // has already been uploaded.
        if (app::read_var(app::delete_temp_var)) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
        }
    }
    show_success(remote_target, silent);
    return FolderOutcome::success;
}

} // namespace

// Looks at one stream only: when err has text, a matching phrase in out is not considered.
// Lower-casing first makes "File In Use" match too.
bool reports_items_in_use(const std::string& out, const std::string& err) {
    const QString text = QString::fromStdString(err.empty() ? out : err).toLower();
    return text.contains(QStringLiteral("in use")) ||
           text.contains(QStringLiteral("used by another process"));
}

FolderOutcome _upload_folder_worker(const QString& path, bool silent, double max_batch_size) {
    app::uploading_flag = true;
    app::animate_status(QStringLiteral("Uploading"));
    // Clears a cancel left from an earlier run; otherwise the check before the first batch would
    // stop this run at once.
    app::cancel_flag = false;
    // Starts as failed so that the branches for a missing key or CLI need not set it.
    FolderOutcome outcome = FolderOutcome::failed;

    try {
        // Saved before the checks below, so the entered values are kept even when the upload
        // cannot start.
        const std::string api_key = save_form_values();
        if (api_key.empty()) {
            app::dialogs::show_error(QStringLiteral("Missing API Key"),
                                     QStringLiteral("Please enter API Key."));
        } else if (!cli::find_executable("zv")) {
            app::dialogs::show_error(QStringLiteral("Missing CLI"),
                                     QStringLiteral("The 'zv' CLI tool is not found."));
        } else {
            const std::string remote_target = cli::folder_upload_target(
                app::read_var(app::remote_path_var).toStdString(), path.toStdString());
            cli::log_line("[DEBUG] Normalized upload target: '" + remote_target + "'");
            outcome = app::read_var(app::split_upload_var)
                          ? upload_folder_in_batches(path, remote_target, api_key, silent, max_batch_size)
                          : upload_whole_folder(path, remote_target, api_key, silent);
        }
    } catch (const std::exception& e) {
        outcome = FolderOutcome::failed;
        // Showing the box may throw as well. That is caught and logged so that the flag and status
        // value below are still reset.
        try {
            app::dialogs::show_error(QStringLiteral("Upload Exception"), QString::fromUtf8(e.what()));
        } catch (const std::exception& box_failure) {
            cli::log_error(std::string("[EXCEPTION] Upload Exception box: ") + box_failure.what());
        }
    }

    // Comes after the catch, so a run that ended in an exception clears the flag too.
    app::uploading_flag = false;
    if (outcome == FolderOutcome::success) {
        app::set_status_text(QStringLiteral("Upload complete ✅"));
        app::set_status_value(1.0);
    } else {
        // Covers failure, cancellation and the subfolder fallback. The text is left alone, which
        // keeps a "canceled" message set further down the call chain.
        app::set_status_value(0.0);
    }
    return outcome;
}

} // namespace zv::uploads
