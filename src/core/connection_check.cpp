/*
 * Tests whether an API key and host work by running one small remote listing through the CLI and
 * judging its exit status and output. prepare_check settles what needs no child, such as a missing
 * key, and run_check starts the child and reads the result. validate_connection does both on the
 * calling thread, while start_connection_check prepares there and leaves the child to a background
 * worker. A cancelled check yields no result at all, so a superseded one reports nothing.
 */
#include "core/connection_check.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "core/workers.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace zv::core {

namespace {

std::string without_scheme(std::string host) {
    for (const std::string scheme : {"https://", "http://"}) {
        for (std::size_t at = host.find(scheme); at != std::string::npos; at = host.find(scheme, at)) {
            host.erase(at, scheme.size());
        }
    }
    return host;
}

// The check up to its child: the result when it needs no child, else the child's arguments.
struct PreparedCheck {
    // When this is set, args stays empty and must not be run; both callers test it first.
    std::optional<ConnectionCheck> settled;
    std::string host; // without its scheme
    platform::Args args;
};

PreparedCheck prepare_check(const std::string& api_key_field, const std::string& host_field) {
    const std::string api_key = platform::trim(api_key_field);
    PreparedCheck prepared;
    prepared.host = without_scheme(platform::trim(host_field));
    const CredentialCheck check = check_credentials(api_key, prepared.host, true, CliLookup::located);
    if (check.missing == MissingCredential::key) {
        prepared.settled = ConnectionCheck{false, "Missing credentials ❌"};
    } else if (check.missing == MissingCredential::cli) {
        prepared.settled = ConnectionCheck{false, "CLI missing ❌"};
    } else {
        prepared.args =
            with_executable(check.credentials.zv_exec, connection_check_args(prepared.host, api_key));
    }
    return prepared;
}

ConnectionCheck exception_result(const std::exception& e) {
    platform::log_line(std::string("[DEBUG] Validation exception: ") + e.what());
    return {false, "Exception ❌"};
}

std::optional<ConnectionCheck> run_check(const PreparedCheck& prepared, const std::atomic<bool>& cancel) {
    try {
        platform::log_line("[DEBUG] Running: " + platform::join_command_line(prepared.args));
        const std::unique_ptr<platform::ChildHandle> child = platform::popen_zv(prepared.args);
        // The cancel flag is looked at while the child runs, with 50 ms as the interval. An empty
        // result means cancelled, which is different from a failed check.
        const std::optional<platform::RunResult> result = platform::collect_unless_cancelled(
            *child, cancel, std::chrono::milliseconds(50),
            {"[DEBUG] Connection check superseded: its child is cancelled", "[DEBUG] Cancel exception: "});
        if (!result) {
            return std::nullopt;
        }
        const std::string out = platform::trim(result->out);
        const std::string err = platform::trim(result->err);
        platform::log_line("[DEBUG] Return Code: " + std::to_string(result->exit_status));
        platform::log_lines("[DEBUG] STDOUT:", out);
        platform::log_lines("[DEBUG] STDERR:", err);

        // Exit status 0 is not enough. An output of "Unauthorized" with status 0 still fails, as
        // does anything left on stderr after trimming, even a mere warning. The details go to the
        // log; the caller gets only the short text.
        const std::string lowered = platform::to_lower_ascii(out);
        if (result->exit_status != 0 || lowered.find("error") != std::string::npos ||
            lowered.find("unauthorized") != std::string::npos || !err.empty()) {
            platform::log_lines("[DEBUG] Validation failed:",
                                format_connection_error(prepared.host, err, out));
            return ConnectionCheck{false, "Connection Failed ❌"};
        }
        return ConnectionCheck{true, "Connected ✅"};
    } catch (const std::exception& e) {
        return exception_result(e);
    }
}

} // namespace

std::optional<ConnectionCheck> validate_connection(const std::string& api_key, const std::string& host,
                                                   const std::atomic<bool>& cancel) {
    PreparedCheck prepared;
    try {
        prepared = prepare_check(api_key, host);
    } catch (const std::exception& e) {
        return exception_result(e);
    }
    if (prepared.settled) {
        return prepared.settled;
    }
    return run_check(prepared, cancel);
}

// Returns false when the result was already reported, on the caller's thread and before the
// return, and true when a worker was started. In the second case report runs on the worker, or not
// at all after a cancel. The worker shares ownership of the flag, so the caller may let go of its
// own pointer.
bool start_connection_check(const std::string& api_key, const std::string& host,
                            std::shared_ptr<const std::atomic<bool>> cancel, ConnectionReport report) {
    PreparedCheck prepared;
    try {
        prepared = prepare_check(api_key, host);
    } catch (const std::exception& e) {
        // An exception becomes a settled result, so it takes the same reporting path as a missing
        // key.
        prepared.settled = exception_result(e);
    }
    if (prepared.settled) {
        report(*prepared.settled);
        return false;
    }
    start_worker(
        "connection check",
        [prepared = std::move(prepared), cancel = std::move(cancel), report = std::move(report)] {
            if (const std::optional<ConnectionCheck> check = run_check(prepared, *cancel)) {
                report(*check);
            }
        },
        WorkerKind::background);
    return true;
}

std::string format_connection_error(const std::string& host, const std::string& stderr_text,
                                    const std::string& stdout_text) {
    // stderr wins over stdout, and the fixed sentence stands in when both are empty.
    const std::string detail = !stderr_text.empty()   ? stderr_text
                               : !stdout_text.empty() ? stdout_text
                                                      : std::string("No output returned.");
    return "❌ Connection to the environment failed\n\nHost: " + host + "\n\n" + detail + "\n";
}

} // namespace zv::core
