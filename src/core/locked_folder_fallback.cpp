#include "core/locked_folder_fallback.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace zv::core {

namespace {

// Names of the folders directly in root, links to folders included, in listing order.
std::vector<std::string> list_subfolders(const fs::path& root) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        std::error_code ec;
        if (entry.is_directory(ec)) {
            names.push_back(platform::path_text(entry.path().filename()));
        }
    }
    return names;
}

std::string summary_text(std::size_t total, const std::vector<std::string>& failed_names) {
    return "Upload completed with errors.\nSubfolders attempted: " + std::to_string(total) +
           "\nFailed: " + std::to_string(failed_names.size()) + "\n\nFailed subfolders:\n" +
           capped_list(failed_names, true);
}

} // namespace

void upload_subfolders_when_locked(WindowPort& window, const std::string& local_root,
                                   const std::string& remote_target, const std::string& api_key,
                                   bool silent) {
    try {
        const fs::path root = platform::utf8_path(local_root);
        if (!fs::is_directory(root)) {
            window.show_box(BoxKind::error, "Upload Error", local_root + " is not a folder.");
            return;
        }
        const std::vector<std::string> subfolders = list_subfolders(root);
        if (subfolders.empty()) {
            window.show_box(BoxKind::error, "Upload Error",
                            "Upload failed and no subfolders were found to try individually.");
            return;
        }

        std::vector<std::string> failed_names;
        for (const std::string& name : subfolders) {
            if (window.cancel_flag()) {
                window.set_status_text("Upload canceled ❌");
                return;
            }
            const platform::Args args = with_executable(
                "zv", folder_upload_args(window.option(Option::overwrite),
                                         platform::path_text(root / platform::utf8_path(name)), remote_target,
                                         api_key));
            platform::log_line("[FALLBACK SUBFOLDER CMD] " + platform::join_command_line(args));
            const platform::RunResult result = platform::run_direct(args);
            if (result.exit_status != 0) {
                const std::string error = failure_text(result, "Unknown error");
                platform::log_line("[ERROR] Fallback upload failed for " + name + ": " + error);
                failed_names.push_back(name);
            }
        }

        if (!failed_names.empty()) {
            window.show_box(BoxKind::warning, "Partial upload",
                            summary_text(subfolders.size(), failed_names));
        } else if (!silent) {
            window.show_box(BoxKind::info, "Success",
                            "All " + std::to_string(subfolders.size()) + " subfolders under\n" + local_root +
                                "\nwere uploaded to:\nFiles/" + remote_target);
        }
    } catch (const std::exception& e) {
        report_error(window, "Upload Error", e.what());
    }
}

} // namespace zv::core
