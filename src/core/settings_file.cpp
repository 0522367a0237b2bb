/*
 * Loads, checks and saves the JSON settings and keeps the copy in memory that threads share.
 * Loading answers a missing or unusable file with the default settings and, where there is one, a
 * reason. Settings begins with the defaults and does not read its file when constructed; replace
 * puts loaded settings in. store then reads, merges and writes under two locks, the mutex for this
 * process's threads and the file lock for other instances.
 */
#include "core/settings_file.hpp"

#include "core/json_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <filesystem>
#include <stdexcept>

namespace zv::core {

namespace {

// These keys may be missing, but a value they hold must be text. Other keys are let through
// whatever they hold.
constexpr const char* TEXT_KEYS[] = {"api_key", "host", "remote_path", "environment"};

LoadedConfig broken(const std::string& reason) {
    return {default_config(), reason, std::nullopt};
}

LoadedConfig parse_config(const std::string& text, const std::string& path) {
    Config config;
    try {
        config = parse_json_document(text);
    } catch (const JsonReadError& e) {
        return broken(path + " " + e.what());
    }
    if (!config.is_object())
        return broken(path + " does not hold a JSON object.");
    for (const char* key : TEXT_KEYS) {
        const auto member = config.find(key);
        if (member != config.end() && !member->is_string())
            return broken(path + " holds a value that is not text under \"" + key + "\".");
    }
    // A missing key is not filled in from the defaults, so Settings::text can find nothing for it.
    return {std::move(config), std::nullopt, std::nullopt};
}

// The file's text, nothing when there is no file to build on: missing or unreadable.
std::optional<std::string> text_on_disk(const std::string& path) {
    std::error_code ec;
    // The status follows links, so a link to a regular file is read. Folders and pipes are passed
    // over; opening a pipe could wait forever.
    if (std::filesystem::status(platform::utf8_path(path), ec).type() != std::filesystem::file_type::regular)
        return std::nullopt;
    try {
        return platform::read_file(path);
    } catch (const std::exception& e) {
        platform::log_line(std::string("[WARN] Saving the settings over a file that cannot be read: ") +
                           e.what());
        return std::nullopt;
    }
}

} // namespace

Config default_config() {
    Config config = Config::object();
    config["api_key"] = "";
    config["host"] = "";
    config["remote_path"] = "system/cloudHosting/";
    config["environment"] = "";
    return config;
}

LoadedConfig load_config_checked(const std::string& path) {
    std::error_code ec;
    // No file is the normal state of a first run, so the defaults come back without a reason.
    if (std::filesystem::status(platform::utf8_path(path), ec).type() ==
        std::filesystem::file_type::not_found)
        return {default_config(), std::nullopt, std::nullopt};

    std::string text;
    try {
        text = read_json_file(path);
    } catch (const JsonFileTooLarge& e) {
        // Too large is told apart from broken, in a field of its own. This handler has to stand
        // before the general one, which would otherwise be able to take the exception first.
        return {default_config(), std::nullopt, e.what()};
    } catch (const std::exception& e) {
        return broken(e.what());
    }
    return parse_config(text, path);
}

Config load_config(const std::string& path) {
    return load_config_checked(path).config;
}

// The name is fixed, "settings.json" becoming "settings.json.broken", so each call for one path
// uses the same target.
std::string move_broken_config_aside(const std::string& path) {
    const std::string aside = path + ".broken";
    platform::rename_replacing(path, aside);
    return aside;
}

std::string config_text(const Config& config) {
    return json_text(config);
}

void save_config(const Config& config, const std::string& path) {
    platform::write_file_atomically(path, config_text(config));
}

Settings::Settings(std::string path) : config_(default_config()), path_(std::move(path)) {}

void Settings::replace(Config config) {
    const std::lock_guard lock(lock_);
    config_ = std::move(config);
}

// The copy is made before the lock goes, so the caller can read it while other threads change the
// settings.
Config Settings::snapshot() const {
    const std::lock_guard lock(lock_);
    return config_;
}

// A missing key and a value that is not text look the same to the caller.
std::optional<std::string> Settings::text(const std::string& key) const {
    const std::lock_guard lock(lock_);
    const auto it = config_.find(key);
    if (it == config_.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void Settings::store(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::lock_guard lock(lock_);
    if (leave_file_unchanged_) {
        for (const auto& [key, value] : values)
            config_[key] = value;
        platform::log_line("[INFO] Settings kept for this run only: " + path_ + " is left unchanged");
        return;
    }
    // Held from before the reading until the function ends; otherwise another instance could save
    // in between and its values would be lost.
    const platform::FileLock file_lock(path_);
    // Another instance may have saved since this one read the file: what it saved is kept, and
    // only the keys given are set over it. A file that cannot be used is replaced, as before.
    const std::optional<std::string> old_text = text_on_disk(path_);
    if (old_text) {
        LoadedConfig loaded = parse_config(*old_text, path_);
        // The file replaces the whole copy in memory, not just the given keys. With host "a" in
        // memory and "b" in the file, storing an api_key leaves host "b". If the file is broken,
        // the copy in memory is what gets written.
        if (!loaded.broken_reason)
            config_ = std::move(loaded.config);
    }
    for (const auto& [key, value] : values)
        config_[key] = value;
    const std::string new_text = config_text(config_);
    // An empty old_text never equals a string, so a missing file is always written, while a file
    // that already holds this text is not touched.
    if (new_text != old_text)
        platform::write_file_atomically(path_, new_text);
}

void Settings::leave_file_unchanged() {
    const std::lock_guard lock(lock_);
    leave_file_unchanged_ = true;
}

} // namespace zv::core
