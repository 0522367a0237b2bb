#pragma once

// Helpers of the Qt-free tests: a temporary folder, an environment variable set for one test, and
// the programs built beside the tests.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The second instance of the program that the tests of sharing start (tests/child/zv_test_instance.cpp).
std::string test_instance();

// Starts every command at once, waits for all of them and expects each to end with status 0.
void run_at_once(const std::vector<std::vector<std::string>>& commands);

// Whether the process with this id still runs; one that has ended but is not reaped yet does not.
bool process_runs(long pid);

// Writes a file, creating its folders; reads one whole.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// Sets the last-write time of a file or folder to age before now. The C++ library of the Windows
// builds cannot change a folder's time, so there it goes through the folder's handle.
void set_age(const fs::path& path, std::chrono::seconds age);

#ifdef _WIN32
// Whether the file's access list lets in the current user alone, the Windows form of 0600: every
// allowing entry, inherited ones included, names that user, or the system itself, which Wine's lists
// always hold (Wine keeps no list of its own for a file but makes one from the Unix mode).
::testing::AssertionResult owner_only_access(const fs::path& path);
#endif

#ifndef _WIN32
// Makes a FIFO (named pipe) at path.
void make_fifo(const fs::path& path);

// Keeps a test of code that meets a FIFO from waiting forever when that code blocks in opening
// it: after timeout (a minute, so that a loaded machine cannot pass for a blocked open), and then every 50 ms
// until it goes, it opens each FIFO for writing without waiting and closes it again, which lets a reader
// stuck in open() go on and read nothing. released() tells whether that was needed.
class FifoRelease {
  public:
    explicit FifoRelease(std::vector<fs::path> fifos,
                         std::chrono::milliseconds timeout = std::chrono::minutes(1));
    ~FifoRelease();
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;
    bool released() const { return released_; }

  private:
    std::vector<fs::path> fifos_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};
#endif

} // namespace zv::test
