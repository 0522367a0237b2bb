/*
 * Uploads a folder that cannot be sent as a whole because an item directly in it is in use, and
 * checks the fallback that sends its subfolders one by one. The fixture builds the tree, registers
 * the warning that announces the fallback, and runs the upload worker. The test registers the
 * closing summary box before it starts the upload, since the worker raises both boxes while it
 * runs. It then compares the outcome, the summary and the tree on the site, once with split upload
 * off and once with it on.
 */
#include "core/folder_upload.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using core::FolderOutcome;
using gui::dialogs::Answer;
using gui::dialogs::Kind;
using gui::dialogs::Request;

namespace {

const char* const FOLDER_IN_USE = "The folder could not be uploaded as a whole because one or more\n"
                                  "items are in use.\n\nTrying to upload each subfolder instead.";

class LockedFolderFallback : public UploadFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // A folder whose upload as a whole fails because an item directly in it is in use.
    fs::path make_locked_root(const std::vector<std::string>& subfolders,
                              const std::vector<std::string>& locked) {
        const fs::path root = local("site files");
        Sandbox::write_file(root / "top.txt", "directly in the chosen folder");
        // The marker makes its folder count as in use. It is a file as well, so together with
        // top.txt it gives the two files that the summary lists as not sent.
        Sandbox::write_file(root / ".zv-in-use", "");
        for (const std::string& name : subfolders) {
            Sandbox::write_file(root / name / (name + ".txt"), "content of " + name);
        }
        for (const std::string& name : locked) {
            Sandbox::write_file(root / name / ".zv-in-use", "");
        }
        return root;
    }

    FolderOutcome upload(const fs::path& folder) {
        main_window.split_upload_var().set(GetParam());
        dialogs.expect(Kind::warning, "Folder in use", [](const Request& r) {
            EXPECT_EQ(r.text.toStdString(), FOLDER_IN_USE);
            return Answer{};
        });
        // Starts at a value the test does not expect, so a worker that stored no result would fail
        // the test.
        std::atomic<FolderOutcome> outcome{FolderOutcome::success};
        run_worker([&, path = QString::fromStdString(folder.string())] {
            outcome = core::upload_folder_worker(
                main_window.port(), core::take_start(main_window.port(), core::OperationKind::upload),
                path.toStdString());
        });
        return outcome;
    }
};

TEST_P(LockedFolderFallback, KeepsTheTreeOnTheSiteAndSumsUpWhatWasNotSent) {
    const fs::path root = make_locked_root({"A", "B", "C"}, {"C"});
    std::string summary;
    dialogs.expect(Kind::warning, "Partial upload", [&](const Request& r) {
        summary = r.text.toStdString();
        return Answer{};
    });

    EXPECT_EQ(upload(root), FolderOutcome::fell_back);

    // The loose file and the marker stand directly in the chosen folder.
    EXPECT_EQ(summary,
              "Upload completed with errors.\nSubfolders attempted: 3\nFailed: 1\n\nFailed subfolders:\n"
              "- C\n\nNot sent: 2 file(s) directly in " +
                  root.string());
    // C is missing altogether, C.txt included: of three subfolders tried, the locked one leaves
    // nothing on the site.
    EXPECT_EQ(files_below(site() / "Uploads" / "site files"),
              (std::map<std::string, std::string>{{"A/A.txt", "content of A"}, {"B/B.txt", "content of B"}}));
    EXPECT_EQ(status_bar(), 0);
}

// Bool() yields false and then true, and the lambda turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(WholeAndBatch, LockedFolderFallback, ::testing::Bool(), [](const auto& param_info) {
    return param_info.param ? "batch_mode" : "whole_folder_mode";
});

} // namespace
