/*
 * Pins down the exact text of Windows command lines for two readers with different rules: a
 * program that splits its own arguments, and cmd.exe running a batch script. Arguments are first
 * checked one at a time, then inside whole command lines, where blanks join them. Input that
 * cannot be passed on unchanged has to end in RunError.
 */
#include "platform/runner.hpp"
#include "platform/windows_cmd_line.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::platform {
namespace {

struct Case {
    std::string arg;
    std::string written;
};

// Backslashes count as escapes only in front of a quote. In a\"b the one backslash is doubled and
// the quote gets its own, which makes three; a trailing backslash is doubled only when a closing
// quote follows it, so \\server\share stays as it is.
TEST(QuoteWindowsArgument, FollowsTheCRuntimeSplittingRules) {
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "a\\b"},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"dir with blank\\", "\"dir with blank\\\\\""},
        {"\\\\server\\share", "\\\\server\\share"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.arg), c.written) << c.arg;
    }
    // The explicit length keeps the NUL in the string; without it the argument would be just "a"
    // and nothing would be thrown.
    EXPECT_THROW(quote_windows_argument(std::string("a\0b", 3)), RunError);
    EXPECT_EQ(build_windows_command_line({"C:\\Program Files\\node.exe", "-v", ""}),
              "\"C:\\Program Files\\node.exe\" -v \"\"");
}

// Here an inner quote is doubled instead of being escaped with a backslash. Each percent sign
// becomes %%cd:~,% because cmd expands the %cd:~,% part to nothing and leaves one literal percent
// sign, so %PATH% arrives as text.
TEST(EscapeCmdArgument, QuotesEverythingCmdWouldActOn) {
    const std::vector<Case> cases = {
        {"files", "files"},
        {"-oir", "-oir"},
        {"C:\\site\\wwwroot", "C:\\site\\wwwroot"},
        {"/Files/a-b_c.1#$*+?@:", "/Files/a-b_c.1#$*+?@:"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"&calc", "\"&calc\""},
        {"a|b<c>d", "\"a|b<c>d\""},
        {"^caret", "\"^caret\""},
        {"!x!", "\"!x!\""},
        {"(x)", "\"(x)\""},
        {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
        {"a\"b", "\"a\"\"b\""},
        {"a\\\"b", "\"a\\\\\"\"b\""},
        {"trailing\\", "\"trailing\\\\\""},
        {"{\"Path\": \"/Files/a\"}", "\"{\"\"Path\"\": \"\"/Files/a\"\"}\""},
        {"c1\xC2\x85", "\"c1\xC2\x85\""},
        {"tab\t", "\"tab\t\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_cmd_argument(c.arg), c.written) << c.arg;
    }
}

TEST(EscapeCmdArgument, RefusesWhatCmdCannotPassOn) {
    for (const std::string& arg :
         {std::string("line\nbreak"), std::string("cr\r"), std::string("nul\0x", 5)}) {
        EXPECT_THROW(escape_cmd_argument(arg), RunError);
        // The bad argument comes after a good one, so the builder has to check more than the
        // first.
        EXPECT_THROW(
            build_cmd_command_line("C:\\Windows\\System32\\cmd.exe", "C:\\npm\\zv.cmd", {"files", arg}),
            RunError);
    }
}

// With /c, cmd strips the outermost pair of quotes, hence the extra pair around script and
// arguments. /e:ON provides the substring syntax that the percent escape relies on, and /v:OFF
// keeps exclamation marks literal.
TEST(BuildCmdCommandLine, WrapsTheScriptAndItsArgumentsForCmdSlashC) {
    EXPECT_EQ(
        build_cmd_command_line("C:\\Windows\\System32\\cmd.exe", "C:\\Users\\A B\\npm\\zv.cmd",
                               {"files", "-oir", "C:\\My Site", "/Files", "--apiKey", "k%y&"}),
        "C:\\Windows\\System32\\cmd.exe /e:ON /v:OFF /d /c \"\"C:\\Users\\A B\\npm\\zv.cmd\" files -oir "
        "\"C:\\My Site\" /Files --apiKey \"k%%cd:~,%y&\"\"");
    EXPECT_EQ(build_cmd_command_line("C:\\Windows\\System32\\cmd.exe", "zv.cmd", {}),
              "C:\\Windows\\System32\\cmd.exe /e:ON /v:OFF /d /c \"\"zv.cmd\"\"");
}

// A percent sign is rewritten in an argument but refused in the script path.
TEST(BuildCmdCommandLine, RefusesScriptPathsCmdWouldChange) {
    for (const std::string script :
         {"C:\\a\"b\\zv.cmd", "C:\\a^b\\zv.cmd", "C:\\%x%\\zv.cmd", "C:\\npm\\", ""}) {
        EXPECT_THROW(build_cmd_command_line("cmd.exe", script, {"files"}), RunError) << script;
    }
}

TEST(IsBatchScript, KnowsCmdAndBatInAnyCase) {
    EXPECT_TRUE(is_batch_script("C:\\npm\\zv.cmd"));
    EXPECT_TRUE(is_batch_script("C:\\npm\\ZV.CMD"));
    EXPECT_TRUE(is_batch_script("run.Bat"));
    EXPECT_FALSE(is_batch_script("C:\\node\\node.exe"));
    EXPECT_FALSE(is_batch_script("cmd"));
    EXPECT_FALSE(is_batch_script("C:\\npm\\zv"));
}

} // namespace
} // namespace zv::platform
