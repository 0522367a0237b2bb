/*
 * Lets the user choose files and imports them in list order, starting one zv process per file. The
 * chooser function passes the list to a worker, which reads the key and target once and then runs
 * the imports. A failing file throws and ends the batch, while a cancel makes the import return
 * false. On each of these paths the worker lowers the uploading flag again and sets the final
 * progress value, 1 for full success and 0 otherwise.
 */
#include "uploads/multi_file_upload.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/remote_paths.hpp"
#include "cli/runner.hpp"
#include "uploads/path_text.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zv::uploads {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

// Imports the files one by one; false when a cancel request stopped it.
bool import_files(const QStringList& file_list, const std::string& api_key,
                  const std::string& remote_folder) {
    const qsizetype total_files = file_list.size();
    for (qsizetype i = 0; i < total_files; ++i) {
        // This check covers requests made between two files; the polling call below covers those
        // made while a child is running.
        if (app::cancel_flag) {
            app::set_status_text(QStringLiteral("Upload canceled ❌"));
            return false;
        }
        // The path is made absolute, so it does not depend on the child's working folder. The
        // normal form is worked out from the text alone: /a/b/../c.txt becomes /a/c.txt.
        const std::string local_file =
            to_utf8(std::filesystem::absolute(to_fs_path(file_list[i])).lexically_normal());
        cli::log_line("[DEBUG] Uploading (" + std::to_string(i + 1) + "/" + std::to_string(total_files) +
                      "): " + local_file + " -> " + remote_folder);
        const cli::Args args =
            cli::with_executable("zv", cli::file_import_args(app::read_var(app::overwrite_var), local_file,
                                                             remote_folder, api_key));
        cli::log_line("[MULTI FILE CMD] " + cli::join_command_line(args));

        const std::unique_ptr<cli::ChildHandle> child = cli::popen_zv(args, cli::upload_popen_options());
        const std::optional<cli::RunResult> collected = cli::collect_unless_cancelled(
            *child, app::cancel_flag, POLL_INTERVAL,
            {"[DEBUG] Cancel requested for multi-file upload", "[DEBUG] Error sending cancel signal: "});
        // An empty result means the run was cancelled, so there is no exit status to look at.
        if (!collected) {
            app::set_status_text(QStringLiteral("Upload canceled ❌"));
            return false;
        }

        const cli::RunResult& result = *collected;
        if (result.exit_status != 0) {
            cli::log_line("[DEBUG] MULTI STDOUT:\n " + result.out);
            cli::log_line("[DEBUG] MULTI STDERR:\n " + result.err);
            // If file 2 of 5 fails, files 3 to 5 are not started, and nothing here takes back file
            // 1.
            throw std::runtime_error(result.err.empty() ? result.out : result.err);
        }
    }
    return true;
}

} // namespace

void browse_and_upload_multiple_files() {
    const QStringList files = app::dialogs::choose_files();
    if (files.isEmpty()) {
        app::set_selected_text(QStringLiteral("Selected: None"));
        return;
    }
    app::set_selected_text(QStringLiteral("%1 file(s) selected").arg(files.size()));
    app::set_status_text(QStringLiteral("Uploading files..."));
    // The list is captured by value because the worker may still need it after this function has
    // returned.
    app::start_worker("_upload_multiple_files_worker", [files] { _upload_multiple_files_worker(files); });
}

void _upload_multiple_files_worker(const QStringList& file_list) {
    // Clears a request left from an earlier upload, which would otherwise stop this one before its
    // first file.
    app::cancel_flag = false;
    app::uploading_flag = true;
    app::animate_status(QStringLiteral("Uploading"));
    bool success = false;

    try {
        // Trimming comes before the empty check, so a key made of blanks counts as missing.
        const std::string api_key = app::read_var(app::api_key_var).trimmed().toStdString();
        if (api_key.empty()) {
            app::dialogs::show_error(QStringLiteral("Missing API Key"),
                                     QStringLiteral("Please enter your API key."));
        } else {
            const std::string remote_folder =
                cli::get_zv_files_target_folder(app::read_var(app::remote_path_var).toStdString());
            if (import_files(file_list, api_key, remote_folder)) {
                app::dialogs::show_info(QStringLiteral("Done"),
                                        QStringLiteral("Uploaded %1 file(s) to:\n%2")
                                            .arg(file_list.size())
                                            .arg(QString::fromStdString(remote_folder)));
                success = true;
            }
        }
    } catch (const std::exception& e) {
        // Showing the box can throw too. It is caught here so that the lines below still run and
        // the uploading flag does not stay raised.
        try {
            app::dialogs::show_error(QStringLiteral("Upload Error"), QString::fromUtf8(e.what()));
        } catch (const std::exception& box_failure) {
            cli::log_error(std::string("[EXCEPTION] Upload Error box: ") + box_failure.what());
        }
    }

    app::uploading_flag = false;
    // Only success writes a status text here; after a cancel, the text set by the import is not
    // replaced.
    if (success) {
        app::set_status_text(QStringLiteral("Upload complete ✅"));
        app::set_status_value(1.0);
    } else {
        app::set_status_value(0.0);
    }
}

} // namespace zv::uploads
