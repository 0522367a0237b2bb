/*
 * Sends each direct subfolder of a local folder to one remote target, with a separate run of the
 * zv command for each. The names are collected first, then uploaded in that order on the calling
 * thread. A failed run is logged and remembered and the loop goes on, so a single dialog at the
 * end can cover the whole batch. A cancel request stops the loop between runs, and a standard
 * exception ends the batch in an error dialog.
 */
#include "uploads/locked_folder_fallback.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/status_indicator.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/runner.hpp"
#include "uploads/path_text.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace zv::uploads {

namespace {

constexpr int LISTED_FAILURES = 10;

// Names of the folders directly in root, links to folders included, in listing order.
std::vector<QString> list_subfolders(const fs::path& root) {
    std::vector<QString> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        std::error_code ec;
        // With the error code overload, an entry that cannot be examined counts as no directory
        // and is left out. Failures of the iteration itself still throw and reach the catch of the
        // upload function.
        if (entry.is_directory(ec)) {
            names.push_back(QString::fromStdU16String(entry.path().filename().u16string()));
        }
    }
    return names;
}

QString summary_text(int total, const std::vector<std::pair<QString, std::string>>& failures) {
    QStringList lines{QStringLiteral("Upload completed with errors."),
                      QStringLiteral("Subfolders attempted: %1").arg(total),
                      QStringLiteral("Failed: %1").arg(failures.size()), QString(),
                      QStringLiteral("Failed subfolders:")};
    for (std::size_t i = 0; i < failures.size() && i < LISTED_FAILURES; ++i) {
        lines << QStringLiteral("- ") + failures[i].first;
    }
    // With 12 failures the text names the first ten and ends in "..."; with exactly ten there are
    // no dots.
    if (failures.size() > LISTED_FAILURES) {
        lines << QStringLiteral("...");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void upload_subfolders_when_locked(const QString& local_root, const std::string& remote_target,
                                   const std::string& api_key, bool silent) {
    try {
        const fs::path root = to_fs_path(local_root);
        if (!fs::is_directory(root)) {
            app::dialogs::show_error(QStringLiteral("Upload Error"),
                                     local_root + QStringLiteral(" is not a folder."));
            return;
        }
        const std::vector<QString> subfolders = list_subfolders(root);
        if (subfolders.empty()) {
            app::dialogs::show_error(
                QStringLiteral("Upload Error"),
                QStringLiteral("Upload failed and no subfolders were found to try individually."));
            return;
        }

        std::vector<std::pair<QString, std::string>> failures;
        for (const QString& name : subfolders) {
            // A cancel returns without any summary, even when earlier subfolders have failed.
            if (app::cancel_flag) {
                app::set_status_text(QStringLiteral("Upload canceled ❌"));
                return;
            }
            const cli::Args args = cli::with_executable(
                "zv", cli::folder_upload_args(app::read_var(app::overwrite_var),
                                              to_utf8(root / to_fs_path(name)), remote_target, api_key));
            cli::log_line("[FALLBACK SUBFOLDER CMD] " + cli::join_command_line(args));
            const cli::RunResult result = cli::run_direct(args);
            if (result.exit_status != 0) {
                // Standard error is preferred, then standard output, then a fixed text, so the log
                // line always has a reason. The dialog shows names only.
                const std::string error = !result.err.empty()   ? result.err
                                          : !result.out.empty() ? result.out
                                                                : std::string("Unknown error");
                cli::log_line("[ERROR] Fallback upload failed for " + name.toStdString() + ": " + error);
                failures.emplace_back(name, error);
            }
        }

        const int total = static_cast<int>(subfolders.size());
        // The silent switch holds back only the success message; warnings and errors are shown
        // regardless.
        if (!failures.empty()) {
            app::dialogs::show_warning(QStringLiteral("Partial upload"), summary_text(total, failures));
        } else if (!silent) {
            // The count goes in first, then both texts in one call, so a path that contains "%3"
            // is not taken for a placeholder.
            app::dialogs::show_info(QStringLiteral("Success"),
                                    QStringLiteral("All %1 subfolders under\n%2\nwere uploaded to:\nFiles/%3")
                                        .arg(total)
                                        .arg(local_root, QString::fromStdString(remote_target)));
        }
    } catch (const std::exception& e) {
        app::dialogs::show_error(QStringLiteral("Upload Error"), QString::fromUtf8(e.what()));
    }
}

} // namespace zv::uploads
