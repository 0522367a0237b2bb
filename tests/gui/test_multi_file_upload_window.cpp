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

    void run_upload(const QStringList& files) {
        run_worker([files] { core::_upload_multiple_files_worker(gui::window_port(), texts(files)); });
    }
};

TEST_F(MultiFileUpload, ChosenFilesAreImportedIntoTheRemoteFolder) {
    const QStringList files = make_files({"a.txt", "b.txt", "c.txt"});
    dialogs.expect_files(files);
    dialogs.expect(Kind::info, "Done", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 3 file(s) to:\n/files/Uploads");
        return Answer{};
    });

    click("upload_files_button");
    EXPECT_EQ(gui::selected_path_label()->text(), "3 file(s) selected");
    ASSERT_TRUE(wait_for_workers_without_ticks(60000));

    EXPECT_EQ(imported(), (std::map<std::string, std::string>{{"a.txt", "content of a.txt"},
                                                              {"b.txt", "content of b.txt"},
                                                              {"c.txt", "content of c.txt"}}));
    const auto calls = upload_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"files", "-o", files[0].toStdString(),
                                                       "/files/Uploads", "--import", "--apiKey", "***"}));
    EXPECT_EQ(status_text(), "Upload complete ✅");
    EXPECT_EQ(status_bar(), 1000);
}

TEST_F(MultiFileUpload, ClosingTheChooserStartsNothing) {
    dialogs.expect_files({});
    click("upload_files_button");
    EXPECT_EQ(gui::selected_path_label()->text(), "Selected: None");
    EXPECT_EQ(core::running_workers(), 0);
}

TEST_F(MultiFileUpload, StopsAtTheFirstFailedFile) {
    gui::overwrite_var().set(false);
    const QStringList files = make_files({"one.txt", "two_broken.txt", "three.txt"});
    ScopedVariable fail("ZV_STANDIN_FAIL_MATCH", "two_broken");
    dialogs.expect(Kind::error, "Upload Error", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Simulated failure: the arguments contain \"two_broken\"\n");
        return Answer{};
    });

    run_upload(files);

    EXPECT_EQ(imported(), (std::map<std::string, std::string>{{"one.txt", "content of one.txt"}}));
    const auto calls = upload_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv[1], files[0].toStdString());
    EXPECT_EQ(status_bar(), 0);
}

TEST_F(MultiFileUpload, CancelDuringTheSecondFileKeepsTheFirst) {
    const QStringList files = make_files({"first.txt", "second.txt", "third.txt"});
    ScopedVariable delay("ZV_STANDIN_DELAY_MS", "1500");

    core::start_worker("test files",
                       [files] { core::_upload_multiple_files_worker(gui::window_port(), texts(files)); });
    ASSERT_TRUE(
        wait_until([&] { return upload_calls().size() == 2 && !standin_processes(sandbox).empty(); }, 20000));
    click("cancel_button");
    ASSERT_TRUE(wait_for_workers_without_ticks());

    EXPECT_EQ(status_text(), "Upload canceled ❌");
    EXPECT_EQ(status_bar(), 0);
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }, 5000));
    EXPECT_EQ(imported(), (std::map<std::string, std::string>{{"first.txt", "content of first.txt"}}));
    EXPECT_EQ(upload_calls().size(), 2u);
}

TEST_F(MultiFileUpload, NeverWritesTheSettings) {
    gui::host_var().set("  other.test ");
    gui::api_key_var().set(QString(" ") + KEY + " ");
    const std::string before = read_settings();
    dialogs.expect(Kind::info, "Done");

    run_upload(make_files({"a.txt"}));

    EXPECT_EQ(read_settings(), before);
    EXPECT_EQ(imported().size(), 1u);
}

} // namespace
