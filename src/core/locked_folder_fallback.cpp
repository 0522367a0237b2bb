/*
 * Uploads the subfolders of a local folder one after another, each with a CLI child of its own, so
 * that one failing subfolder does not hold back the rest. The root is listed first, and what
 * earlier batches already sent is taken out of that listing. The remaining names then go through a
 * loop that sorts them into sent and failed and stops early on a cancel. Entries directly in the
 * root that are not folders are only counted, and the closing box reports that count. Errors of
 * one subfolder travel as a result value, while exceptions end the whole run.
 */
#include "core/locked_folder_fallback.hpp"

#include "core/cli_args.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace zv::core {

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);

// Only the folders are kept by name, since they are what gets sent. The rest is a bare number,
// which the caller lowers by the root files that the batches sent.
struct RootListing {
    std::vector<std::string> subfolders; // links to folders included, in listing order
    std::size_t other_entries = 0;       // files and whatever else stands directly in the root
};

// Throws when the root cannot be listed, so an unreadable folder is not mistaken for an empty one.
// The caller turns the exception into its error box.
RootListing list_root(const fs::path& root) {
    RootListing listing;
    std::error_code ec;
    const std::vector<platform::FolderEntry> entries = platform::list_folder(root, ec);
    if (ec) {
        throw std::runtime_error("Cannot list " + display_path(platform::path_text(root)) + ": " +
                                 ec.message());
    }
    for (const platform::FolderEntry& entry : entries) {
        // Keeps a link whose target cannot be examined from throwing: is_directory then answers
        // false, and the link is counted among the other entries.
        std::error_code type_ec;
        if (entry.kind == platform::FolderEntry::Kind::folder ||
            (entry.kind == platform::FolderEntry::Kind::link &&
             fs::is_directory(platform::walkable_path(root) / entry.name, type_ec))) {
            listing.subfolders.push_back(platform::path_text(entry.name));
        } else {
            ++listing.other_entries;
        }
    }
    return listing;
}

// Where a whole-folder upload would have put the subfolder, so that the tree is kept.
std::string subfolder_target(const std::string& remote_target, const std::string& name) {
    // An empty target means the top level, where a joined "/css" would gain a leading slash.
    // Otherwise "site/wwwroot" and "css" give "site/wwwroot/css".
    return remote_target.empty() ? name : remote_target + "/" + name;
}

// What became of one subfolder: sent, failed with its error text, or cancelled while it ran.
struct SubfolderResult {
    // At most one of the two members is set; with neither, the subfolder was sent.
    bool cancelled = false;
    std::optional<std::string> error;
};

// A target that the CLI would read as an option is refused before any child starts.
SubfolderResult send_subfolder(WindowPort& window, const OperationStart& start, const fs::path& root,
                               const std::string& name, const std::string& remote_target,
                               const std::string& api_key) {
    const std::string target = subfolder_target(remote_target, name);
    // Only the check is guarded: its refusal counts as this subfolder's failure and the loop goes
    // on. An exception from run_cancellable passes through to the caller and ends the run.
    try {
        check_not_option_like(target);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    const platform::Args args = with_executable(
        "zv", folder_upload_args(start.form.overwrite, platform::path_text(root / platform::utf8_path(name)),
                                 target, api_key));
    platform::log_line("[FALLBACK SUBFOLDER CMD] " + platform::join_command_line(args));
    const std::optional<platform::RunResult> result = run_cancellable(
        window, start, args, POLL_INTERVAL,
        {"[DEBUG] Cancel requested for FALLBACK subfolder upload", "[DEBUG] Cancel exception: "});
    // No result means that the child was cancelled, which is kept apart from a failure so that the
    // caller stops instead of trying the next subfolder.
    if (!result) {
        return {true, std::nullopt};
    }
    if (result->exit_status != 0) {
        return {false, failure_text(*result, "Unknown error")};
    }
    return {};
}

// Starts with a blank line because it is appended to a box's text. The empty string for zero
// entries also tells the caller that nothing was left out.
std::string not_sent_line(std::size_t other_entries, const std::string& local_root) {
    return other_entries == 0 ? std::string()
                              : "\n\nNot sent: " + std::to_string(other_entries) + " file(s) directly in " +
                                    display_path(local_root);
}

// The head of the closing box after a batch upload that sent part of the folder: what the batches
// sent, so that the fall-back's own figures are not read as the whole story. Empty otherwise.
std::string sent_by_batches_text(const SentByBatches& sent) {
    if (sent.batches == 0) {
        return {};
    }
    // With 2 of 5 batches and 40 files sent, this reads "Batches 1 to 2 of 5 sent 40 file(s)
    // before batch 3 found items in use."
    const std::string which = sent.batches == 1 ? "Batch 1" : "Batches 1 to " + std::to_string(sent.batches);
    std::string text = which + " of " + std::to_string(sent.batch_count) + " sent " +
                       std::to_string(sent.files) + " file(s) before batch " +
                       std::to_string(sent.batches + 1) + " found items in use.";
    if (!sent.whole_subfolders.empty()) {
        text += "\nSubfolders they sent whole, not sent again:\n" + capped_list(sent.whole_subfolders, true);
    }
    return text + "\n\n";
}

} // namespace

// silent holds back only the box of a complete success; errors, warnings and partial uploads are
// still shown.
void upload_subfolders_when_locked(WindowPort& window, const OperationStart& start,
                                   const std::string& local_root, const std::string& remote_target,
                                   const std::string& api_key, bool silent, const SentByBatches& sent) {
    // Declared outside the try block so that the SiteChanged handler can still name what was sent.
    std::vector<std::string> sent_names;
    try {
        const fs::path root = platform::utf8_path(local_root);
        if (!fs::is_directory(root)) {
            window.show_box(BoxKind::error, "Upload Error",
                            with_log_details(display_path(local_root) + " is not a folder."));
            return;
        }
        RootListing listing = list_root(root);
        // Names are compared exactly, in the form path_text gives them. A subfolder missing from
        // whole_subfolders is sent in full, even if a batch already sent part of it.
        std::erase_if(listing.subfolders, [&sent](const std::string& name) {
            return std::find(sent.whole_subfolders.begin(), sent.whole_subfolders.end(), name) !=
                   sent.whole_subfolders.end();
        });
        // Both counts are unsigned and the folder may have changed since the batches ran. With 3
        // entries left and 5 root files sent, the minimum makes this 0 instead of wrapping to a
        // huge number.
        listing.other_entries -= std::min(listing.other_entries, sent.root_files);
        const std::string head = sent_by_batches_text(sent);
        const std::string not_sent = not_sent_line(listing.other_entries, local_root);
        // An empty head means that no batch sent anything, so nothing at all was uploaded and this
        // is an error. With a head, the next case reports a partial upload.
        if (listing.subfolders.empty() && head.empty()) {
            window.show_box(
                BoxKind::error, "Upload Error",
                with_log_details("Upload failed and no subfolders were found to try individually."));
            return;
        }
        if (listing.subfolders.empty()) {
            window.show_box(BoxKind::warning, "Partial upload",
                            with_log_details(head + "No other subfolder was left to send." + not_sent));
            return;
        }

        const std::size_t total = listing.subfolders.size();
        std::vector<std::string> failed_names;
        for (std::size_t i = 0; i < total; ++i) {
            const std::string& name = listing.subfolders[i];
            // Catches a cancel that arrives between two children, before another one starts. The
            // false passed to cancel_text, against true below, tells that no subfolder was
            // interrupted.
            if (window.cancel_flag()) {
                report_cancel(window,
                              cancel_text(sent_names.size(), total, "subfolder(s)", false, sent_names));
                return;
            }
            window.set_selected_text("Uploading subfolder " + std::to_string(i + 1) + "/" +
                                     std::to_string(total) + ": " + display_name(name));
            // Counts the subfolders already finished, failed ones included: with 4 of them the bar
            // shows 0.0, 0.25, 0.5 and 0.75.
            window.set_fraction_done(static_cast<double>(i) / static_cast<double>(total));
            const SubfolderResult result = send_subfolder(window, start, root, name, remote_target, api_key);
            if (result.cancelled) {
                report_cancel(window,
                              cancel_text(sent_names.size(), total, "subfolder(s)", true, sent_names));
                return;
            }
            // The error text goes to the log only; the closing box lists just the names.
            if (result.error) {
                platform::log_line("[ERROR] Fallback upload failed for " + name + ": " + *result.error);
                failed_names.push_back(name);
            } else {
                sent_names.push_back(name);
            }
        }

        if (listing.other_entries > 0) {
            platform::log_line("[INFO] Not sent by the fallback: " + std::to_string(listing.other_entries) +
                               " file(s) directly in " + platform::shown_path(local_root));
        }
        if (!failed_names.empty()) {
            window.show_box(
                BoxKind::warning, "Partial upload",
                with_log_details(head + "Upload completed with errors.\nSubfolders attempted: " +
                                 std::to_string(total) + "\nFailed: " + std::to_string(failed_names.size()) +
                                 "\n\nFailed subfolders:\n" + capped_list(failed_names, true) + not_sent));
            return;
        }
        const std::string all_sent = head + "All " + std::to_string(total) + (head.empty() ? "" : " other") +
                                     " subfolders under\n" + display_path(local_root) +
                                     "\nwere uploaded to " + display_name(start.site_name) + ":\nFiles/" +
                                     display_name(remote_target);
        // Root files left unsent turn a success into a warning, which is shown even when silent is
        // set.
        if (!not_sent.empty()) {
            window.show_box(BoxKind::warning, "Partial upload", with_log_details(all_sent + not_sent));
        } else if (!silent) {
            window.show_box(BoxKind::info, "Success", all_sent);
        }
    } catch (const SiteChanged& e) {
        // The count and list cover only subfolders finished in this run, not those the batches
        // sent.
        window.show_box(BoxKind::warning, "Upload stopped",
                        std::to_string(sent_names.size()) + " subfolder(s) of " + display_path(local_root) +
                            " were uploaded to " + display_name(start.site_name) +
                            (sent_names.empty() ? std::string(".") : ":\n" + capped_list(sent_names, true)) +
                            "\n\n" + e.what());
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", with_log_details(e.what()));
    }
}

} // namespace zv::core
