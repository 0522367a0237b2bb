#include "gui/support/sandbox.hpp"

#include "core/json_text.hpp"
#include "platform/environment.hpp"
#include "platform/text.hpp"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zv::test {

namespace {

// Lowercases letters, keeps digits, dots, underscores and hyphens, and turns everything else into
// an underscore: "Demo.example.com:8080" gives "demo.example.com_8080". Hosts that differ only in
// case or in replaced characters share a folder.
std::string site_folder_name(const std::string& host) {
    std::string name;
    for (char c : host) {
        // std::isalnum and std::tolower are undefined for negative values, which a plain char
        // holds for non-ASCII bytes where it is signed.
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
    // The stand-in as the user has the CLI: installed by npm into %APPDATA%\npm, run through npm's own
    // zv.cmd, which starts node.exe from PATH. The start-up check has added that folder to PATH.
    const std::optional<std::string> installed = platform::environment_variable("ZV_TEST_NPM_GLOBAL");
    if (!installed || installed->empty()) {
        throw std::runtime_error("ZV_TEST_NPM_GLOBAL names no folder: it must name an npm global folder "
                                 "holding the stand-in (scripts/windows-window-check prepares one)");
    }
    const fs::path app_data = home() / "AppData" / "Roaming";
    // The copy below creates "npm" itself but not the folders above it.
    fs::create_directories(app_data);
    fs::copy(platform::utf8_path(*installed), app_data / "npm", fs::copy_options::recursive);
    const std::string path_tail = std::string(1, platform::PATH_LIST_SEPARATOR) + (app_data / "npm").string();
    set_variable("APPDATA", app_data.string());
    set_variable("LOCALAPPDATA", (home() / "AppData" / "Local").string());
    const std::vector<const char*> home_variables = {"USERPROFILE", "HOME"};
    const std::vector<const char*> temporary_variables = {"TMP", "TEMP"};
#else
    const fs::path wrapper = bin() / "zv";
    write_file(wrapper, "#!/bin/sh\nexec node \"" ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js\" \"$@\"\n");
    // The file is written without the execute bit, and a search along PATH would pass it over.
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);
    const std::string path_tail;
    const std::vector<const char*> home_variables = {"HOME"};
    const std::vector<const char*> temporary_variables = {"TMPDIR"};
#endif

    const std::optional<std::string> path = platform::environment_variable("PATH");
    // bin() goes first so that its `zv` wins over an installed one. The inherited PATH stays
    // behind it, as the wrapper finds node there. With PATH unset, Linux gets bin() followed by
    // /usr/bin:/bin.
    set_variable("PATH",
                 bin().string() + platform::PATH_LIST_SEPARATOR + path.value_or("/usr/bin:/bin") + path_tail);
    for (const char* name : home_variables)
        set_variable(name, home().string());
    for (const char* name : temporary_variables)
        set_variable(name, tmp().string());
    set_variable("ZV_STANDIN_LOG", standin_log().string());
    // The last step, because the destructor does not run when a constructor throws: a failure
    // further up leaves the working directory as it was, and the members still clean up.
    fs::current_path(work());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Runs before the members go, so the folder is no longer in use when it is deleted. The
    // error_code form is needed because an exception leaving a destructor ends the program.
    fs::current_path(old_cwd_, ec);
}

void Sandbox::set_variable(const std::string& name, const std::string& value) {
    // Each name is set once, so the order in which the list is destroyed does not matter for
    // restoring the old values.
    variables_.push_back(std::make_unique<ScopedEnv>(name, value));
}

fs::path Sandbox::site_files(const std::string& host) const {
    return home() / ".zv-standin" / "sites" / site_folder_name(host) / "Files";
}

fs::path Sandbox::create_site(const std::string& host, const std::vector<std::string>& api_keys) {
    const fs::path files = site_files(host);
    fs::create_directories(files);
    // The keys lie beside "Files", not in it, so they do not show up in the remote root. A second
    // call for the same host replaces the keys and keeps the files.
    write_file(files.parent_path() / "keys.json", nlohmann::json(api_keys).dump());
    return files;
}

void Sandbox::write_zvc(const std::vector<ZvcEnvironment>& environments, const std::string& current) {
    // The ordered type keeps environments in the order given; plain nlohmann::json would sort them
    // by name.
    nlohmann::ordered_json document = {{"env", nlohmann::ordered_json::object()}};
    for (const ZvcEnvironment& env : environments) {
        nlohmann::ordered_json entry;
        entry["protocol"] = "https";
        entry["host"] = env.host;
        entry["users"] = nlohmann::ordered_json::object();
        entry["current"] = nlohmann::ordered_json::object();
        // An environment without a user keeps both objects empty, which gives a known host with no
        // login.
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
    // With no log yet the stream fails to open and the loop does not run, so the result is empty.
    // A test may therefore delete the log to start counting afresh.
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const nlohmann::json record = nlohmann::json::parse(line);
        // "argv" is required and throws if absent, while "cwd" and "pid" fall back to an empty
        // text and 0.
        calls.push_back(StandinCall{record.at("argv").get<std::vector<std::string>>(),
                                    record.value("cwd", std::string()), record.value("pid", 0L)});
    }
    return calls;
}

void Sandbox::write_file(const fs::path& path, const std::string& content) {
    // A bare file name has no parent, and create_directories would be handed an empty path.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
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
    // For an empty file this inserts nothing and sets the fail bit on text, but str() still
    // returns the empty string.
    text << in.rdbuf();
    return text.str();
}

} // namespace zv::test
