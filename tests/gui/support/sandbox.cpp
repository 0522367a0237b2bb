#include "gui/support/sandbox.hpp"

#include "core/json_text.hpp"
#include "platform/environment.hpp"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zv::test {

namespace {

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

Sandbox::Sandbox() : root_(temporary_.path()), old_cwd_(fs::current_path()) {
    for (const fs::path& dir : {home(), work(), tmp(), bin()}) {
        fs::create_directories(dir);
    }
#ifdef _WIN32
    // Windows finds a command by its extension; the program runs a .cmd through cmd.exe.
    write_file(bin() / "zv.cmd", "@node \"" ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js\" %*\r\n");
    const std::vector<const char*> home_variables = {"USERPROFILE", "HOME"};
    const std::vector<const char*> temporary_variables = {"TMP", "TEMP"};
#else
    const fs::path wrapper = bin() / "zv";
    write_file(wrapper, "#!/bin/sh\nexec node \"" ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js\" \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<const char*> home_variables = {"HOME"};
    const std::vector<const char*> temporary_variables = {"TMPDIR"};
#endif

    const std::optional<std::string> path = platform::environment_variable("PATH");
    set_variable("PATH", bin().string() + platform::PATH_LIST_SEPARATOR + path.value_or("/usr/bin:/bin"));
    for (const char* name : home_variables)
        set_variable(name, home().string());
    for (const char* name : temporary_variables)
        set_variable(name, tmp().string());
    set_variable("ZV_STANDIN_LOG", standin_log().string());
    fs::current_path(work());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
}

void Sandbox::set_variable(const std::string& name, const std::string& value) {
    variables_.push_back(std::make_unique<ScopedEnv>(name, value));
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
