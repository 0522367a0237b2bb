#include "core/folder_upload.hpp"
#include "core/operation.hpp"
#include "core/workers.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"

#include <QPointer>

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using core::FolderOutcome;

namespace {

// Far longer than any test: the stand-in waits that long before each file, so a cancel or a quit
// always comes while it runs, however slowly the machine gets there.
const char* const FOREVER = "600000";

class FolderUpload : public UploadFixture {
  protected:
    // A small project: five files of 20 bytes at three depths, so that a limit of 30 bytes makes
    // one batch per file whatever the listing order.
    fs::path make_project() {
        const fs::path root = local("project");
        Sandbox::write_file(root / "index.html", "<html>home..</html>\n");
        Sandbox::write_file(root / "css" / "site.css", "body { color: red; }");
        Sandbox::write_file(root / "css" / "print.css", "@media print { p{} }");
        Sandbox::write_file(root / "img" / "icons" / "a.svg", "<svg>aaaaaaaaa</svg>");
        Sandbox::write_file(root / "img" / "b.txt", "bbbbbbbbbbbbbbbbbbbb");
        return root;
    }

    FolderOutcome upload(const fs::path& folder, bool silent = false,
                         double max_batch_size = core::MAX_BATCH_SIZE) {
        std::atomic<FolderOutcome> outcome{FolderOutcome::failed};
        run_worker([&, path = QString::fromStdString(folder.string())] {
            outcome = core::upload_folder_worker(
                main_window.port(), core::take_start(main_window.port(), core::OperationKind::upload),
                path.toStdString(), silent, max_batch_size);
        });
        return outcome;
    }

    void set_modes(bool split, bool overwrite) {
        main_window.split_upload_var().set(split);
        main_window.overwrite_var().set(overwrite);
    }

    void expect_success_box() {
        dialogs.expect(gui::dialogs::Kind::info, "Success", [](const gui::dialogs::Request& r) {
            EXPECT_EQ(r.text.toStdString(), "Upload completed to demo.zorvane.test:\nFiles/Uploads/project");
            return gui::dialogs::Answer{};
        });
    }
};

TEST_F(FolderUpload, WholeFolderAndBatchModeLandTheSameTree) {
    const fs::path project = make_project();
    const auto local_files = files_below(project);

    set_modes(false, true);
    expect_success_box();
    EXPECT_EQ(upload(project), FolderOutcome::success);
    EXPECT_EQ(files_below(site() / "Uploads" / "project"), local_files);
    EXPECT_EQ(status_bar(), 1000);

    fs::remove_all(site() / "Uploads");
    set_modes(true, true);
    expect_success_box();
    // A small limit makes several batches of the little tree.
    EXPECT_EQ(upload(project, false, 30), FolderOutcome::success);
    EXPECT_EQ(files_below(site() / "Uploads" / "project"), local_files);
    EXPECT_EQ(upload_calls().size(), 1u + 5u);
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(FolderUpload, BatchProgressShowsInTheInformationLineAndTheBar) {
    const fs::path project = make_project();
    set_modes(true, true);
    ScopedEnv fail("ZV_STANDIN_FAIL_MATCH", "zv_tmp_batch_3_");
    QString progress;
    bool ticked = false;
    int bar = -1;
    dialogs.expect(gui::dialogs::Kind::error, "Upload Error", [&](const gui::dialogs::Request&) {
        progress = main_window.selected_path_label()->text();
        // The animation goes on while the box waits: its next tick moves the dots, and keeps the bar
        // at the fraction done.
        const QString shown = status_text();
        ticked = wait_until([&] { return status_text() != shown; });
        bar = status_bar();
        return gui::dialogs::Answer{};
    });

    EXPECT_EQ(upload(project, false, 30), FolderOutcome::failed);

    EXPECT_EQ(progress.toStdString(), "Uploading batch 3/5 (0.0 MiB of 0.0 MiB): " + project.string());
    EXPECT_TRUE(ticked) << "no tick while the box waited";
    EXPECT_EQ(bar, 400);
    EXPECT_EQ(status_bar(), 0);
}

TEST_F(FolderUpload, CancelStopsTheWholeFolderChild) {
    const fs::path project = make_project();
    set_modes(false, true);
    ScopedEnv slow("ZV_STANDIN_DELAY_MS", FOREVER);

    core::start_worker("test upload", [this, path = QString::fromStdString(project.string())] {
        EXPECT_EQ(core::upload_folder_worker(
                      main_window.port(), core::take_start(main_window.port(), core::OperationKind::upload),
                      path.toStdString()),
                  FolderOutcome::cancelled);
    });
    ASSERT_TRUE(wait_until([&] { return !upload_calls().empty() && !standin_processes(sandbox).empty(); }));
    click("cancel_button");

    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(status_text(), "Upload canceled");
    // A cancel stands apart from progress: the error colour, upright, at the window's text size.
    QLabel* status = main_window.status_label();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor("#c9302c"));
    EXPECT_FALSE(status->font().italic());
    EXPECT_EQ(status->fontInfo().pixelSize(), main_window.root()->fontInfo().pixelSize());
    EXPECT_EQ(main_window.selected_path_label()->text().toStdString(), core::CANCEL_TEXT_WHOLE);
    EXPECT_EQ(status_bar(), 0);
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "the stand-in still runs after the cancel";
    EXPECT_LT(files_below(site() / "Uploads" / "project").size(), files_below(project).size());
}

// Closing the window while a batch is sent asks first, and No keeps it open with the upload
// running. Yes stops the child, tree and all, removes the batch's staging folder and quits, after
// saving the settings: the next batch is never sent.
TEST_F(FolderUpload, ClosingWhileABatchIsSentAsksThenStopsItAndLeavesNothingBehind) {
    const fs::path project = make_project();
    set_modes(true, true);
    ScopedEnv slow("ZV_STANDIN_DELAY_MS", FOREVER);
    QPointer<QWidget> window = main_window.root();
    core::start_worker("test upload", [this, path = QString::fromStdString(project.string())] {
        EXPECT_EQ(core::upload_folder_worker(
                      main_window.port(), core::take_start(main_window.port(), core::OperationKind::upload),
                      path.toStdString(), false, 30),
                  FolderOutcome::cancelled);
    });
    ASSERT_TRUE(wait_until([&] { return !upload_calls().empty() && !standin_processes(sandbox).empty(); }));

    dialogs.expect_question("Quit", false);
    window->close();
    EXPECT_EQ(dialogs.last(gui::dialogs::Kind::question, "Quit").text,
              "An operation is still running. Stop it and quit?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(core::running_workers(), 1);
    EXPECT_EQ(staging_folders().size(), 1u);

    main_window.remote_path_var().set("Files/Elsewhere");
    dialogs.expect_question("Quit", true);
    window->close();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); })) << "the window stayed";
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(standin_processes(sandbox).empty()) << "the stand-in still runs after the quit";
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(upload_calls().size(), 1u);
    EXPECT_NE(read_settings().find("\"remote_path\": \"Files/Elsewhere\""), std::string::npos);
}

} // namespace
