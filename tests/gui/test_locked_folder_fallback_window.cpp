#include "core/folder_upload.hpp"
#include "core/locked_folder_fallback.hpp"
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
        Sandbox::write_file(root / ".zv-in-use", "");
        for (const std::string& name : subfolders) {
            Sandbox::write_file(root / name / (name + ".txt"), "content of " + name);
        }
        for (const std::string& name : locked) {
            Sandbox::write_file(root / name / ".zv-in-use", "");
        }
        return root;
    }

    FolderOutcome upload(const fs::path& folder, bool silent) {
        gui::split_upload_var().set(GetParam());
        dialogs.expect(Kind::warning, "Folder in use", [](const Request& r) {
            EXPECT_EQ(r.text.toStdString(), FOLDER_IN_USE);
            return Answer{};
        });
        std::atomic<FolderOutcome> outcome{FolderOutcome::success};
        run_worker([&, path = QString::fromStdString(folder.string())] {
            outcome = core::_upload_folder_worker(gui::window_port(), path.toStdString(), silent);
        });
        return outcome;
    }

    std::vector<std::string> subfolder_calls(const fs::path& root) const {
        std::vector<std::string> sent;
        for (const StandinCall& call : upload_calls()) {
            if (fs::path(call.argv[2]).parent_path() == root) {
                EXPECT_EQ(call.argv[3], "Uploads/site files");
                sent.push_back(fs::path(call.argv[2]).filename().string());
            }
        }
        std::sort(sent.begin(), sent.end());
        return sent;
    }
};

TEST_P(LockedFolderFallback, SendsOnlyTheSubfoldersToTheSameTargetAndSumsUpTheFailure) {
    const fs::path root = make_locked_root({"A", "B", "C", "D", "E"}, {"C"});
    std::string summary;
    dialogs.expect(Kind::warning, "Partial upload", [&](const Request& r) {
        summary = r.text.toStdString();
        return Answer{};
    });

    EXPECT_EQ(upload(root, false), FolderOutcome::fell_back);

    EXPECT_EQ(summary,
              "Upload completed with errors.\nSubfolders attempted: 5\nFailed: 1\n\nFailed subfolders:\n- C");
    EXPECT_EQ(subfolder_calls(root), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // Every subfolder's content lands directly in the target; the loose file is not sent.
    EXPECT_EQ(files_below(site() / "Uploads" / "site files"),
              (std::map<std::string, std::string>{{"A.txt", "content of A"},
                                                  {"B.txt", "content of B"},
                                                  {"D.txt", "content of D"},
                                                  {"E.txt", "content of E"}}));
    EXPECT_EQ(status_bar(), 0);
}

TEST_P(LockedFolderFallback, ListsTenFailedSubfoldersAndThenAnEllipsis) {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) {
        names.push_back("part" + std::to_string(i));
    }
    const fs::path root = make_locked_root(names, names);
    std::vector<std::string> lines;
    dialogs.expect(Kind::warning, "Partial upload", [&](const Request& r) {
        for (const QString& line : r.text.split('\n')) {
            lines.push_back(line.toStdString());
        }
        return Answer{};
    });

    EXPECT_EQ(upload(root, true), FolderOutcome::fell_back);

    ASSERT_EQ(lines.size(), 5u + 10u + 1u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"Upload completed with errors.", "Subfolders attempted: 12",
                                        "Failed: 12", "", "Failed subfolders:"}));
    for (std::size_t i = 5; i < 15; ++i) {
        ASSERT_EQ(lines[i].rfind("- part", 0), 0u) << lines[i];
        EXPECT_NE(std::find(names.begin(), names.end(), lines[i].substr(2)), names.end());
    }
    EXPECT_EQ(lines.back(), "...");
    EXPECT_EQ(subfolder_calls(root).size(), 12u);
}

TEST_P(LockedFolderFallback, SilentWithoutFailuresShowsNoSummary) {
    const fs::path root = make_locked_root({"A", "B"}, {});
    EXPECT_EQ(upload(root, true), FolderOutcome::fell_back);
    EXPECT_EQ(subfolder_calls(root), (std::vector<std::string>{"A", "B"}));
}

TEST_P(LockedFolderFallback, AFolderWithoutSubfoldersSendsNothing) {
    const fs::path root = make_locked_root({}, {});
    dialogs.expect(Kind::error, "Upload Error", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Upload failed and no subfolders were found to try individually.");
        return Answer{};
    });
    EXPECT_EQ(upload(root, false), FolderOutcome::fell_back);
    EXPECT_TRUE(subfolder_calls(root).empty());
}

TEST_P(LockedFolderFallback, CancelLetsTheRunningSubfolderEndAndSendsNoFurtherOne) {
    const fs::path root = make_locked_root({"A", "B", "C"}, {});
    gui::split_upload_var().set(GetParam());
    ScopedVariable slow("ZV_STANDIN_DELAY_MS", "1500");
    dialogs.expect(Kind::warning, "Folder in use");

    core::start_worker("test upload", [path = QString::fromStdString(root.string())] {
        EXPECT_EQ(core::_upload_folder_worker(gui::window_port(), path.toStdString()),
                  FolderOutcome::fell_back);
    });
    ASSERT_TRUE(wait_until(
        [&] { return !subfolder_calls(root).empty() && !standin_processes(sandbox).empty(); }, 20000));
    click("cancel_button");

    // No summary box: the seam fails the test on any box not expected.
    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(status_text(), "Upload canceled ❌");
    EXPECT_EQ(status_bar(), 0);
    const std::vector<std::string> sent = subfolder_calls(root);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(files_below(site() / "Uploads" / "site files").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBatch, LockedFolderFallback, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "batch_mode" : "whole_folder_mode"; });

class FallbackAlone : public UploadFixture {};

TEST_F(FallbackAlone, APathThatIsNoFolderIsReported) {
    dialogs.expect(Kind::error, "Upload Error", [&](const Request& r) {
        EXPECT_EQ(r.text, QString::fromStdString(local("missing").string()) + " is not a folder.");
        return Answer{};
    });
    run_worker([&] {
        core::upload_subfolders_when_locked(gui::window_port(), local("missing").string(), "T", KEY);
    });
    EXPECT_TRUE(upload_calls().empty());
}

TEST_F(FallbackAlone, AChildFailingWithoutAnyOutputIsLoggedAsUnknownError) {
    const fs::path root = local("root");
    Sandbox::write_file(root / "fine" / "a.txt", "a");
    Sandbox::write_file(root / "zzquiet" / "b.txt", "b");
    ScopedVariable fail("ZV_STANDIN_FAIL_MATCH", "zzquiet");
    ScopedVariable silent("ZV_STANDIN_FAIL_SILENT", "1");
    dialogs.expect(Kind::warning, "Partial upload", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(),
                  "Upload completed with errors.\nSubfolders attempted: 2\nFailed: 1\n\nFailed subfolders:\n"
                  "- zzquiet");
        return Answer{};
    });

    testing::internal::CaptureStdout();
    run_worker([&] { core::upload_subfolders_when_locked(gui::window_port(), root.string(), "T", KEY); });
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_NE(log.find("[ERROR] Fallback upload failed for zzquiet: Unknown error\n"), std::string::npos)
        << log;
    EXPECT_EQ(files_below(site() / "T"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}

} // namespace
