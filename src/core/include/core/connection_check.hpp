#pragma once

#include "core/window_port.hpp"

#include <string>

namespace zv::core {

struct ConnectionCheck {
    bool connected = false;
    std::string status_msg; // "Connected ✅", "Connection Failed ❌", ...
};

// Lists system/cloudhosting with the host and key of the form; runs on the window's own thread and
// waits for the child.
ConnectionCheck validate_connection(WindowPort& window);

// The log text of a failed check.
std::string format_connection_error(const std::string& host, const std::string& stderr_text,
                                    const std::string& stdout_text);

} // namespace zv::core
