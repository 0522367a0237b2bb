#include "gui/support/sandbox.hpp"

#include "core/json_text.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zv::test {

namespace {

fs::path make_temporary_root() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "zv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a temporary folder from " + pattern);
    }
    return fs::path(pattern);
}

std::string site_folder_name(const std::string& host) {
    std::string name;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        name +=
            std::isalnum(u) || c == '.' || c == '_' || c == '-' ? static_cast<char>(std::tolower(u)) : '_';
    }
    return name;
}

} // namespace

Sandbox::Sandbox() : root_(make_temporary_root()), old_cwd_(fs::current_path()) {
    for (const fs::path& dir : {home(), work(), tmp(), bin()}) {
        fs::create_directories(dir);
    }
    const fs::path wrapper = bin() / "zv";
    write_file(wrapper, "#!/bin/sh\nexec node \"" ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js\" \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);

    const char* path = std::getenv("PATH");
    set_variable("PATH", bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    set_variable("HOME", home().string());
    set_variable("TMPDIR", tmp().string());
    set_variable("ZV_STANDIN_LOG", standin_log().string());
    fs::current_path(work());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value) {
            ::setenv(it->name.c_str(), it->value->c_str(), 1);
        } else {
            ::unsetenv(it->name.c_str());
        }
    }
    fs::remove_all(root_, ec);
}

void Sandbox::set_variable(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back(SavedVariable{name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name.c_str(), value.c_str(), 1);
}

fs::path Sandbox::site_files(const std::string& host) const {
    return home() / ".zv-standin" / "sites" / site_folder_name(host) / "Files";
}

fs::path Sandbox::create_site(const std::string& host, const std::vector<std::string>& api_keys) {
    const fs::path files = site_files(host);
    fs::create_directories(files);
    write_file(files.parent_path() / "keys.json", nlohmann::json(api_keys).dump());
    return files;
}

void Sandbox::write_zvc(const std::vector<ZvcEnvironment>& environments, const std::string& current) {
    nlohmann::ordered_json document = {{"env", nlohmann::ordered_json::object()}};
    for (const ZvcEnvironment& env : environments) {
        nlohmann::ordered_json entry;
        entry["protocol"] = "https";
        entry["host"] = env.host;
        entry["users"] = nlohmann::ordered_json::object();
        entry["current"] = nlohmann::ordered_json::object();
        if (!env.user.empty()) {
            entry["users"][env.user] = {{"apiKey", env.api_key}};
            entry["current"]["user"] = env.user;
        }
        document["env"][env.name] = entry;
    }
    document["current"] = {{"env", current}};
    write_file(home() / ".zvc", core::json_text(document, 2));
}

std::vector<StandinCall> Sandbox::standin_calls() const {
    std::vector<StandinCall> calls;
    std::ifstream in(standin_log());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const nlohmann::json record = nlohmann::json::parse(line);
        calls.push_back(StandinCall{record.at("argv").get<std::vector<std::string>>(),
                                    record.value("cwd", std::string())});
    }
    return calls;
}

void Sandbox::write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("Cannot write " + path.string());
    }
}

std::string Sandbox::read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace zv::test
