#pragma once

// Diagnostic lines: each one whole on standard output (or standard error) and, once the program
// has started its log file, also in that file, every physical line with a timestamp, since on
// Windows the program has no console. Lines carry names, paths and CLI output, so what the window
// shows as escapes in names (is_unseen_character: controls, format characters, white space but
// U+0020) is written as an escape (\n, \r, \t, \u001b, \u2028, \u202e ...), and each byte that is
// not UTF-8 as \xff: no text can make a line of its own, reorder one, pass for another name, nor
// act on a terminal that shows the output.

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// The continuation mark: a physical line that begins with it (after the timestamp in the file)
// continues the line before it.
inline constexpr std::string_view LOG_CONTINUATION = "\u21B3 ";

// One diagnostic line on standard output: written whole under a lock and flushed.
void log_line(std::string_view line);

// A diagnostic line followed by a text of several lines, such as a CLI's output: each line of
// text (the last one only when it is not empty) becomes a physical line of its own behind
// LOG_CONTINUATION.
void log_lines(std::string_view line, std::string_view text);

// A diagnostic line on standard error, for failures that escape an action or a worker.
void log_error(std::string_view line);

// Where the log file lies by default: %LOCALAPPDATA%\Zorvane File Manager\logs on Windows,
// $XDG_STATE_HOME/zorvane-file-manager (default ~/.local/state/zorvane-file-manager) elsewhere.
// Throws std::runtime_error when the home folder is unknown.
std::string default_log_file_path();

// From now on every line also goes to path (folders created as needed, owner-only, the file
// readable by its owner only), each with a timestamp. Several instances of the program share the
// file: each entry, its continuation lines included, is written with one write under
// platform::FileLock on path. When an entry would take the file past max_size bytes, the file is
// rotated first, by its size whoever wrote it: path.1 to path.3 keep the three before it. The file
// is opened without following a link and without waiting: anything but a regular file of this
// user with one name (a link, a hard link, a FIFO, a device, a folder), and a file that cannot be
// written or locked, is reported once on standard output, and the program runs on without a log
// file.
void start_log_file(const std::string& path, std::uintmax_t max_size = 1024 * 1024);
void stop_log_file();

// The log file in use; empty before start_log_file and once the file turned out unwritable.
std::string log_file_path();

} // namespace zv::platform
