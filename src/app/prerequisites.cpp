/*
 * Checks that node, npm and a recent enough @zorvane/cli are present and finds the zv executable.
 * check_prerequisites calls run_check, which goes through these in order and throws at the first
 * that fails; the exception is turned into a result that holds either a failure or the path of zv.
 * A missing package is installed through npm and looked up once more, while an outdated one is
 * only reported. Along the way PATH of this process is extended with npm's global folder, so
 * children started later inherit it.
 */
#include "app/prerequisites.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/log.hpp"
#include "cli/runner.hpp"

namespace zv::app {

namespace {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
constexpr char PATH_SEPARATOR = ';';
#else
constexpr bool ON_WINDOWS = false;
constexpr char PATH_SEPARATOR = ':';
#endif

const std::string UPDATE_HINT = "npm i @zorvane/cli@latest -g";

PrerequisiteError failure(const char* title, std::string text) {
    return PrerequisiteError(PrerequisiteFailure{title, std::move(text)});
}

// Reads a group of digits at pos; saturates instead of overflowing.
std::optional<int> read_number(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    long long value = 0;
    // isdigit is undefined for negative char values, hence the cast.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // value is at most INT_MAX before each step, so times ten plus a digit fits a long long.
        // 99999999999 ends as 2147483647, with all its digits consumed.
        value = std::min<long long>(value * 10 + (text[pos] - '0'), INT_MAX);
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// An empty path, which find_npm returns for not found, counts as missing. The error code keeps
// exists from throwing, so a path that cannot be examined counts as missing too.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::u8path(path), ec);
}

std::string join_path(const std::string& folder, const std::string& name) {
    const std::u8string joined = (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
    return std::string(joined.begin(), joined.end());
}

#ifdef _WIN32
std::wstring widen(const std::string& text) {
    // The first call only measures. With an explicit length no terminator is counted, so the
    // result has exactly the converted characters.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::optional<std::string> read_path_variable() {
    const wchar_t* value = _wgetenv(L"PATH");
    return value != nullptr ? std::optional<std::string>(narrow(value)) : std::nullopt;
}

void write_path_variable(const std::string& value) {
    _wputenv_s(L"PATH", widen(value).c_str());
}
#else
std::optional<std::string> read_path_variable() {
    const char* value = std::getenv("PATH");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void write_path_variable(const std::string& value) {
    ::setenv("PATH", value.c_str(), 1);
}
#endif

// The Windows fallback is a path that may not exist, and elsewhere the result can be empty, so the
// caller has to check it with path_exists.
std::string find_npm() {
    if (std::optional<std::string> npm = cli::find_executable("npm")) {
        return *npm;
    }
    if (ON_WINDOWS) {
        return join_path(npm_global_bin(cli::home_folder()), "npm.cmd");
    }
    return {};
}

// Returns only when npm exits with 0; another status and a failure to run both end in the same
// message with the cause in it. run_check still asks for the version again afterwards.
void install_package(const std::string& npm) {
    cli::log_line("[INFO] @zorvane/cli not found. Installing...");
    const cli::Args args{npm, "i", ZV_PACKAGE, "-g", "--no-audit", "--no-fund"};
    std::string problem;
    try {
        const cli::RunResult result = cli::run_startup(args, cli::OutputMode::inherit);
        if (result.exit_status == 0) {
            return;
        }
        problem = "'" + cli::join_command_line(args) + "' exited with status " +
                  std::to_string(result.exit_status) + ".";
    } catch (const cli::RunError& e) {
        problem = e.what();
    }
    throw failure(
        "Zorvane CLI missing",
        "Zorvane CLI (@zorvane/cli) is not installed globally\nand automatic installation failed:\n" +
            problem + "\n\nPlease install it manually:\n\n  " + UPDATE_HINT);
}

std::string run_check() {
    try {
        if (cli::run_startup({"node", "-v"}, cli::OutputMode::discard).exit_status != 0) {
            throw failure("Missing Dependency", "Node.js is not installed or not in PATH.");
        }
    } catch (const cli::RunError&) {
        throw failure("Missing Dependency", "Node.js is not installed or not in PATH.");
    }

    const std::string npm = find_npm();
    if (!path_exists(npm)) {
        throw failure("Missing Dependency", "npm is not installed or not in PATH.");
    }

    std::optional<Version> version = get_zorvane_cli_version(npm);
    if (!version) {
        install_package(npm);
        version = get_zorvane_cli_version(npm);
    }
    if (!version) {
        throw failure("Zorvane CLI missing",
                      "Could not detect @zorvane/cli from npm.\n\nPlease ensure it is installed "
                      "globally:\n\n  " +
                          UPDATE_HINT);
    }
    if (*version < MIN_ZV_VERSION) {
        throw failure("Zorvane CLI outdated",
                      "Installed @zorvane/cli version is " + version_text(*version) +
                          ".\nYou need at least version " + version_text(MIN_ZV_VERSION) +
                          ".\n\nPlease update the Zorvane API (CLI):\n\n  " + UPDATE_HINT);
    }

    const std::string folder = npm_global_bin(cli::home_folder());
    write_path_variable(extended_path(read_path_variable(), folder));

    // The fallback is not tested here; the existence check below covers both sources.
    std::string cli_path = cli::find_executable("zv").value_or(join_path(folder, cli_file_name()));
    if (!path_exists(cli_path)) {
        throw failure("CLI Not Found",
                      "The 'zv' CLI tool could not be found in PATH\neven though @zorvane/cli is "
                      "installed.\n\nCheck that " +
                          folder + " is in your PATH.");
    }
    cli::log_line("✅ 'zv' CLI found at: " + cli_path);
    return cli_path;
}

} // namespace

std::optional<DetectedVersion> find_zorvane_cli_version(std::string_view output) {
    const std::string_view marker = "@zorvane/cli@";
    for (std::size_t at = output.find(marker); at != std::string_view::npos;
         at = output.find(marker, at + 1)) {
        std::size_t pos = at + marker.size();
        const std::size_t start = pos;
        int numbers[3] = {};
        bool matched = true;
        for (int i = 0; i < 3 && matched; ++i) {
            if (i > 0) {
                matched = pos < output.size() && output[pos] == '.';
                // May step past the end of output, but only when matched is false, and then
                // nothing reads at pos again.
                ++pos;
            }
            const std::optional<int> number = matched ? read_number(output, pos) : std::nullopt;
            matched = matched && number.has_value();
            numbers[i] = number.value_or(0);
        }
        if (matched) {
            return DetectedVersion{Version{numbers[0], numbers[1], numbers[2]},
                                   std::string(output.substr(start, pos - start))};
        }
    }
    return std::nullopt;
}

std::string version_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

// Built from the home folder without asking npm: outside Windows, /home/u gives
// /home/u/.npm-global/bin.
std::string npm_global_bin(const std::string& home) {
    if (ON_WINDOWS) {
        return join_path(join_path(join_path(home, "AppData"), "Roaming"), "npm");
    }
    return join_path(join_path(home, ".npm-global"), "bin");
}

std::string cli_file_name() {
    return ON_WINDOWS ? "zv.cmd" : "zv";
}

// Appends, so folders already on the path take precedence, and leaves a path that contains the
// folder unchanged, so repeated checks do not lengthen it. "/usr/bin" and "/x/bin" give
// "/usr/bin:/x/bin" outside Windows.
std::string extended_path(const std::optional<std::string>& path, const std::string& folder) {
    if (!path) {
        return folder;
    }
    if (path->find(folder) != std::string::npos) {
        return *path;
    }
    return *path + PATH_SEPARATOR + folder;
}

// An empty result means npm ran but its output did not show the package, which leads run_check to
// install it; a failure to run npm throws instead, so that no installation is attempted. The exit
// status is not consulted.
std::optional<Version> get_zorvane_cli_version(const std::string& npm_executable) {
    cli::RunResult result;
    try {
        result = cli::run_startup({npm_executable, "list", "-g", "--depth=0"}, cli::OutputMode::capture);
    } catch (const cli::RunError& e) {
        throw failure("npm Error", std::string("Failed to query global npm packages:\n") + e.what());
    }
    const std::optional<DetectedVersion> detected = find_zorvane_cli_version(result.out);
    if (!detected) {
        return std::nullopt;
    }
    cli::log_line("[DEBUG] Detected @zorvane/cli from npm: " + detected->text);
    return detected->version;
}

PrerequisiteResult check_prerequisites() {
    try {
        return PrerequisiteResult{std::nullopt, run_check()};
    } catch (const PrerequisiteError& e) {
        // This handler comes first so that the title and text chosen in run_check are kept.
        return PrerequisiteResult{e.failure(), {}};
    } catch (const std::exception& e) {
        // No home folder, for example: the check cannot be completed.
        return PrerequisiteResult{PrerequisiteFailure{"Prerequisite Check Failed", e.what()}, {}};
    }
}

} // namespace zv::app
