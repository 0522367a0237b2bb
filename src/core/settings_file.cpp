#include "core/settings_file.hpp"

#include "core/json_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <filesystem>
#include <stdexcept>

namespace zv::core {

namespace {

constexpr const char* TEXT_KEYS[] = {"api_key", "host", "remote_path", "environment"};

LoadedConfig broken(const std::string& reason) {
    return {default_config(), reason, std::nullopt};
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
    if (std::filesystem::status(platform::utf8_path(path), ec).type() ==
        std::filesystem::file_type::not_found)
        return {default_config(), std::nullopt, std::nullopt};

    std::string text;
    try {
        text = read_json_file(path);
    } catch (const JsonFileTooLarge& e) {
        return {default_config(), std::nullopt, e.what()};
    } catch (const std::exception& e) {
        return broken(e.what());
    }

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
    return {std::move(config), std::nullopt, std::nullopt};
}

Config load_config(const std::string& path) {
    return load_config_checked(path).config;
}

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

Config Settings::snapshot() const {
    const std::lock_guard lock(lock_);
    return config_;
}

std::optional<std::string> Settings::text(const std::string& key) const {
    const std::lock_guard lock(lock_);
    const auto it = config_.find(key);
    if (it == config_.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void Settings::store(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::lock_guard lock(lock_);
    for (const auto& [key, value] : values)
        config_[key] = value;
    if (leave_file_unchanged_) {
        platform::log_line("[INFO] Settings kept for this run only: " + path_ + " is left unchanged");
        return;
    }
    save_config(config_, path_);
}

void Settings::leave_file_unchanged() {
    const std::lock_guard lock(lock_);
    leave_file_unchanged_ = true;
}

} // namespace zv::core
