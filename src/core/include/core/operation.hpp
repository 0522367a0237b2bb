#pragma once

// The pieces every operation is built from.

#include "core/operation_start.hpp"
#include "core/window_port.hpp"
#include "platform/runner.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::core {

// Boxes that list failed items name at most this many.
inline constexpr std::size_t MAX_LISTED = 10;

// The failure text of a CLI child: standard error, else standard output, else fallback.
std::string failure_text(const platform::RunResult& result, const std::string& fallback = {});

// "https://" put in front of a host unless it begins with "http" (letter case counts).
std::string with_scheme(const std::string& host);

// One line "- {item}" for each of the first MAX_LISTED items, joined by line breaks, each item a
// name or path shown as display_name shows it; with ellipsis, one more line "..." when there are
// more.
std::string capped_list(const std::vector<std::string>& items, bool ellipsis);

// A box text that leaves the details to the log: one more line "Details: {log file path}" while a
// log file is in use, the text alone otherwise.
std::string with_log_details(const std::string& text);

// The information line after a cancel, which says what was sent before it: that stays on the site.
// sent of total units ("batch(es)") went, in order; names, when given, are the items sent (the
// first MAX_LISTED of them);
// interrupted: the cancel ended a child, whose item may have partly arrived.
std::string cancel_text(std::size_t sent, std::size_t total, const std::string& units, bool interrupted,
                        const std::vector<std::string>& names = {});
// The same while a single child sent everything at once: how much reached the site is not known.
inline const std::string CANCEL_TEXT_WHOLE =
    "Upload canceled while the folder was being sent; what reached the site before it stays there.";

// A cancel as the window shows it: "Upload canceled ❌" in the status line as a problem, the
// information line saying what was sent before it.
void report_cancel(WindowPort& window, const std::string& information);

// Clears the cancel request at the start of an upload; false, leaving it set, when the program is
// quitting.
bool clear_cancel_request(WindowPort& window);

// An upload child of the operation that start began: started hidden in a process group of its own
// and polled every interval until it ends. When the cancel request comes first, the child is
// cancelled, tree and all, and nothing is returned. Throws SiteChanged, before the child starts,
// when ~/.zvc no longer makes the operation's site current, and platform::RunError when it cannot
// be started.
std::optional<platform::RunResult> run_cancellable(WindowPort& window, const OperationStart& start,
                                                   const platform::Args& args,
                                                   std::chrono::milliseconds interval,
                                                   const platform::CancelLog& log);

// A child of a download or a deletion, in the given working folder (empty: the process's own),
// run to its end, unless the program quits first: it is then cancelled, tree and all, and nothing
// is returned. Throws SiteChanged and platform::RunError as run_cancellable does.
std::optional<platform::RunResult> run_unless_quitting(const OperationStart& start,
                                                       const platform::Args& args,
                                                       const std::string& working_directory = {});

// Starts the worker of the operation that start began. The start, and with it the window's hold on
// its environment, goes as soon as body ends, before the worker counts as ended.
void start_operation_worker(const std::string& name, OperationStart start,
                            std::function<void(const OperationStart&)> body);

// What the commands that run the CLI by its path need.
struct Credentials {
    std::string api_key; // trimmed
    std::string zv_exec; // the CLI's path, where it was looked for
};

// Where an operation looks for the CLI before it starts its children.
enum class CliLookup {
    none,        // nowhere: its children start zv by name, and a missing CLI is their failure
    search_path, // zv on the search path only
    located,     // the path locate_cli gives, which must exist
};

enum class MissingCredential { nothing, key, cli };

struct CredentialCheck {
    MissingCredential missing = MissingCredential::nothing;
    Credentials credentials; // when nothing is missing
};

// The check that comes before an operation's first child: the trimmed API key given, and the
// host when it is required, not empty, then the CLI where cli says. The key (or host) is reported
// before the CLI.
CredentialCheck check_credentials(const std::string& api_key, const std::string& host, bool host_required,
                                  CliLookup cli);

struct BoxText {
    std::string title;
    std::string text;
};

// An operation's rule for that check, with the error boxes that say what is missing.
struct CredentialRule {
    bool host_required = false;
    CliLookup cli = CliLookup::none;
    BoxText missing_key; // also when a required host is empty
    BoxText missing_cli;
};

// The check as the operations make it: the credentials, or nothing once the error box of the rule
// has said what is missing.
std::optional<Credentials> require_credentials(WindowPort& window, const std::string& api_key,
                                               const std::string& host, const CredentialRule& rule);

// The busy state of an upload or a download: sets uploading_flag and starts the status animation
// with prefix. When it goes, on every path, it clears the flag and writes the final state:
// complete_text with a full bar after success, an empty bar otherwise. Never throws: what the
// window cannot show is logged.
class BusyOperation {
  public:
    BusyOperation(WindowPort& window, const std::string& prefix, std::string complete_text);
    ~BusyOperation();
    BusyOperation(const BusyOperation&) = delete;
    BusyOperation& operator=(const BusyOperation&) = delete;

    void succeeded() { success_ = true; }

  private:
    WindowPort& window_;
    std::string complete_text_;
    bool success_ = false;
};

// The log's line on what became of an operation, written when it goes, on every path:
// "[OUTCOME] {what} {succeeded|partly succeeded|canceled|failed} on {site}: {places}, {count},
// {seconds} s". An operation marked with none of them failed (a box said why). Never throws.
class OutcomeLine {
  public:
    // places: where it acted, such as "C:\\Upload -> Files/site/Upload" (local paths as shown_path
    // writes them).
    OutcomeLine(std::string what, std::string site, std::string places);
    ~OutcomeLine();
    OutcomeLine(const OutcomeLine&) = delete;
    OutcomeLine& operator=(const OutcomeLine&) = delete;

    // How many of the operation's items were done: "{done} of {total} {units}".
    void count(std::size_t done, std::size_t total, const std::string& units);
    void set_places(std::string places) { places_ = std::move(places); }
    void succeeded() { outcome_ = "succeeded"; }
    void partly_succeeded() { outcome_ = "partly succeeded"; }
    void canceled() { outcome_ = "canceled"; }

  private:
    std::string what_;
    std::string site_;
    std::string places_;
    std::string count_;
    const char* outcome_ = "failed";
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The items an outcome line names: the first, and how many more there are.
std::string outcome_items(const std::vector<std::string>& items);

// The top-level report of a failure: its error box, or a log line when even the box cannot be shown.
void report_error(WindowPort& window, const std::string& title, const std::string& text);

} // namespace zv::core
