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
    // The JSON argument of each deletion request, in call order. It is the word right after the
    // three matched ones, hence index 3; at() throws if a call ends before it.
    std::vector<std::string> delete_requests() const {
        std::vector<std::string> json;
        for (const StandinCall& call : calls_starting({"command", "DirectoryDelete", "--json"}))
            json.push_back(call.argv.at(3));
        return json;
    }
};

// The double click enters Templates and the single click marks Forms inside it, so the path is put
// together from two levels. The confirmation shows it relative, as Templates/Forms, while the
// request carries /Files/Templates/Forms.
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
              "Delete from demo.example.com:\n\n- Templates/Forms");
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Deleted 1 folder(s) on demo.example.com");
    EXPECT_FALSE(fs::exists(site / "Templates" / "Forms"));
    // The sibling folder shows that the request named Forms and not its parent.
    EXPECT_TRUE(fs::exists(site / "Templates" / "Designs"));
    const auto calls = calls_starting({"command"});
    // One chosen folder that can be deleted costs exactly one command; the fallback to subfolders
    // would add more.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].argv, ElementsAre("command", "DirectoryDelete", "--json",
                                           "{\"Path\": \"/Files/Templates/Forms\"}", "--apiKey", "***"));
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
}

TEST_F(DeletionTest, NothingSelectedStops) {
    // No confirmation is queued here, so a question about an empty selection would fail the test
    // as unexpected.
    dialogs.expect(Kind::info, "Nothing selected");
    click("delete_button");
    click_footer(browser(), "browser_action_button");
    EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, "Choose at least one folder.");
}

// The request for Logs fails, so its subfolders are tried one by one: 2024 goes and 2025 stays.
// The final count is of chosen folders, not of subfolders, so it reads 0 of 1 although 2024 was
// deleted.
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
    // The plain listing's title line is the folder's own name, no subfolder.
    EXPECT_EQ(dialogs.last(Kind::warning, "Partial delete").text,
              "Some subfolders could not be deleted:\n\n- /Files/Logs/2025");
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text,
              "Deleted 0 of 1 folder(s) on demo.example.com.\n\nNot deleted:\n- /Files/Logs");
    EXPECT_FALSE(fs::exists(site / "Logs" / "2024"));
    EXPECT_TRUE(fs::exists(site / "Logs" / "2025" / "site.log"));
    // The order matters: the folder itself is tried first, and its subfolders only after that has
    // failed.
    EXPECT_THAT(delete_requests(),
                ElementsAre("{\"Path\": \"/Files/Logs\"}", "{\"Path\": \"/Files/Logs/2024\"}",
                            "{\"Path\": \"/Files/Logs/2025\"}"));
    // The listing that finds the subfolders takes the path without the /Files prefix that the
    // deletion requests carry.
    EXPECT_THAT(calls_starting({"files", "--list"})[0].argv, ElementsAre("files", "--list", "Logs"));
}

// The site resolves names regardless of letter case, as Windows-hosted sites do. It holds
// reports/q4.xlsx and "Reports" followed by a no-break space; the user marks the second. Sent as
// "Reports", the request would reach reports and its file. The name goes as listed, and the
// confirmation shows what will be deleted, the no-break space included.
TEST_F(DeletionTest, AFolderNamedLikeAnotherButForAnInvisibleCharacterIsTheOneDeleted) {
    Sandbox::write_file(site / "reports" / "q4.xlsx", "numbers");
    Sandbox::write_file(site / fs::u8path("Reports\u00A0") / "old.txt", "old");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    click("delete_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    click_row(dialog, "Reports\u00A0");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(wait_for_workers());

    // The no-break space is spelled out as its code point in angle brackets, so this name cannot
    // be taken for plain "Reports".
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text,
              "Delete from demo.example.com:\n\n- Reports\u27E8U+00A0\u27E9");
    EXPECT_THAT(delete_requests(), ElementsAre("{\"Path\": \"/Files/Reports\\u00a0\"}"));
    EXPECT_TRUE(fs::exists(site / "reports" / "q4.xlsx"));
    EXPECT_FALSE(fs::exists(site / fs::u8path("Reports\u00A0")));
}

// Two folders whose names differ only in letter case: the site cannot tell which is meant, so
// neither is deleted, and a box says why.
TEST_F(DeletionTest, NamesThatDifferOnlyInLetterCaseAreNotDeleted) {
    Sandbox::write_file(site / "reports" / "q4.xlsx", "numbers");
    Sandbox::write_file(site / "Reports" / "old.txt", "old");
    dialogs.expect(Kind::warning, "Name differs only in letter case");
    dialogs.expect(Kind::info, "Nothing selected");
    click("delete_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    click_row(dialog, "Reports");
    // Two boxes are queued and marking the row uses up the warning, so one left means that it has
    // been shown. The button is pressed only after that.
    ASSERT_TRUE(wait_until([this] { return dialogs.unused() == 1; }));
    // The "Nothing selected" box that this brings up shows that the refused row was not marked.
    click_footer(dialog, "browser_action_button");

    EXPECT_THAT(
        dialogs.last(Kind::warning, "Name differs only in letter case").text.toStdString(),
        ::testing::HasSubstr("The site does not tell letter case apart, so it cannot tell which one is "
                             "meant: neither can be downloaded or deleted."));
    EXPECT_TRUE(delete_requests().empty());
    EXPECT_TRUE(fs::exists(site / "reports" / "q4.xlsx"));
    EXPECT_TRUE(fs::exists(site / "Reports" / "old.txt"));
}

// Folders that read "Images" each address exactly their own folder; one whose name holds a line
// break is refused. The confirmation tells every name apart and gives each path a line.
TEST_F(DeletionTest, NamesThatReadAlikeEachDeleteTheirOwnFolder) {
    // 125 + 1 + 124 = 250 characters, with a single space where a line could be wrapped; the
    // confirmation below is expected to show the name unbroken.
    const std::string long_name = std::string(125, 'a') + " " + std::string(124, 'b');
    // In order: a trailing space, a zero-width space, a right-to-left override that makes "segami"
    // display as "images", a Cyrillic letter that looks like a Latin I, and the long name.
    const std::vector<std::string> odd = {"Images ", "Images\u200B", "\u202Esegami", "\u0406mages",
                                          long_name};
    for (const std::string& name : odd)
        Sandbox::write_file(site / fs::u8path(name) / "photo.png", "PNG");
    fs::create_directories(site / "Bad\nName");
    dialogs.expect(Kind::warning, "Name cannot be used");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    click("delete_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    click_row(dialog, "Bad\nName");
    // Three boxes are queued; two left means that the warning about the line break has been shown,
    // and the question and the final box are still to come.
    ASSERT_TRUE(wait_until([this] { return dialogs.unused() == 2; }));
    for (const std::string& name : odd)
        click_row(dialog, QString::fromStdString(name));
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(wait_for_workers());

    // The paths stand in the order in which they were marked. Invisible characters appear as code
    // points, the Cyrillic letter stays as it is with a remark about mixed scripts, and the long
    // name is unchanged.
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text.toStdString(),
              "Delete from demo.example.com:\n\n- Images\u27E8U+0020\u27E9\n- "
              "Images\u27E8U+200B\u27E9\n"
              "- \u27E8U+202E\u27E9segami\n- \u0406mages \u27E8mixed scripts\u27E9\n- " +
                  long_name);
    for (const std::string& name : odd)
        EXPECT_FALSE(fs::exists(site / fs::u8path(name))) << name;
    // The plain Images folder survives, which it would not if one of the lookalike names had been
    // trimmed or normalised on its way to the site.
    EXPECT_TRUE(fs::exists(site / "Images" / "Icons"));
    EXPECT_TRUE(fs::exists(site / "Bad\nName"));
    // Five names give five requests, so the refused folder was not sent and no deletion fell back
    // to subfolders.
    EXPECT_EQ(delete_requests().size(), odd.size());
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Deleted 5 folder(s) on demo.example.com");
}

} // namespace
} // namespace zv::test
