#include "gui/remote_browser.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QPointer>
#include <QPushButton>
#include <gmock/gmock.h>
#include <optional>

namespace zv::test {
namespace {

using ::testing::ElementsAre;

const QString FOLDER = QStringLiteral("\U0001F4C1");
const QString FILE = QStringLiteral("\U0001F4C4");
const QString MARK = QStringLiteral("\u2714");

QString label(const QString& icon, const QString& marker, const QString& name, int blanks) {
    return icon + " " + marker + "  " + name + QString(blanks, ' ') + "(dbl-click)";
}

class RemoteBrowserTest : public RemoteWindowTest {
  protected:
    // Opens the browser in the given mode; the callback records what it receives.
    QDialog* open(gui::BrowserMode mode) {
        QDialog* dialog = gui::browse_remote_folders_multi(
            [this](const QStringList& paths) {
                received = paths;
                open_while_called = browser() != nullptr;
            },
            mode);
        EXPECT_EQ(dialog, browser());
        return dialog;
    }

    std::optional<QStringList> received;
    bool open_while_called = false;
};

TEST_F(RemoteBrowserTest, RootShowsFoldersThenFilesWithoutGoUpRow) {
    QDialog* dialog = open(gui::BrowserMode::select);
    EXPECT_EQ(dialog->windowTitle(), "Select Remote Folders");
    EXPECT_EQ(dialog->size(), QSize(520, 560));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(breadcrumb(dialog), "/");
    EXPECT_THAT(row_names(dialog).toVector(), ElementsAre("Bger", "Images", "Logs", "System", "Templates",
                                                          "test", "release.2024", "robots.txt"));
    EXPECT_FALSE(row_texts(dialog).contains(".. (go up)"));
    EXPECT_EQ(row(dialog, "Templates")->text(), label(FOLDER, " ", "Templates", 32));
    EXPECT_EQ(row(dialog, "robots.txt")->text(), label(FILE, " ", "robots.txt", 31));
    EXPECT_NE(dialog->findChild<QPushButton*>("useRootButton"), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("actionButton")->text(), "Select");

    const auto lists = calls_starting({"files", "--list", "-f"});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_THAT(lists[0].argv, ElementsAre("files", "--list", "-f", "--apiKey", "***"));
    click_footer(dialog, "cancelButton");
}

TEST_F(RemoteBrowserTest, RowLabelsPadToFortySixCodePoints) {
    const std::string long_name(41, 'n');
    const std::string forty(40, 'f');
    fs::create_directories(site / long_name);
    fs::create_directories(site / forty);
    QDialog* dialog = open(gui::BrowserMode::select);
    EXPECT_EQ(row(dialog, QString::fromStdString(long_name))->text(),
              label(FOLDER, " ", QString::fromStdString(long_name), 1));
    EXPECT_EQ(row(dialog, QString::fromStdString(forty))->text(),
              label(FOLDER, " ", QString::fromStdString(forty), 1));
    click_footer(dialog, "cancelButton");
}

TEST_F(RemoteBrowserTest, DoubleClickOpensFoldersOnlyAndGoUpReturns) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "robots.txt");
    EXPECT_EQ(breadcrumb(dialog), "/");
    double_click_row(dialog, "Templates");
    double_click_row(dialog, "Designs");
    EXPECT_EQ(breadcrumb(dialog), "/Templates/Designs");
    EXPECT_EQ(row_texts(dialog).first(), ".. (go up)");
    EXPECT_THAT(row_names(dialog).toVector(), ElementsAre("site.css"));
    EXPECT_EQ(calls_starting({"files", "--list", "-f", "Templates/Designs"}).size(), 1u);

    click_row(dialog, "..");
    EXPECT_EQ(breadcrumb(dialog), "/Templates");
    click_row(dialog, "..");
    EXPECT_EQ(breadcrumb(dialog), "/");
    EXPECT_EQ(dialog->findChild<QPushButton*>("useRootButton"), nullptr);
    click_footer(dialog, "cancelButton");
}

TEST_F(RemoteBrowserTest, ClickTogglesOnlyItsRowAndKeepsTheIcon) {
    QDialog* dialog = open(gui::BrowserMode::download);
    const QStringList before = row_texts(dialog);
    click_row(dialog, "robots.txt");
    QStringList after = row_texts(dialog);
    EXPECT_EQ(row(dialog, "robots.txt")->text(), label(FILE, MARK, "robots.txt", 31));
    after.replace(after.indexOf(label(FILE, MARK, "robots.txt", 31)), label(FILE, " ", "robots.txt", 31));
    EXPECT_EQ(after, before);
    click_row(dialog, "robots.txt");
    EXPECT_EQ(row_texts(dialog), before);
    click_footer(dialog, "cancelButton");
}

TEST_F(RemoteBrowserTest, MarkIsCarriedUpButNotDown) {
    QDialog* dialog = open(gui::BrowserMode::download);
    click_row(dialog, "Images");
    double_click_row(dialog, "Templates");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, " ", "Images", 35));
    click_row(dialog, "Images");
    click_row(dialog, "..");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, MARK, "Images", 35));
    EXPECT_EQ(row(dialog, "Templates")->text(), label(FOLDER, " ", "Templates", 32));
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Images"});
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(RemoteBrowserTest, DeleteModeShowsFoldersWithoutDotsOnly) {
    QDialog* dialog = open(gui::BrowserMode::remove);
    EXPECT_THAT(row_names(dialog).toVector(),
                ElementsAre("Bger", "Images", "Logs", "System", "Templates", "test"));
    EXPECT_EQ(dialog->findChild<QPushButton*>("actionButton")->text(), "Delete Selected");
    EXPECT_EQ(dialog->findChild<QPushButton*>("useRootButton"), nullptr);
    click_footer(dialog, "cancelButton");
}

TEST_F(RemoteBrowserTest, ActionButtonHandsOverPathsBeforeClosing) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_row(dialog, "logo.png");
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_THAT(received->toVector(), ElementsAre("Templates/Forms", "Templates/logo.png"));
    EXPECT_TRUE(open_while_called);
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(RemoteBrowserTest, ActionWithNothingMarkedHandsOverAnEmptyList) {
    click_footer(open(gui::BrowserMode::select), "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->isEmpty());
}

TEST_F(RemoteBrowserTest, UseRootHandsOverTheRootEvenWithMarks) {
    QDialog* dialog = open(gui::BrowserMode::select);
    click_row(dialog, "Images");
    click_footer(dialog, "useRootButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"/"});
    EXPECT_TRUE(open_while_called);
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(RemoteBrowserTest, CancelAndClosingTheWindowCallNothing) {
    click_row(open(gui::BrowserMode::select), "Images");
    click_footer(browser(), "cancelButton");
    EXPECT_EQ(browser(), nullptr);
    open(gui::BrowserMode::select)->close();
    EXPECT_EQ(browser(), nullptr);
    QPointer<QDialog> escaped = open(gui::BrowserMode::select);
    QTest::keyClick(rows(escaped), Qt::Key_Escape);
    EXPECT_EQ(browser(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(escaped.isNull());
    EXPECT_FALSE(received.has_value());
}

TEST_F(RemoteBrowserTest, BrowseButtonFillsTheRemotePathField) {
    click("browse_button");
    QDialog* dialog = browser();
    ASSERT_NE(dialog, nullptr);
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_footer(dialog, "actionButton");
    EXPECT_EQ(entry("remote_path_entry")->text(), "Templates/Forms");
}

TEST_F(RemoteBrowserTest, KeyboardWalksMarksOpensAndGoesUp) {
    QDialog* dialog = open(gui::BrowserMode::download);
    QListWidget* list = rows(dialog);
    const int templates = list->row(row(dialog, "Templates"));
    list->setCurrentRow(0);
    for (int i = 0; i < templates; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(row(dialog, "Templates")->text(), label(FOLDER, MARK, "Templates", 32));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(breadcrumb(dialog), "/Templates");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space); // Designs, below the go-up row
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(breadcrumb(dialog), "/");
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Designs"});
}

TEST_F(RemoteBrowserTest, ReducedNamesAreShownAndReturned) {
    QDialog* dialog = open(gui::BrowserMode::select);
    click_row(dialog, "Bger");
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Bger"});
}

TEST_F(RemoteBrowserTest, CliThatCannotStartLeavesAnEmptyFolder) {
    QDialog* dialog = open(gui::BrowserMode::select);
    double_click_row(dialog, "Templates");
    Sandbox::write_file(sandbox.bin() / "zv", "#!/nonexistent/interpreter\n");
    double_click_row(dialog, "Designs");
    EXPECT_EQ(breadcrumb(dialog), "/Templates/Designs");
    EXPECT_EQ(row_texts(dialog), QStringList{".. (go up)"});
    click_footer(dialog, "actionButton");
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->isEmpty());
}

} // namespace
} // namespace zv::test
