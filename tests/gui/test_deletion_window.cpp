#include "core/deletion.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QLabel>
#include <gmock/gmock.h>

namespace zv::test {
namespace {

using ::testing::ElementsAre;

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
    click_footer(dialog, "browser_action_button");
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
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
}

TEST_F(DeletionTest, NothingSelectedStops) {
    dialogs.expect(Kind::info, "Nothing selected");
    click("delete_button");
    click_footer(browser(), "browser_action_button");
    EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, "Choose at least one folder.");
}

TEST_F(DeletionTest, FolderInUseFallsBackToItsSubfolders) {
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::warning, "Folder in use");
    dialogs.expect(Kind::warning, "Partial delete");
    dialogs.expect(Kind::info, "Done");
    delete_folders(main_window, {"Logs"});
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

} // namespace
} // namespace zv::test
