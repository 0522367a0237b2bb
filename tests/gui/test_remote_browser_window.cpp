// The browser's choices carried through the window to the stand-in: what is marked is what is
// deleted or downloaded, under the name the site gave it.

#include "gui/form_values.hpp"
#include "gui/support/remote_fixture.hpp"

#include <gmock/gmock.h>

namespace zv::test {
namespace {

using ::testing::ElementsAre;

const QString BOGER = QStringLiteral("B\u00F8ger");

class BrowserWindowTest : public RemoteWindowTest {
  protected:
    // Opens the browser with the window's button and marks name in the folder reached by opening
    // each of path's folders in turn, then goes back up to the root.
    QDialog* mark(const char* button, const QStringList& path, const QString& name) {
        click(button);
        QDialog* dialog = browser();
        EXPECT_NE(dialog, nullptr);
        for (const QString& folder : path)
            double_click_row(dialog, folder);
        click_row(dialog, name);
        for (qsizetype i = 0; i < path.size(); ++i)
            click_row(dialog, "..");
        return dialog;
    }

    std::vector<std::string> delete_requests() const {
        std::vector<std::string> json;
        for (const StandinCall& call : calls_starting({"command", "DirectoryDelete", "--json"}))
            json.push_back(call.argv.at(3));
        return json;
    }
};

// Marking Icons inside Images and going up once deleted a top-level Icons instead.
TEST_F(BrowserWindowTest, FolderMarkedBelowTheRootIsTheOneDeleted) {
    fs::create_directories(site / "Icons");
    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    QDialog* dialog = mark("delete_button", {"Images"}, "Icons");
    EXPECT_EQ(row(dialog, "Icons")->text().left(4), QStringLiteral("\U0001F4C1  ")); // no marker
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text,
              "Delete from demo.example.com:\n\n- Images/Icons");
    EXPECT_THAT(delete_requests(), ElementsAre("{\"Path\": \"/Files/Images/Icons\"}"));
    EXPECT_FALSE(fs::exists(site / "Images" / "Icons"));
    EXPECT_TRUE(fs::exists(site / "Icons"));
}

TEST_F(BrowserWindowTest, FolderWithLettersOutsideAsciiIsBrowsedDownloadedAndDeleted) {
    const fs::path boger = site / fs::u8path(BOGER.toStdString());
    Sandbox::write_file(boger / "liste.txt", "B\u00F8ger og blade\n");

    click("browse_button");
    double_click_row(browser(), BOGER);
    EXPECT_EQ(breadcrumb(browser()), "/" + BOGER);
    EXPECT_EQ(row_names(browser()), QStringList{"liste.txt"});
    click_row(browser(), "..");
    click_row(browser(), BOGER);
    click_footer(browser(), "browser_action_button");
    EXPECT_EQ(main_window.remote_path_var().get(), BOGER);

    const fs::path dest = sandbox.root() / "Downloads";
    dialogs.expect_folder("Select Destination for Downloads", QString::fromStdString(dest.string()));
    dialogs.expect(Kind::info, "Done");
    click_footer(mark("download_button", {}, BOGER), "browser_action_button");
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(Sandbox::read_file(dest / fs::u8path(BOGER.toStdString()) / "liste.txt"),
              "B\u00F8ger og blade\n");

    dialogs.expect_question("Confirm Deletion", true);
    dialogs.expect(Kind::info, "Done");
    click_footer(mark("delete_button", {}, BOGER), "browser_action_button");
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Deletion").text,
              "Delete from demo.example.com:\n\n- " + BOGER);
    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Deleted 1 folder(s) on demo.example.com");
    EXPECT_THAT(delete_requests(), ElementsAre("{\"Path\": \"/Files/B\\u00f8ger\"}"));
    EXPECT_FALSE(fs::exists(boger));
}

} // namespace
} // namespace zv::test
