/*
 * Loads, checks and saves the form values kept as one JSON object. Each way a load can fail ends
 * in broken(), which pairs the defaults with a reason, so callers get a usable config either way.
 * Loading takes no lock and never touches the file; moving a broken one aside is a separate call.
 */
#include "app/settings_file.hpp"

#include "app/atomic_file.hpp"
#include "cli/json_text.hpp"

#include <filesystem>
#include <stdexcept>

namespace zv::app {

namespace {

constexpr const char* TEXT_KEYS[] = {"api_key", "host", "remote_path", "environment"};

LoadedConfig broken(const std::string& reason) {
    return {default_config(), reason};
}

} // namespace

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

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
    // Only a missing file gives defaults without a reason. Another status failure, such as a
    // denied folder, goes on to read_file, whose exception becomes the reason.
    if (std::filesystem::status(utf8_path(path), ec).type() == std::filesystem::file_type::not_found)
        return {default_config(), std::nullopt};

    std::string text;
    try {
        text = read_file(path);
    } catch (const std::exception& e) {
        return broken(e.what());
    }

    Config config;
    try {
        config = Config::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return broken(path + " is not valid JSON: " + cli::json_error_text(e));
    }
    if (!config.is_object())
        return broken(path + " does not hold a JSON object.");
    // A missing key passes and is not filled in, but one wrong type rejects the whole file:
    // {"host": 5} gives the defaults even if the other keys are fine.
    for (const char* key : TEXT_KEYS) {
        const auto member = config.find(key);
        if (member != config.end() && !member->is_string())
            return broken(path + " holds a value that is not text under \"" + key + "\".");
    }
    return {std::move(config), std::nullopt};
}

Config load_config(const std::string& path) {
    return load_config_checked(path).config;
}

std::string move_broken_config_aside(const std::string& path) {
    const std::string aside = path + ".broken";
    rename_replacing(path, aside);
    return aside;
}

std::string config_text(const Config& config) {
    return cli::json_text(config);
}

void save_config(const Config& config, const std::string& path) {
    write_file_atomically(path, config_text(config));
}

} // namespace zv::app
