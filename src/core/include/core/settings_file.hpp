#pragma once

// uploader_config.json: the form values kept from one run to the next.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::core {

inline constexpr const char* CONFIG_FILE = "uploader_config.json";

using Config = nlohmann::ordered_json;

struct LoadedConfig {
    Config config;
    // Set when the file existed but could not be used (not a regular file, unreadable, not JSON,
    // nested too deep, not an object, a non-text value under one of the four keys): the reason,
    // for the warning at start-up.
    std::optional<std::string> broken_reason;
    // Set when the file was above MAX_JSON_FILE_SIZE: why it was left unread, and is to be left
    // unchanged for the rest of the run (Settings::leave_file_unchanged).
    std::optional<std::string> too_large;
};

// Reads CONFIG_FILE from the working directory (or the given path); the four defaults when it
// is missing, broken or too large.
LoadedConfig load_config_checked(const std::string& path = CONFIG_FILE);
Config load_config(const std::string& path = CONFIG_FILE);
Config default_config();

// Moves a broken settings file to "<path>.broken" (replacing an older one) and returns the new
// path. Throws std::runtime_error on failure.
std::string move_broken_config_aside(const std::string& path = CONFIG_FILE);

// Compact one-line ASCII form: ", " and ": ", member order kept, no final line break.
std::string config_text(const Config& config);

// Replaces the file atomically, owner-only. Throws std::runtime_error naming the path on failure.
void save_config(const Config& config, const std::string& path = CONFIG_FILE);

// The settings while the program runs: loaded once at start, written when the window closes and at
// the start of every folder upload and download, which may run at the same time. Every read or
// change of a key, and every save for its whole write, holds one lock; a save also holds
// platform::FileLock on the file, as other instances in the same working folder do.
class Settings {
  public:
    explicit Settings(std::string path = CONFIG_FILE);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const std::string& path() const { return path_; }
    void replace(Config config);
    Config snapshot() const;
    // The text under key; nothing when it is missing or not text.
    std::optional<std::string> text(const std::string& key) const;
    // Re-reads the file, sets the keys in the order given over what it holds (over the settings in
    // memory when it is missing or cannot be used) and writes it when its text changes. Throws what
    // save_config throws, or std::system_error when the file cannot be locked; the keys stay set.
    void store(const std::vector<std::pair<std::string, std::string>>& values);
    // From now on store() keeps the values for this run only and never writes the file: one the
    // program refused to read is not replaced by the defaults.
    void leave_file_unchanged();

  private:
    mutable std::mutex lock_;
    Config config_;
    std::string path_;
    bool leave_file_unchanged_ = false;
};

} // namespace zv::core
