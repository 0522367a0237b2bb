/*
 * Deletes remote folders through a scripted CLI and a scripted window, then compares the requests,
 * boxes, information line and log. Control enters at three depths: delete_remote_folders filters
 * the selection, asks and hands the rest to a worker; delete_worker sends one request per folder;
 * delete_subfolders_when_locked lists a folder and deletes its first-level folders. The tests
 * announce the boxes they expect before the call that shows them. Replies are chosen by a piece of
 * text found in the child's arguments, so how a pattern ends decides which folders it covers.
 */
#include "core/deletion.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "core/workers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class DeletionTest : public OperationTest {
  protected:
    DeletionTest() {
        window.set_field(Field::api_key, "key-123");
        // The spaces are deliberate: the boxes must name the host without them.
        window.set_field(Field::host, " demo.example.com ");
    }

    // For tests that call the worker or the fallback directly and so pass by the check that
    // normally supplies the key and the executable.
    core::Credentials credentials() const { return {"key-123", cli.path()}; }

    // The JSON argument of every DirectoryDelete, in order.
    std::vector<std::string> delete_requests() const {
        std::vector<std::string> json;
        for (const CliCall& call : cli.calls()) {
            // A DirectoryDelete with another number of arguments is not collected, and then shows
            // up as a request missing from the caller's comparison.
            if (call.args.size() == 6 && call.args[1] == "DirectoryDelete") {
                // Comparing the fourth argument with itself leaves the JSON open here. The callers
                // compare it, while the other five are fixed for each request collected.
                EXPECT_THAT(call.args, ElementsAre("command", "DirectoryDelete", "--json", call.args[3],
                                                   "--apiKey", "key-123"));
                json.push_back(call.args[3]);
            }
        }
        return json;
    }

    std::vector<CliCall> listings() const {
        std::vector<CliCall> found;
        for (const CliCall& call : cli.calls()) {
            // Matches the plain listing as well as the second attempt with host and key. The size
            // test comes first because the second argument is read next.
            if (call.args.size() >= 2 && call.args[1] == "--list") {
                found.push_back(call);
            }
        }
        return found;
    }

    // Boxes and questions as "kind title: text".
    std::vector<std::string> shown() const {
        std::vector<std::string> lines;
        for (const WindowEvent& event : window.boxes()) {
            // A question has no box kind of its own to name, so the event's kind is looked at
            // first.
            const std::string kind =
                event.kind == WindowEvent::Kind::question ? "question" : box_kind_name(event.box);
            lines.push_back(kind + " " + event.title + ": " + event.text);
        }
        return lines;
    }
};

std::string request(const std::string& physical) {
    return "{\"Path\": \"" + physical + "\"}";
}

// The checks that run on the window's thread before the worker, and what reaches the worker.
struct CheckCase {
    const char* name;
    std::vector<std::string> paths;
    const char* key;
    // Removes the CLI's file before the run, so that looking it up fails.
    bool remove_cli;
    // The reply to the confirmation question. It has no effect in rows where no question is
    // expected.
    bool answer;
    // Serves twice: it scripts the window before the run and is the expected record after it.
    std::vector<std::string> shown; // boxes and questions, "kind title: text"
    std::vector<std::string> requests;
};

// Must stay above the table that uses it: both are set up at run time, in the order in which they
// stand in the file.
const std::string ONE = "question Confirm Deletion: Delete from demo.example.com:\n\n";

// Protected names are compared without regard to case or outer slashes, and just at the root:
// /Templates/test/ and tests are deleted. The four entries test, /Test/, TEST and test are listed
// as three, because exact repeats are dropped, and sorted with capitals first. A blank key or a
// missing CLI is reported after the question, so those rows expect the question and then the
// error.
const CheckCase CHECK_CASES[] = {
    {"NothingSelected",
     {},
     "key-123",
     false,
     true,
     {"info Nothing selected: Choose at least one folder."},
     {}},
    {"AllProtected",
     {"test", "/Test/", "TEST", "test"},
     "key-123",
     false,
     true,
     {"warning Protected folders: These root folders are protected and cannot be "
      "deleted:\n\nTEST\nTest\ntest"},
     {}},
    {"SomeProtected",
     {"TEST", "/Templates/test/", "tests", "test", "Images"},
     "key-123",
     false,
     true,
     {"warning Partially protected: Some selected root folders are protected and will be skipped:\n\n"
      "TEST\ntest\n\nOnly the remaining folders will be deleted.",
      "question Confirm Deletion: Delete from demo.example.com:\n\n- Templates/test\n- "
      "tests\n"
      "- Images",
      "info Done: Deleted 3 folder(s) on demo.example.com"},
     {request("/Files/Templates/test"), request("/Files/tests"), request("/Files/Images")}},
    {"OneFolderAsSelected",
     {"/x/"},
     "key-123",
     false,
     true,
     {ONE + "- /x/", "info Done: Deleted 1 folder(s) on demo.example.com"},
     {request("/Files/x")}},
    // What cannot be seen shows as an escape, so "test" with a zero-width space does not read as the
    // protected name, and each path has a line of its own.
    {"NamesShownAsTheyAre",
     {"Images\u202E", "test\u200B", "Reports\u00A0"},
     "key-123",
     false,
     true,
     {"question Confirm Deletion: Delete from demo.example.com:\n\n- "
      "Images\u27E8U+202E\u27E9\n"
      "- test\u27E8U+200B\u27E9\n- Reports\u27E8U+00A0\u27E9",
      "info Done: Deleted 3 folder(s) on demo.example.com"},
     {request("/Files/Images\\u202e"), request("/Files/test\\u200b"), request("/Files/Reports\\u00a0")}},
    {"AnsweredNo", {"Images"}, "key-123", false, false, {ONE + "- Images"}, {}},
    {"BlankKey",
     {"Images"},
     " \u00a0 ",
     false,
     true,
     {ONE + "- Images", "error Missing API Key: API key is required."},
     {}},
    {"NoCli",
     {"Images"},
     "key-123",
     true,
     true,
     {ONE + "- Images", "error CLI Not Found: The 'zv' CLI tool could not be found."},
     {}},
};

// Lets GoogleTest print a failing case by its name.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class DeletionCheckTest : public DeletionTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DeletionCheckTest, StopsOrHandsTheWorkerWhatRemains) {
    const CheckCase& c = GetParam();
    // Replaces the key that the fixture's constructor has set.
    window.set_field(Field::api_key, c.key);
    if (c.remove_cli) {
        fs::remove(cli.path());
    }
    // Takes each line apart to tell the window what to expect. For "info Done: Deleted" the kind
    // is the 4 characters before the space, and the title starts at 5 and is 9 - 4 - 1 = 4 long. A
    // title in the table therefore cannot hold a colon.
    for (const std::string& line : c.shown) {
        const std::string kind = line.substr(0, line.find(' '));
        const std::string title = line.substr(kind.size() + 1, line.find(':') - kind.size() - 1);
        if (kind == "question") {
            window.expect_question(title, c.answer);
        } else {
            // A kind other than info or warning is taken as an error.
            window.expect_box(kind == "info"      ? BoxKind::info
                              : kind == "warning" ? BoxKind::warning
                                                  : BoxKind::error,
                              title);
        }
    }
    core::delete_remote_folders(window, c.paths);
    // The deletion may go on in a worker after the call returns, so the records are complete only
    // from here.
    ASSERT_TRUE(wait_for_workers());

    // Order and number count too, so an additional box or question fails the case.
    EXPECT_THAT(shown(), ElementsAreArray(c.shown));
    EXPECT_THAT(delete_requests(), ElementsAreArray(c.requests));
}

INSTANTIATE_TEST_SUITE_P(Deletion, DeletionCheckTest, ::testing::ValuesIn(CHECK_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DeletionTest, EachFolderIsOneRequestAndTheSummaryNamesWhatWasNotDeleted) {
    const TestLogFile log(root() / "logs" / "zv.log");
    cli.on("/Files/Gone", {1, "", "  Directory not found: /Files/Gone \n"});
    // With neither output the box says "Unknown error". Chatty below has nothing on standard
    // error, so its standard output becomes the message.
    cli.on("/Files/Silent", {1, "", ""});
    cli.on("/Files/Chatty", {2, "Refused by the server\n", ""});
    // Only the exact words mean "in use".
    cli.on("/Files/Lower", {1, "", "error when doing request"});
    // One error box each for Gone, Silent, Chatty and Lower. A failure does not stop the folders
    // after it.
    for (int i = 0; i < 4; ++i) {
        window.expect_box(BoxKind::error, "Delete Error");
    }
    window.expect_box(BoxKind::info, "Done");
    // Called directly, the worker runs on the test's own thread, so its events can be read as soon
    // as it returns.
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion),
                        {"Images", "/Templates/Forms/", "B\u00f8ger", "Gone", "Silent", "Chatty", "Lower"},
                        credentials());

    EXPECT_THAT(delete_requests(),
                ElementsAre(request("/Files/Images"), request("/Files/Templates/Forms"),
                            request("/Files/B\\u00f8ger"), request("/Files/Gone"), request("/Files/Silent"),
                            request("/Files/Chatty"), request("/Files/Lower")));
    EXPECT_THAT(
        shown(),
        ElementsAre(
            "error Delete Error: Directory not found: /Files/Gone", "error Delete Error: Unknown error",
            "error Delete Error: Refused by the server", "error Delete Error: error when doing request",
            "info Done: Deleted 3 of 7 folder(s) on demo.example.com.\n\nNot deleted:\n- /Files/Gone\n"
            "- /Files/Silent\n- /Files/Chatty\n- /Files/Lower"));
    // The information line shows the path with its real characters, while the request for the same
    // folder carries the JSON escape. The count goes up for failing folders too.
    EXPECT_THAT(window.texts(WindowEvent::Kind::selected_text),
                ElementsAre("Deleting 1/7: /Files/Images", "Deleting 2/7: /Files/Templates/Forms",
                            "Deleting 3/7: /Files/B\u00f8ger", "Deleting 4/7: /Files/Gone",
                            "Deleting 5/7: /Files/Silent", "Deleting 6/7: /Files/Chatty",
                            "Deleting 7/7: /Files/Lower", "Selected: None"));
    // The information line is the last write, after the closing box.
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::selected_text);
    // A deletion has no busy state: no animation, no bar.
    for (const WindowEvent& event : window.events()) {
        EXPECT_TRUE(event.kind == WindowEvent::Kind::box || event.kind == WindowEvent::Kind::selected_text);
    }
    EXPECT_FALSE(window.uploading_flag());

    const std::vector<std::string> lines = log.lines();
    EXPECT_THAT(lines, Contains(StartsWith("[DEBUG] DELETE CMD: ")));
    // The JSON argument as the platform's command line takes it back: its own quotes escaped.
#ifdef _WIN32
    EXPECT_THAT(lines, Contains(HasSubstr(" command DirectoryDelete --json \"{\\\"Path\\\": "
                                          "\\\"/Files/Images\\\"}\" --apiKey ***")));
#else
    // The JSON is full of double quotes, so the logged command wraps it in single quotes. The key
    // is masked.
    EXPECT_THAT(lines, Contains(HasSubstr(" command DirectoryDelete --json '{\"Path\": \"/Files/Images\"}' "
                                          "--apiKey ***")));
#endif
    // The outcome names the first folder and counts the others: 7 selected, less Images, gives 6
    // more.
    EXPECT_THAT(lines, Contains(StartsWith("[OUTCOME] Deletion partly succeeded on demo.example.com: "
                                           "Images and 6 more, 3 of 7 folder(s), ")));
    EXPECT_THAT(lines, Contains("\u2714 Deleted: /Files/Images"));
    EXPECT_THAT(lines, Contains("[ERROR] Delete failed: Directory not found: /Files/Gone"));
}

TEST_F(DeletionTest, MoreThanTenFoldersNotDeletedEndWithDots) {
    // This text lacks the words that mean "in use", so no folder falls back to its subfolders.
    cli.on("*", {1, "", "Directory not found"});
    std::vector<std::string> paths;
    std::string listed;
    for (int i = 1; i <= 11; ++i) {
        paths.push_back("Gone" + std::to_string(i));
        window.expect_box(BoxKind::error, "Delete Error");
        // The summary names ten folders at most. Gone11 is left out here, and the dots stand for
        // it.
        if (i <= 10) {
            listed += "\n- /Files/Gone" + std::to_string(i);
        }
    }
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), paths,
                        credentials());
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"),
              "Deleted 0 of 11 folder(s) on demo.example.com.\n\nNot deleted:" + listed + "\n...");
}

TEST_F(DeletionTest, ChildThatCannotStartIsAnExceptionAndTheNextFolderGoesOn) {
    const TestLogFile log(root() / "logs" / "zv.log");
    window.expect_box(BoxKind::error, "Exception");
    window.expect_box(BoxKind::error, "Exception");
    window.expect_box(BoxKind::info, "Done");
    // The executable lies in a folder that does not exist. Passing it straight to the worker gets
    // past the check that would have reported a missing CLI.
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"Images", "Logs"},
                        {"key-123", to_utf8(root() / "no-such-folder" / "zv")});

    const std::vector<WindowEvent> boxes = window.boxes();
    // Two exceptions and the summary. The count has to hold before the boxes are indexed.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_EQ(
        boxes[2].text,
        "Deleted 0 of 2 folder(s) on demo.example.com.\n\nNot deleted:\n- /Files/Images\n- /Files/Logs");
    // The message comes from the system and differs between platforms, so the log is compared with
    // the box instead of a fixed text.
    EXPECT_THAT(log.lines(), Contains("Exception: " + boxes[0].text));
}

TEST_F(DeletionTest, FolderInUseFallsBackToItsListedSubfolders) {
    const TestLogFile log(root() / "logs" / "zv.log");
    cli.on("/Files/Logs/2025", {1, "", "Error when doing request"});
    // The closing quote belongs to the JSON, so this matches the folder itself but not
    // /Files/Logs/2024. The words for "in use" are followed by more text, which shows that they
    // are searched for within the message.
    cli.on("/Files/Logs\"", {1, "", "Error when doing request (HTTP 500)\n"});
    cli.on(
        "--list",
        {0,
         "Logs\n\u251c\u2500\u2500 2024\n\u2502   \u2514\u2500\u2500 deep\n\u251c\u2500\u2500 archive.2023\n"
         "\u251c\u2500\u2500 release.2024\n\u2502   \u2514\u2500\u2500 notes.txt\n\u2514\u2500\u2500 2025\n",
         ""});
    window.expect_box(BoxKind::warning, "Folder in use", [this](const std::string&) {
        // The fall-back starts once the box is dismissed.
        EXPECT_THAT(listings(), IsEmpty());
    });
    // Announced after "Folder in use" and before "Done": the subfolders are dealt with before the
    // summary is made.
    window.expect_box(BoxKind::warning, "Partial delete");
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"Logs"},
                        credentials());

    EXPECT_EQ(window.box_text(BoxKind::warning, "Folder in use"),
              "/Files/Logs could not be deleted, likely because one or more files/subfolders are in use.\n\n"
              "Trying to delete its subfolders instead.");
    ASSERT_EQ(listings().size(), 1u);
    EXPECT_THAT(listings()[0].args, ElementsAre("files", "--list", "Logs"));
    // Its first-level folders: neither the title line (the folder's own name) nor a deeper folder.
    // An entry with entries below it is a folder whatever its name; a dotted one without is taken
    // for a file and left alone.
    EXPECT_THAT(delete_requests(),
                ElementsAre(request("/Files/Logs"), request("/Files/Logs/2024"),
                            request("/Files/Logs/release.2024"), request("/Files/Logs/2025")));
    // The children 2024 and release.2024 went through, so just 2025 is named. The Details line
    // points to the log file that this test has open.
    EXPECT_EQ(window.box_text(BoxKind::warning, "Partial delete"),
              "Some subfolders could not be deleted:\n\n- /Files/Logs/2025\nDetails: " + to_utf8(log.path()));
    // A folder counts as not deleted even when some of its subfolders were.
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"),
              "Deleted 0 of 1 folder(s) on demo.example.com.\n\nNot deleted:\n- /Files/Logs");

    const std::vector<std::string> lines = log.lines();
    EXPECT_THAT(lines,
                Contains("[INFO] Root DirectoryDelete failed, treating as 'in use' and deleting subfolders "
                         "instead."));
    // The log lists what was taken for folders first and files after them. That is why
    // archive.2023 comes last here, though it is second in the listing.
    EXPECT_THAT(lines, Contains("[DEBUG] Child entries for /Files/Logs: ['2024', 'release.2024', '2025', "
                                "'archive.2023']"));
    EXPECT_THAT(lines, Contains(StartsWith("[DEBUG] CHILD DELETE CMD: ")));
    EXPECT_THAT(lines, Contains("\u2714 Deleted child: /Files/Logs/2024"));
    EXPECT_THAT(lines, Contains("[ERROR] Failed child delete: /Files/Logs/2025 -> Error when doing request"));
}

TEST_F(DeletionTest, FallbackListsTenFailedSubfoldersAndNothingMore) {
    // Ending in the quote, this answers for Big itself. The later pattern ending in a slash
    // answers for its children.
    cli.on("/Files/Big\"", {1, "", "Error when doing request"});
    std::string listing = "Big\n";
    std::string listed;
    for (int i = 1; i <= 12; ++i) {
        // Pads the number to two digits, c01 to c12, so that listing order and alphabetical order
        // agree.
        const std::string name = (i < 10 ? "c0" : "c") + std::to_string(i);
        listing += "\u251c\u2500\u2500 " + name + "\n";
        if (i <= 10) {
            listed += "\n- /Files/Big/" + name;
        }
    }
    // The entry archive.2023 has a dot and nothing below it, so it is taken for a file and gets no
    // request.
    cli.on("--list", {0, listing + "\u2514\u2500\u2500 archive.2023\n", ""});
    cli.on("/Files/Big/", {1, "", "Error when doing request"});
    window.expect_box(BoxKind::warning, "Folder in use");
    window.expect_box(BoxKind::warning, "Partial delete");
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"Big"},
                        credentials());

    // Twelve children failed, c01 to c12. No log file, no Details line.
    EXPECT_EQ(window.box_text(BoxKind::warning, "Partial delete"),
              "Some subfolders could not be deleted:\n" + listed);
    // One request for Big and twelve for its children: the limit of ten applies to the names in
    // the box, not to the attempts.
    EXPECT_EQ(delete_requests().size(), 13u);
}

TEST_F(DeletionTest, EmptyListingAsksAgainWithHostAndKeyThenGoesOnWithTheNextFolder) {
    const TestLogFile log(root() / "logs" / "zv.log");
    cli.on("--host", {1, "", "Unauthorized"});
    // Blank lines and a branch without a name give no entries, so this reply counts as empty
    // although it holds text.
    cli.on("--list", {0, "\n   \n\u2514\u2500\u2500\n", ""});
    cli.on("/Files/Logs\"", {1, "", "Error when doing request"});
    // No "Partial delete" is announced: with no children found, there is no failed subfolder to
    // name.
    window.expect_box(BoxKind::warning, "Folder in use");
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"Logs", "Images"},
                        credentials());

    ASSERT_EQ(listings().size(), 2u);
    EXPECT_THAT(listings()[0].args, ElementsAre("files", "--list", "Logs"));
    EXPECT_THAT(listings()[1].args, ElementsAre("files", "--list", "Logs", "--host",
                                                "https://demo.example.com", "--apiKey", "key-123"));
    // An empty fallback leaves Logs behind, and the worker still goes on to Images.
    EXPECT_THAT(delete_requests(), ElementsAre(request("/Files/Logs"), request("/Files/Images")));
    EXPECT_THAT(log.lines(), Contains("[DEBUG] Child entries for /Files/Logs: []"));
    EXPECT_THAT(log.lines(), Contains("[WARN] No children found for /Files/Logs"));
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"),
              "Deleted 1 of 2 folder(s) on demo.example.com.\n\nNot deleted:\n- /Files/Logs");
}

TEST_F(DeletionTest, FallbackForTheRootListsItWithoutAPath) {
    cli.on("--list", {0, "Files\n\u2514\u2500\u2500 Images\n", ""});
    // Enters the fallback directly, without a failed delete before it, so the listing is the first
    // call.
    core::delete_subfolders_when_locked(window, core::take_start(window, core::OperationKind::deletion),
                                        "/Files", credentials());
    ASSERT_EQ(listings().size(), 1u);
    EXPECT_THAT(listings()[0].args, ElementsAre("files", "--list"));
    // The title line Files is not taken for a child, and the entry below it is joined to /Files.
    EXPECT_THAT(delete_requests(), ElementsAre(request("/Files/Images")));
}

// A listed name that cannot be addressed exactly is not sent; the others are, each exactly as
// listed.
TEST_F(DeletionTest, FallbackSendsNothingForANameThatCannotBeAddressed) {
    const TestLogFile log(root() / "logs" / "zv.log");
    // The line b has no branch marks, so it continues the name above it, which then holds a line
    // break. The name with U+FFFD has lost its real bytes and cannot be sent back exactly. The
    // last name ends in a space that must survive into the request.
    cli.on("--list",
           {0, "X\n\u251c\u2500\u2500 a\nb\n\u251c\u2500\u2500 caf\ufffd\n\u2514\u2500\u2500 ok \n", ""});
    // Names that were never sent are reported in the same box as subfolders whose deletion failed.
    window.expect_box(BoxKind::warning, "Partial delete");
    core::delete_subfolders_when_locked(window, core::take_start(window, core::OperationKind::deletion),
                                        "/Files/X", credentials());

    EXPECT_THAT(delete_requests(), ElementsAre(request("/Files/X/ok ")));
    // The box shows the line break as a visible code so that the entry stays on one line. The log
    // line writes it as \\n.
    EXPECT_EQ(window.box_text(BoxKind::warning, "Partial delete"),
              "Some subfolders could not be deleted:\n\n- /Files/X/a\u27E8U+000A\u27E9b\n- "
              "/Files/X/caf\ufffd\nDetails: " +
                  to_utf8(log.path()));
    EXPECT_THAT(log.lines(),
                Contains(StartsWith("[ERROR] Not deleted: /Files/X/a\\nb: its name holds the control "
                                    "character \u27E8U+000A\u27E9")));
}

// Closing the window stops the running child, tree and all, and nothing more is started or shown.
TEST_F(DeletionTest, QuittingCancelsTheRunningChildAndStopsTheDeletion) {
    cli.on("/Files/Big", {0, "", "", 30000});
    {
        // The thread is joined at the end of this block, so quitting is over before the checks
        // below run.
        const std::jthread quit = quit_during_call(1);
        core::delete_worker(window, core::take_start(window, core::OperationKind::deletion),
                            {"Big", "Images"}, credentials());
    }
    EXPECT_TRUE(call_cut_short(1));
    // Images came after the child that was cut short and must never be requested.
    EXPECT_THAT(delete_requests(), ElementsAre(request("/Files/Big")));
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(DeletionTest, FallbackListingPathThatLooksLikeAnOptionIsRefused) {
    // The delete request is harmless, since its path inside the JSON starts with /Files/. A
    // listing would pass the bare name -o, which has the form of an option.
    cli.on("/Files/-o\"", {1, "", "Error when doing request"});
    window.expect_box(BoxKind::warning, "Folder in use");
    window.expect_box(BoxKind::error, "Exception");
    // The refused listing ends the fallback for this folder but not the deletion, which still
    // shows its summary.
    window.expect_box(BoxKind::info, "Done");
    core::delete_worker(window, core::take_start(window, core::OperationKind::deletion), {"-o"},
                        credentials());

    // The message quotes the refused name.
    EXPECT_THAT(window.box_text(BoxKind::error, "Exception"), HasSubstr("\"-o\""));
    EXPECT_THAT(listings(), IsEmpty());
    EXPECT_THAT(delete_requests(), ElementsAre(request("/Files/-o")));
}

} // namespace
} // namespace zv::test
