#pragma once

// Helpers of the Qt-free tests: a temporary folder, an environment variable set for one test, and
// the programs built beside the tests.

#include <filesystem>
#include <optional>
#include <string>

namespace zv::test {

namespace fs = std::filesystem;

// A fresh folder in the temporary folder, removed with everything in it when it goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Sets an environment variable (nothing: unsets it) and puts the old value back when it goes.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// UTF-8 texts and paths, as the program converts them.
fs::path from_utf8(const std::string& text);
std::string to_utf8(const fs::path& path);

// A program built beside the tests (its path as CMake gave it); under Wine the build folder is
// reached through drive Z:.
std::string built_program(const std::string& path);

// Whether the process with this id still runs; one that has ended but is not reaped yet does not.
bool process_runs(long pid);

// Writes a file, creating its folders; reads one whole.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

} // namespace zv::test
