/*
 * Runs downloads against a recording window and a scripted command-line child, then checks which
 * children were started, what the user saw and what was logged. The tests of the worker queue the
 * boxes they expect, call download_worker directly with a start taken from the same window, and
 * read cli.calls() and window.events() once it has returned. The tests of the selection go through
 * download_remote_folders, which refuses bad input on the spot and hands the rest to a background
 * worker, so calls may be read only after wait_for_workers().
 */
#include "core/download.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "core/workers.hpp"
#include "platform/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using ::testing::Contains;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The flag decides how the item is asked for: true leads to "-efr" with the destination as an
// argument, false to "-e" with the destination as the child's working folder.
core::RemoteItem folder(const std::string& path) {
    return {path, true};
}
core::RemoteItem file(const std::string& path) {
    return {path, false};
}

// The key and host are entered with blanks around them, while the expected arguments, messages and
// settings have none. Each exact match on them therefore also checks the trimming: "  key-123 "
// has to reach the child as "key-123".
class DownloadTest : public OperationTest {
  protected:
    DownloadTest() {
        window.set_field(Field::api_key, "  key-123 ");
        window.set_field(Field::host, " demo.example.com ");
    }
    // The blank in the folder name would show up as an extra argument if the path were ever split.
    // The fixture does not create the folder, which lets a test of a refused download check that
    // it still does not exist.
    std::string dest() const { return to_utf8(local("My Downloads/today")); }

    // Keeps the order of the events, so a test can compare the whole course of the bar and not
    // just its last position.
    std::vector<double> fractions() const {
        std::vector<double> values;
        for (const WindowEvent& event : window.events()) {
            if (event.kind == WindowEvent::Kind::fraction) {
                values.push_back(event.value);
            }
        }
        return values;
    }
};

TEST_F(DownloadTest, FilesAreAskedForInTheDestinationAndFoldersWithIt) {
    const TestLogFile log(root() / "logs" / "zv.log");
    window.expect_box(BoxKind::info, "Done");
    // The items cover a leading slash, a trailing slash, a dot in a folder name, a letter outside
    // ASCII and a trailing blank. The worker runs on this thread and is done when it returns, so
    // the checks below need no waiting.
    core::download_worker(window, core::take_start(window, core::OperationKind::download),
                          {file("/Templates/logo.png"), folder("Templates/Designs/"), folder("release.2024"),
                           folder("B\u00f8ger"), file("notes.txt ")},
                          dest());

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 5u);
    // A file call has no destination argument. What places the file is the child's working folder,
    // which is why cwd is checked together with the arguments.
    EXPECT_THAT(calls[0].args, ElementsAre("files", "-e", "/Templates/logo.png", "--apiKey", "key-123"));
    EXPECT_EQ(from_utf8(calls[0].cwd), local("My Downloads/today"));
    // A folder loses its trailing slash, "Templates/Designs/" becoming "Templates/Designs", and
    // the destination is passed as an argument. The child then stays in the ordinary work folder.
    EXPECT_THAT(calls[1].args,
                ElementsAre("files", "-efr", "Templates/Designs", dest(), "--apiKey", "key-123"));
    EXPECT_EQ(from_utf8(calls[1].cwd), work());
    // What the listing showed as a folder is asked for as one, a dot in its name or not.
    EXPECT_THAT(calls[2].args, ElementsAre("files", "-efr", "release.2024", dest(), "--apiKey", "key-123"));
    EXPECT_THAT(calls[3].args, ElementsAre("files", "-efr", "B\u00f8ger", dest(), "--apiKey", "key-123"));
    // A name is asked for exactly as listed.
    EXPECT_THAT(calls[4].args, ElementsAre("files", "-e", "/notes.txt ", "--apiKey", "key-123"));
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"),
              "Downloaded 5 item(s) from demo.example.com to:\n" + platform::shown_path(dest()));

    EXPECT_THAT(window.texts(WindowEvent::Kind::animate), ElementsAre("Downloading"));
    // Labels drop the leading slash and spell out the trailing blank as a code point, although the
    // child was given the blank itself. After the last item the label goes back to the empty
    // selection.
    EXPECT_THAT(window.texts(WindowEvent::Kind::selected_text),
                ElementsAre("Downloading 1/5: Templates/logo.png", "Downloading 2/5: Templates/Designs",
                            "Downloading 3/5: release.2024", "Downloading 4/5: B\u00f8ger",
                            "Downloading 5/5: notes.txt\u27E8U+0020\u27E9", "Selected: None"));
    // The bar follows the items done, then the final state takes it back (-1: no fraction).
    EXPECT_THAT(fractions(), ElementsAre(DoubleEq(0.0), DoubleEq(0.2), DoubleEq(0.4), DoubleEq(0.6),
                                         DoubleEq(0.8), DoubleEq(1.0), DoubleEq(-1.0)));
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_text), ElementsAre("Download complete ✅"));
    // The status value has to be the very last event, since a later one would replace the final
    // state on screen. It ends at 1.0 here and at 0.0 in the tests where an item or the settings
    // fail.
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::status_value);
    EXPECT_EQ(window.events().back().value, 1.0);
    EXPECT_FALSE(window.uploading_flag());
    // The settings keep the trimmed key and the host with its scheme added, while the messages
    // above name the host without one.
    EXPECT_EQ(window.settings().text("api_key"), "key-123");
    EXPECT_EQ(window.settings().text("host"), "https://demo.example.com");
    // Five items are logged as the first one "and 4 more". Only the start of the line is compared,
    // because more text follows the item count.
    EXPECT_THAT(log.lines(), Contains(StartsWith("[OUTCOME] Download succeeded on demo.example.com: "
                                                 "/Templates/logo.png and 4 more -> " +
                                                 platform::shown_path(dest()) + ", 5 of 5 item(s), ")));
}

TEST_F(DownloadTest, EachFailureHasItsBoxInTurnAndTheSummaryPointsToTheLog) {
    const TestLogFile log(root() / "logs" / "zv.log");
    // Each reply holds the exit code, standard output and standard error. The three failures take
    // the message from standard error, from nowhere ("Unknown error") and from standard output.
    // "Images" has no reply of its own and succeeds, so the summary counts 1 processed and 3
    // failed.
    cli.on("robots", {1, "", "File not found: robots.txt"});
    cli.on("Gone", {2, "", ""});
    cli.on("Chatty", {3, "Refused, said on standard output", ""});
    // The three error boxes share a title and their expectations are used up in order, so this
    // callback belongs to the box for robots.txt. It runs while that box is open, when one child
    // has been started.
    window.expect_box(BoxKind::error, "Download Error", [this](const std::string&) {
        // The next item waits until this box is dismissed.
        EXPECT_EQ(cli.calls().size(), 1u);
    });
    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::warning, "Download completed with errors");
    core::download_worker(window, core::take_start(window, core::OperationKind::download),
                          {file("robots.txt"), folder("Images"), folder("Gone\u202E"), folder("Chatty")},
                          dest());

    const std::vector<WindowEvent> boxes = window.boxes();
    // Three failures and one summary make four boxes; the item that succeeded has none.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "Failed to download:\nrobots.txt\n\nFile not found: robots.txt");
    // Names show what a reader cannot see as escapes, in the boxes as in the summary.
    EXPECT_EQ(boxes[1].text, "Failed to download:\nGone\u27E8U+202E\u27E9\n\nUnknown error");
    EXPECT_EQ(boxes[2].text, "Failed to download:\nChatty\n\nRefused, said on standard output");
    EXPECT_EQ(
        boxes[3].text,
        "Download from demo.example.com completed with errors.\nSuccessfully processed: 1\nFailed: 3\n\n"
        "Failed items:\n- robots.txt\n- Gone\u27E8U+202E\u27E9\n- Chatty\nDetails: " +
            to_utf8(log.path()));
    EXPECT_THAT(log.lines(), Contains("[ERROR] Failed to download robots.txt: File not found: robots.txt"));
    // The log writes the invisible character as a backslash escape, unlike the bracketed code
    // point in the boxes, so the two texts cannot share one expected string.
    EXPECT_THAT(log.lines(), Contains("[ERROR] Failed to download Gone\\u202e: Unknown error"));
    // One failed item is enough to withhold the completion text and to end the status value at
    // 0.0, even though another item succeeded.
    EXPECT_TRUE(window.texts(WindowEvent::Kind::status_text).empty());
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::status_value);
    EXPECT_EQ(window.events().back().value, 0.0);
    EXPECT_FALSE(window.uploading_flag());
}

TEST_F(DownloadTest, SummaryListsAtMostTenFailuresAndTheSettingsAreWrittenAnyway) {
    cli.on("*", {1, "", "Folder not found"});
    // The two counts sit on either side of the limit. With 10 failures the list ends at M10 and
    // nothing follows; with 11 it still ends at M10, and "..." stands for M11 while the Failed
    // count says 11.
    for (const std::size_t count : {10u, 11u}) {
        SCOPED_TRACE(count);
        std::vector<core::RemoteItem> items;
        std::string listed;
        for (std::size_t i = 1; i <= count; ++i) {
            items.push_back(folder("M" + std::to_string(i)));
            window.expect_box(BoxKind::error, "Download Error");
            if (i <= 10) {
                listed += "\n- M" + std::to_string(i);
            }
        }
        window.expect_box(BoxKind::warning, "Download completed with errors");
        core::download_worker(window, core::take_start(window, core::OperationKind::download), items, dest());
        // Without a log file there is no Details line.
        EXPECT_EQ(
            window.box_text(BoxKind::warning, "Download completed with errors"),
            "Download from demo.example.com completed with errors.\nSuccessfully processed: 0\nFailed: " +
                std::to_string(count) + "\n\nFailed items:" + listed + (count > 10 ? "\n..." : ""));
    }
    // Every item failed in both rounds, yet the key is in the file: saving the settings does not
    // depend on how the download ends.
    EXPECT_THAT(read_file(settings_file()), HasSubstr("\"api_key\": \"key-123\""));
}

TEST_F(DownloadTest, ChildThatCannotStartIsAnUnexpectedErrorOfItsItem) {
    const TestLogFile log(root() / "logs" / "zv.log");
    // A child that never starts has no exit code or output to report. The item still counts as
    // failed, but its box says "Unexpected error" and its log line is tagged [EXCEPTION] instead
    // of [ERROR].
    cli.make_unstartable();
    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::warning, "Download completed with errors");
    core::download_worker(window, core::take_start(window, core::OperationKind::download),
                          {folder("Templates/Forms")}, dest());

    const std::string head = "Unexpected error while downloading:\nTemplates/Forms\n\n";
    const std::string box = window.box_text(BoxKind::error, "Download Error");
    EXPECT_THAT(box, StartsWith(head));
    // The reason comes from the system and its wording varies, so the test only asks that some
    // text follows the heading.
    EXPECT_GT(box.size(), head.size());
    EXPECT_THAT(log.lines(), Contains(StartsWith("[EXCEPTION] While downloading Templates/Forms: ")));
    EXPECT_THAT(
        window.box_text(BoxKind::warning, "Download completed with errors"),
        StartsWith(
            "Download from demo.example.com completed with errors.\nSuccessfully processed: 0\nFailed: 1\n\n"
            "Failed items:\n- Templates/Forms\nDetails: "));
}

TEST_F(DownloadTest, SettingsThatCannotBeWrittenStopTheDownloadBeforeAnyChild) {
    // A folder that is not empty now stands where the settings file belongs, so no file can be
    // written there or moved over it.
    fs::create_directories(settings_file() / "in the way");
    window.expect_box(BoxKind::error, "Download Error");
    core::download_worker(window, core::take_start(window, core::OperationKind::download),
                          {file("robots.txt")}, dest());

    EXPECT_THAT(window.box_text(BoxKind::error, "Download Error"), HasSubstr("uploader_config.json"));
    // The settings are saved before the first child starts, so this failure costs no partial
    // download. There is one box and no summary, and the uploading flag is cleared on this way out
    // too.
    EXPECT_TRUE(cli.calls().empty());
    EXPECT_FALSE(window.uploading_flag());
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::status_value);
    EXPECT_EQ(window.events().back().value, 0.0);
}

TEST_F(DownloadTest, FolderThatLooksLikeAnOptionIsRefusedBeforeTheWorker) {
    window.expect_box(BoxKind::error, "Download Error");
    // Without its slashes "/-rf/" is "-rf", which the child would read as an option. One such
    // folder refuses the whole selection, so robots.txt and Images are not fetched either and the
    // destination is not created.
    core::download_remote_folders(window, {file("robots.txt"), folder("/-rf/"), folder("Images")}, dest());

    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(cli.calls().empty());
    EXPECT_THAT(window.box_text(BoxKind::error, "Download Error"), HasSubstr("\"-rf\""));
    EXPECT_FALSE(fs::exists(local("My Downloads")));

    // A file is asked for with "/" in front, so its name may begin with "-".
    window.expect_box(BoxKind::info, "Done");
    core::download_remote_folders(window, {file("-notes.txt")}, dest());
    ASSERT_TRUE(wait_for_workers());
    ASSERT_EQ(cli.calls().size(), 1u);
    EXPECT_THAT(cli.calls()[0].args, ElementsAre("files", "-e", "/-notes.txt", "--apiKey", "key-123"));
}

TEST_F(DownloadTest, NothingSelectedOrNoDestinationStartsNoWorker) {
    window.expect_box(BoxKind::info, "Nothing selected");
    core::download_remote_folders(window, {}, dest());
    EXPECT_EQ(window.box_text(BoxKind::info, "Nothing selected"), "Please select at least one item.");

    // An empty destination ends the call silently: the box count stays at the one shown for the
    // empty selection.
    core::download_remote_folders(window, {file("robots.txt")}, "");
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_EQ(window.boxes().size(), 1u);
    EXPECT_TRUE(cli.calls().empty());
}

// Closing the window stops the running child, tree and all, and nothing more is started or shown.
TEST_F(DownloadTest, QuittingCancelsTheRunningChildAndStopsTheDownload) {
    cli.on("Big", {0, "", "", 30000});
    {
        // Calls are counted from 1, so the quit comes during "Big", after robots.txt. The thread
        // has to exist before the worker call, which blocks this one, and the inner block makes
        // jthread join before anything is checked.
        const std::jthread quit = quit_during_call(2);
        core::download_worker(window, core::take_start(window, core::OperationKind::download),
                              {file("robots.txt"), folder("Big"), folder("Images")}, dest());
    }
    EXPECT_TRUE(call_cut_short(2));
    // "Images" was never asked for. The cancelled item raises neither an error box nor a summary,
    // and the flag is still cleared.
    EXPECT_EQ(cli.calls().size(), 2u);
    EXPECT_TRUE(window.boxes().empty());
    EXPECT_FALSE(window.uploading_flag());
}

} // namespace
} // namespace zv::test
