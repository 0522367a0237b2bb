#include "common/test_env.hpp"
#include "platform/environment.hpp"
#include "platform/runner.hpp"
#include "platform/utf8.hpp"
#include "platform/windows_cmd_line.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using test::from_utf8;
using test::process_runs;
using test::ScopedEnv;
using test::TempFolder;
using test::to_utf8;

// As the uploads start their children.
const RunOptions UPLOAD = [] {
    RunOptions options;
    options.new_process_group = true;
    return options;
}();

// The test child, built beside the tests.
std::string child_path() {
    return test::built_program(ZV_TEST_CHILD_PATH);
}

Args child(std::initializer_list<std::string> switches) {
    Args args{child_path()};
    args.insert(args.end(), switches);
    return args;
}

// Runs a program that echoes its arguments one per line, with the given arguments after the
// leading ones, and checks that each arrived as it was sent.
void expect_arguments_arrive_intact(Args args, const Args& sent) {
    args.insert(args.end(), sent.begin(), sent.end());
    const RunResult result = run_zv(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::string expected;
    for (const auto& arg : sent) {
        expected += arg + "\n";
    }
    EXPECT_EQ(result.out, expected);
}

std::string pattern(std::size_t count) {
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = (i % (1024 * 1024) % 64 == 63) ? '\n' : static_cast<char>('a' + i % (1024 * 1024) % 26);
    }
    return text;
}

// The first line of a file that another process writes, once it can be read (on Windows a file
// just renamed into place may refuse to open for a moment).
// The child writes the file whole, by a rename. The deadline is generous: a loaded machine, and
// Wine above all, can take many seconds to start a chain of processes.
std::string read_when_written(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        if (!std::getline(in, text)) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return text;
}

// How long a cancelled process may take to end before a test calls it a survivor.
constexpr std::chrono::seconds ENDING_DEADLINE{60};

bool ends_within(long pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_runs(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

#ifdef _WIN32
// A batch script that hands its arguments on to a program, as the CLI's npm shim does.
fs::path write_forwarding_script(const fs::path& folder) {
    const fs::path script = folder / "zv.cmd";
    std::ofstream(script, std::ios::binary) << "@echo off\r\n\"" << child_path() << "\" %*\r\n";
    return script;
}

#endif

// Each element as the platform's command line must be typed to pass it back unchanged.
TEST(JoinCommandLine, QuotesEachElementAsThePlatformsCommandLineNeedsIt) {
    struct Case {
        Args args;
        std::string posix;
        std::string windows;
    };
    const std::vector<Case> cases = {
        {{"zv", "files", "-oir", "C:\\My Site\\wwwroot", "/Files/wwwroot"},
         "zv files -oir 'C:\\My Site\\wwwroot' /Files/wwwroot",
         "zv files -oir \"C:\\My Site\\wwwroot\" /Files/wwwroot"},
        {{"zv", "command", "DirectoryDelete", "--json", "{\"Path\": \"/Files/a\"}"},
         "zv command DirectoryDelete --json '{\"Path\": \"/Files/a\"}'",
         "zv command DirectoryDelete --json \"{\\\"Path\\\": \\\"/Files/a\\\"}\""},
        // Backslashes before a quote are doubled on Windows, and before the closing quote.
        {{"zv", "a\\\"b", "C:\\dir with space\\"},
         "zv 'a\\\"b' 'C:\\dir with space\\'",
         "zv \"a\\\\\\\"b\" \"C:\\dir with space\\\\\""},
        {{"zv", "it's", "$HOME", "a*b"}, "zv 'it'\\''s' '$HOME' 'a*b'", "zv it's $HOME a*b"},
        {{"zv", "", "x"}, "zv '' x", "zv \"\" x"},
        {{"zv", "tab\there"}, "zv 'tab\there'", "zv \"tab\there\""},
        {{"zv", "gr\xC3\xBC\xC3\x9F"}, "zv gr\xC3\xBC\xC3\x9F", "zv gr\xC3\xBC\xC3\x9F"},
        {{"zv", "files", "--apiKey", "secret key"}, "zv files --apiKey ***", "zv files --apiKey ***"},
        {{"zv", "--apiKey", "k", "--host", "h"}, "zv --apiKey *** --host h", "zv --apiKey *** --host h"},
        {{"zv", "--apiKey"}, "zv --apiKey", "zv --apiKey"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(join_command_line(c.args), c.windows);
#else
        EXPECT_EQ(join_command_line(c.args), c.posix);
#endif
    }
    // A NUL cannot reach a child, but the line that names the refused command still shows it.
    EXPECT_EQ(shown_windows_argument(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(quote_posix_argument(std::string("a\0b", 3)), std::string("'a\0b'", 5));
}

TEST(Decoding, Utf8WithReplacementTurnsEachBadSequenceIntoOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xE2\x82", "a" + r},              // cut short
        {"\xC0\xAF", r + r},                 // overlong
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xE2\x82"
         "x\xE2\x82\xAC",
         r + "x\xE2\x82\xAC"},
        // Long ASCII runs are checked a word at a time: bad and good bytes at and past a word's end.
        {"0123456789abcdef\xFF"
         "0123456789",
         "0123456789abcdef" + r + "0123456789"},
        {"01234567\xC3\xBC"
         "89abcdefghij\xC3",
         "01234567\xC3\xBC"
         "89abcdefghij" +
             r},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_utf8_replace(bytes), text);
    }
}

TEST(Decoding, LineEndsBecomeLf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb\r", "a\nb\n"}, {"a\r\r\nb", "a\n\nb"}, {"a\nb", "a\nb"}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize_line_ends(in), out);
    }
}

// Bytes the platform encoding cannot decode; nothing for a single-byte Windows code page, where
// every byte maps to a character.
std::optional<std::string> bytes_invalid_in_platform_encoding() {
#ifdef _WIN32
    const UINT page = GetACP();
    if (page == CP_UTF8) {
        return "\xFF";
    }
    CPINFO info{};
    if (GetCPInfo(page, &info) && info.MaxCharSize > 1) {
        return "\x81"; // a lead byte with nothing after it
    }
    return std::nullopt;
#else
    return "\xFF";
#endif
}

TEST(Decoding, PlatformEncodingIsStrict) {
    EXPECT_EQ(decode_platform_strict("Files/wwwroot"), "Files/wwwroot");
    EXPECT_EQ(decode_platform_strict(""), "");
#ifdef _WIN32
    if (GetACP() == 1252) {
        EXPECT_EQ(decode_platform_strict("gr\xFC\xDF \x80"), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
    }
#endif
    if (const auto invalid = bytes_invalid_in_platform_encoding()) {
        EXPECT_EQ(decode_platform_strict("ok" + *invalid), std::nullopt);
    }
}

TEST(Decoding, OutputIsReadAsUtf8ThenInThePlatformEncodingThenReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
        bool warned;
    };
    std::vector<Case> cases = {
        // UTF-8 whatever the code page: the CLI writes it to pipes everywhere.
        {"B\xC3\xB8ger\r\n", "B\xC3\xB8ger\n", false},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", false},
    };
#ifdef _WIN32
    // Only the bytes that are not UTF-8 are read in the code page; the UTF-8 beside them stays.
    if (GetACP() == 1252) {
        cases.push_back({"gr\xFC\xDF B\xC3\xB8ger\r\n", "gr\xC3\xBC\xC3\x9F B\xC3\xB8ger\n", false});
    }
    // A double-byte character whose second byte is ASCII is read whole.
    if (GetACP() == 932) {
        cases.push_back({"\x83\x5C \x93\xFA B\xC3\xB8ger", "\xE3\x82\xBD \xE6\x97\xA5 B\xC3\xB8ger", false});
    }
#endif
    if (const auto invalid = bytes_invalid_in_platform_encoding()) {
        cases.push_back({"B\xC3\xB8ger " + *invalid + "\r\n", "B\xC3\xB8ger " + r + "\n", true});
    }
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const std::string text = decode_output(c.bytes, {"zv", "files", "--list"});
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.text);
        if (c.warned) {
            EXPECT_THAT(log, testing::StartsWith("[WARN] Output of zv files --list is not valid UTF-8"));
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// The reader checks each piece as it arrives: a sequence cut between two reads is judged whole,
// and the text is that of all the bytes read at once (for bytes that are not UTF-8, what the
// platform's encoding makes of them).
TEST(Decoding, SequencesCutBetweenTwoReadsAreReadWhole) {
    struct Case {
        std::vector<std::string> pieces;
        std::optional<std::string> text; // the same on every platform
    };
    const std::vector<Case> cases = {
        {{"42c3", "b8", "6765720d", "0a"}, "B\xC3\xB8ger\n"}, // o with stroke cut in two, CR cut from LF
        {{"f0", "9f", "9880"}, "\xF0\x9F\x98\x80"},           // a four-byte sequence in three reads
        {{"e282", "41"}, std::nullopt},                       // a cut sequence that never ends
        {{"41e2", "82"}, std::nullopt},                       // and one that the output ends in
    };
    for (const auto& c : cases) {
        Args args{child_path()};
        std::string bytes;
        for (const auto& piece : c.pieces) {
            args.insert(args.end(), {"--out-hex", piece, "--sleep", "30"});
            for (std::size_t i = 0; i + 1 < piece.size(); i += 2) {
                bytes += static_cast<char>(std::stoi(piece.substr(i, 2), nullptr, 16));
            }
        }
        testing::internal::CaptureStdout();
        const std::string text = decode_output(bytes, args);
        const std::string log = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const RunResult result = run_zv(args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), log);
        EXPECT_EQ(result.out, text);
        if (c.text) {
            EXPECT_EQ(result.out, *c.text);
        }
    }
}

TEST(RunZv, ReturnsExitStatusAndBothStreams) {
    const RunResult result = run_zv(child({"--out", "100", "--err", "70", "--exit", "3"}));
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.out, pattern(100));
    EXPECT_EQ(result.err, pattern(70));
}

TEST(RunZv, EveryArgumentArrivesIntact) {
    const Args hostile = {"plain",
                          "with blank",
                          "",
                          "a\"b",
                          "trailing\\",
                          "\\\\server\\share\\",
                          "&calc",
                          "%PATH%",
                          "$HOME",
                          "*",
                          "x|y>z",
                          "^caret",
                          "'single'",
                          "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
                          "  two  blanks  "};
    expect_arguments_arrive_intact(child({"--echo-args"}), hostile);
}

TEST(RunZv, CrLfInTheOutputBecomesLf) {
    const RunResult result = run_zv(child({"--out-hex", "610d0a620d630a", "--err-hex", "0d0a"}));
    EXPECT_EQ(result.out, "a\nb\nc\n");
    EXPECT_EQ(result.err, "\n");
}

TEST(RunZv, StartsTheChildInTheWorkingFolderGiven) {
    TempFolder folder;
    const fs::path inner = folder.path() / from_utf8("with blank \xC3\xBC");
    fs::create_directories(inner);
    RunOptions options;
    options.working_directory = to_utf8(inner);
    const RunResult result = run_zv(child({"--cwd"}), options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(fs::equivalent(from_utf8(result.out.substr(0, result.out.size() - 1)), inner)) << result.out;
}

TEST(RunZv, FailsWhenTheExecutableCannotBeStarted) {
    TempFolder folder;
    const ScopedEnv path("PATH", to_utf8(folder.path()));
    try {
        run_zv({"zv-no-such-program", "files"});
        FAIL() << "a missing bare name started";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr("zv-no-such-program"));
    }
    const std::string missing = to_utf8(folder.path() / "missing-program");
    try {
        run_zv({missing});
        FAIL() << "a missing path started";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr(missing));
    }
    RunOptions options;
    options.working_directory = to_utf8(folder.path() / "no-such-folder");
    EXPECT_THROW(run_zv(child({"--cwd"}), options), RunError);
}

// A C string ends at its first NUL, so such an argument would reach the child cut short and name
// another file: it is refused on every platform, in the program's name too, and nothing starts.
TEST(RunZv, AnArgumentHoldingNulIsRefusedAndNothingStarts) {
    TempFolder folder;
    const fs::path calls = folder.path() / "calls";
    const ScopedEnv log("ZV_FAKE_LOG", to_utf8(calls));
    const std::string nul_name("Templates/a\0b.txt", 17);
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {child({"--fake-cli", "upload", nul_name}), "its argument 3 holds a NUL character"},
        {child({"--fake-cli", "--apiKey", std::string("s3cr\0et", 7)}),
         "its argument 3 holds a NUL character"},
        {{child_path() + std::string("\0x", 2), "--fake-cli"}, "its name holds a NUL character"},
    };
    for (const auto& row : cases) {
        for (const bool piped : {false, true}) {
            try {
                if (piped)
                    popen_zv(row.args)->collect();
                else
                    run_zv(row.args);
                ADD_FAILURE() << "started: " << join_command_line(row.args);
            } catch (const RunError& e) {
                EXPECT_THAT(e.what(), HasSubstr("Cannot start " + child_path() + ": " + row.message));
                EXPECT_THAT(e.what(), Not(HasSubstr("s3cr")));
            }
        }
    }
    EXPECT_FALSE(fs::exists(calls));
}

#if defined(__linux__) || defined(_WIN32)
// Watches a process that this one did not start, until it ends.
class ProcessWatch {
  public:
    explicit ProcessWatch(long pid) {
#ifdef _WIN32
        handle_ = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
#else
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#endif
    }
    ~ProcessWatch() {
#ifdef _WIN32
        if (handle_ != nullptr)
            CloseHandle(handle_);
#else
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    bool watching() const {
#ifdef _WIN32
        return handle_ != nullptr;
#else
        return fd_ >= 0;
#endif
    }
    // True once the process has ended, false when it still runs after limit.
    bool ends_within(std::chrono::milliseconds limit) const {
#ifdef _WIN32
        return WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
#else
        pollfd ended{fd_, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&ended, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        return ready > 0;
#endif
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// ThreadSanitizer's builds start children without the death signal (see runner_posix.cpp).
#ifndef __SANITIZE_THREAD__
void kill_process(long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
#else
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

// The program can be killed at any moment: the child it holds then ends with it (on Linux by the
// death signal every child asks for, which its spawner thread lets reach it only at the program's
// end; on Windows by the job that kills on close), rather than run on with the key on its command
// line.
TEST(PopenZv, AChildEndsWhenTheProgramHoldingItIsKilled) {
    TempFolder folder;
    const fs::path held_file = folder.path() / "held.pid";
    const std::unique_ptr<ChildHandle> holder = popen_zv({test::test_instance(), "hold", to_utf8(held_file)});
    const std::string holder_pid = read_when_written(from_utf8(to_utf8(held_file) + ".holder"));
    const std::string held_pid = read_when_written(held_file);
    ASSERT_FALSE(holder_pid.empty());
    ASSERT_FALSE(held_pid.empty());
    const ProcessWatch held(std::stol(held_pid));
    ASSERT_TRUE(held.watching());
    // Still running while its holder runs, also after the holder's starting thread has moved on.
    EXPECT_FALSE(held.ends_within(std::chrono::milliseconds(0)));

    kill_process(std::stol(holder_pid));
    EXPECT_TRUE(held.ends_within(ENDING_DEADLINE));
    EXPECT_NE(holder->collect().exit_status, 0);
}
#endif
#endif

TEST(RunZv, ResolvesABareNameOnTheCurrentSearchPath) {
    const fs::path program = from_utf8(child_path());
    const ScopedEnv path("PATH", to_utf8(program.parent_path()));
    const RunResult result = run_zv({to_utf8(program.stem()), "--out", "5", "--exit", "4"});
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_EQ(result.out, "abcde");
}

TEST(RunStartup, DiscardedAndInheritedOutputLeaveTheTextsEmpty) {
    for (const OutputMode mode : {OutputMode::discard, OutputMode::inherit}) {
        const RunResult result = run_startup(child({"--out", "10", "--err", "10", "--exit", "7"}), mode);
        EXPECT_EQ(result.exit_status, 7);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    const RunResult captured = run_startup(child({"--out", "3"}), OutputMode::capture);
    EXPECT_EQ(captured.out, "abc");
}

TEST(RunDirect, KeepsTheExitStatusAndWarnsWhenTheOutputIsNeitherUtf8NorInThePlatformEncoding) {
    const auto invalid = bytes_invalid_in_platform_encoding();
    if (!invalid) {
        GTEST_SKIP() << "every byte is valid in this code page";
    }
    std::string hex = "6f6b";
    for (const char c : *invalid) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[static_cast<unsigned char>(c) >> 4];
        hex += DIGITS[static_cast<unsigned char>(c) & 15];
    }
    testing::internal::CaptureStdout();
    const RunResult result = run_direct(child({"--out-hex", hex + "0d0a", "--exit", "2"}));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "ok\xEF\xBF\xBD\n");
    EXPECT_THAT(log, testing::StartsWith("[WARN] "));
    EXPECT_THAT(log, HasSubstr("--out-hex"));
}

// Names as the listing shows them go to the CLI and come back as the same Unicode text, whatever
// the code page (on Windows as UTF-16 through CreateProcessW, also through a batch script).
TEST(RunDirect, UnicodeNamesGoOutAndComeBackAsTheSameText) {
    const Args names = {"B\xC3\xB8ger", "\xC3\x86r\xC3\xB8/B\xC3\xB8ger",
                        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x98\x80 smile"};
    std::string expected;
    for (const auto& name : names) {
        expected += name + "\n";
    }
    std::vector<Args> commands = {child({"--echo-args"})};
#ifdef _WIN32
    TempFolder folder;
    commands.push_back({to_utf8(write_forwarding_script(folder.path())), "--echo-args"});
#endif
    for (Args args : commands) {
        args.insert(args.end(), names.begin(), names.end());
        testing::internal::CaptureStdout();
        const RunResult result = run_direct(args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, expected);
    }
}

TEST(PopenZv, CollectsLargeOutputOfAChildPolledMeanwhile) {
    const std::size_t out_size = 24 * 1024 * 1024;
    const std::size_t err_size = 3 * 1024 * 1024 + 7;
    auto handle = popen_zv(
        child({"--err", std::to_string(err_size), "--out", std::to_string(out_size), "--exit", "5"}), UPLOAD);
    while (!handle->poll()) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(handle->poll(), 5);
    const RunResult result = handle->collect();
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(handle->exit_status(), 5);
    EXPECT_EQ(result.out.size(), out_size);
    EXPECT_EQ(result.out, pattern(out_size));
    EXPECT_EQ(result.err, pattern(err_size));
}

// How the process tree of a child looks when the upload is cancelled. The grandchild sleeps ten
// minutes; the switches before it shape it, those after it decide whether the child ends at once.
struct CancelCase {
    std::string name;
    Args before;
    Args after;
    bool child_ends_first;
};

const std::vector<CancelCase> CANCEL_CASES = {
    {"grandchild in the group", {}, {"--sleep", "60000"}, false},
    {"child ended, grandchild holds the output", {}, {"--exit", "0"}, true},
    {"grandchild ignores the polite stop", {"--ignore-term"}, {"--sleep", "60000"}, false},
    {"child ended, grandchild ignoring the stop holds the output", {"--ignore-term"}, {"--exit", "0"}, true},
#if defined(_WIN32) || defined(__linux__)
    // Out of the process group: found by the job on Windows and by the hunt in /proc on Linux.
    {"grandchild left the group", {"--new-session"}, {"--sleep", "60000"}, false},
    {"grandchild left the group and the output",
     {"--new-session", "--silent-grandchildren"},
     {"--sleep", "60000"},
     false},
    {"child ended, grandchild that left the group holds the output",
     {"--new-session"},
     {"--exit", "0"},
     true},
#endif
#ifdef __linux__
    // Found neither as a descendant, nor in the group, nor by the pipes: only by the run's mark.
    {"grandchild left the group and the output, the process between ended",
     {"--new-session", "--silent-grandchildren", "--orphan-grandchildren"},
     {"--sleep", "60000"},
     false},
#endif
};

// A started child whose wait can be watched: it counts the wait's looks at whether the child has
// finished, so that a test can cancel while the wait is under way.
class WatchedChild final : public ChildHandle {
  public:
    explicit WatchedChild(ChildHandle& child) : child_(child) {}
    std::optional<int> poll() override { return child_.poll(); }
    bool finished() override {
        ++looks_;
        return child_.finished();
    }
    void cancel() override { child_.cancel(); }
    RunResult collect() override { return child_.collect(); }
    int exit_status() const override { return child_.exit_status(); }
    int looks() const { return looks_; }

  private:
    ChildHandle& child_;
    std::atomic<int> looks_{0};
};

// Runs each case behind the given leading arguments (the child itself, or a script that starts
// it), cancels the wait for it, and checks that the wait ends and the grandchild with it.
void expect_cancel_ends_every_process(const Args& leading) {
    for (const auto& c : CANCEL_CASES) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path pid_file = folder.path() / "grandchild.pid";
        Args args = leading;
        args.insert(args.end(), c.before.begin(), c.before.end());
        args.insert(args.end(), {"--grandchild", to_utf8(pid_file)});
        args.insert(args.end(), c.after.begin(), c.after.end());
        auto handle = popen_zv(args, UPLOAD);
        const std::string grandchild = read_when_written(pid_file);
        ASSERT_FALSE(grandchild.empty());
        if (c.child_ends_first) {
            while (!handle->poll()) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_FALSE(handle->finished());
        }
        WatchedChild watched(*handle);
        std::atomic<bool> cancel{false};
        // Once the wait has looked at the child twice, it has gone round its loop at least once.
        std::thread canceller([&] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (watched.looks() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            cancel = true;
        });
        testing::internal::CaptureStdout();
        const std::optional<RunResult> result =
            collect_unless_cancelled(watched, cancel, 10ms, {"asked", "failed: "});
        const std::string log = testing::internal::GetCapturedStdout();
        canceller.join();
        EXPECT_GE(watched.looks(), 2);
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(log, "asked\n");
        EXPECT_TRUE(ends_within(std::stol(grandchild), ENDING_DEADLINE));
    }
}

TEST(PopenZv, CancelEndsEveryProcessOfTheChild) {
    expect_cancel_ends_every_process({child_path()});
}

#ifndef _WIN32
// The termination signal goes out at once and cancel returns; what ignores it is killed after the
// grace period, by a helper, so that nobody waits meanwhile.
TEST(PopenZv, CancelKillsWhatIgnoresTheSignalAfterAGraceWithoutWaiting) {
    TempFolder folder;
    const fs::path pid_file = folder.path() / "grandchild.pid";
    auto handle =
        popen_zv(child({"--ignore-term", "--grandchild", to_utf8(pid_file), "--sleep", "60000"}), UPLOAD);
    const std::string grandchild = read_when_written(pid_file);
    ASSERT_FALSE(grandchild.empty());
    handle->cancel();
    EXPECT_TRUE(process_runs(std::stol(grandchild)));
    EXPECT_TRUE(ends_within(std::stol(grandchild), ENDING_DEADLINE));
    EXPECT_EQ(handle->collect().exit_status, -SIGKILL);
}

TEST(PopenZv, CancelEndsAChildThatStops) {
    auto handle = popen_zv(child({"--sleep", "60000"}), UPLOAD);
    handle->cancel();
    EXPECT_EQ(handle->collect().exit_status, -SIGTERM);
}
#endif

TEST(PopenZv, CancellingAChildThatHasEndedSendsNothing) {
    auto handle = popen_zv(child({"--exit", "0"}), UPLOAD);
    while (!handle->poll()) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NO_THROW(handle->cancel());
    EXPECT_EQ(handle->collect().exit_status, 0);
}

TEST(CollectUnlessCancelled, ReturnsWhatTheChildWroteWhenNobodyCancels) {
    const std::atomic<bool> cancel{false};
    auto handle = popen_zv(child({"--out", "12", "--exit", "3"}), UPLOAD);
    const std::optional<RunResult> result =
        collect_unless_cancelled(*handle, cancel, 5ms, {"asked", "failed: "});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 3);
    EXPECT_EQ(result->out, pattern(12));
}

TEST(CollectUnlessCancelled, ACancelRequestEndsTheChildAndTheWait) {
    TempFolder folder;
    const fs::path pid_file = folder.path() / "grandchild.pid";
    auto handle = popen_zv(child({"--grandchild", to_utf8(pid_file), "--sleep", "60000"}), UPLOAD);
    const std::string grandchild = read_when_written(pid_file);
    ASSERT_FALSE(grandchild.empty());
    const std::atomic<bool> cancel{true};
    testing::internal::CaptureStdout();
    const std::optional<RunResult> result = collect_unless_cancelled(
        *handle, cancel, 5ms, {"[DEBUG] Cancel requested", "[DEBUG] Cancel exception: "});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(log, "[DEBUG] Cancel requested\n");
    EXPECT_TRUE(ends_within(std::stol(grandchild), ENDING_DEADLINE));
}

TEST(FindExecutable, FindsOnlyRunnableFilesOnTheSearchPath) {
    TempFolder first;
    TempFolder second;
#ifdef _WIN32
    std::ofstream(first.path() / "tool.txt") << "x";
    std::ofstream(second.path() / "tool.cmd") << "@echo off\r\n";
    const fs::path expected = second.path() / "tool.cmd";
#else
    std::ofstream(first.path() / "tool") << "not runnable";
    fs::create_directories(first.path() / "dir-tool");
    std::ofstream(second.path() / "tool") << "#!/bin/sh\n";
    fs::permissions(second.path() / "tool", fs::perms::owner_all);
    const fs::path expected = second.path() / "tool";
    fs::copy_file(second.path() / "tool", second.path() / "dir-tool");
#endif
    const std::string list = to_utf8(first.path()) +
#ifdef _WIN32
                             ";" +
#else
                             ":" +
#endif
                             to_utf8(second.path());
    const ScopedEnv path("PATH", list);
    const auto found = find_executable("tool");
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::equivalent(from_utf8(*found), expected));
    EXPECT_EQ(find_executable("missing-tool"), std::nullopt);
#ifndef _WIN32
    const auto dir_tool = find_executable("dir-tool");
    ASSERT_TRUE(dir_tool);
    EXPECT_TRUE(fs::equivalent(from_utf8(*dir_tool), second.path() / "dir-tool"));
#endif
}

TEST(HomeFolder, FailsWhenUnset) {
#ifdef _WIN32
    const ScopedEnv home("USERPROFILE", std::nullopt);
#else
    const ScopedEnv home("HOME", std::nullopt);
#endif
    EXPECT_THROW(home_folder(), std::runtime_error);
}

TEST(Options, EveryChildHasNoWindowAndTheUploadsOnesAProcessGroupOfTheirOwn) {
    EXPECT_EQ(windows_creation_flags({}), 0x08000000u);
    EXPECT_EQ(windows_creation_flags(UPLOAD), 0x08000200u);
}

#ifdef _WIN32
bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const Args PERCENT_ARGUMENTS = {"%PATH%", "%%", "%", "%cd%", "a%b%c", "100%", "%PATH"};

TEST(BatchScript, EveryArgumentReachesTheProgramBehindItIntact) {
    TempFolder folder;
    const fs::path script = write_forwarding_script(folder.path());
    Args hostile = {"&calc",
                    "a\"b",
                    "\"",
                    "\"\"",
                    "a\\\"b",
                    "trailing\\",
                    "C:\\dir with blank\\",
                    "with blank",
                    "",
                    "  ",
                    "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
                    "^caret",
                    "a|b",
                    "x>nul",
                    "<in",
                    "(x)",
                    "!x!",
                    "a&&b",
                    "{\"Path\": \"/Files/a b\"}",
                    "tab\there",
                    "plain",
                    "C:\\site\\wwwroot",
                    "/Files/x-y_z.txt"};
    // Wine's cmd.exe expands variables once more in the text it puts in place of %*, which
    // Windows does not do; there the percent signs are checked one level up (next test).
    if (!running_under_wine()) {
        hostile.insert(hostile.end(), PERCENT_ARGUMENTS.begin(), PERCENT_ARGUMENTS.end());
    }
    expect_arguments_arrive_intact({to_utf8(script), "--echo-args"}, hostile);
}

// Runs a command line as given and returns what the process wrote to its standard output.
std::string output_of(const std::wstring& application, std::wstring command_line) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    CloseHandle(write_end);
    std::string output;
    if (started) {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
            output.append(buffer, count);
        }
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    CloseHandle(read_end);
    return output;
}

TEST(BatchScript, CmdReadsPercentSignsLiterally) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const fs::path cmd_exe = fs::path(system) / "cmd.exe";
    Args args{"--echo-args"};
    args.insert(args.end(), PERCENT_ARGUMENTS.begin(), PERCENT_ARGUMENTS.end());
    const std::string line = build_cmd_command_line(to_utf8(cmd_exe), child_path(), args);
    std::string expected;
    for (const auto& arg : PERCENT_ARGUMENTS) {
        expected += arg + "\n";
    }
    EXPECT_EQ(normalize_line_ends(output_of(cmd_exe.wstring(), from_utf8(line).wstring())), expected);
}

TEST(BatchScript, IsFoundByItsBareNameThroughPathext) {
    TempFolder folder;
    write_forwarding_script(folder.path());
    const ScopedEnv path("PATH", to_utf8(folder.path()));
    const ScopedEnv extensions("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    const RunResult result = run_zv({"zv", "--echo-args", "files", "--list"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "files\n--list\n");
}

TEST(BatchScript, RefusesArgumentsCmdCannotPassOn) {
    TempFolder folder;
    const fs::path script = write_forwarding_script(folder.path());
    EXPECT_THROW(run_zv({to_utf8(script), "--echo-args", "two\nlines"}), RunError);
    EXPECT_THROW(run_zv({to_utf8(script), "--echo-args", "cr\r"}), RunError);
}

// Through cmd.exe, as the CLI runs on Windows: the job ends cmd.exe and every program below it.
TEST(BatchScript, CancelEndsCmdAndEveryProgramBelowIt) {
    TempFolder folder;
    expect_cancel_ends_every_process({to_utf8(write_forwarding_script(folder.path()))});
}
#endif

} // namespace
} // namespace zv::platform
