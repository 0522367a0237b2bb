#pragma once

// uploader_config.json: the form values kept from one run to the next.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zv::app {

inline constexpr const char* CONFIG_FILE = "uploader_config.json";

using Config = nlohmann::ordered_json;

// Guards every read or change of a key of config and every save for its whole write. save_config
// does not take it: a writer holds it from setting its keys to the end of the save.
std::mutex& settings_lock();

struct LoadedConfig {
    Config config;
    // Set when the file existed but could not be used (unreadable, not JSON, not an object, a
    // non-text value under one of the four keys): the reason, for the warning at start-up.
    std::optional<std::string> broken_reason;
};

// Reads CONFIG_FILE from the working directory (or the given path); the four defaults when it
// is missing or broken.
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

} // namespace zv::app
