#include "core/download.hpp"
#include "gui/app_state.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QLabel>
#include <QProgressBar>
#include <gmock/gmock.h>

namespace zv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DownloadTest : public RemoteWindowTest {
  protected:
    QString dest() const {
        return QString::fromStdString((sandbox.root() / "My Downloads" / "today").string());
    }

    std::vector<StandinCall> downloads() const {
        std::vector<StandinCall> found = calls_starting({"files", "-e"});
        const auto folders = calls_starting({"files", "-efr"});
        found.insert(found.end(), folders.begin(), folders.end());
        return found;
    }
};

TEST_F(DownloadTest, FileAndFolderLandInTheDestination) {
    dialogs.expect_folder("Select Destination for Downloads", dest());
    dialogs.expect(Kind::info, "Done");
    click("download_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("actionButton")->text(), "Download Selected");
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_row(dialog, "logo.png");
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(dialogs.last(Kind::info, "Done").text, "Downloaded 2 item(s) to:\n" + dest());
    const fs::path local = dest().toStdString();
    EXPECT_EQ(Sandbox::read_file(local / "logo.png"), "PNG");
    EXPECT_EQ(Sandbox::read_file(local / "Forms" / "contact.html"), "<form method=\"post\"></form>\n");

    const auto files = calls_starting({"files", "-e"});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].argv, ElementsAre("files", "-e", "/Templates/logo.png", "--apiKey", "***"));
    EXPECT_EQ(fs::path(files[0].cwd), local);
    const auto folders = calls_starting({"files", "-efr"});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0].argv,
                ElementsAre("files", "-efr", "Templates/Forms", local.string(), "--apiKey", "***"));
    EXPECT_EQ(fs::path(folders[0].cwd), sandbox.work());

    EXPECT_FALSE(gui::uploading_flag.load());
    EXPECT_EQ(gui::selected_path_label()->text(), "Selected: None");
}

TEST_F(DownloadTest, FolderWithADotIsRequestedAsAFile) {
    dialogs.expect(Kind::error, "Download Error");
    dialogs.expect(Kind::warning, "Download completed with errors");
    download_items({"/release.2024/"}, dest());
    ASSERT_TRUE(wait_for_workers());
    const auto calls = downloads();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].argv, ElementsAre("files", "-e", "/release.2024", "--apiKey", "***"));
    EXPECT_EQ(fs::path(calls[0].cwd), fs::path(dest().toStdString()));
}

TEST_F(DownloadTest, NothingSelectedOrNoFolderChosenDownloadsNothing) {
    dialogs.expect(Kind::info, "Nothing selected");
    click("download_button");
    click_footer(browser(), "actionButton");
    EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, "Choose at least one folder or file.");

    dialogs.expect_folder("Select Destination for Downloads", "");
    click("download_button");
    click_row(browser(), "robots.txt");
    click_footer(browser(), "actionButton");
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(downloads().empty());
}

TEST_F(DownloadTest, FailingItemsShowTheirBoxOneAtATimeAndAreCounted) {
    ::setenv("ZV_STANDIN_FAIL_MATCH", "logo", 1);
    dialogs.expect(Kind::error, "Download Error", [this](const Request&) {
        // The next item waits for this box.
        EXPECT_EQ(downloads().size(), 1u);
        return Answer{};
    });
    dialogs.expect(Kind::error, "Download Error");
    dialogs.expect(Kind::warning, "Download completed with errors");
    download_items({"Templates/logo.png", "/Templates/Forms/", "robots.txt", "Missing"}, dest());
    ASSERT_TRUE(wait_for_workers());

    const auto boxes = dialogs.requests();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text,
              "Failed to download:\nTemplates/logo.png\n\nSimulated failure: the arguments contain "
              "\"logo\"\n");
    EXPECT_EQ(boxes[1].text, "Failed to download:\nMissing\n\nFolder not found: Missing\n");
    EXPECT_EQ(boxes[2].text, "Download completed with errors.\nSuccessfully processed: 2\nFailed: 2\n\n"
                             "Failed items:\n- Templates/logo.png\n- Missing");
    const fs::path local = dest().toStdString();
    EXPECT_TRUE(fs::exists(local / "robots.txt"));
    EXPECT_TRUE(fs::exists(local / "Forms" / "contact.html"));
    EXPECT_FALSE(gui::uploading_flag.load());
}

TEST_F(DownloadTest, ChildThatCannotStartIsAnUnexpectedError) {
    Sandbox::write_file(sandbox.bin() / "zv", "#!/nonexistent/interpreter\n");
    dialogs.expect(Kind::error, "Download Error");
    dialogs.expect(Kind::warning, "Download completed with errors");
    download_items({"Templates/Forms"}, dest());
    ASSERT_TRUE(wait_for_workers());
    const QString box = dialogs.last(Kind::error, "Download Error").text;
    EXPECT_TRUE(box.startsWith("Unexpected error while downloading:\nTemplates/Forms\n\n"))
        << box.toStdString();
    EXPECT_GT(box.size(), QString("Unexpected error while downloading:\nTemplates/Forms\n\n").size());
    EXPECT_EQ(dialogs.last(Kind::warning, "Download completed with errors").text,
              "Download completed with errors.\nSuccessfully processed: 0\nFailed: 1\n\n"
              "Failed items:\n- Templates/Forms");
    EXPECT_EQ(gui::status_progress()->value(), 0);
}

TEST_F(DownloadTest, SummaryListsAtMostTenFailures) {
    for (const int count : {10, 11}) {
        SCOPED_TRACE(count);
        QStringList paths;
        QString listed;
        for (int i = 1; i <= count; ++i) {
            paths.append(QString("M%1").arg(i));
            dialogs.expect(Kind::error, "Download Error");
            if (i <= 10)
                listed += QString("\n- M%1").arg(i);
        }
        dialogs.expect(Kind::warning, "Download completed with errors");
        download_items(paths, dest());
        ASSERT_TRUE(wait_for_workers(60000));
        EXPECT_EQ(
            dialogs.last(Kind::warning, "Download completed with errors").text,
            QString("Download completed with errors.\nSuccessfully processed: 0\nFailed: %1\n\nFailed items:")
                    .arg(count) +
                listed + (count > 10 ? "\n..." : ""));
    }
}

TEST_F(DownloadTest, SettingsAreWrittenEvenWhenEveryItemFails) {
    gui::api_key_var().set(QString::fromStdString("  " + DEMO_KEY + " "));
    gui::host_var().set(" demo.example.com ");
    dialogs.expect(Kind::error, "Download Error");
    dialogs.expect(Kind::warning, "Download completed with errors");
    download_items({"Missing"}, dest());
    ASSERT_TRUE(wait_for_workers());
    const std::string settings = read_settings();
    EXPECT_THAT(settings, HasSubstr("\"api_key\": \"" + DEMO_KEY + "\""));
    EXPECT_THAT(settings, HasSubstr("\"host\": \"https://demo.example.com\""));
}

TEST_F(DownloadTest, SettingsThatCannotBeWrittenStopTheDownloadWithABox) {
    fs::remove(sandbox.work() / "uploader_config.json");
    fs::create_directories(sandbox.work() / "uploader_config.json" / "inside");
    dialogs.expect(Kind::error, "Download Error");
    download_items({"robots.txt"}, dest());
    ASSERT_TRUE(wait_for_workers());
    EXPECT_THAT(dialogs.last(Kind::error, "Download Error").text.toStdString(),
                HasSubstr("uploader_config.json"));
    EXPECT_TRUE(downloads().empty());
    EXPECT_FALSE(gui::uploading_flag.load());
}

} // namespace
} // namespace zv::test
