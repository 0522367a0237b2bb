#include "core/folder_upload.hpp"
#include "core/settings_file.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"

#include <QTest>

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using core::FolderOutcome;

namespace {

class FolderUpload : public UploadFixture {
  protected:
    // A small project: five files of 20 bytes at three depths, so that a limit of 30 bytes makes
    // one batch per file whatever the listing order.
    fs::path make_project() {
        const fs::path root = local("project");
        Sandbox::write_file(root / "index.html", "<html>home.</html>\n");
        Sandbox::write_file(root / "css" / "site.css", "body { color: red; }");
        Sandbox::write_file(root / "css" / "print.css", "@media print { p{} }");
        Sandbox::write_file(root / "img" / "icons" / "a.svg", "<svg>aaaaaaaa</svg>");
        Sandbox::write_file(root / "img" / "b.txt", "bbbbbbbbbbbbbbbbbbbb");
        return root;
    }

    FolderOutcome upload(const fs::path& folder, bool silent = false,
                         double max_batch_size = core::MAX_BATCH_SIZE) {
        std::atomic<FolderOutcome> outcome{FolderOutcome::failed};
        run_worker([&, path = QString::fromStdString(folder.string())] {
            outcome =
                core::_upload_folder_worker(gui::window_port(), path.toStdString(), silent, max_batch_size);
        });
        return outcome;
    }

    void set_modes(bool split, bool overwrite, bool delete_temp = true) {
        gui::split_upload_var().set(split);
        gui::overwrite_var().set(overwrite);
        gui::delete_temp_var().set(delete_temp);
    }

    void expect_success_box() {
        dialogs.expect(gui::dialogs::Kind::info, "Success", [](const gui::dialogs::Request& r) {
            EXPECT_EQ(r.text.toStdString(), "Upload completed to:\nFiles/Uploads/project");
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

struct FlagCase {
    bool split;
    bool overwrite;
    const char* flag;
};

class FolderUploadFlags : public FolderUpload, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FolderUploadFlags, OverwriteReachesTheCli) {
    const FlagCase c = GetParam();
    const fs::path project = make_project();
    set_modes(c.split, c.overwrite);
    EXPECT_EQ(upload(project, true), FolderOutcome::success);

    const auto calls = upload_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0].argv;
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[1], c.flag);
    if (c.split) {
        EXPECT_EQ(fs::path(argv[2]).parent_path(), sandbox.tmp());
        EXPECT_EQ(fs::path(argv[2]).filename().string().rfind("zv_tmp_batch_1_", 0), 0u);
    } else {
        EXPECT_EQ(argv[2], project.string());
    }
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.end()),
              (std::vector<std::string>{"Uploads/project", "--apiKey", "***"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, FolderUploadFlags,
                         ::testing::Values(FlagCase{false, true, "-oir"}, FlagCase{false, false, "-ir"},
                                           FlagCase{true, true, "-oir"}, FlagCase{true, false, "-ir"}));

TEST_F(FolderUpload, WithoutDeletingEachBatchLeavesItsStagingFolder) {
    const fs::path project = make_project();
    set_modes(true, true, false);
    EXPECT_EQ(upload(project, true, 30), FolderOutcome::success);

    const auto staged = staging_folders();
    ASSERT_EQ(staged.size(), 5u);
    std::map<std::string, std::string> union_of_batches;
    for (const fs::path& folder : staged) {
        for (const auto& [rel, content] : files_below(folder)) {
            union_of_batches[rel] = content;
        }
    }
    EXPECT_EQ(union_of_batches, files_below(project));
}

TEST_F(FolderUpload, FailingSecondBatchKeepsTheFirstOnTheSiteAndItsOwnStagingFolder) {
    const fs::path project = make_project();
    set_modes(true, true);
    ScopedVariable fail("ZV_STANDIN_FAIL_MATCH", "zv_tmp_batch_2_");
    dialogs.expect(gui::dialogs::Kind::error, "Upload Error", [](const gui::dialogs::Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Simulated failure: the arguments contain \"zv_tmp_batch_2_\"\n");
        return gui::dialogs::Answer{};
    });

    EXPECT_EQ(upload(project, false, 30), FolderOutcome::failed);

    const auto calls = upload_calls();
    ASSERT_EQ(calls.size(), 2u);
    const auto project_files = files_below(project);
    const auto on_site = files_below(site() / "Uploads" / "project");
    ASSERT_EQ(on_site.size(), 1u);
    EXPECT_EQ(project_files.at(on_site.begin()->first), on_site.begin()->second);

    const auto staged = staging_folders();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].string(), calls[1].argv[2]);
    const auto second_batch = files_below(staged[0]);
    ASSERT_EQ(second_batch.size(), 1u);
    EXPECT_NE(second_batch.begin()->first, on_site.begin()->first);
    EXPECT_EQ(project_files.at(second_batch.begin()->first), second_batch.begin()->second);
    EXPECT_EQ(status_bar(), 0);
}

TEST_F(FolderUpload, AChildFailingWithoutAnyOutputShowsAnEmptyUploadError) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "batch mode" : "whole-folder mode");
        set_modes(split, true);
        ScopedVariable fail("ZV_STANDIN_FAIL_MATCH", split ? "zv_tmp_batch_" : "project");
        ScopedVariable silent("ZV_STANDIN_FAIL_SILENT", "1");
        dialogs.expect(gui::dialogs::Kind::error, "Upload Error", [](const gui::dialogs::Request& r) {
            EXPECT_EQ(r.text.toStdString(), "");
            return gui::dialogs::Answer{};
        });
        EXPECT_EQ(upload(make_project()), FolderOutcome::failed);
        EXPECT_EQ(status_bar(), 0);
    }
}

TEST_F(FolderUpload, CancelStopsTheWholeFolderChild) {
    const fs::path project = make_project();
    set_modes(false, true);
    ScopedVariable slow("ZV_STANDIN_DELAY_MS", "3000");

    core::start_worker("test upload", [path = QString::fromStdString(project.string())] {
        EXPECT_EQ(core::_upload_folder_worker(gui::window_port(), path.toStdString()),
                  FolderOutcome::cancelled);
    });
    ASSERT_TRUE(wait_until([&] { return !upload_calls().empty() && !standin_processes(sandbox).empty(); }));
    click("cancel_button");

    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(status_text(), "Upload canceled ❌");
    EXPECT_EQ(status_bar(), 0);
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }, 5000))
        << "the stand-in still runs after the cancel";
    EXPECT_LT(files_below(site() / "Uploads" / "project").size(), files_below(project).size());
}

TEST_F(FolderUpload, CancelInBatchModeLetsTheRunningBatchEndAndSendsNoFurtherBatch) {
    const fs::path project = make_project();
    set_modes(true, true);
    ScopedVariable slow("ZV_STANDIN_DELAY_MS", "1500");

    core::start_worker("test upload", [path = QString::fromStdString(project.string())] {
        EXPECT_EQ(core::_upload_folder_worker(gui::window_port(), path.toStdString(), false, 30),
                  FolderOutcome::cancelled);
    });
    ASSERT_TRUE(wait_until([&] { return !upload_calls().empty() && !standin_processes(sandbox).empty(); }));
    click("cancel_button");

    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(status_text(), "Upload canceled ❌");
    EXPECT_EQ(status_bar(), 0);
    EXPECT_EQ(upload_calls().size(), 1u);
    // The batch that was running when Cancel was pressed still arrived whole.
    EXPECT_EQ(files_below(site() / "Uploads" / "project").size(), 1u);
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(FolderUpload, ASettingsFileThatCannotBeWrittenIsAnUploadException) {
    set_modes(false, true);
    const fs::path settings = sandbox.work() / "uploader_config.json";
    fs::remove(settings);
    fs::create_directory(settings);
    dialogs.expect(gui::dialogs::Kind::error, "Upload Exception", [](const gui::dialogs::Request& r) {
        EXPECT_NE(r.text.indexOf("uploader_config.json"), -1) << r.text.toStdString();
        return gui::dialogs::Answer{};
    });

    EXPECT_EQ(upload(make_project()), FolderOutcome::failed);
    EXPECT_TRUE(upload_calls().empty());
    EXPECT_EQ(status_bar(), 0);
}

TEST_F(FolderUpload, BatchModeReportsAChosenFolderThatCannotBeListed) {
    set_modes(true, true);
    const fs::path missing = local("gone");
    dialogs.expect(gui::dialogs::Kind::error, "Upload Exception", [&](const gui::dialogs::Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Cannot list " + missing.string() + ": No such file or directory");
        return gui::dialogs::Answer{};
    });
    EXPECT_EQ(upload(missing), FolderOutcome::failed);
    EXPECT_TRUE(upload_calls().empty());
}

struct InUseCase {
    const char* out;
    const char* err;
    bool in_use;
};

TEST(ReportsItemsInUse, ReadsStandardErrorElseStandardOutputInAnyCase) {
    const InUseCase cases[] = {
        {"", "The process cannot access the file because it is being used by another process.", true},
        {"", "Folder IN USE", true},
        {"Files are in use", "", true},
        {"Files are in use", "Unauthorized", false},
        {"", "", false},
        {"Uploaded", "Used By Another Process", true},
    };
    for (const InUseCase& c : cases) {
        EXPECT_EQ(core::reports_items_in_use(c.out, c.err), c.in_use) << c.out << " | " << c.err;
    }
}

struct StartCase {
    const char* name;
    const char* api_key;
    const char* host;
    bool cli_on_path;
    const char* box_title;
    const char* box_text;
    const char* saved;
};

class FolderUploadStart : public FolderUpload, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FolderUploadStart, SavesTheTrimmedFormValuesBeforeAnyCheck) {
    const StartCase c = GetParam();
    gui::api_key_var().set(QString::fromUtf8(c.api_key));
    gui::host_var().set(QString::fromUtf8(c.host));
    gui::remote_path_var().set("  Files/Uploads/  ");
    std::optional<ScopedVariable> no_cli;
    if (!c.cli_on_path) {
        no_cli.emplace("PATH", "/nonexistent");
    }
    std::string saved_when_box_shown;
    dialogs.expect(gui::dialogs::Kind::error, c.box_title, [&](const gui::dialogs::Request& r) {
        EXPECT_EQ(r.text.toStdString(), c.box_text);
        saved_when_box_shown = read_settings();
        return gui::dialogs::Answer{};
    });

    EXPECT_EQ(upload(local("anything")), FolderOutcome::failed);
    EXPECT_EQ(saved_when_box_shown, c.saved);
    EXPECT_TRUE(upload_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FolderUploadStart,
    ::testing::Values(
        StartCase{
            "empty_key_and_host", "   ", "", true, "Missing API Key", "Please enter API Key.",
            R"({"api_key": "", "host": "https://", "remote_path": "Files/Uploads/", "environment": "https://demo.zorvane.test"})"},
        StartCase{
            "capital_scheme_gets_another", " k ", " HTTP://Site.test ", false, "Missing CLI",
            "The 'zv' CLI tool is not found.",
            R"({"api_key": "k", "host": "https://HTTP://Site.test", "remote_path": "Files/Uploads/", "environment": "https://demo.zorvane.test"})"},
        StartCase{
            "http_host_kept", "k", "http://site.test", false, "Missing CLI",
            "The 'zv' CLI tool is not found.",
            R"({"api_key": "k", "host": "http://site.test", "remote_path": "Files/Uploads/", "environment": "https://demo.zorvane.test"})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
