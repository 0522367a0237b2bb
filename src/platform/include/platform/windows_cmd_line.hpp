#pragma once

// Command lines for Windows children. Windows hands a child one command line, which the child
// splits itself: programs with the C runtime's rules, cmd.exe with its own. These builders are
// pure text work so that they run and are tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// One argument for a program that splits its command line with the C runtime's rules.
// Throws RunError for a NUL character, which no command line can carry.
std::string quote_windows_argument(const std::string& arg);
// The same quoting for a command line that is only shown: a NUL stays in (the log writes it as an
// escape) rather than being refused.
std::string shown_windows_argument(std::string_view arg);

// The command line of a program: its path followed by every argument, each quoted as needed.
std::string build_windows_command_line(const std::vector<std::string>& args);

// True for a .cmd or .bat file, which only cmd.exe can run.
bool is_batch_script(const std::string& path);

// One argument passed through cmd.exe to a batch script. cmd.exe expands %...% and acts on
// & | < > ^ outside quotes, so anything but plain letters, digits and #$*+-./:?@\_ is quoted, a
// quote is doubled and % is written so that no variable can form. Throws RunError for NUL, CR and
// LF, which cmd.exe cannot pass on intact.
std::string escape_cmd_argument(const std::string& arg);

// The command line that makes cmd_exe run the batch script with the arguments, each reaching the
// script as one literal argument. Throws RunError for an argument that cannot be passed safely
// and for a script path holding " ^ % or ending in a backslash.
std::string build_cmd_command_line(const std::string& cmd_exe, const std::string& script,
                                   const std::vector<std::string>& args);

} // namespace zv::platform
