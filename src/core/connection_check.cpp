#include "core/connection_check.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <exception>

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

} // namespace

ConnectionCheck validate_connection(WindowPort& window) {
    try {
        const std::string api_key = platform::trim(window.field(Field::api_key));
        const std::string host = without_scheme(platform::trim(window.field(Field::host)));
        const CredentialCheck check = check_credentials(api_key, host, true, CliLookup::located);
        if (check.missing == MissingCredential::key) {
            return {false, "Missing credentials ❌"};
        }
        if (check.missing == MissingCredential::cli) {
            return {false, "CLI missing ❌"};
        }
        const std::string& cli_path = check.credentials.zv_exec;
        const platform::Args args = with_executable(cli_path, connection_check_args(host, api_key));
        platform::log_line("[DEBUG] Running: " + platform::join_command_line(args));
        platform::RunResult result;
        {
            const WaitingCursor waiting(window);
            result = platform::run_zv(args);
        }
        const std::string out = platform::trim(result.out);
        const std::string err = platform::trim(result.err);
        platform::log_line("[DEBUG] Return Code: " + std::to_string(result.exit_status));
        platform::log_lines("[DEBUG] STDOUT:", out);
        platform::log_lines("[DEBUG] STDERR:", err);

        const std::string lowered = platform::to_lower_ascii(out);
        if (result.exit_status != 0 || lowered.find("error") != std::string::npos ||
            lowered.find("unauthorized") != std::string::npos || !err.empty()) {
            platform::log_lines("[DEBUG] Validation failed:", format_connection_error(host, err, out));
            return {false, "Connection Failed ❌"};
        }
        return {true, "Connected ✅"};
    } catch (const std::exception& e) {
        platform::log_line(std::string("[DEBUG] Validation exception: ") + e.what());
        return {false, "Exception ❌"};
    }
}

std::string format_connection_error(const std::string& host, const std::string& stderr_text,
                                    const std::string& stdout_text) {
    const std::string detail = !stderr_text.empty()   ? stderr_text
                               : !stdout_text.empty() ? stdout_text
                                                      : std::string("No output returned.");
    return "❌ Connection to the environment failed\n\nHost: " + host + "\n\n" + detail + "\n";
}

} // namespace zv::core
