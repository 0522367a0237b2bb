#include "core/download.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QLabel>
#include <QProgressBar>
#include <gmock/gmock.h>

namespace zv::test {
namespace {

using ::testing::ElementsAre;

class DownloadTest : public RemoteWindowTest {
  protected:
    QString dest() const {
        return QString::fromStdString((sandbox.root() / "My Downloads" / "today").string());
    }

    // Files are fetched with -e and folders with -efr, so both kinds are joined, files first
    // whatever order they ran in. An empty result means that neither kind was started.
    std::vector<StandinCall> downloads() const {
        std::vector<StandinCall> found = calls_starting({"files", "-e"});
        const auto folders = calls_starting({"files", "-efr"});
        found.insert(found.end(), folders.begin(), folders.end());
        return found;
    }
};

TEST_F(DownloadTest, FileAndFolderLandInTheDestination) {
    dialogs.expect_folder("Select Destination for Downloads", dest());
    dialogs.expect(Kind::info, "Done", [this](const Request&) {
        // Both items are done, and the bar says so while the closing box is up.
        EXPECT_EQ(main_window.status_progress()->value(), main_window.status_progress()->maximum());
        return Answer{};
    });
    click("download_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("browser_action_button")->text(), "Download Selected");
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_row(dialog, "logo.png");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(dialogs.last(Kind::info, "Done").text,
              "Downloaded 2 item(s) from demo.example.com to:\n" + dest());
    const fs::path local = dest().toStdString();
    EXPECT_EQ(Sandbox::read_file(local / "logo.png"), "PNG");
    EXPECT_EQ(Sandbox::read_file(local / "Forms" / "contact.html"), "<form method=\"post\"></form>\n");

    const auto files = calls_starting({"files", "-e"});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].argv, ElementsAre("files", "-e", "/Templates/logo.png", "--apiKey", "***"));
    // The -e call names no destination, so its working directory has to be the chosen folder; the
    // -efr call takes the folder as an argument and runs in the sandbox's work directory.
    EXPECT_EQ(fs::path(files[0].cwd), local);
    const auto folders = calls_starting({"files", "-efr"});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0].argv,
                ElementsAre("files", "-efr", "Templates/Forms", local.string(), "--apiKey", "***"));
    EXPECT_EQ(fs::path(folders[0].cwd), sandbox.work());

    EXPECT_FALSE(main_window.uploading_flag().load());
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
}

TEST_F(DownloadTest, NothingSelectedOrNoFolderChosenDownloadsNothing) {
    dialogs.expect(Kind::info, "Nothing selected");
    click("download_button");
    click_footer(browser(), "browser_action_button");
    EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, "Choose at least one folder or file.");

    // An empty path stands for a folder dialog closed without a choice.
    dialogs.expect_folder("Select Destination for Downloads", "");
    click("download_button");
    click_row(browser(), "robots.txt");
    click_footer(browser(), "browser_action_button");
    // The listings' workers may still be ending; no download started.
    EXPECT_EQ(core::running_operations(), 0);
    EXPECT_TRUE(downloads().empty());
}

} // namespace
} // namespace zv::test
