// What only Windows has, through the real window and the stand-in that npm installed: the access
// lists of the two files that hold the API key and of the log, the log's place under %LOCALAPPDATA%,
// folders whose paths pass MAX_PATH (260 characters), and local names that differ only in letter case.

#include "common/test_env.hpp"
#include "core/folder_upload.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <QLineEdit>
#include <QTest>

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using gui::dialogs::Answer;
using gui::dialogs::Kind;
using gui::dialogs::Request;

namespace {

class WindowsFiles : public UploadFixture {
  protected:
    void TearDown() override {
        platform::stop_log_file();
        UploadFixture::TearDown();
    }

    core::FolderOutcome upload_folder(const fs::path& folder, bool split) {
        main_window.split_upload_var().set(split);
        main_window.overwrite_var().set(true);
        std::atomic<core::FolderOutcome> outcome{core::FolderOutcome::failed};
        run_worker([&, path = to_utf8(folder)] {
            outcome = core::upload_folder_worker(
                main_window.port(), core::take_start(main_window.port(), core::OperationKind::upload), path,
                true);
        });
        return outcome;
    }
};

TEST_F(WindowsFiles, TheKeyFilesAndTheLogAreTheirOwnersOnlyAndTheLogIsUnderLocalAppData) {
    const std::string log = platform::default_log_file_path();
    EXPECT_EQ(from_utf8(log), sandbox.home() / "AppData" / "Local" / "Zorvane File Manager" / "logs" /
                                  "zorvane-file-manager.log");
    platform::start_log_file(log);

    // An upload saves the form values into uploader_config.json; the environment button writes ~/.zvc.
    Sandbox::write_file(local("site") / "index.html", "<html></html>");
    EXPECT_EQ(upload_folder(local("site"), false), core::FolderOutcome::success);
    QLineEdit* user = entry("user_entry");
    user->clear();
    QTest::keyClicks(user, "editor");
    click("save_env_button");
    ASSERT_NE(read_file(sandbox.home() / ".zvc").find("\"editor\""), std::string::npos);
    platform::stop_log_file();

    for (const fs::path& file :
         {sandbox.work() / "uploader_config.json", sandbox.home() / ".zvc", from_utf8(log)}) {
        EXPECT_TRUE(owner_only_access(file)) << file.string();
    }
    const std::string logged = read_file(from_utf8(log));
    EXPECT_NE(logged.find("--apiKey ***"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(KEY), std::string::npos) << "the key reached the log";
}

TEST_F(WindowsFiles, AFolderWhosePathsPassMaxPathIsUploadedWholeAndInBatches) {
    fs::path deep = local("deep");
    while (to_utf8(deep).size() < 300) {
        deep /= "a folder name of forty characters, long";
    }
    Sandbox::write_file(deep / "page.html", "deep page");
    Sandbox::write_file(local("deep") / "top.txt", "top");
    const auto local_files = files_below(local("deep"));
    ASSERT_GT(to_utf8(deep / "page.html").size(), 260u);

    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "batches" : "whole");
        std::error_code ec;
        platform::remove_tree(site() / "Uploads", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(upload_folder(local("deep"), split), core::FolderOutcome::success);
        EXPECT_EQ(files_below(site() / "Uploads" / "deep"), local_files);
        EXPECT_TRUE(staging_folders().empty());
    }
}

TEST_F(WindowsFiles, LocalFilesWhoseNamesDifferOnlyInLetterCaseAreEachSentAsNamed) {
    // One folder cannot hold both on Windows; two folders can.
    Sandbox::write_file(local("one") / "Notes.TXT", "first");
    Sandbox::write_file(local("two") / "notes.txt", "second");
    const QStringList files = {QString::fromStdString(to_utf8(local("one") / "Notes.TXT")),
                               QString::fromStdString(to_utf8(local("two") / "notes.txt"))};
    dialogs.expect_files(files);
    dialogs.expect(Kind::info, "Done", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 2 file(s) to demo.zorvane.test:\n/files/Uploads");
        return Answer{};
    });

    click("upload_files_button");
    ASSERT_TRUE(wait_for_workers_without_ticks(60000));

    const auto calls = upload_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv.at(2), files[0].toStdString());
    EXPECT_EQ(calls[1].argv.at(2), files[1].toStdString());
    // The site's folder, on Windows too, takes the second as the same file: one file, the later content.
    const auto imported = files_below(site() / "Uploads");
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported.begin()->second, "second");
}

} // namespace
