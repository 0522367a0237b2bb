#pragma once

// The start-up check for Node.js, npm and the CLI package, without the boxes: it tells what went
// wrong (the box's title and text) or where the CLI is.

#include <compare>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zv::core {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const Version&) const = default;
};

inline constexpr Version MIN_ZV_VERSION{1, 0, 16};
inline constexpr const char* ZV_PACKAGE = "@zorvane/cli";

struct PrerequisiteFailure {
    std::string title;
    std::string text;
};

struct PrerequisiteResult {
    std::optional<PrerequisiteFailure> failure;
    std::string cli_path;    // when there is no failure
    std::string cli_version; // the same, as version_text writes it
};

// The first "@zorvane/cli@" followed by three dot-separated groups of digits in npm's listing;
// whatever follows the third group is ignored. Numbers too large for an int count as INT_MAX.
struct DetectedVersion {
    Version version;
    std::string text; // the three numbers with their dots, as listed
};
std::optional<DetectedVersion> find_zorvane_cli_version(std::string_view npm_list_output);

std::string version_text(const Version& version);

// npm's global folder: ~\AppData\Roaming\npm on Windows, ~/.npm-global/bin elsewhere.
std::string npm_global_bin(const std::string& home);
// The CLI's file in that folder: zv.cmd on Windows, zv elsewhere.
std::string cli_file_name();

// PATH with the folder appended after the platform's separator, unless its text already contains
// the folder's text anywhere. An unset PATH becomes the folder alone.
std::string extended_path(const std::optional<std::string>& path, const std::string& folder);

// The CLI's package file, where npm installs it globally: node_modules\@zorvane\cli\package.json in
// npm's global folder on Windows; elsewhere lib/node_modules/@zorvane/cli/package.json beside the
// folder's bin.
std::string cli_package_file(const std::string& home);
// The version that package file names, read as the listing's (three groups of digits first). Nothing
// when the file is missing, cannot be read or parsed, or has no such "version": npm is asked then.
// Never throws.
std::optional<DetectedVersion> read_cli_package_version(const std::string& package_file);

// Lists the global packages with npm and returns the CLI's version, nothing when it is not listed.
// Throws PrerequisiteError ("npm Error") when npm cannot be run.
std::optional<Version> get_zorvane_cli_version(const std::string& npm_executable);

class PrerequisiteError : public std::exception {
  public:
    explicit PrerequisiteError(PrerequisiteFailure failure) : failure_(std::move(failure)) {}
    const char* what() const noexcept override { return failure_.text.c_str(); }
    const PrerequisiteFailure& failure() const { return failure_; }

  private:
    PrerequisiteFailure failure_;
};

// Every step of the check, in order, with at most one installation of the package. Extends PATH
// with npm's global folder for this process and its later children.
PrerequisiteResult check_prerequisites();

} // namespace zv::core
