#pragma once

#include <string_view>

namespace zv::platform {

// One diagnostic line on standard output: written whole under a lock and flushed.
void log_line(std::string_view line);

// A diagnostic line on standard error, for failures that escape an action or a worker.
void log_error(std::string_view line);

} // namespace zv::platform
