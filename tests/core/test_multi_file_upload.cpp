/*
 * Drives the upload of several chosen files against a scripted window and a scripted command line,
 * then compares the recorded calls, window events and boxes. Most tests take a start from the form
 * and run the worker on the test's own thread. One goes through the entry that starts a worker
 * thread, so it has to wait for the workers before it reads any result. Boxes and scripted answers
 * are set up before the call that needs them. A table at the end checks the wording of the cancel
 * text without a window.
 */
#include "core/multi_file_upload.hpp"
#include "core/operation.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "core/workers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using core::Option;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// This fixture fills in the key and the host only. A test that checks the import folder sets the
// remote path itself.
class MultiFileTest : public OperationTest {
  protected:
    MultiFileTest() {
        // The blanks around the key matter: the calls are expected to carry exactly key-123, which
        // shows that the key is trimmed before use.
        window.set_field(Field::api_key, "  key-123 ");
        window.set_field(Field::host, "other.test");
    }

    // Writes one file per name below local("files") and returns their full UTF-8 paths in the same
    // order, so files[i] can be compared with the source in call i.
    std::vector<std::string> make_files(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const std::string& name : names) {
            write_file(local("files") / name, "content of " + name);
            out.push_back(to_utf8(local("files") / name));
        }
        return out;
    }
};

TEST_F(MultiFileTest, ImportsEachFileIntoTheImportFolderWithProgress) {
    // The field becomes "/files/Icons" in the calls: the blanks go, a slash is put in front and
    // the leading "Files" turns to lower case, while "Icons" keeps its case.
    window.set_field(Field::remote_path, " Files/Icons ");
    const std::vector<std::string> files = make_files({"a.txt", "b.txt", "c.txt"});
    // The overwrite box counts as it stood when the upload started: unticking it meanwhile changes
    // nothing.
    window.on_event([this](const WindowEvent& event) {
        // The line for file 2 appears after the first call and before the second, so the second
        // call is the one that would lose its "-o" if the worker read the box again.
        if (event.kind == WindowEvent::Kind::selected_text && event.text.starts_with("Uploading file 2/")) {
            window.set_option(Option::overwrite, false);
        }
    });
    window.expect_box(BoxKind::info, "Done", [](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 3 file(s) to other.test:\n/files/Icons");
    });

    // take_start reads the form before the worker runs; the worker then goes by that start and not
    // by the window's fields.
    core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload), files);

    const std::vector<CliCall> calls = cli.calls();
    // Ends the test here on a wrong count, because the lines below index into calls.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_THAT(calls[0].args,
                ElementsAre("files", "-o", files[0], "/files/Icons", "--import", "--apiKey", "key-123"));
    // The overwrite box is already unticked when this call is made, yet "-o" is still there.
    EXPECT_THAT(calls[1].args,
                ElementsAre("files", "-o", files[1], "/files/Icons", "--import", "--apiKey", "key-123"));
    EXPECT_THAT(window.texts(WindowEvent::Kind::selected_text),
                ElementsAre("Uploading file 1/3: a.txt", "Uploading file 2/3: b.txt",
                            "Uploading file 3/3: c.txt", "Selected: Done ✅"));
    // The fraction counts the files finished before the current one: 0/3, 1/3, 2/3. The end is
    // marked by -1.0; a value of 1.0 is never sent.
    EXPECT_THAT(window.values(WindowEvent::Kind::fraction),
                ElementsAre(DoubleEq(0.0), DoubleEq(1.0 / 3), DoubleEq(2.0 / 3), DoubleEq(-1.0)));
    // A direct call of the worker gives this one status only. "Uploading files..." comes first
    // when the upload starts through upload_multiple_files.
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_text), ElementsAre("Upload complete ✅"));
    EXPECT_FALSE(window.uploading_flag());
    // This upload never writes the settings.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(MultiFileTest, RelativePathsAreTakenFromTheWorkingFolderAndTheFieldGivesTheImportFolder) {
    write_file(work() / "here.txt", "here");
    // An empty field means "/files" itself. "FILES" is recognised in any case and rewritten, while
    // "Images/Big" stays as typed. "-rf" gets a slash in front, so the command line cannot take it
    // for an option.
    const struct {
        const char* field;
        const char* folder;
    } cases[] = {{"", "/files"}, {"FILES/Images/Big", "/files/Images/Big"}, {"-rf", "/-rf"}};
    for (const auto& c : cases) {
        window.set_field(Field::remote_path, c.field);
        window.expect_box(BoxKind::info, "Done");
        core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload),
                                           {"here.txt"});
        // The calls of all rounds pile up in cli, so only the last one belongs to this case.
        EXPECT_THAT(cli.calls().back().args, ElementsAre("files", "-o", to_utf8(work() / "here.txt"),
                                                         c.folder, "--import", "--apiKey", "key-123"));
    }
}

TEST_F(MultiFileTest, StopsAtTheFirstFailedFile) {
    // The answer gives the exit code, the standard output and the error output. The box shows the
    // error output alone, without "partial output".
    cli.on("two.txt", {1, "partial output\n", "Quota exceeded\n"});
    window.expect_box(BoxKind::error, "Upload Error",
                      [](const std::string& text) { EXPECT_EQ(text, "Quota exceeded\n"); });

    core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload),
                                       make_files({"one.txt", "two.txt", "three.txt"}));

    EXPECT_EQ(cli.calls().size(), 2u);
    // The line still names the file that failed.
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text).back(), "Uploading file 2/3: two.txt");
    // "Upload complete" must not appear after a failure, even though one file was sent.
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_text), IsEmpty());
    EXPECT_EQ(window.events().back().value, 0.0);
}

TEST_F(MultiFileTest, MissingKeyOrCliIsAnErrorBoxBeforeAnyFile) {
    // A key made of blanks and a tab counts as missing.
    window.set_field(Field::api_key, " \t ");
    window.expect_box(BoxKind::error, "Missing API Key",
                      [](const std::string& text) { EXPECT_EQ(text, "Please enter your API key."); });
    core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload),
                                       make_files({"a.txt"}));

    window.set_field(Field::api_key, "key-123");
    // PATH names one folder into which this test puts nothing, so the command line cannot be
    // found. The key is valid by now, which lets the worker get past the first check.
    const ScopedEnv no_cli("PATH", to_utf8(local("empty")));
    window.expect_box(BoxKind::error, "Upload Error",
                      [](const std::string& text) { EXPECT_FALSE(text.empty()); });
    core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload),
                                       make_files({"a.txt"}));

    EXPECT_TRUE(cli.calls().empty());
    EXPECT_FALSE(window.uploading_flag());
}

TEST_F(MultiFileTest, TheChosenFilesAreCountedAndTheirWorkerStarts) {
    // With an empty field the upload would first ask about the root of the site, and this test
    // expects no question.
    window.set_field(Field::remote_path, "Icons");
    window.expect_box(BoxKind::info, "Done");
    core::upload_multiple_files(window, make_files({"a.txt", "b.txt"}));
    // The upload runs on its own thread, so the calls and events are complete only after this
    // wait.
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(cli.calls().size(), 2u);
    const std::vector<std::string> lines = window.texts(WindowEvent::Kind::selected_text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "2 file(s) selected");
    EXPECT_EQ(window.texts(WindowEvent::Kind::status_text).front(), "Uploading files...");

    // A chooser closed without a file.
    core::upload_multiple_files(window, {});
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text).back(), "Selected: None");
    // An empty choice starts no worker, so there is nothing to wait for, and the two calls counted
    // below are still those of the first upload.
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_EQ(cli.calls().size(), 2u);
}

TEST_F(MultiFileTest, CancelEndsTheRunningFileSendsNoMoreAndSaysWhatWasSent) {
    const TestLogFile log(root() / "logs" / "zv.log");
    // The last value keeps the second call running long enough for the cancel to arrive in the
    // middle of it.
    cli.on("second", {0, "", "", 30000});
    {
        // The jthread joins at the end of this block, so the cancelling thread is done before the
        // results are checked. Calls are counted from one.
        const std::jthread cancel = cancel_during_call(2);
        core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload),
                                           make_files({"first.txt", "second.txt", "third.txt"}));
    }
    // No box: the scripted window fails the test on any.
    EXPECT_EQ(cli.calls().size(), 2u);
    EXPECT_TRUE(call_cut_short(2)) << "the cancelled child ran to its end";
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_text), IsEmpty());
    // A cancel is reported as a problem, not as an ordinary status text.
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_problem), ElementsAre("Upload canceled ❌"));
    // The line no longer names the file that was being sent.
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text).back(),
              "Upload canceled after 1 of 3 file(s) was sent (first.txt); it stays on the site. Part of the "
              "next may be there too.");
    // The log names the first file and counts the others: three files give "first.txt and 2 more".
    EXPECT_THAT(log.lines(), Contains(AllOf(StartsWith("[OUTCOME] File upload canceled on "),
                                            HasSubstr("first.txt and 2 more -> "))));
}

// The names of the files sent before a cancel: at most ten, then "...".
TEST(CancelText, SaysWhatWasSentBeforeTheCancel) {
    // Two names more than the text lists, so the cut after "10" shows.
    const std::vector<std::string> twelve = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
    struct Case {
        std::size_t sent;
        std::size_t total;
        // True when the cancel hit an item that was being sent, part of which may have arrived.
        bool interrupted;
        std::vector<std::string> names;
        std::string text;
    };
    // The wording follows the count: 1 gives "was sent" and "it stays", 2 gives "were sent" and
    // "they stay". An interrupted run with nothing sent speaks of the first batch; with something
    // sent, it adds a sentence about the next one.
    const std::vector<Case> cases = {
        {0, 5, false, {}, "Upload canceled: nothing was sent."},
        {0, 5, true, {}, "Upload canceled during the first of 5 batch(es); part of it may be on the site."},
        {2, 5, false, {}, "Upload canceled after 2 of 5 batch(es) were sent; they stay on the site."},
        {1,
         5,
         true,
         {"a"},
         "Upload canceled after 1 of 5 batch(es) was sent (a); it stays on the site. Part of "
         "the next may be there too."},
        {12, 20, false, twelve,
         "Upload canceled after 12 of 20 batch(es) were sent (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
         "...); they stay on the site."},
    };
    for (const Case& c : cases) {
        // The unit is passed in by the caller, so the same text serves batches here and "file(s)"
        // in the cancel test above.
        EXPECT_EQ(core::cancel_text(c.sent, c.total, "batch(es)", c.interrupted, c.names), c.text);
    }
}

} // namespace
} // namespace zv::test
