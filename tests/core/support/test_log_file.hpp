#pragma once

// The program's log file, started at a path of the test's choosing for as long as this lives, and
// read back the way a user would read it, without the timestamps.

#include "common/test_env.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

class TestLogFile {
  public:
    explicit TestLogFile(const fs::path& path) : path_(path) { platform::start_log_file(to_utf8(path)); }
    ~TestLogFile() { platform::stop_log_file(); }
    TestLogFile(const TestLogFile&) = delete;
    TestLogFile& operator=(const TestLogFile&) = delete;

    const fs::path& path() const { return path_; }

    // The file's bytes as written.
    std::string bytes() const { return fs::exists(path_) ? read_file(path_) : std::string(); }

    // The logged entries in order, each without its timestamps: a physical line that continues the
    // one before (the continuation mark after its timestamp) joins it behind a line break. Every
    // physical line must begin with a timestamp.
    std::vector<std::string> lines() const {
        std::vector<std::string> entries;
        std::istringstream physical(bytes());
        std::string line;
        while (std::getline(physical, line)) {
            EXPECT_TRUE(has_timestamp(line)) << "a line without a timestamp: " << line;
            const std::string text = has_timestamp(line) ? line.substr(TIMESTAMP.size()) : line;
            if (text.starts_with(platform::LOG_CONTINUATION) && !entries.empty()) {
                entries.back() += "\n" + text.substr(platform::LOG_CONTINUATION.size());
            } else {
                entries.push_back(text);
            }
        }
        return entries;
    }

  private:
    // "2026-12-15 06:30:12.345 ", digits where the shape has d.
    static constexpr std::string_view TIMESTAMP = "dddd-dd-dd dd:dd:dd.ddd ";

    static bool has_timestamp(const std::string& line) {
        if (line.size() < TIMESTAMP.size()) {
            return false;
        }
        for (std::size_t i = 0; i < TIMESTAMP.size(); ++i) {
            const bool digit = line[i] >= '0' && line[i] <= '9';
            if (TIMESTAMP[i] == 'd' ? !digit : line[i] != TIMESTAMP[i]) {
                return false;
            }
        }
        return true;
    }

    fs::path path_;
};

} // namespace zv::test
