#include "core/folder_upload.hpp"

#include "core/cli_args.hpp"
#include "core/locked_folder_fallback.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "core/settings_file.hpp"
#include "core/staging.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace zv::core {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);

// The children start zv by name: only the search path counts.
const CredentialRule CREDENTIALS{false,
                                 CliLookup::search_path,
                                 {"Missing API Key", "Please enter API Key."},
                                 {"Missing CLI", "The 'zv' CLI tool is not found."}};

const std::string FOLDER_IN_USE_TEXT = "The folder could not be uploaded as a whole because one or more\n"
                                       "items are in use.\n\nTrying to upload each subfolder instead.";

// Saves the trimmed form values before anything is checked, and returns the saved key.
std::string save_form_values(WindowPort& window, const FormSnapshot& form) {
    const std::string api_key = platform::trim(form.api_key);
    const std::string host = with_scheme(platform::trim(form.host));
    const std::string remote_path = platform::trim(form.remote_path);
    Settings& settings = window.settings();
    settings.store({{"api_key", api_key}, {"host", host}, {"remote_path", remote_path}});
    return settings.text("api_key").value_or("");
}

FolderOutcome fall_back_to_subfolders(WindowPort& window, const OperationStart& start,
                                      const std::string& path, const std::string& remote_target,
                                      const std::string& api_key, bool silent, const SentByBatches& sent) {
    // The fall-back counts subfolders, not bytes.
    window.set_fraction_done(std::nullopt);
    window.show_box(BoxKind::warning, "Folder in use", FOLDER_IN_USE_TEXT);
    upload_subfolders_when_locked(window, start, path, remote_target, api_key, silent, sent);
    return FolderOutcome::fell_back;
}

// What a child that ran to its end leaves of the upload: nothing when it succeeded and the upload
// goes on; after a failure, fell_back once the per-subfolder upload has run (items in use), else
// failed after its error box. sent tells what earlier batches sent; it is asked for by the
// fall-back only, since it looks at every file of the folder.
std::optional<FolderOutcome>
outcome_if_child_failed(WindowPort& window, const OperationStart& start, const platform::RunResult& result,
                        const std::string& path, const std::string& remote_target, const std::string& api_key,
                        bool silent, const char* in_use_log, const std::function<SentByBatches()>& sent) {
    if (result.exit_status == 0) {
        return std::nullopt;
    }
    if (reports_items_in_use(result.out, result.err)) {
        // No box shows this text, and the fall-back's boxes point to the log for it.
        platform::log_line("[ERROR] Upload failed: " + failure_text(result));
        platform::log_line(in_use_log);
        return fall_back_to_subfolders(window, start, path, remote_target, api_key, silent, sent());
    }
    window.show_box(BoxKind::error, "Upload Error", failure_text(result));
    return FolderOutcome::failed;
}

void show_success(WindowPort& window, const OperationStart& start, const std::string& remote_target,
                  bool silent) {
    if (!silent) {
        window.show_box(BoxKind::info, "Success",
                        "Upload completed to " + display_name(start.site_name) + ":\nFiles/" +
                            display_name(remote_target));
    }
}

FolderOutcome upload_whole_folder(WindowPort& window, const OperationStart& start, const std::string& path,
                                  const std::string& remote_target, const std::string& api_key, bool silent) {
    const platform::Args args =
        with_executable("zv", folder_upload_args(start.form.overwrite, path, remote_target, api_key));
    platform::log_line("[DEBUG] Full-folder CMD: " + platform::join_command_line(args));

    const std::optional<platform::RunResult> collected =
        run_cancellable(window, start, args, POLL_INTERVAL,
                        {"[DEBUG] Cancel requested for FULL-FOLDER upload", "[DEBUG] Cancel exception: "});
    if (!collected) {
        report_cancel(window, CANCEL_TEXT_WHOLE);
        window.uploading_flag() = false;
        return FolderOutcome::cancelled;
    }
    if (auto outcome = outcome_if_child_failed(
            window, start, *collected, path, remote_target, api_key, silent,
            "[INFO] Full-folder upload failed due to 'in use'. Falling back to subfolder "
            "upload.",
            [] { return SentByBatches{}; })) {
        return *outcome;
    }
    show_success(window, start, remote_target, silent);
    return FolderOutcome::success;
}

// A batch's copies go once it has ended, whatever became of it, unless the user keeps them.
void remove_staging_when_asked(const OperationStart& start, StagingFolder& staging) {
    if (start.form.delete_temp) {
        staging.remove();
    }
}

// Every batch was sent, but what could not be read was not: a warning instead of "Success".
FolderOutcome report_unreadable(WindowPort& window, const OperationStart& start,
                                const std::vector<UnreadableFolder>& unreadable,
                                const std::string& remote_target) {
    std::vector<std::string> names;
    for (const UnreadableFolder& folder : unreadable) {
        names.push_back(platform::shown_path(platform::path_text(std::filesystem::path(folder.path))));
    }
    window.show_box(BoxKind::warning, "Partial upload",
                    with_log_details("Upload completed to " + display_name(start.site_name) + ":\nFiles/" +
                                     display_name(remote_target) +
                                     "\n\nThese folders could not be read and were not sent:\n" +
                                     capped_list(names, true)));
    return FolderOutcome::partial;
}

// What batches 1 to sent_batches held, for the fall-back after batch sent_batches + 1 failed. The
// walk lists a folder's own files before its subfolders, so the files sent are the first ones.
SentByBatches sent_before(const CollectedFiles& collected, const std::vector<Batch>& batches,
                          std::size_t sent_batches) {
    SentByBatches sent;
    if (sent_batches == 0) {
        return sent;
    }
    sent.batches = sent_batches;
    sent.batch_count = batches.size();
    sent.files = batches[sent_batches].first;
    // Files per first-level subfolder: all of them, and those sent.
    std::map<PathText, std::pair<std::size_t, std::size_t>> subfolders;
    for (std::size_t i = 0; i < collected.files.size(); ++i) {
        const PathText& relative = collected.files[i].relative_path;
        const std::size_t separator = relative.find(std::filesystem::path::preferred_separator);
        if (separator == PathText::npos) {
            sent.root_files += i < sent.files ? 1 : 0;
            continue;
        }
        auto& [all, of_them_sent] = subfolders[relative.substr(0, separator)];
        ++all;
        of_them_sent += i < sent.files ? 1 : 0;
    }
    // A subfolder with a part that could not be read was not sent whole, whatever the batches held.
    PathText prefix = collected.root;
    if (prefix.empty() || prefix.back() != std::filesystem::path::preferred_separator) {
        prefix += std::filesystem::path::preferred_separator;
    }
    for (const UnreadableFolder& folder : collected.unreadable) {
        if (folder.path.starts_with(prefix)) {
            const PathText relative = folder.path.substr(prefix.size());
            subfolders.erase(relative.substr(0, relative.find(std::filesystem::path::preferred_separator)));
        }
    }
    for (const auto& [name, counts] : subfolders) {
        if (counts.first == counts.second) {
            sent.whole_subfolders.push_back(platform::path_text(std::filesystem::path(name)));
        }
    }
    return sent;
}

// Whole MiB: a need rounded up and a free space rounded down, so that the two never read as equal.
std::string whole_mib(std::uintmax_t bytes, bool round_up) {
    constexpr std::uintmax_t MiB = 1024 * 1024;
    return std::to_string(bytes / MiB + (round_up && bytes % MiB != 0 ? 1 : 0)) + " MiB";
}

// A batch that cannot fit beside what the temporary folder's volume holds is not begun: a copy
// that fills the disk hurts every other program too, and the batch could not be sent whole anyway.
bool batch_fits(WindowPort& window, const Batch& batch, int batch_idx, const std::string& total_batches) {
    std::filesystem::path temp_folder = std::filesystem::temp_directory_path();
    // Windows gives it with a separator at its end, which the folder's name does not need.
    if (!temp_folder.has_filename() && temp_folder.has_relative_path()) {
        temp_folder = temp_folder.parent_path();
    }
    const std::uintmax_t free = free_space_probe()(temp_folder);
    if (free >= batch.size) {
        return true;
    }
    const std::string text = "Not enough free space in " + display_path(platform::path_text(temp_folder)) +
                             " for batch " + std::to_string(batch_idx) + " of " + total_batches + ": needs " +
                             whole_mib(batch.size, true) + ", " + whole_mib(free, false) + " free";
    platform::log_line("[ERROR] " + text);
    window.show_box(BoxKind::error, "Not Enough Space", text);
    return false;
}

FolderOutcome upload_folder_in_batches(WindowPort& window, const OperationStart& start,
                                       const std::string& path, const std::string& remote_target,
                                       const std::string& api_key, bool silent, double max_batch_size) {
    const CollectedFiles collected = collect_files(platform::utf8_path(path));
    for (const UnreadableFolder& folder : collected.unreadable) {
        platform::log_line("[WARN] Cannot list " +
                           platform::shown_path(platform::path_text(std::filesystem::path(folder.path))) +
                           ": " + folder.error.message());
    }
    const std::vector<Batch> batches = plan_batches(collected.files, max_batch_size);
    const std::string total_batches = std::to_string(batches.size());
    std::uintmax_t total_bytes = 0;
    for (const Batch& batch : batches) {
        total_bytes += batch.size;
    }

    std::uintmax_t sent_bytes = 0;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (window.cancel_flag()) {
            report_cancel(window, cancel_text(i, batches.size(), "batch(es)", false));
            return FolderOutcome::cancelled;
        }
        const int batch_idx = static_cast<int>(i) + 1;
        window.set_selected_text("Uploading batch " + std::to_string(batch_idx) + "/" + total_batches + " (" +
                                 size_text(sent_bytes) + " of " + size_text(total_bytes) +
                                 "): " + display_path(path));
        // By bytes; a tree of empty files counts its batches.
        window.set_fraction_done(total_bytes > 0
                                     ? static_cast<double>(sent_bytes) / static_cast<double>(total_bytes)
                                     : static_cast<double>(i) / static_cast<double>(batches.size()));
        if (!batch_fits(window, batches[i], batch_idx, total_batches)) {
            return FolderOutcome::failed;
        }
        StagingFolder staging([batch_idx] { return staging_folder_name(batch_idx, make_unique_id()); });
        std::optional<platform::RunResult> result;
        try {
            stage_batch(collected, batches[i], staging.path());
            const platform::Args args = with_executable(
                "zv", folder_upload_args(start.form.overwrite, platform::path_text(staging.path()),
                                         remote_target, api_key));
            platform::log_line("[DEBUG] Batch " + std::to_string(batch_idx) + "/" + total_batches +
                               " CMD: " + platform::join_command_line(args));
            result =
                run_cancellable(window, start, args, POLL_INTERVAL,
                                {"[DEBUG] Cancel requested for BATCH upload", "[DEBUG] Cancel exception: "});
        } catch (...) {
            remove_staging_when_asked(start, staging);
            throw;
        }
        remove_staging_when_asked(start, staging);
        if (!result) {
            report_cancel(window, cancel_text(i, batches.size(), "batch(es)", true));
            return FolderOutcome::cancelled;
        }
        if (auto outcome = outcome_if_child_failed(
                window, start, *result, path, remote_target, api_key, silent,
                "[INFO] Batch upload failed due to 'in use'. Falling back to subfolder "
                "upload.",
                [&] { return sent_before(collected, batches, i); })) {
            return *outcome;
        }
        sent_bytes += batches[i].size;
    }
    if (!collected.unreadable.empty()) {
        return report_unreadable(window, start, collected.unreadable, remote_target);
    }
    show_success(window, start, remote_target, silent);
    return FolderOutcome::success;
}

} // namespace

bool reports_items_in_use(const std::string& out, const std::string& err) {
    const std::string text = platform::to_lower_ascii(err.empty() ? out : err);
    return text.find("in use") != std::string::npos ||
           text.find("used by another process") != std::string::npos;
}

FolderOutcome upload_folder_worker(WindowPort& window, const OperationStart& start, const std::string& path,
                                   bool silent, double max_batch_size) {
    if (!clear_cancel_request(window)) {
        return FolderOutcome::cancelled;
    }
    BusyOperation busy(window, "Uploading", "Upload complete ✅");
    OutcomeLine line("Folder upload", start.site_name, platform::shown_path(path));
    FolderOutcome outcome = FolderOutcome::failed;
    try {
        const std::string api_key = save_form_values(window, start.form);
        if (require_credentials(window, api_key, {}, CREDENTIALS)) {
            const std::string remote_target = folder_upload_target(start.form.remote_path, path);
            line.set_places(platform::shown_path(path) + " -> Files/" + remote_target);
            platform::log_line("[DEBUG] Normalized upload target: '" + remote_target + "'");
            check_not_option_like(remote_target);
            outcome = start.form.split_upload
                          ? upload_folder_in_batches(window, start, path, remote_target, api_key, silent,
                                                     max_batch_size)
                          : upload_whole_folder(window, start, path, remote_target, api_key, silent);
        }
    } catch (const SiteChanged& e) {
        outcome = FolderOutcome::site_changed;
        window.set_status_problem("Upload stopped ❌");
        if (!silent) {
            window.show_box(BoxKind::warning, "Upload stopped",
                            "The upload of " + display_path(path) + " to " + display_name(start.site_name) +
                                " stopped before its next step.\n\n" + e.what());
        }
    } catch (const std::exception& e) {
        outcome = FolderOutcome::failed;
        report_error(window, "Upload Exception", e.what());
    }
    if (outcome == FolderOutcome::success) {
        busy.succeeded();
        line.succeeded();
    } else if (outcome == FolderOutcome::cancelled || window.cancel_flag()) {
        line.canceled();
    } else if (outcome == FolderOutcome::partial || outcome == FolderOutcome::fell_back) {
        // The fall-back's own boxes say which subfolders went.
        line.partly_succeeded();
    }
    return outcome;
}

} // namespace zv::core
