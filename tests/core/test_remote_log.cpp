#include "core/connection_check.hpp"
#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "core/trigger_files.hpp"

#include <algorithm>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Every remote operation names the key to the CLI; none of them may leave it in the log file, on the
// paths that log the most: commands, failures, the fall-back with its second listing, output that is
// not valid text.
TEST_F(OperationTest, TheLogFileNeverHoldsTheApiKey) {
    const std::string key = "Zk9-unlikely-SECRET-41f7";
    const TestLogFile log(root() / "logs" / "zorvane-file-manager.log");
    window.set_field(Field::api_key, key);
    window.set_field(Field::host, "https://demo.example.com");
    cli.on("Broken", {1, "", "Cannot read \x81\xff"});
    cli.on("Images", {0, "\x81\xff", ""});
    cli.on("--host", {0, "Logs\n\u2514\u2500\u2500 2025\n", ""});
    cli.on("--list", {0, "", ""});
    cli.on("/Files/Logs/2025", {1, "", "Error when doing request"});
    cli.on("/Files/Logs\"", {1, "", "Error when doing request"});

    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::warning, "Download completed with errors");
    core::download_worker(window, core::take_start(window, core::OperationKind::download),
                          {{"Images", true}, {"Broken", true}, {"robots.txt", false}},
                          to_utf8(local("downloads")));

    window.expect_box(BoxKind::warning, "Folder in use");
    window.expect_box(BoxKind::warning, "Partial delete");
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"Logs", "Images"},
                        {key, cli.path()});

    window.expect_box(BoxKind::info, "Success");
    core::create_recycle_file(window, core::take_start(window, core::OperationKind::trigger_file));
    const std::atomic<bool> no_cancel{false};
    EXPECT_TRUE(core::validate_connection(key, "demo.example.com", no_cancel)
                    .value_or(core::ConnectionCheck{})
                    .connected);

    // Nine commands named the key to the CLI: three downloads, three deletions, the fall-back's second
    // listing, the trigger file and the check.
    int named = 0;
    for (const CliCall& call : cli.calls()) {
        named += static_cast<int>(std::count(call.args.begin(), call.args.end(), key));
    }
    EXPECT_EQ(named, 9);
    const std::string bytes = log.bytes();
    EXPECT_THAT(bytes, HasSubstr("--apiKey ***"));
    EXPECT_THAT(bytes, HasSubstr("[DEBUG] Child entries for /Files/Logs: ['2025']"));
    EXPECT_THAT(bytes, Not(HasSubstr(key)));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("[ERROR] Failed to download Broken: Cannot read ")));
}

} // namespace
} // namespace zv::test
