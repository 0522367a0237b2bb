#include "platform/windows_cmd_line.hpp"

#include "platform/runner.hpp"

#include <algorithm>
#include <cctype>

namespace zv::platform {

namespace {

// What may stand unquoted in an argument to a batch script.
bool is_plain_for_cmd(unsigned char c) {
    if (std::isalnum(c)) {
        return true;
    }
    static constexpr std::string_view PLAIN = "#$*+-./:?@\\_";
    return PLAIN.find(static_cast<char>(c)) != std::string_view::npos;
}

// A character that needs quotes: any ASCII symbol or control outside the plain set, and the C1
// controls U+0080 to U+009F (UTF-8 C2 80 to C2 9F).
bool needs_cmd_quotes(const std::string& arg) {
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const auto c = static_cast<unsigned char>(arg[i]);
        if (c < 0x80) {
            if (!is_plain_for_cmd(c)) {
                return true;
            }
        } else if (c == 0xC2 && i + 1 < arg.size() && static_cast<unsigned char>(arg[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string quote_windows_argument(const std::string& arg) {
    if (arg.find('\0') != std::string::npos) {
        throw RunError("An argument holds a NUL character and cannot be passed to a child");
    }
    return shown_windows_argument(arg);
}

std::string shown_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return std::string(arg);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and the quote itself escaped.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so that it stays a closing quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string build_windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += quote_windows_argument(args[i]);
    }
    return line;
}

bool is_batch_script(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".cmd" || extension == ".bat";
}

std::string escape_cmd_argument(const std::string& arg) {
    if (arg.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        throw RunError(
            "An argument holds a line break or a NUL character and cannot be passed to a batch script");
    }
    // A trailing backslash is quoted too, so that a script that quotes its argument again does not
    // end up with an escaped closing quote.
    const bool quote = arg.empty() || arg.back() == '\\' || needs_cmd_quotes(arg);
    std::string escaped;
    if (quote) {
        escaped += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                // The backslashes before it are doubled for the program behind the script, and
                // the quote is doubled, which both cmd.exe and the C runtime read as one quote.
                escaped.append(backslashes, '\\');
                escaped += '"';
            } else if (c == '%') {
                // %cd:~,% expands to nothing, so the % before it can never start a variable name.
                escaped += "%%cd:~,";
            }
            backslashes = 0;
        }
        escaped += c;
    }
    if (quote) {
        escaped.append(backslashes, '\\');
        escaped += '"';
    }
    return escaped;
}

std::string build_cmd_command_line(const std::string& cmd_exe, const std::string& script,
                                   const std::vector<std::string>& args) {
    if (script.empty() || script.find_first_of(std::string_view("\"^%\0\r\n", 6)) != std::string::npos ||
        script.back() == '\\') {
        throw RunError(
            "Cannot run the batch script " + script +
            ": its path holds a character that cmd.exe would change (\" ^ %) or ends in a backslash");
    }
    // cmd.exe /c drops the first and the last quote of what follows it, so the whole command is
    // wrapped in one more pair. /d skips AutoRun commands, /e:ON enables the %cd:~,% form and
    // /v:OFF keeps ! literal.
    std::string line = quote_windows_argument(cmd_exe) + " /e:ON /v:OFF /d /c \"\"" + script + "\"";
    for (const auto& arg : args) {
        line += ' ';
        line += escape_cmd_argument(arg);
    }
    line += '"';
    return line;
}

} // namespace zv::platform
