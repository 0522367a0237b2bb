/*
 * Runs uploads of several files from the click on the button to the files in the remote folder.
 * Each test queues the chooser's answer before it clicks, because the click asks for it. The tests
 * then compare what the window says with what arrived below Uploads, for a full upload, one
 * canceled midway and an empty choice.
 */
#include "core/multi_file_upload.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using gui::dialogs::Answer;
using gui::dialogs::Kind;
using gui::dialogs::Request;

namespace {

class MultiFileUpload : public UploadFixture {
  protected:
    // Each file's content carries its own name, so files that were swapped on the way would show.
    // The paths keep the order of the names.
    QStringList make_files(const std::vector<std::string>& names) {
        QStringList out;
        for (const std::string& name : names) {
            Sandbox::write_file(local("files") / name, "content of " + name);
            out << QString::fromStdString((local("files") / name).string());
        }
        return out;
    }

    // Imported files of the remote folder Uploads.
    std::map<std::string, std::string> imported() const { return files_below(site() / "Uploads"); }
};

TEST_F(MultiFileUpload, ChosenFilesAreImportedIntoTheRemoteFolder) {
    const QStringList files = make_files({"a.txt", "b.txt", "c.txt"});
    dialogs.expect_files(files);
    dialogs.expect(Kind::info, "Done", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 3 file(s) to demo.zorvane.test:\n/files/Uploads");
        return Answer{};
    });

    click("upload_files_button");
    // Read before any waiting, as the upload's later texts replace this count.
    EXPECT_EQ(main_window.selected_path_label()->text(), "3 file(s) selected");
    ASSERT_TRUE(wait_for_workers_without_ticks());

    EXPECT_EQ(imported(), (std::map<std::string, std::string>{{"a.txt", "content of a.txt"},
                                                              {"b.txt", "content of b.txt"},
                                                              {"c.txt", "content of c.txt"}}));
    const auto calls = upload_calls();
    // One call per file; the assertion also guards the access to calls[0].
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"files", "-o", files[0].toStdString(),
                                                       "/files/Uploads", "--import", "--apiKey", "***"}));
    EXPECT_EQ(status_text(), "Upload complete");
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: Done");
    EXPECT_EQ(status_bar(), 1000);
}

// The information line no longer names the file that was being sent, but the cancel and what went
// before it.
TEST_F(MultiFileUpload, CancelShowsWhatWasSentInTheInformationLine) {
    const QStringList files = make_files({"a.css", "print.css", "c.css"});
    dialogs.expect_files(files);
    // The second file's child is held until it is ended, so that the cancel comes while it is sent.
    const ScopedEnv hold("ZV_STANDIN_HOLD_MATCH", "print.css");
    click("upload_files_button");
    // The line's text alone is not enough: the cancel should come only once a child process
    // exists.
    ASSERT_TRUE(wait_until(
        [&] {
            return main_window.selected_path_label()->text().startsWith("Uploading file 2/3") &&
                   !standin_processes(sandbox).empty();
        },
        60000));
    click("cancel_button");
    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(status_text(), "Upload canceled");
    EXPECT_EQ(main_window.selected_path_label()->text(),
              "Upload canceled after 1 of 3 file(s) was sent (a.css); it stays on the site. Part of the next "
              "may be there too.");
    // Only the third file must be absent. The held second one may have arrived in part, as the
    // message says.
    EXPECT_EQ(imported().count("c.css"), 0u);
}

TEST_F(MultiFileUpload, ClosingTheChooserStartsNothing) {
    dialogs.expect_files({});
    click("upload_files_button");
    // No wait is needed: with an empty choice the line keeps its text and no worker runs.
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
    EXPECT_EQ(core::running_workers(), 0);
}

} // namespace
