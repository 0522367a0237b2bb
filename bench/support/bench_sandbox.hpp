#pragma once

// The sandbox of the window benchmarks: HOME, TMPDIR, the working directory and a zv on PATH that
// runs the stand-in of this source tree, with sites that accept one key.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::bench {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One environment of ~/.zvc in its URL form, with the user "bench" and key.
inline std::string zvc_entry(const std::string& host, const std::string& key) {
    return R"("https://)" + host + R"(": {"protocol": "https", "host": ")" + host +
           R"(", "users": {"bench": {"apiKey": ")" + key + R"("}}, "current": {"user": "bench"}})";
}

// A site for each host (its file area under home/.zv-standin/sites/<host>/Files), all accepting
// key, the first current and selected in the settings with remote_path. The process works in
// work/cwd from then on.
inline void make_sandbox(const std::filesystem::path& work, const std::vector<std::string>& hosts,
                         const std::string& key, const std::string& remote_path, const std::string& standin) {
    namespace fs = std::filesystem;
    const fs::path home = work / "home";
    const fs::path bin = work / "bin";
    write_file(bin / "zv", "#!/bin/sh\nexec node \"" + standin + "\" \"$@\"\n");
    fs::permissions(bin / "zv", fs::perms::owner_all);
    std::string envs;
    for (const std::string& host : hosts) {
        const fs::path site = home / ".zv-standin" / "sites" / host;
        fs::create_directories(site / "Files" / "System" / "CloudHosting");
        write_file(site / "keys.json", "[\"" + key + "\"]");
        envs += (envs.empty() ? "" : ", ") + zvc_entry(host, key);
    }
    const std::string first = "https://" + hosts.front();
    write_file(home / ".zvc", "{\"env\": {" + envs + "}, \"current\": {\"env\": \"" + first + "\"}}");
    fs::create_directories(work / "cwd");
    fs::create_directories(work / "tmp");
    write_file(work / "cwd" / "uploader_config.json", R"({"api_key": ")" + key + R"(", "host": ")" + first +
                                                          R"(", "remote_path": ")" + remote_path +
                                                          R"(", "environment": ")" + first + "\"}");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    fs::current_path(work / "cwd");
}

} // namespace zv::bench
