/*
 * Holds what the operations have in common: message texts, the credential check, the running of
 * CLI children, the start of workers, and the final status and log line. The start values are
 * moved into the worker and passed along from there, and both run functions compare the site with
 * them before they start a child. BusyOperation and OutcomeLine do their closing work in their
 * destructors, so it happens on every way out of a worker's scope. A child is stopped by the
 * window's cancel flag in one run function and by the quit request in the other.
 */
#include "core/operation.hpp"

#include "core/cli_args.hpp"
#include "core/names.hpp"
#include "core/workers.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

namespace zv::core {

// Error output is preferred, then standard output; the fallback is used only when the child wrote
// to neither.
std::string failure_text(const platform::RunResult& result, const std::string& fallback) {
    if (!result.err.empty()) {
        return result.err;
    }
    return result.out.empty() ? fallback : result.out;
}

std::string with_scheme(const std::string& host) {
    return host.starts_with("http") ? host : "https://" + host;
}

// Lists at most MAX_LISTED items, one to a line, each made fit to show. Without the ellipsis a
// longer list is cut with no sign of it, so the caller must then say that there is more.
std::string capped_list(const std::vector<std::string>& items, bool ellipsis) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < MAX_LISTED; ++i) {
        text += (i > 0 ? "\n- " : "- ") + display_name(items[i]);
    }
    if (ellipsis && items.size() > MAX_LISTED) {
        text += "\n...";
    }
    return text;
}

std::string with_log_details(const std::string& text) {
    // An empty path means there is no log file to point to, and the text stays as it is.
    const std::string path = platform::log_file_path();
    return path.empty() ? text : text + "\nDetails: " + display_name(path);
}

// sent counts complete items only; interrupted says that one more was under way. With 2 of 5
// file(s) and interrupted this gives "Upload canceled after 2 of 5 file(s) were sent (a.txt,
// b.txt); they stay on the site. Part of the next may be there too."
std::string cancel_text(std::size_t sent, std::size_t total, const std::string& units, bool interrupted,
                        const std::vector<std::string>& names) {
    const std::string of_total = " of " + std::to_string(total) + " " + units;
    if (sent == 0) {
        return interrupted
                   ? "Upload canceled during the first" + of_total + "; part of it may be on the site."
                   : std::string("Upload canceled: nothing was sent.");
    }
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < MAX_LISTED; ++i) {
        listed += (i == 0 ? " (" : ", ") + display_name(names[i]);
    }
    if (names.size() > MAX_LISTED) {
        listed += ", ...";
    }
    // Closes the bracket only if a name opened it; without names the sentence runs on with no
    // list.
    if (!listed.empty()) {
        listed += ")";
    }
    return "Upload canceled after " + std::to_string(sent) + of_total + (sent == 1 ? " was" : " were") +
           " sent" + listed + "; " + (sent == 1 ? "it stays" : "they stay") + " on the site." +
           (interrupted ? " Part of the next may be there too." : "");
}

void report_cancel(WindowPort& window, const std::string& information) {
    window.set_status_problem("Upload canceled ❌");
    window.set_selected_text(information);
}

bool clear_cancel_request(WindowPort& window) {
    window.cancel_flag() = false;
    // Read after the clear: the quit sets its request before the cancel request, so either this
    // sees the quit, or the cancel request is set again after the clear.
    if (quit_request()) {
        // Set again because the clear above may have wiped the cancel that came with the quit;
        // others that watch the flag must still see it.
        window.cancel_flag() = true;
        return false;
    }
    return true;
}

std::optional<platform::RunResult> run_cancellable(WindowPort& window, const OperationStart& start,
                                                   const platform::Args& args,
                                                   std::chrono::milliseconds interval,
                                                   const platform::CancelLog& log) {
    // Must come before the child is started: when it throws, nothing has been sent for this call.
    require_same_site(start);
    platform::RunOptions options;
    options.new_process_group = true; // on Windows, as every child that a cancel may end
    // The handle is owned here until the result is collected, and is released as well if
    // collecting throws.
    const std::unique_ptr<platform::ChildHandle> child = platform::popen_zv(args, options);
    return platform::collect_unless_cancelled(*child, window.cancel_flag(), interval, log);
}

CredentialCheck check_credentials(const std::string& api_key, const std::string& host, bool host_required,
                                  CliLookup cli) {
    // Only emptiness is tested, so callers trim first. A missing host that is required is reported
    // as a missing key, which means one message has to cover both.
    if (api_key.empty() || (host_required && host.empty())) {
        return {MissingCredential::key, {}};
    }
    std::string zv_exec;
    // With CliLookup::none neither branch runs and the path stays empty. The search path yields
    // only a program that was found, while the located path is merely where it should be and needs
    // the test for existence.
    if (cli == CliLookup::search_path) {
        const std::optional<std::string> found = platform::find_executable("zv");
        if (!found) {
            return {MissingCredential::cli, {}};
        }
        zv_exec = *found;
    } else if (cli == CliLookup::located) {
        try {
            zv_exec = locate_cli();
        } catch (const std::exception& e) {
            // Without a home folder there is no place to look.
            platform::log_line(std::string("[WARN] The CLI cannot be located: ") + e.what());
            return {MissingCredential::cli, {}};
        }
        std::error_code ignored;
        // The form with an error code does not throw, so a place that cannot be examined counts as
        // a missing CLI.
        if (!std::filesystem::exists(platform::utf8_path(zv_exec), ignored)) {
            return {MissingCredential::cli, {}};
        }
    }
    return {MissingCredential::nothing, Credentials{api_key, std::move(zv_exec)}};
}

std::optional<Credentials> require_credentials(WindowPort& window, const std::string& api_key,
                                               const std::string& host, const CredentialRule& rule) {
    // Shows the box that fits what is missing, so a caller that gets nothing back only has to
    // return.
    CredentialCheck check = check_credentials(api_key, host, rule.host_required, rule.cli);
    switch (check.missing) {
    case MissingCredential::nothing:
        return std::move(check.credentials);
    case MissingCredential::key:
        window.show_box(BoxKind::error, rule.missing_key.title, rule.missing_key.text);
        break;
    case MissingCredential::cli:
        window.show_box(BoxKind::error, rule.missing_cli.title, rule.missing_cli.text);
        break;
    }
    return std::nullopt;
}

// Unlike run_cancellable this watches the quit request and not the window's cancel flag, so a
// cancel in the window does not end the child.
std::optional<platform::RunResult> run_unless_quitting(const OperationStart& start,
                                                       const platform::Args& args,
                                                       const std::string& working_directory) {
    require_same_site(start);
    platform::RunOptions options;
    options.working_directory = working_directory;
    const std::unique_ptr<platform::ChildHandle> child = platform::popen_zv(args, options);
    return platform::collect_unless_cancelled(
        *child, quit_request(), std::chrono::milliseconds(50),
        {"[DEBUG] Quitting: the running child is cancelled", "[DEBUG] Cancel exception: "});
}

void start_operation_worker(const std::string& name, OperationStart start,
                            std::function<void(const OperationStart&)> body) {
    // Shared, so that the worker's function can be copied without copying the start values. The
    // function can run only once, as its first call moves them out.
    auto held = std::make_shared<OperationStart>(std::move(start));
    start_worker(name, [held, body = std::move(body)] {
        // Moved out of the shared copy, so that it goes with this call, not with the worker's function.
        const OperationStart mine = std::move(*held);
        body(mine);
    });
}

BusyOperation::BusyOperation(WindowPort& window, const std::string& prefix, std::string complete_text)
    : window_(window), complete_text_(std::move(complete_text)) {
    window_.uploading_flag() = true;
    // An exception must not leave the constructor: the destructor would then not run, and the
    // uploading flag would stay set.
    try {
        window_.animate_status(prefix);
    } catch (const std::exception& e) {
        platform::log_error(std::string("[EXCEPTION] Status animation: ") + e.what());
    }
}

BusyOperation::~BusyOperation() {
    // Cleared first and outside the try, so that a failing window call cannot leave the flag set.
    // Nothing may be thrown from here, hence the handler.
    window_.uploading_flag() = false;
    try {
        window_.set_fraction_done(std::nullopt);
        // The status text is replaced only on success; after a failure or a cancel the text
        // already set is left standing.
        if (success_) {
            window_.set_status_text(complete_text_);
            window_.set_status_value(1.0);
        } else {
            window_.set_status_value(0.0);
        }
    } catch (const std::exception& e) {
        platform::log_error(std::string("[EXCEPTION] Final status: ") + e.what());
    }
}

OutcomeLine::OutcomeLine(std::string what, std::string site, std::string places)
    : what_(std::move(what)), site_(std::move(site)), places_(std::move(places)) {}

void OutcomeLine::count(std::size_t done, std::size_t total, const std::string& units) {
    // Until this is called the count is empty, and the log line leaves it out.
    count_ = std::to_string(done) + " of " + std::to_string(total) + " " + units;
}

std::string outcome_items(const std::vector<std::string>& items) {
    if (items.empty()) {
        return "nothing";
    }
    // Names the first item and counts the others: three items a, b and c give "a and 2 more".
    return items.front() + (items.size() > 1 ? " and " + std::to_string(items.size() - 1) + " more" : "");
}

OutcomeLine::~OutcomeLine() {
    try {
        // Whole tenths of a second, cut and not rounded: 12380 ms gives 123, written as 12.3 s.
        // The steady clock keeps the length right when the system time is changed.
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                .count() /
            100;
        platform::log_line("[OUTCOME] " + what_ + " " + outcome_ + " on " + site_ + ": " + places_ +
                           (count_.empty() ? "" : ", " + count_) + ", " + std::to_string(tenths / 10) + "." +
                           std::to_string(tenths % 10) + " s");
    } catch (const std::exception& e) {
        platform::log_error(std::string("[EXCEPTION] Outcome line: ") + e.what());
    }
}

// Called from exception handlers, so it must not throw a standard exception itself. If the box
// fails, its text goes to the log and is not lost.
void report_error(WindowPort& window, const std::string& title, const std::string& text) {
    try {
        window.show_box(BoxKind::error, title, text);
    } catch (const std::exception& e) {
        platform::log_error("[EXCEPTION] " + title + " box: " + e.what() + " (" + text + ")");
    }
}

} // namespace zv::core
