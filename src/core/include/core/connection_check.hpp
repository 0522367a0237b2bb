#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::core {

struct ConnectionCheck {
    bool connected = false;
    std::string status_msg; // "Connected ✅", "Connection Failed ❌", ...
};

// Lists system/cloudhosting with the key and host as the form holds them, waiting for the child.
// Nothing when cancel is set before the child ends: the child is then cancelled, tree and all.
std::optional<ConnectionCheck> validate_connection(const std::string& api_key, const std::string& host,
                                                   const std::atomic<bool>& cancel);

using ConnectionReport = std::function<void(const ConnectionCheck& check)>;

// The check as the window starts it, which never waits for a child. Without a key, a host or the
// CLI no child is needed: report runs at once, before this returns false. Otherwise the child runs
// on a background worker, report runs there with the result unless cancel was set before the
// child ended, and this returns true.
bool start_connection_check(const std::string& api_key, const std::string& host,
                            std::shared_ptr<const std::atomic<bool>> cancel, ConnectionReport report);

// The log text of a failed check.
std::string format_connection_error(const std::string& host, const std::string& stderr_text,
                                    const std::string& stdout_text);

} // namespace zv::core
