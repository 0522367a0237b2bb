#include "common/test_env.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// The warning comes once, on standard output, and the program runs on without a log file. why is
// the reason it gives, when the test does not leave that to the system's own words.
void expect_refused(const std::string& file, const std::optional<std::string>& why) {
    start_log_file(file);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_line("[DEBUG] one");
    log_line("[DEBUG] two");
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_THAT(shown, ::testing::StartsWith("[DEBUG] one\n[WARN] Cannot write the log file " + file + ": " +
                                             why.value_or("")));
    EXPECT_THAT(shown, ::testing::EndsWith("; the program runs on without one.\n[DEBUG] two\n"));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // No box points to a file that holds nothing.
    EXPECT_EQ(log_file_path(), "");
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenIsReportedOnceAndTheLinesStillShow) {
    // A folder in the file's place cannot be opened for writing.
    std::filesystem::create_directories(folder.path() / "taken.log");
#ifdef _WIN32
    expect_refused(path("taken.log"), std::nullopt);
#else
    expect_refused(path("taken.log"), "Is a directory");
#endif
}

#ifndef _WIN32
// A FIFO at the log's place would hold the start for good, and a link would have the log written
// into whatever it points to (a shell's start-up file, its mode changed): neither is opened.
TEST_F(LogFileTest, NeitherAFifoNorALinkIsOpened) {
    test::make_fifo(folder.path() / "fifo.log");
    expect_refused(path("fifo.log"), "No such device or address");

    const std::filesystem::path bashrc = folder.path() / ".bashrc";
    test::write_file(bashrc, "export PATH\n");
    std::filesystem::permissions(
        bashrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    std::filesystem::create_symlink(bashrc, folder.path() / "link.log");
    expect_refused(path("link.log"), "it is a symbolic link");
    EXPECT_EQ(read_file(bashrc), "export PATH\n");
    EXPECT_EQ(std::filesystem::status(bashrc).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);

    // A FIFO that someone reads opens without waiting, and is still no regular file.
    const int reader = ::open(path("fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    expect_refused(path("fifo.log"), "it is not a regular file of this user");
    ::close(reader);
}

TEST_F(LogFileTest, TheFoldersItMakesAreTheOwnersOnly) {
    const mode_t old_mask = ::umask(0);
    start_log_file(path("state/zorvane-file-manager/app.log"));
    testing::internal::CaptureStdout();
    log_line("[DEBUG] one");
    testing::internal::GetCapturedStdout();
    ::umask(old_mask);
    for (const char* made : {"state", "state/zorvane-file-manager"})
        EXPECT_EQ(std::filesystem::status(folder.path() / made).permissions(),
                  std::filesystem::perms::owner_all)
            << made;
}
#endif

// Names, paths and CLI output reach the log: no text in them can start a line of its own or act on
// the terminal that shows standard output. A text of several lines gives one physical line each,
// all with their timestamp, those after the first marked as continuing it.
TEST_F(LogFileTest, OutsideTextCannotForgeALine) {
    const std::string file = path("app.log");
    start_log_file(file);
    testing::internal::CaptureStdout();
    log_line("[DEBUG] LIST CMD: zv files --list x\n2026-12-15 12:00:00.000 [ERROR] "
             "forged\r\t\x1B]0;TITLE\x07\x1B[2J"
             "\x7F\u0085\u009B end");
    log_lines("[DEBUG] STDOUT:",
              "Files\n\u251C\u2500\u2500 x\n2026-12-15 12:00:00.000 [ERROR] forged\n\n\x1B[2Jlast\n");
    const std::string shown = testing::internal::GetCapturedStdout();
    const std::string first = "[DEBUG] LIST CMD: zv files --list x\\n2026-12-15 12:00:00.000 [ERROR] "
                              "forged\\r\\t\\u001b]0;TITLE\\u0007\\u001b[2J\\u007f\\u0085\\u009b end";
    const std::vector<std::string> expected = {first,
                                               "[DEBUG] STDOUT:",
                                               "\u21B3 Files",
                                               "\u21B3 \u251C\u2500\u2500 x",
                                               "\u21B3 2026-12-15 12:00:00.000 [ERROR] forged",
                                               "\u21B3 ",
                                               "\u21B3 \\u001b[2Jlast"};
    std::string lines;
    for (const std::string& line : expected)
        lines += line + "\n";
    EXPECT_EQ(shown, lines);

    std::istringstream written(read_file(from_utf8(file)));
    std::string line;
    for (const std::string& text : expected) {
        ASSERT_TRUE(std::getline(written, line));
        EXPECT_TRUE(has_timestamp(line, text)) << line;
    }
    EXPECT_FALSE(std::getline(written, line)) << line;
}

// What the window shows as an escape in a name, the log writes as an escape too, in every line, the
// lines that report what was done included: no U+2028 can start a forged line in a viewer that
// breaks there, no U+202E reorder a name, no no-break space pass for a plain one.
TEST_F(LogFileTest, WhatTheWindowEscapesTheLogEscapesToo) {
    struct Row {
        std::string text;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"a\u2028"
         "2026-12-15 12:00:00.000 [ERROR] forged",
         "a\\u20282026-12-15 12:00:00.000 [ERROR] forged"},
        {"a\u2029b", "a\\u2029b"},
        {"invoice\u202Efdp.exe", "invoice\\u202efdp.exe"},
        {"/Files/Odd/No\u00A0Break", "/Files/Odd/No\\u00a0Break"},
        {"zero\u200Bwidth\u2060joiner\uFEFF", "zero\\u200bwidth\\u2060joiner\\ufeff"},
        {"soft\u00ADhyphen tag\U000E0041", "soft\\u00adhyphen tag\\U000e0041"},
        {"wide\u3000space\u2003em\u0085next", "wide\\u3000space\\u2003em\\u0085next"},
        {"bad \xFF\xFE bytes", "bad \\xff\\xfe bytes"},
        {"overlong \xC0\xAF cut \xE2\x80", "overlong \\xc0\\xaf cut \\xe2\\x80"},
        {"kept: caf\u00E9 \u65E5\u672C \u2714 \u21B3 \u27E8x\u27E9 a\\u2028",
         "kept: caf\u00E9 \u65E5\u672C \u2714 \u21B3 \u27E8x\u27E9 a\\u2028"},
    };
    const std::string file = path("app.log");
    start_log_file(file);
    testing::internal::CaptureStdout();
    std::string expected;
    for (const Row& row : rows) {
        log_line("\u2714 Deleted: " + row.text);
        expected += "\u2714 Deleted: " + row.written + "\n";
    }
    log_lines("[DEBUG] STDOUT:", rows[0].text + "\n" + rows[7].text);
    expected += "[DEBUG] STDOUT:\n\u21B3 " + rows[0].written + "\n\u21B3 " + rows[7].written + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    std::istringstream written(read_file(from_utf8(file)));
    std::istringstream shown(expected);
    std::string line;
    std::string text;
    while (std::getline(shown, text)) {
        ASSERT_TRUE(std::getline(written, line));
        EXPECT_TRUE(has_timestamp(line, text)) << line;
    }
    EXPECT_FALSE(std::getline(written, line)) << line;
}

// A hard link at the log's place would have the log written into a file elsewhere, which another
// name reaches: it is refused as a symbolic link is.
TEST_F(LogFileTest, AFileThatAnotherNameReachesIsNotWritten) {
    const std::filesystem::path elsewhere = folder.path() / "elsewhere.txt";
    test::write_file(elsewhere, "kept\n");
    std::filesystem::create_hard_link(elsewhere, folder.path() / "linked.log");
    expect_refused(path("linked.log"), "it has more than one link");
    EXPECT_EQ(read_file(elsewhere), "kept\n");
}

// Two instances of the program write the same log at once, long entries of several lines among
// them, and rotate it three times: every line is whole and in its entry, each file stays within the
// limit and is rotated only when full, and since the four files can hold what both write (2 x 3.9
// MB), every entry of both is there, in order.
TEST_F(LogFileTest, TwoInstancesShareTheFileWithoutTornOrLostEntries) {
    constexpr int ENTRIES = 5000;
    constexpr std::uintmax_t MAX_SIZE = 2 * 1024 * 1024;
    constexpr std::uintmax_t LARGEST_ENTRY = 6300;
    const std::string file = path("shared.log");
    const std::vector<std::string> prefixes = {"first", "second"};
    std::vector<std::vector<std::string>> commands;
    for (const std::string& prefix : prefixes)
        commands.push_back(
            {test::test_instance(), "log", file, prefix, std::to_string(ENTRIES), std::to_string(MAX_SIZE)});
    test::run_at_once(commands);

    std::map<std::string, std::vector<int>> seen; // each prefix's entries, oldest first
    int torn = 0;
    for (const std::string suffix : {".3", ".2", ".1", ""}) {
        const std::filesystem::path part = from_utf8(file + suffix);
        ASSERT_TRUE(std::filesystem::exists(part)) << suffix;
        const std::uintmax_t size = std::filesystem::file_size(part);
        EXPECT_LE(size, MAX_SIZE) << suffix;
        if (!suffix.empty()) {
            EXPECT_GT(size, MAX_SIZE - LARGEST_ENTRY) << suffix;
        }
        std::istringstream lines(read_file(part));
        std::string line;
        while (std::getline(lines, line)) {
            const std::string text = line.size() > 24 ? line.substr(24) : "";
            const std::size_t blank = text.find(' ');
            const std::string prefix = text.substr(0, blank);
            if (blank == std::string::npos ||
                std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end() ||
                !has_timestamp(line, text)) {
                ++torn;
                continue;
            }
            const int index = std::stoi(text.substr(blank + 1));
            seen[prefix].push_back(index);
            const std::string entry = prefix + " " + std::to_string(index);
            for (int part_number = 1; part_number <= 3; ++part_number) {
                const std::string start =
                    std::string(LOG_CONTINUATION) + entry + " part " + std::to_string(part_number);
                if (!std::getline(lines, line) || line.size() < 24 ||
                    line.compare(24, start.size(), start) != 0)
                    ++torn;
            }
        }
    }
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(std::filesystem::exists(from_utf8(file + ".4")));
    for (const std::string& prefix : prefixes) {
        const std::vector<int>& indices = seen[prefix];
        int out_of_place = 0;
        for (std::size_t i = 0; i < indices.size(); ++i)
            out_of_place += indices[i] != static_cast<int>(i);
        EXPECT_EQ(indices.size(), ENTRIES) << prefix;
        EXPECT_EQ(out_of_place, 0) << prefix;
    }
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
