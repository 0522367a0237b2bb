#include "core/deletion.hpp"
#include "gui/app_state.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QLabel>
#include <gmock/gmock.h>

namespace zv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DeletionTest : public RemoteWindowTest {
  protected:
    std::vector<std::string> delete_requests() const {
        std::vector<std::string> json;
        for (const StandinCall& call : calls_starting({"command", "DirectoryDelete", "--json"}))
            json.push_back(call.argv.at(3));
        return json;
    }
};

TEST_F(DeletionTest, ChosenFolderIsDeletedThroughTheWindow) {
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    click("delete_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text,
              "Are you sure you want to delete this folder?\n\nTemplates/Forms");
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Deleted 1 folder(s)");
    EXPECT_FALSE(fs::exists(site / "Templates" / "Forms"));
    EXPECT_TRUE(fs::exists(site / "Templates" / "Designs"));
    const auto calls = calls_starting({"command"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].argv, ElementsAre("command", "DirectoryDelete", "--json",
                                           "{\"Path\": \"/Files/Templates/Forms\"}", "--apiKey", "***"));
    EXPECT_EQ(gui::selected_path_label()->text(), "Selected: None");
}

TEST_F(DeletionTest, NothingSelectedStops) {
    dialogs.expect(Kind::info, "Nothing selected");
    click("delete_button");
    click_footer(browser(), "actionButton");
    EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, "Choose at least one folder.");
}

TEST_F(DeletionTest, ProtectedRootAloneIsRefused) {
    dialogs.expect(Kind::warning, "Protected folders");
    delete_folders({"test", "/Test/"});
    EXPECT_EQ(dialogs.last(Kind::warning, "Protected folders").text,
              "These root folders are protected and cannot be deleted:\n\nTest\ntest");
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(fs::exists(site / "test"));
}

TEST_F(DeletionTest, ProtectedRootAmongOthersIsSkipped) {
    fs::create_directories(site / "Templates" / "test");
    dialogs.expect(Kind::warning, "Partially protected");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    delete_folders({"TEST", "/Templates/test/", "test", "Images"});
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(dialogs.last(Kind::warning, "Partially protected").text,
              "Some selected root folders are protected and will be skipped:\n\nTEST\ntest\n\n"
              "Only the remaining folders will be deleted.");
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text,
              "Are you sure you want to delete these folders?\n\nTemplates/test\nImages");
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Deleted 2 folder(s)");
    EXPECT_THAT(delete_requests(),
                ElementsAre("{\"Path\": \"/Files/Templates/test\"}", "{\"Path\": \"/Files/Images\"}"));
    EXPECT_TRUE(fs::exists(site / "test"));
    EXPECT_FALSE(fs::exists(site / "Templates" / "test"));
}

TEST_F(DeletionTest, AnsweringNoStopsEverything) {
    dialogs.expect_question("Confirm Deletion", false);
    delete_folders({"Images"});
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(delete_requests().empty());
    EXPECT_TRUE(fs::exists(site / "Images"));
}

TEST_F(DeletionTest, MissingKeyOrCliStopsBeforeTheWorker) {
    gui::api_key_var().set("   ");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::error, "Missing API Key");
    delete_folders({"Images"});
    EXPECT_EQ(dialogs.last(Kind::error, "Missing API Key").text, "API key is required.");

    gui::api_key_var().set(QString::fromStdString(DEMO_KEY));
    fs::remove(sandbox.bin() / "zv");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::error, "CLI Not Found");
    delete_folders({"Images"});
    EXPECT_EQ(dialogs.last(Kind::error, "CLI Not Found").text, "The 'zv' CLI tool could not be found.");
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(fs::exists(site / "Images"));
}

TEST_F(DeletionTest, FolderInUseFallsBackToItsSubfolders) {
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::warning, "Folder in use");
    dialogs.expect(Kind::warning, "Partial delete");
    dialogs.expect(Kind::info, "Done");
    delete_folders({"Logs"});
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(dialogs.last(Kind::warning, "Folder in use").text,
              "/Files/Logs could not be deleted, likely because one or more files/subfolders are in use.\n\n"
              "Trying to delete its subfolders instead.");
    // The plain listing's title line comes back as a name like any other.
    EXPECT_EQ(dialogs.last(Kind::warning, "Partial delete").text,
              "Some subfolders could not be deleted:\n\n- /Files/Logs/Logs\n- /Files/Logs/2025");
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text,
              "Deleted 0 of 1 folder(s).\n\nNot deleted:\n- /Files/Logs");
    EXPECT_FALSE(fs::exists(site / "Logs" / "2024"));
    EXPECT_TRUE(fs::exists(site / "Logs" / "2025" / "site.log"));
    EXPECT_THAT(delete_requests(),
                ElementsAre("{\"Path\": \"/Files/Logs\"}", "{\"Path\": \"/Files/Logs/Logs\"}",
                            "{\"Path\": \"/Files/Logs/2024\"}", "{\"Path\": \"/Files/Logs/2025\"}"));
    EXPECT_THAT(calls_starting({"files", "--list"})[0].argv, ElementsAre("files", "--list", "Logs"));
}

TEST_F(DeletionTest, FallbackSkipsDottedEntriesAndListsTenFailuresWithoutMore) {
    fs::create_directories(site / "Big" / "archive.2023");
    QString listed = "\n- /Files/Big/Big";
    for (int i = 1; i <= 12; ++i) {
        const std::string name = (i < 10 ? "c0" : "c") + std::to_string(i);
        Sandbox::write_file(site / "Big" / name / ".zv-in-use", "");
        if (i <= 9)
            listed += QString::fromStdString("\n- /Files/Big/" + name);
    }
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::warning, "Folder in use");
    dialogs.expect(Kind::warning, "Partial delete");
    dialogs.expect(Kind::info, "Done");
    delete_folders({"Big"});
    ASSERT_TRUE(wait_for_workers(60000));

    // Thirteen children failed: the title line Big and c01 to c12.
    EXPECT_EQ(dialogs.last(Kind::warning, "Partial delete").text,
              "Some subfolders could not be deleted:\n" + listed);
    EXPECT_EQ(delete_requests().size(), 14u);
    for (const std::string& json : delete_requests())
        EXPECT_EQ(json.find("archive"), std::string::npos) << json;
    EXPECT_TRUE(fs::exists(site / "Big" / "archive.2023"));
}

TEST_F(DeletionTest, EmptyFallbackListingEndsTheFolderWithoutABox) {
    ::setenv("ZV_STANDIN_FAIL_MATCH", "--list", 1);
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::warning, "Folder in use");
    dialogs.expect(Kind::info, "Done");
    testing::internal::CaptureStdout();
    delete_folders({"Logs", "Images"});
    const bool ended = wait_for_workers();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    EXPECT_THAT(log, HasSubstr("[WARN] No children found for /Files/Logs\n"));
    EXPECT_EQ(calls_starting({"files", "--list"}).size(), 2u);
    EXPECT_THAT(delete_requests(),
                ElementsAre("{\"Path\": \"/Files/Logs\"}", "{\"Path\": \"/Files/Images\"}"));
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text,
              "Deleted 1 of 2 folder(s).\n\nNot deleted:\n- /Files/Logs");
    EXPECT_TRUE(fs::exists(site / "Logs" / "2024"));
    EXPECT_FALSE(fs::exists(site / "Images"));
}

TEST_F(DeletionTest, FailuresAreNotCountedAsDeletions) {
    QStringList paths{"Images"};
    for (int i = 1; i <= 11; ++i) {
        paths.append(QString("Gone%1").arg(i));
        dialogs.expect(Kind::error, "Delete Error");
    }
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    delete_folders(paths);
    ASSERT_TRUE(wait_for_workers(60000));

    EXPECT_EQ(dialogs.last(Kind::error, "Delete Error").text, "Directory not found: /Files/Gone11");
    QString expected = "Deleted 1 of 12 folder(s).\n\nNot deleted:";
    for (int i = 1; i <= 10; ++i)
        expected += QString("\n- /Files/Gone%1").arg(i);
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, expected + "\n...");
    EXPECT_FALSE(fs::exists(site / "Images"));
}

TEST_F(DeletionTest, ChildThatCannotStartIsReportedAsException) {
    Sandbox::write_file(sandbox.bin() / "zv", "#!/nonexistent/interpreter\n");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::error, "Exception");
    dialogs.expect(Kind::info, "Done");
    delete_folders({"Images"});
    ASSERT_TRUE(wait_for_workers());
    EXPECT_FALSE(dialogs.last(Kind::error, "Exception").text.isEmpty());
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text,
              "Deleted 0 of 1 folder(s).\n\nNot deleted:\n- /Files/Images");
    EXPECT_TRUE(fs::exists(site / "Images"));
}

} // namespace
} // namespace zv::test
