#pragma once

// Diagnostic lines: each one whole on standard output (or standard error) and, once the program
// has started its log file, also in that file with a timestamp, since on Windows the program has
// no console.

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// One diagnostic line on standard output: written whole under a lock and flushed.
void log_line(std::string_view line);

// A diagnostic line on standard error, for failures that escape an action or a worker.
void log_error(std::string_view line);

// Where the log file lies by default: %LOCALAPPDATA%\Zorvane File Manager\logs on Windows,
// $XDG_STATE_HOME/zorvane-file-manager (default ~/.local/state/zorvane-file-manager) elsewhere.
// Throws std::runtime_error when the home folder is unknown.
std::string default_log_file_path();

// From now on every line also goes to path (folders created as needed, the file readable by its
// owner only), each with a timestamp. At max_size bytes the file is rotated: path.1 to path.3 keep
// the three before it. A file that cannot be written is reported once on standard error and left.
void start_log_file(const std::string& path, std::uintmax_t max_size = 1024 * 1024);
void stop_log_file();

// The log file in use; empty before start_log_file and once the file turned out unwritable.
std::string log_file_path();

} // namespace zv::platform
