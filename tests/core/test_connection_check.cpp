#include "core/connection_check.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "platform/text.hpp"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A missing CLI is noticed beforehand and logs nothing. An unstartable one fails at the start of
// the child and ends as an exception in the log.
enum class Cli { present, missing, unstartable };

struct CheckCase {
    const char* name;
    const char* key;
    const char* host;
    Cli cli;
    Reply reply;
    // Expected outcome. An exit status of zero is not enough for true: error words in the output
    // or text on standard error also mean failure.
    bool connected;
    const char* status;
    const char* host_argument; // nullptr: no child runs
    const char* detail;        // the failure's detail in the log, nullptr when it does not fail that way
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

const CheckCase CASES[] = {
    {"Connected",
     " key-123 ",
     " https://demo.example.com ",
     Cli::present,
     {0, "Files\n\u2514\u2500\u2500 CloudHosting\n", ""},
     true,
     "Connected ✅",
     "demo.example.com",
     nullptr},
    {"PlainHttpAndTrailingSlash",
     "key-123",
     "http://demo.example.com/",
     Cli::present,
     {},
     true,
     "Connected ✅",
     "demo.example.com/",
     nullptr},
    {"EmptyKey",
     " \u00a0",
     "https://demo.example.com",
     Cli::present,
     {},
     false,
     "Missing credentials ❌",
     nullptr,
     nullptr},
    {"SchemeOnly",
     "key-123",
     " https:// ",
     Cli::present,
     {},
     false,
     "Missing credentials ❌",
     nullptr,
     nullptr},
    {"CliMissing", "key-123", "demo.example.com", Cli::missing, {}, false, "CLI missing ❌", nullptr, nullptr},
    {"ExitStatus",
     "key-123",
     "demo.example.com",
     Cli::present,
     {1, "", ""},
     false,
     "Connection Failed ❌",
     "demo.example.com",
     "No output returned."},
    {"ErrorInOutput",
     "key-123",
     "demo.example.com",
     Cli::present,
     {0, "Files\n\u2514\u2500\u2500 old-ERRORS\n", ""},
     false,
     "Connection Failed ❌",
     "demo.example.com",
     "Files\n\u2514\u2500\u2500 old-ERRORS"},
    {"UnauthorizedInOutput",
     "key-123",
     "demo.example.com",
     Cli::present,
     {0, "UNAUTHORIZED\n", ""},
     false,
     "Connection Failed ❌",
     "demo.example.com",
     "UNAUTHORIZED"},
    {"StandardErrorWithStatusZero",
     "key-123",
     "demo.example.com",
     Cli::present,
     {0, "Files\n", " warning \n"},
     false,
     "Connection Failed ❌",
     "demo.example.com",
     "warning"},
    {"CannotStart",
     "key-123",
     "demo.example.com",
     Cli::unstartable,
     {},
     false,
     "Exception ❌",
     nullptr,
     nullptr},
};

class ConnectionCheckTest : public OperationTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConnectionCheckTest, StatusAndLog) {
    const CheckCase& c = GetParam();
    const TestLogFile log(root() / "logs" / "zv.log");
    cli.on("*", c.reply);
    if (c.cli == Cli::missing) {
        fs::remove(cli.path());
    } else if (c.cli == Cli::unstartable) {
        cli.make_unstartable();
    }

    const std::atomic<bool> cancel{false};
    const std::optional<core::ConnectionCheck> result = core::validate_connection(c.key, c.host, cancel);
    // Nothing sets the cancel flag in this test, so a result has to come.
    ASSERT_TRUE(result.has_value());
    const core::ConnectionCheck& check = *result;

    EXPECT_EQ(check.connected, c.connected);
    EXPECT_EQ(check.status_msg, c.status);
    // The check tells its outcome through the result and the log, not through a box.
    EXPECT_TRUE(window.boxes().empty());
    const std::vector<std::string> lines = log.lines();
    if (c.host_argument == nullptr) {
        EXPECT_THAT(cli.calls(), IsEmpty());
        if (c.cli == Cli::unstartable) {
            // The first line is left unchecked. The second ends in the system's own message, so
            // its beginning is compared.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_THAT(lines[1], StartsWith("[DEBUG] Validation exception: "));
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
        return;
    }
    ASSERT_EQ(cli.calls().size(), 1u);
    // The first case passes its key with spaces around it, and the child must still get key-123.
    EXPECT_THAT(cli.calls()[0].args, ElementsAre("files", "--list", "system/cloudhosting", "--host",
                                                 c.host_argument, "--apiKey", "key-123"));

    // Four lines are the command, the return code and the two outputs. A failed check adds a fifth
    // with the detail.
    ASSERT_EQ(lines.size(), c.detail == nullptr ? 4u : 5u);
    EXPECT_THAT(lines[0], StartsWith("[DEBUG] Running: "));
    // The log masks the key that the child received in clear.
    EXPECT_THAT(lines[0], ::testing::EndsWith(std::string(" files --list system/cloudhosting --host ") +
                                              c.host_argument + " --apiKey ***"));
    EXPECT_EQ(lines[1], "[DEBUG] Return Code: " + std::to_string(c.reply.exit_status));
    // The output follows its line, each of its lines a physical line of its own that continues it.
    const auto with_text = [](const std::string& line, const std::string& text) {
        // Without output the label stands alone, with no line break after it.
        return text.empty() ? line : line + "\n" + text;
    };
    EXPECT_EQ(lines[2], with_text("[DEBUG] STDOUT:", platform::trim(c.reply.out)));
    EXPECT_EQ(lines[3], with_text("[DEBUG] STDERR:", platform::trim(c.reply.err)));
    if (c.detail != nullptr) {
        EXPECT_EQ(
            lines[4],
            std::string("[DEBUG] Validation failed:\n❌ Connection to the environment failed\n\nHost: ") +
                c.host_argument + "\n\n" + c.detail);
    }
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(ConnectionCheck, ConnectionCheckTest, ::testing::ValuesIn(CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the window gets from the checks it starts, from whichever thread.
struct Reports {
    std::mutex mutex;
    std::vector<core::ConnectionCheck> checks;
    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // worker that calls it. The tests wait for the workers before it goes out of scope.
    core::ConnectionReport report() {
        return [this](const core::ConnectionCheck& check) {
            const std::lock_guard<std::mutex> lock(mutex);
            checks.push_back(check);
        };
    }
    std::size_t size() {
        const std::lock_guard<std::mutex> lock(mutex);
        return checks.size();
    }
};

class StartedCheckTest : public OperationTest {};

TEST_F(StartedCheckTest, WithoutAChildTheResultComesAtOnceAndWithOneFromAWorker) {
    cli.on("*", {0, "Files\n", ""});
    Reports reports;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    // False means that no worker was started: the report has already been made when the call
    // returns, so its result can be read without waiting.
    EXPECT_FALSE(core::start_connection_check("", "demo.example.com", cancel, reports.report()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.checks[0].status_msg, "Missing credentials ❌");
    EXPECT_THAT(cli.calls(), IsEmpty());

    EXPECT_TRUE(core::start_connection_check("key-123", "demo.example.com", cancel, reports.report()));
    // After this no worker can still be adding to the list, which makes reading checks without the
    // mutex sound.
    ASSERT_TRUE(wait_for_workers());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports.checks[1].connected);
    EXPECT_EQ(reports.checks[1].status_msg, "Connected ✅");
}

// A newer selection cancels the check before it: its child ends and nothing is reported.
TEST_F(StartedCheckTest, ACancelledCheckEndsItsChildAndReportsNothing) {
    cli.on("*", {0, "Files\n", "", 60000});
    Reports reports;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(core::start_connection_check("key-123", "demo.example.com", cancel, reports.report()));
    // Cancelling before the child exists would not show that a running one is stopped.
    while (cli.started_pids().empty()) {
        std::this_thread::yield();
    }
    *cancel = true;
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(reports.size(), 0u);
    // The child was seen to start but never recorded its own end, so it was stopped midway.
    EXPECT_THAT(cli.ended_pids(), IsEmpty());
}

} // namespace
} // namespace zv::test
