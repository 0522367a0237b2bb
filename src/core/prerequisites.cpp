/*
 * Decides whether the Zorvane CLI can be used. run_check goes through Node.js, npm, the installed
 * package, its minimum version, PATH and the zv executable in that order, and the first step that
 * fails ends it with a PrerequisiteError. check_prerequisites turns the exception into a result,
 * so its caller gets either a failure or the CLI's path and version. On the way the check can
 * install the package, and it changes PATH for this process.
 */
#include "core/prerequisites.hpp"

#include "core/json_text.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <stdexcept>

namespace zv::core {

namespace {

#ifdef _WIN32
// A constant instead of conditional code in the functions below, so that both branches are
// compiled on every platform.
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

const std::string UPDATE_HINT = "npm i @zorvane/cli@latest -g";

PrerequisiteError failure(const char* title, std::string text) {
    return PrerequisiteError(PrerequisiteFailure{title, std::move(text)});
}

// Reads a group of digits at pos; saturates instead of overflowing.
std::optional<int> read_number(std::string_view text, std::size_t& pos) {
    // pos moves past the digits read; when there are none it stays where it was and nothing is
    // returned.
    const std::size_t start = pos;
    long long value = 0;
    // The cast matters: isdigit is undefined for a negative char, which a byte of UTF-8 text can
    // be.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Clamping on every turn keeps the product in range: the largest step is 2147483647 * 10 +
        // 9, which long long holds easily.
        value = std::min<long long>(value * 10 + (text[pos] - '0'), INT_MAX);
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Three dot-separated groups of digits at pos; whatever follows the third is ignored.
std::optional<DetectedVersion> version_at(std::string_view text, std::size_t pos) {
    const std::size_t start = pos;
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
        const std::optional<int> number = read_number(text, pos);
        if (!number) {
            return std::nullopt;
        }
        numbers[i] = *number;
    }
    // The text is cut from the input, not put together from the numbers: "1.2.3-beta" ends at
    // position 5 and gives "1.2.3". With "1.2" the missing dot has already ended the function with
    // nothing.
    return DetectedVersion{Version{numbers[0], numbers[1], numbers[2]},
                           std::string(text.substr(start, pos - start))};
}

// The error_code form does not throw for a path that cannot be examined; such a path counts as
// absent. So does the empty path that find_npm returns when it finds nothing.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(platform::utf8_path(path), ec);
}

std::string join_path(const std::string& folder, const std::string& name) {
    return platform::path_text(platform::utf8_path(folder) / platform::utf8_path(name));
}

// The Windows fallback is only the expected place and is not tested here, so the caller must check
// that the path exists. Elsewhere an empty string means that npm was not found.
std::string find_npm() {
    if (std::optional<std::string> npm = platform::find_executable("npm")) {
        return *npm;
    }
    if (ON_WINDOWS) {
        return join_path(npm_global_bin(platform::home_folder()), "npm.cmd");
    }
    return {};
}

// Returns only when npm exits with status 0. Another status and a RunError both end in the same
// failure, with the cause placed in its text.
void install_package(const std::string& npm) {
    platform::log_line("[INFO] @zorvane/cli not found. Installing...");
    const platform::Args args{npm, "i", ZV_PACKAGE, "-g", "--no-audit", "--no-fund"};
    std::string problem;
    try {
        const platform::RunResult result = platform::run_startup(args, platform::OutputMode::inherit);
        if (result.exit_status == 0) {
            return;
        }
        problem = "'" + platform::join_command_line(args) + "' exited with status " +
                  std::to_string(result.exit_status) + ".";
    } catch (const platform::RunError& e) {
        problem = e.what();
    }
    throw failure(
        "Zorvane CLI missing",
        "Zorvane CLI (@zorvane/cli) is not installed globally\nand automatic installation failed:\n" +
            problem + "\n\nPlease install it manually:\n\n  " + UPDATE_HINT);
}

// The package file answers in a moment; listing the global packages takes npm seconds (7 s under
// Wine), so it is asked only when the file cannot tell.
std::optional<Version> installed_cli_version(const std::string& npm) {
    // A reading that fails for whatever reason gives no value and leads on to npm.
    if (const std::optional<DetectedVersion> read =
            read_cli_package_version(cli_package_file(platform::home_folder()))) {
        platform::log_line("[DEBUG] Detected @zorvane/cli from its package file: " + read->text);
        return read->version;
    }
    return get_zorvane_cli_version(npm);
}

PrerequisiteResult run_check() {
    try {
        // Only the exit status counts. Node.js that runs and fails is reported in the same words
        // as one that gives a RunError.
        if (platform::run_startup({"node", "-v"}, platform::OutputMode::discard).exit_status != 0) {
            throw failure("Missing Dependency", "Node.js is not installed or not in PATH.");
        }
    } catch (const platform::RunError&) {
        throw failure("Missing Dependency", "Node.js is not installed or not in PATH.");
    }

    const std::string npm = find_npm();
    if (!path_exists(npm)) {
        throw failure("Missing Dependency", "npm is not installed or not in PATH.");
    }

    std::optional<Version> version = installed_cli_version(npm);
    if (!version) {
        install_package(npm);
        // Asked again because a successful exit of npm does not tell which version is now
        // installed.
        version = installed_cli_version(npm);
    }
    if (!version) {
        throw failure("Zorvane CLI missing",
                      "Could not detect @zorvane/cli from npm.\n\nPlease ensure it is installed "
                      "globally:\n\n  " +
                          UPDATE_HINT);
    }
    // A version equal to the minimum passes.
    if (*version < MIN_ZV_VERSION) {
        throw failure("Zorvane CLI outdated",
                      "Installed @zorvane/cli version is " + version_text(*version) +
                          ".\nYou need at least version " + version_text(MIN_ZV_VERSION) +
                          ".\n\nPlease update the Zorvane API (CLI):\n\n  " + UPDATE_HINT);
    }

    // PATH is extended before zv is looked up, so that a lookup through PATH covers npm's global
    // folder too. Programs started later inherit the change.
    const std::string folder = npm_global_bin(platform::home_folder());
    platform::set_environment_variable("PATH", extended_path(platform::environment_variable("PATH"), folder));

    // The fallback is a path put together from the expected folder and name, which is why it still
    // has to be tested for existence.
    std::string cli_path = platform::find_executable("zv").value_or(join_path(folder, cli_file_name()));
    if (!path_exists(cli_path)) {
        throw failure("CLI Not Found",
                      "The 'zv' CLI tool could not be found in PATH\neven though @zorvane/cli is "
                      "installed.\n\nCheck that " +
                          folder + " is in your PATH.");
    }
    platform::log_line("✅ 'zv' CLI found at: " + cli_path);
    return PrerequisiteResult{std::nullopt, cli_path, version_text(*version)};
}

} // namespace

std::optional<DetectedVersion> find_zorvane_cli_version(std::string_view output) {
    const std::string_view marker = "@zorvane/cli@";
    for (std::size_t at = output.find(marker); at != std::string_view::npos;
         at = output.find(marker, at + 1)) {
        if (std::optional<DetectedVersion> found = version_at(output, at + marker.size())) {
            return found;
        }
    }
    return std::nullopt;
}

// npm keeps global modules beside the launchers on Windows and under lib next to bin elsewhere.
// With the home "/home/u" the result is
// "/home/u/.npm-global/lib/node_modules/@zorvane/cli/package.json".
std::string cli_package_file(const std::string& home) {
    const std::filesystem::path bin = platform::utf8_path(npm_global_bin(home));
    const std::filesystem::path modules =
        ON_WINDOWS ? bin / "node_modules" : bin.parent_path() / "lib" / "node_modules";
    return platform::path_text(modules / "@zorvane" / "cli" / "package.json");
}

// A missing, unreadable or malformed file is logged and gives nothing instead of an exception,
// because installed_cli_version can still ask npm.
std::optional<DetectedVersion> read_cli_package_version(const std::string& package_file) {
    try {
        const auto document = parse_json_document(read_json_file(package_file));
        // A document that is not an object takes the same way out as an object without the key.
        const auto version = document.is_object() ? document.find("version") : document.end();
        if (version == document.end() || !version->is_string()) {
            platform::log_line("[DEBUG] No version in " + package_file);
            return std::nullopt;
        }
        // The version must begin at the first character: "2.3.4" is read, "v2.3.4" is not.
        return version_at(version->get_ref<const std::string&>(), 0);
    } catch (const std::exception& e) {
        platform::log_line("[DEBUG] The CLI's package file gives no version: " + std::string(e.what()));
        return std::nullopt;
    }
}

std::string version_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

// Names a fixed folder under the home and does not ask npm for its prefix. The package file, the
// PATH entry and the fallback for zv all build on this one place, so they change together.
std::string npm_global_bin(const std::string& home) {
    if (ON_WINDOWS) {
        return join_path(join_path(join_path(home, "AppData"), "Roaming"), "npm");
    }
    return join_path(join_path(home, ".npm-global"), "bin");
}

std::string cli_file_name() {
    return ON_WINDOWS ? "zv.cmd" : "zv";
}

// The folder goes to the end, so entries already in PATH are searched before it. Calling this
// again with its own result changes nothing. An unset PATH becomes the folder alone, without a
// separator that would add an empty entry.
std::string extended_path(const std::optional<std::string>& path, const std::string& folder) {
    if (!path) {
        return folder;
    }
    if (path->find(folder) != std::string::npos) {
        return *path;
    }
    return *path + platform::PATH_LIST_SEPARATOR + folder;
}

// No value means that npm ran but listed no version, which makes run_check install the package. A
// RunError becomes a failure that ends the check, so npm trouble of that kind does not start an
// installation.
std::optional<Version> get_zorvane_cli_version(const std::string& npm_executable) {
    platform::RunResult result;
    try {
        result =
            platform::run_startup({npm_executable, "list", "-g", "--depth=0"}, platform::OutputMode::capture);
    } catch (const platform::RunError& e) {
        throw failure("npm Error", std::string("Failed to query global npm packages:\n") + e.what());
    }
    // The exit status is not consulted: npm can report a problem with some package through it and
    // still print the list.
    const std::optional<DetectedVersion> detected = find_zorvane_cli_version(result.out);
    if (!detected) {
        return std::nullopt;
    }
    platform::log_line("[DEBUG] Detected @zorvane/cli from npm: " + detected->text);
    return detected->version;
}

// Turns exceptions into a result with an empty path and version. A PrerequisiteError keeps its own
// title; other standard exceptions get a general one.
PrerequisiteResult check_prerequisites() {
    try {
        return run_check();
    } catch (const PrerequisiteError& e) {
        return PrerequisiteResult{e.failure(), {}, {}};
    } catch (const std::exception& e) {
        // No home folder, for example: the check cannot be completed.
        return PrerequisiteResult{PrerequisiteFailure{"Prerequisite Check Failed", e.what()}, {}, {}};
    }
}

} // namespace zv::core
