/*
 * Tests the upload that sends each direct subfolder of a chosen folder by a call of its own, with
 * the whole folder's target as the base. The fixture builds the folder, runs the upload on the
 * test's own thread, and then compares the calls recorded by the fake CLI, the texts shown by the
 * scripted window and the entries in the log file. Expected boxes and CLI replies must be set
 * before the run, because the upload uses them while it works. The parameterized tests at the end
 * cancel from a second thread while a chosen child is running.
 */
#include "core/locked_folder_fallback.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Option;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Target and key are passed to the upload directly, so the window only needs the host, which the
// box texts name.
class FallbackTest : public OperationTest {
  protected:
    FallbackTest() { window.set_field(core::Field::host, "demo.example.com"); }

    // The chosen folder: a file of its own in each named subfolder, and loose files directly in it.
    fs::path make_root(const std::vector<std::string>& subfolders, int loose_files = 0) {
        // The blank in the folder's name runs through every path and target, so a path split at
        // blanks would change the number of arguments.
        const fs::path root = local("site files");
        fs::create_directories(root);
        for (const std::string& name : subfolders) {
            write_file(root / from_utf8(name) / (name + ".txt"), "content of " + name);
        }
        for (int i = 0; i < loose_files; ++i) {
            write_file(root / ("loose" + std::to_string(i) + ".txt"), "loose");
        }
        return root;
    }

    // The target is where the folder as a whole would go; the upload adds each subfolder's name to
    // it.
    void run(const fs::path& root, const std::string& target = "Uploads/site files", bool silent = false) {
        core::upload_subfolders_when_locked(window, core::take_start(window, core::OperationKind::upload),
                                            to_utf8(root), target, "key-123", silent);
    }

    // Each call as its local folder's name and its target.
    std::vector<std::pair<std::string, std::string>> sent() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const CliCall& call : cli.calls()) {
            // A fatal assertion can only be used in a function that returns nothing, so this one
            // records the failure and goes on.
            EXPECT_EQ(call.args.size(), 6u);
            out.emplace_back(to_utf8(from_utf8(call.args[2]).filename()), call.args[3]);
        }
        return out;
    }
};

TEST_F(FallbackTest, EachSubfolderGoesWhereTheWholeUploadWouldHavePutIt) {
    // Without overwriting the flags must be "-ir", with no o in them.
    window.set_option(Option::overwrite, false);
    const fs::path root = make_root({"A", "Bøger"});
    window.expect_box(BoxKind::info, "Success", [&](const std::string& text) {
        EXPECT_EQ(text, "All 2 subfolders under\n" + to_utf8(root) +
                            "\nwere uploaded to demo.example.com:\nFiles/Uploads/site files");
    });

    run(root);

    // The order in which a directory lists its entries is not specified, so the calls are compared
    // without regard to it.
    EXPECT_THAT(sent(), UnorderedElementsAre(std::pair{"A", "Uploads/site files/A"},
                                             std::pair{"Bøger", "Uploads/site files/Bøger"}));
    for (const CliCall& call : cli.calls()) {
        EXPECT_EQ(call.args[0], "files");
        EXPECT_EQ(call.args[1], "-ir");
        EXPECT_EQ(from_utf8(call.args[2]).parent_path(), root);
        EXPECT_EQ(call.args[5], "key-123");
    }
    // The information line and the bar count the subfolders.
    const std::vector<std::string> progress = window.texts(WindowEvent::Kind::selected_text);
    // There is one text for each subfolder, and the rest of it depends on the listing order, so
    // only the counter is compared.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_THAT(progress[0], ::testing::StartsWith("Uploading subfolder 1/2: "));
    EXPECT_THAT(progress[1], ::testing::StartsWith("Uploading subfolder 2/2: "));
}

TEST_F(FallbackTest, UnderTheRootOfTheFileAreaASubfolderIsItsOwnTarget) {
    // With an empty target the subfolder's name is the whole remote path, so "-rf" starts with a
    // dash and is refused. It still counts as attempted, which gives 2 attempted and 1 failed.
    const fs::path root = make_root({"A", "-rf"});
    // While a log file is in use, boxes that report problems end with a line giving its path.
    const TestLogFile log(home() / "zv.log");
    window.expect_box(BoxKind::warning, "Partial upload", [&](const std::string& text) {
        EXPECT_EQ(text, "Upload completed with errors.\nSubfolders attempted: 2\nFailed: 1\n\nFailed "
                        "subfolders:\n- -rf\nDetails: " +
                            to_utf8(log.path()));
    });

    run(root, "");

    // A name that the CLI would read as an option never reaches it.
    EXPECT_THAT(sent(), ElementsAre(std::pair{"A", "A"}));
    EXPECT_THAT(log.bytes(), HasSubstr("[ERROR] Fallback upload failed for -rf: The remote path \"-rf\""));
}

TEST_F(FallbackTest, AFailureAndLooseFilesMakeAPartialUploadEvenWhenSilent) {
    // The rule matches only the subfolder C; the two loose files belong to no subfolder and are
    // reported as not sent.
    cli.on("site files/C", {1, "", "Access denied\n"});
    const fs::path root = make_root({"A", "B", "C"}, 2);
    const TestLogFile log(home() / "zv.log");
    // The silent flag holds back the success box only; a partial upload is shown all the same.
    window.expect_box(BoxKind::warning, "Partial upload", [&](const std::string& text) {
        EXPECT_EQ(text,
                  "Upload completed with errors.\nSubfolders attempted: 3\nFailed: 1\n\nFailed subfolders:\n"
                  "- C\n\nNot sent: 2 file(s) directly in " +
                      to_utf8(root) + "\nDetails: " + to_utf8(log.path()));
    });

    run(root, "Uploads/site files", true);

    // All three subfolders are tried, so one failure does not stop those after it.
    EXPECT_EQ(cli.calls().size(), 3u);
    // The CLI's line end is written as an escape: the entry stays one line.
    EXPECT_THAT(log.bytes(), HasSubstr("[ERROR] Fallback upload failed for C: Access denied\\n\n"));
}

TEST_F(FallbackTest, LooseFilesAloneMakeAPartialUpload) {
    const fs::path root = make_root({"A", "B"}, 1);
    // Without a log file in use there is nothing to point to.
    window.expect_box(BoxKind::warning, "Partial upload", [&](const std::string& text) {
        // No subfolder failed, so the text opens like a success, but one file left behind is
        // enough to make the box a warning.
        EXPECT_EQ(text, "All 2 subfolders under\n" + to_utf8(root) +
                            "\nwere uploaded to demo.example.com:\nFiles/Uploads/site files\n\nNot sent: 1 "
                            "file(s) directly in " +
                            to_utf8(root));
    });
    run(root, "Uploads/site files", true);
    EXPECT_EQ(cli.calls().size(), 2u);
}

TEST_F(FallbackTest, SilentWithoutFailuresOrLooseFilesShowsNoBox) {
    run(make_root({"A", "B"}), "Uploads/site files", true);
    EXPECT_EQ(cli.calls().size(), 2u);
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(FallbackTest, ListsTenFailedSubfoldersThenAnEllipsis) {
    // No output at all: the log names the failure "Unknown error".
    cli.on("*", {1, "", ""});
    const TestLogFile log(home() / "zv.log");
    // Ten is the last count listed in full; with twelve, ten names are followed by an ellipsis.
    for (const int count : {10, 12}) {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) {
            names.push_back("part" + std::to_string(i));
        }
        // The folder is cleared so that each round has exactly as many subfolders as it names.
        fs::remove_all(local("site files"));
        const fs::path root = make_root(names);
        std::vector<std::string> lines;
        window.expect_box(BoxKind::warning, "Partial upload", [&](const std::string& text) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        });

        run(root);

        // Five opening lines, ten names, the ellipsis if there is one and the log line make 16
        // lines for ten failures and 17 for twelve. The test stops here on any other count, since
        // the checks below index into the lines.
        ASSERT_EQ(lines.size(), 5u + 10u + (count > 10 ? 1u : 0u) + 1u) << count;
        EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                    ElementsAre("Upload completed with errors.",
                                "Subfolders attempted: " + std::to_string(count),
                                "Failed: " + std::to_string(count), "", "Failed subfolders:"));
        for (std::size_t i = 5; i < 15; ++i) {
            // Which ten are listed depends on the directory's order, so each line, without its
            // leading "- ", only has to be one of the names.
            EXPECT_THAT(names, ::testing::Contains(lines[i].substr(2))) << lines[i];
        }
        if (count > 10) {
            EXPECT_EQ(lines[15], "...");
        }
        EXPECT_EQ(lines.back(), "Details: " + to_utf8(log.path()));
        EXPECT_THAT(log.bytes(), HasSubstr("[ERROR] Fallback upload failed for part1: Unknown error"));
    }
}

TEST_F(FallbackTest, NothingToTryIsAnUploadErrorPointingToTheLog) {
    write_file(local("only files") / "a.txt", "a");
    // The two ways to have nothing to send: the folder does not exist, or it holds only loose
    // files. Each has its own first line.
    const struct {
        fs::path root;
        std::string text;
    } cases[] = {
        {local("missing"), to_utf8(local("missing")) + " is not a folder."},
        {local("only files"), "Upload failed and no subfolders were found to try individually."},
    };
    const TestLogFile log(home() / "zv.log");
    for (const auto& c : cases) {
        window.expect_box(BoxKind::error, "Upload Error", [&](const std::string& text) {
            EXPECT_EQ(text, c.text + "\nDetails: " + to_utf8(log.path()));
        });
        run(c.root);
    }
    // Neither case may start a child.
    EXPECT_TRUE(cli.calls().empty());
}

// The subfolders sent before the cancel stay on the site, and the information line names them. They
// go in the order the folder lists them, which the cases follow.
struct FallbackCancelCase {
    const char* name;
    std::size_t cut_call;    // the child that the cancel ends
    bool first_fails;        // the first subfolder's child fails
    std::string information; // {1} and {2} stand for the first two subfolders
};

// Combines the fixture's helpers with a parameter, so each case runs the same steps on a new
// folder and fake CLI.
class FallbackCancel : public FallbackTest, public ::testing::WithParamInterface<FallbackCancelCase> {};

TEST_P(FallbackCancel, EndsTheRunningSubfolderAndSaysWhatWasSent) {
    const FallbackCancelCase& c = GetParam();
    const fs::path root = make_root({"A", "B", "C"});
    std::vector<std::string> order;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        order.push_back(to_utf8(entry.path().filename()));
    }
    ASSERT_EQ(order.size(), 3u);
    if (c.first_fails) {
        cli.on("/" + order[0], {1, "", "locked", 0});
    }
    // cut_call counts from one, hence the minus one. The long last value keeps this child running
    // until the cancel arrives.
    cli.on("/" + order[c.cut_call - 1], {0, "", "", 30000});
    {
        // The upload blocks this thread, so the cancelling thread is started first; it is joined
        // at the end of the block, before the checks.
        const std::jthread cancel = cancel_during_call(c.cut_call);
        run(root);
    }
    // No box: the scripted window fails the test on any.
    EXPECT_EQ(cli.calls().size(), c.cut_call);
    EXPECT_TRUE(call_cut_short(c.cut_call)) << "the cancelled child ran to its end";
    EXPECT_EQ(window.texts(WindowEvent::Kind::status_text), std::vector<std::string>{});
    EXPECT_EQ(window.texts(WindowEvent::Kind::status_problem), std::vector<std::string>{"Upload canceled ❌"});
    std::string information = c.information;
    for (const auto& [mark, name] : {std::pair{"{1}", order[0]}, std::pair{"{2}", order[1]}}) {
        // A text need not hold both marks: the first case has none and the last only {2}. Each
        // mark is three characters long, which is the length replaced.
        if (const std::size_t at = information.find(mark); at != std::string::npos) {
            information.replace(at, 3, name);
        }
    }
    // Progress texts come before it, so only the last text is compared.
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text).back(), information);
}

// In the last case the first subfolder fails and the third is cut, so one of three was sent and
// the sentence is in the singular. The names use underscores because GoogleTest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackCancel,
    ::testing::Values(
        FallbackCancelCase{
            "during_the_first", 1, false,
            "Upload canceled during the first of 3 subfolder(s); part of it may be on the site."},
        FallbackCancelCase{"after_two", 3, false,
                           "Upload canceled after 2 of 3 subfolder(s) were sent ({1}, {2}); they stay on the "
                           "site. Part of the next may be there too."},
        FallbackCancelCase{"after_a_failed_one", 3, true,
                           "Upload canceled after 1 of 3 subfolder(s) was sent ({2}); it stays on the site. "
                           "Part of the next may be there too."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace zv::test
