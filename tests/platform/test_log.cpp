#include "common/test_env.hpp"
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::platform {
namespace {

TEST(LogLine, LinesFromManyThreadsStayWhole) {
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            const std::string line = "[DEBUG] writer " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < LINES; ++i) {
                log_line(line);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    std::istringstream output(testing::internal::GetCapturedStdout());
    std::vector<int> counts(THREADS, 0);
    std::string line;
    while (std::getline(output, line)) {
        const int t = line.size() > 15 ? line[15] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < THREADS) << line;
        EXPECT_EQ(line, "[DEBUG] writer " + std::to_string(t) + " " + std::string(300, 'a' + t));
        ++counts[t];
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(counts[t], LINES);
    }
}

TEST(LogError, WritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    log_error("[EXCEPTION] boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[EXCEPTION] boom\n");
}

using test::from_utf8;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::to_utf8;

// "2026-12-15 06:30:12.345 " and then text.
bool has_timestamp(const std::string& line, const std::string& text) {
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() != shape.size() + text.size() || line.substr(shape.size()) != text) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Stops the log file at the end of a test, whatever happened in it.
class LogFileTest : public ::testing::Test {
  protected:
    ~LogFileTest() override { stop_log_file(); }
    std::string path(const std::string& name) const { return to_utf8(folder.path() / name); }
    TempFolder folder;
};

TEST_F(LogFileTest, EveryLineAlsoGoesToTheFileWithATimestamp) {
    const std::string file = path("logs/zorvane-file-manager.log");
    start_log_file(file);
    EXPECT_EQ(log_file_path(), file);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_line("[DEBUG] first");
    log_error("[EXCEPTION] second");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] first\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[EXCEPTION] second\n");

    std::istringstream lines(read_file(from_utf8(file)));
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_TRUE(has_timestamp(first, "[DEBUG] first")) << first;
    EXPECT_TRUE(has_timestamp(second, "[EXCEPTION] second")) << second;
    EXPECT_TRUE(lines.get() == EOF);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(from_utf8(file)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(LogFileTest, AFullFileIsRotatedKeepingThreeOldOnes) {
    const std::string file = path("app.log");
    // Each entry is 24 bytes of timestamp and blank, the line and its line end: 40 bytes here.
    const std::string line(15, 'x');
    start_log_file(file, 100);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 12; ++i) {
        log_line(line.substr(0, 13) + (i < 10 ? "0" : "") + std::to_string(i));
    }
    testing::internal::GetCapturedStdout();
    // Two entries fit in 100 bytes: twelve lines make six files, of which four are kept.
    const auto lines_of = [&](const std::string& name) {
        const std::string text = read_file(from_utf8(name));
        std::string names;
        for (std::size_t at = text.find("xxxxxxxxxxxxx"); at != std::string::npos;
             at = text.find("xxxxxxxxxxxxx", at + 15)) {
            names += text.substr(at + 13, 2) + " ";
        }
        return names;
    };
    EXPECT_EQ(lines_of(file), "10 11 ");
    EXPECT_EQ(lines_of(file + ".1"), "08 09 ");
    EXPECT_EQ(lines_of(file + ".2"), "06 07 ");
    EXPECT_EQ(lines_of(file + ".3"), "04 05 ");
    EXPECT_FALSE(std::filesystem::exists(from_utf8(file + ".4")));
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenIsReportedOnceAndTheLinesStillShow) {
    // A folder in the file's place cannot be opened for writing.
    std::filesystem::create_directories(folder.path() / "taken.log");
    start_log_file(path("taken.log"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_line("[DEBUG] one");
    log_line("[DEBUG] two");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] one\n[DEBUG] two\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, ::testing::StartsWith("[WARN] Cannot write the log file " + path("taken.log")));
    EXPECT_EQ(errors.find("[WARN]", 1), std::string::npos) << errors;
    // No box points to a file that holds nothing.
    EXPECT_EQ(log_file_path(), "");
}

TEST(DefaultLogFilePath, FollowsThePlatformsPlaceForState) {
    TempFolder home;
#ifdef _WIN32
    const ScopedEnv local("LOCALAPPDATA", to_utf8(home.path() / "Local"));
    EXPECT_EQ(from_utf8(default_log_file_path()),
              home.path() / "Local" / "Zorvane File Manager" / "logs" / "zorvane-file-manager.log");
#else
    const ScopedEnv user_home("HOME", to_utf8(home.path()));
    {
        const ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        EXPECT_EQ(from_utf8(default_log_file_path()),
                  home.path() / ".local/state/zorvane-file-manager/zorvane-file-manager.log");
    }
    const ScopedEnv state("XDG_STATE_HOME", to_utf8(home.path() / "state"));
    EXPECT_EQ(from_utf8(default_log_file_path()),
              home.path() / "state/zorvane-file-manager/zorvane-file-manager.log");
#endif
}

} // namespace
} // namespace zv::platform
