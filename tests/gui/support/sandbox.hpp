#pragma once

// A temporary world for one test: the home folder (HOME; USERPROFILE too on Windows), the temporary
// folder (TMPDIR; TMP and TEMP on Windows) and the working directory inside a temporary folder, and
// the stand-in: on Linux a `zv` first on PATH that runs it from this source tree, on Windows the
// npm global folder named by ZV_TEST_NPM_GLOBAL copied into %APPDATA%\npm, so that the program runs
// npm's own zv.cmd. Everything is restored and removed when the sandbox is destroyed.

#include "common/test_env.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

namespace fs = std::filesystem;

struct StandinCall {
    std::vector<std::string> argv; // without the executable; the API key shown as ***
    std::string cwd;
    long pid = 0; // the stand-in's process
};

struct ZvcEnvironment {
    std::string name; // e.g. "https://demo.example.com"
    std::string host; // without scheme, e.g. "demo.example.com"
    std::string user;
    std::string api_key;
};

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path root() const { return root_; }
    fs::path home() const { return root_ / "home"; } // HOME
    fs::path work() const { return root_ / "work"; } // the working directory
    fs::path tmp() const { return root_ / "tmp"; }   // TMPDIR
    fs::path bin() const { return root_ / "bin"; }   // first on PATH, holds zv

    // A simulated site accepting the given API keys; returns its file area (the remote root).
    fs::path create_site(const std::string& host, const std::vector<std::string>& api_keys);
    fs::path site_files(const std::string& host) const;

    // Writes ~/.zvc with the environments in order; current names the current one ("" for none).
    void write_zvc(const std::vector<ZvcEnvironment>& environments, const std::string& current);

    // Every stand-in invocation so far, read from its argument log.
    std::vector<StandinCall> standin_calls() const;
    fs::path standin_log() const { return root_ / "standin-log.jsonl"; }

    // Writes a file, creating its folders.
    static void write_file(const fs::path& path, const std::string& content);
    static std::string read_file(const fs::path& path);

  private:
    void set_variable(const std::string& name, const std::string& value);

    // Removed last, after the working directory has left it and the variables are back.
    TempFolder temporary_;
    fs::path root_;
    fs::path old_cwd_;
    std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

} // namespace zv::test
