#include "common/test_env.hpp"
#include "gui/remote_browser.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QAccessible>
#include <QImage>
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
            main_window,
            [this](const std::vector<core::RemoteItem>& items) {
                received.emplace();
                received_folders.clear();
                for (const core::RemoteItem& item : items) {
                    received->append(QString::fromStdString(item.path));
                    received_folders.append(item.folder);
                }
                open_while_called = browser() != nullptr;
            },
            mode);
        EXPECT_EQ(dialog, browser());
        return dialog;
    }

    std::optional<QStringList> received;
    QList<bool> received_folders; // whether each path received is a folder
    bool open_while_called = false;
};

TEST_F(RemoteBrowserTest, RootShowsFoldersThenFilesWithoutGoUpRow) {
    QDialog* dialog = open(gui::BrowserMode::select);
    EXPECT_EQ(dialog->windowTitle(), "Select Remote Folders");
    EXPECT_EQ(dialog->size(), QSize(520, 560));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(breadcrumb(dialog), "/");
    EXPECT_THAT(row_names(dialog).toVector(), ElementsAre("B\u00F8ger", "Images", "Logs", "release.2024",
                                                          "System", "Templates", "test", "robots.txt"));
    EXPECT_FALSE(row_texts(dialog).contains(".. (go up)"));
    EXPECT_EQ(row(dialog, "Templates")->text(), label(FOLDER, " ", "Templates", 32));
    EXPECT_EQ(row(dialog, "robots.txt")->text(), label(FILE, " ", "robots.txt", 31));
    EXPECT_NE(dialog->findChild<QPushButton*>("use_root_button"), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("browser_action_button")->text(), "Select");

    const auto lists = calls_starting({"files", "--list", "-f"});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_THAT(lists[0].argv, ElementsAre("files", "--list", "-f", "--apiKey", "***"));
    click_footer(dialog, "browser_cancel_button");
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
    click_footer(dialog, "browser_cancel_button");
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
    EXPECT_EQ(dialog->findChild<QPushButton*>("use_root_button"), nullptr);
    click_footer(dialog, "browser_cancel_button");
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
    click_footer(dialog, "browser_cancel_button");
}

// A mark is the path of the entry, so a row shows it only in the folder where it was made, and
// going up keeps it.
TEST_F(RemoteBrowserTest, MarksStayWithTheirFolderAndComeInMarkingOrder) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "Templates");
    click_row(dialog, "Images");
    click_row(dialog, "logo.png");
    click_row(dialog, "Forms");
    click_row(dialog, "logo.png");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, MARK, "Images", 35));
    click_row(dialog, "..");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, " ", "Images", 35));
    EXPECT_EQ(row(dialog, "Templates")->text(), label(FOLDER, " ", "Templates", 32));
    click_row(dialog, "Images");
    click_row(dialog, "robots.txt");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, MARK, "Images", 35));
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (QStringList{"Templates/Images", "Templates/Forms", "Images", "robots.txt"}));
    EXPECT_EQ(browser(), nullptr);
}

QString marked_count(QDialog* dialog) {
    return dialog->findChild<QLabel*>("marked_count")->text();
}

// Marks stay whichever folder is opened, so entries of sibling folders can be collected; the
// dialog counts them, and "Clear marks" drops every one.
TEST_F(RemoteBrowserTest, MarksStayAcrossFoldersAreCountedAndCanBeCleared) {
    QDialog* dialog = open(gui::BrowserMode::download);
    QPushButton* clear = dialog->findChild<QPushButton*>("clear_marks_button");
    EXPECT_EQ(marked_count(dialog), "0 marked");
    EXPECT_FALSE(clear->isEnabled());
    click_row(dialog, "Images");
    double_click_row(dialog, "Logs");
    click_row(dialog, "2024");
    click_row(dialog, "..");
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    EXPECT_EQ(marked_count(dialog), "3 marked");
    click_row(dialog, "..");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, MARK, "Images", 35));
    EXPECT_TRUE(clear->isEnabled());

    click_footer(dialog, "clear_marks_button");
    EXPECT_EQ(marked_count(dialog), "0 marked");
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, " ", "Images", 35));
    EXPECT_FALSE(clear->isEnabled());

    click_row(dialog, "Images");
    double_click_row(dialog, "Logs");
    click_row(dialog, "2025");
    EXPECT_EQ(marked_count(dialog), "2 marked");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (QStringList{"Images", "Logs/2025"}));
}

// release.2024 holds a file, so it is a folder, dot or not; robots.txt, with nothing below it, is a
// file by its dot.
TEST_F(RemoteBrowserTest, DeleteModeShowsFoldersOnly) {
    QDialog* dialog = open(gui::BrowserMode::remove);
    EXPECT_THAT(row_names(dialog).toVector(),
                ElementsAre("B\u00F8ger", "Images", "Logs", "release.2024", "System", "Templates", "test"));
    EXPECT_EQ(dialog->findChild<QPushButton*>("browser_action_button")->text(), "Delete Selected");
    EXPECT_EQ(dialog->findChild<QPushButton*>("use_root_button"), nullptr);
    click_footer(dialog, "browser_cancel_button");
}

TEST_F(RemoteBrowserTest, ActionButtonHandsOverPathsBeforeClosing) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "Templates");
    click_row(dialog, "Forms");
    click_row(dialog, "logo.png");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_THAT(received->toVector(), ElementsAre("Templates/Forms", "Templates/logo.png"));
    EXPECT_TRUE(open_while_called);
    EXPECT_EQ(browser(), nullptr);
}

// Nothing marked: the box says so, and the browser stays open for the marks, which then go.
TEST_F(RemoteBrowserTest, DownloadOrDeletionWithNothingMarkedSaysSoAndStaysOpen) {
    const std::vector<std::pair<gui::BrowserMode, QString>> cases = {
        {gui::BrowserMode::download, QStringLiteral("Choose at least one folder or file.")},
        {gui::BrowserMode::remove, QStringLiteral("Choose at least one folder.")},
    };
    for (const auto& [mode, text] : cases) {
        received.reset();
        QDialog* dialog = open(mode);
        dialogs.expect(Kind::info, "Nothing selected");
        click_footer(dialog, "browser_action_button");
        EXPECT_EQ(dialogs.last(Kind::info, "Nothing selected").text, text);
        EXPECT_FALSE(received.has_value());
        EXPECT_EQ(browser(), dialog);
        EXPECT_TRUE(dialog->isVisible());

        click_row(dialog, "Images");
        click_footer(dialog, "browser_action_button");
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, QStringList{"Images"});
        ASSERT_TRUE(wait_until([this] { return browser() == nullptr; }));
    }
}

// Where an upload goes is one folder the user chose: with nothing marked, the folder shown ("/" at
// the root); with several marked, the browser asks for one and stays open.
TEST_F(RemoteBrowserTest, SelectChoosesOneFolder) {
    click_footer(open(gui::BrowserMode::select), "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"/"});

    received.reset();
    QDialog* dialog = open(gui::BrowserMode::select);
    double_click_row(dialog, "Templates");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Templates"});

    received.reset();
    dialog = open(gui::BrowserMode::select);
    click_row(dialog, "Images");
    click_row(dialog, "Templates");
    dialogs.expect(Kind::info, "Choose one folder", [](const Request& r) {
        EXPECT_EQ(r.text, "2 folders are marked. Mark one folder, or none to choose the folder shown.");
        return Answer{};
    });
    click_footer(dialog, "browser_action_button");
    EXPECT_FALSE(received.has_value());
    EXPECT_EQ(browser(), dialog);
    click_row(dialog, "Images");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Templates"});
}

TEST_F(RemoteBrowserTest, UseRootHandsOverTheRootEvenWithMarks) {
    QDialog* dialog = open(gui::BrowserMode::select);
    click_row(dialog, "Images");
    click_footer(dialog, "use_root_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"/"});
    EXPECT_TRUE(open_while_called);
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(RemoteBrowserTest, CancelAndClosingTheWindowCallNothing) {
    click_row(open(gui::BrowserMode::select), "Images");
    click_footer(browser(), "browser_cancel_button");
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
    click_footer(dialog, "browser_action_button");
    EXPECT_EQ(entry("remote_path_entry")->text(), "Templates/Forms");

    // Nothing marked at the root chooses the root, never an empty field.
    click("browse_button");
    ASSERT_NE(browser(), nullptr);
    ASSERT_TRUE(wait_for_listing(browser()));
    click_footer(browser(), "browser_action_button");
    EXPECT_EQ(entry("remote_path_entry")->text(), "/");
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
    ASSERT_TRUE(wait_for_listing(dialog));
    EXPECT_EQ(breadcrumb(dialog), "/Templates");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space); // Designs, below the go-up row
    QTest::keyClick(list, Qt::Key_Backspace);
    ASSERT_TRUE(wait_for_listing(dialog));
    EXPECT_EQ(breadcrumb(dialog), "/");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    // Return opens without toggling, so the mark made with Space stays.
    EXPECT_EQ(*received, (QStringList{"Templates", "Templates/Designs"}));
}

TEST_F(RemoteBrowserTest, NamesAreShownAndReturnedAsListed) {
    const QString camera = QStringLiteral("Fotos \U0001F4F7");
    fs::create_directories(site / fs::u8path(camera.toStdString()) / fs::u8path("\u00C5r 2024"));
    QDialog* dialog = open(gui::BrowserMode::select);
    // The padding counts code points, and an emoji is one.
    EXPECT_EQ(row(dialog, "B\u00F8ger")->text(), label(FOLDER, " ", "B\u00F8ger", 36));
    EXPECT_EQ(row(dialog, camera)->text(), label(FOLDER, " ", camera, 34));
    double_click_row(dialog, camera);
    EXPECT_EQ(breadcrumb(dialog), "/" + camera);
    click_row(dialog, "\u00C5r 2024");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{camera + "/\u00C5r 2024"});
}

TEST_F(RemoteBrowserTest, TheBreadcrumbShowsAFolderNameAsWritten) {
    const QString name = QStringLiteral("<i>x &amp; y");
    fs::create_directories(site / fs::u8path(name.toStdString()));
    QDialog* dialog = open(gui::BrowserMode::select);
    double_click_row(dialog, name);
    auto* shown = dialog->findChild<QLabel*>("breadcrumb");
    EXPECT_EQ(shown->text(), "/" + name);
    // Read as markup, the text would be drawn as an italic "x & y", narrower than what was written.
    EXPECT_GE(shown->sizeHint().width(), shown->fontMetrics().horizontalAdvance("/" + name));
    click_footer(dialog, "browser_cancel_button");
}

TEST_F(RemoteBrowserTest, CliThatCannotStartLeavesAnEmptyFolder) {
    QDialog* dialog = open(gui::BrowserMode::select);
    double_click_row(dialog, "Templates");
#ifdef _WIN32
    // First on PATH, and no program Windows can start.
    Sandbox::write_file(sandbox.bin() / "zv.exe", "not a program\n");
#else
    Sandbox::write_file(sandbox.bin() / "zv", "#!/nonexistent/interpreter\n");
#endif
    double_click_row(dialog, "Designs");
    EXPECT_EQ(breadcrumb(dialog), "/Templates/Designs");
    EXPECT_EQ(row_texts(dialog), (QStringList{".. (go up)", "Could not list this folder"}));
    // The notice is no entry: pressing it does nothing.
    QTest::mouseClick(rows(dialog)->viewport(), Qt::LeftButton, {},
                      rows(dialog)->visualItemRect(rows(dialog)->item(1)).center());
    EXPECT_EQ(marked_count(dialog), "0 marked");
    // With nothing marked, Select chooses the folder shown.
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Templates/Designs"});
}

// Neither a CLI that cannot be found nor an unknown home folder, where the CLI is looked for last,
// ends the program: the folder shows empty, and the browser goes on.
TEST_F(RemoteBrowserTest, ListingThatFailsBeforeAnyChildLeavesAnEmptyFolder) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "Templates");
    double_click_row(dialog, "Designs");
    click_row(dialog, "site.css");
    {
        ScopedEnv no_cli("PATH", to_utf8(sandbox.tmp()));
        ScopedEnv no_home("HOME", std::nullopt);
        ScopedEnv no_profile("USERPROFILE", std::nullopt);
        click_row(dialog, "..");
        EXPECT_EQ(breadcrumb(dialog), "/Templates");
        EXPECT_EQ(row_texts(dialog), (QStringList{".. (go up)", "Could not list this folder"}));
        QTest::keyClick(rows(dialog), Qt::Key_Return);
        ASSERT_TRUE(wait_for_listing(dialog));
        EXPECT_EQ(breadcrumb(dialog), "/");
        EXPECT_EQ(row_texts(dialog), QStringList{"Could not list this folder"});
    }
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{"Templates/Designs/site.css"});
    EXPECT_TRUE(row_names(open(gui::BrowserMode::download)).contains("Templates"));
    click_footer(browser(), "browser_cancel_button");
}

// The first press of the double click goes up; the second lands on whatever row of the parent
// is now under the pointer and must not act on it.
TEST_F(RemoteBrowserTest, DoubleClickOnGoUpGoesUpOneLevel) {
    QDialog* dialog = open(gui::BrowserMode::download);
    double_click_row(dialog, "Templates");
    double_click_row(dialog, "Designs");
    double_click_row(dialog, "..");
    EXPECT_EQ(breadcrumb(dialog), "/Templates");
    double_click_row(dialog, "..");
    EXPECT_EQ(breadcrumb(dialog), "/");
    EXPECT_EQ(calls_starting({"files", "--list", "-f", "B\u00F8ger"}).size(), 0u);
    click_footer(dialog, "browser_cancel_button");
}

// The CLI would read such a path as options and list the root instead.
TEST_F(RemoteBrowserTest, FolderNamedLikeAnOptionIsNotOpened) {
    fs::create_directories(site / "-o" / "inner");
    fs::create_directories(site / "--list");
    QDialog* dialog = open(gui::BrowserMode::download);
    click_row(dialog, "Images");
    for (const QString& name : {QStringLiteral("-o"), QStringLiteral("--list")}) {
        dialogs.expect(Kind::warning, "Cannot open folder");
        double_click_row(dialog, name);
        EXPECT_EQ(breadcrumb(dialog), "/");
        EXPECT_THAT(dialogs.last(Kind::warning, "Cannot open folder").text.toStdString(),
                    ::testing::HasSubstr("\"" + name.toStdString() + "\""));
    }
    EXPECT_EQ(calls_starting({"files", "--list", "-f"}).size(), 1u);
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, MARK, "Images", 35));
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (QStringList{"Images", "-o", "--list"}));
}

// A screen reader reads a row's name as shown, with what the row is in its description; what is
// drawn lines "(dbl-click)" up at the right edge whatever the name's width.
TEST_F(RemoteBrowserTest, RowsDrawTheHintInAColumnAndReadAsTheirName) {
    fs::create_directories(site / std::string(70, 'W'));
    QDialog* dialog = open(gui::BrowserMode::download);
    QListWidget* list = rows(dialog);
    const QImage image = list->viewport()->grab().toImage();
    const auto rightmost_ink = [&](const QString& name) {
        const QRect rect = list->visualItemRect(row(dialog, name)).adjusted(8, 6, -8, -6);
        int rightmost = -1;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (qGray(image.pixel(x, y)) < 100)
                    rightmost = std::max(rightmost, x);
            }
        }
        return rightmost;
    };
    const int edge = rightmost_ink("Templates");
    EXPECT_GT(edge, list->viewport()->width() * 3 / 4);
    for (const QString& name : {QStringLiteral("Images"), QStringLiteral("robots.txt"),
                                QStringLiteral("B\u00F8ger"), QString(70, 'W')})
        EXPECT_NEAR(rightmost_ink(name), edge, 1) << name.toStdString();

    // The icon stands as high as the letters beside it.
    const QRect templates = list->visualItemRect(row(dialog, "Templates")).adjusted(6, 5, -6, -5);
    const QColor fill = image.pixelColor(templates.left() + 2, templates.center().y());
    const QFontMetrics metrics(list->font());
    int top = templates.bottom();
    int bottom = templates.top();
    for (int y = templates.top(); y <= templates.bottom(); ++y) {
        for (int x = templates.left() + 2; x < templates.left() + 2 + metrics.height() * 3 / 2; ++x) {
            if (image.pixelColor(x, y) != fill) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GE(bottom - top + 1, metrics.ascent() * 9 / 10);

    // Marking a row gives it a blue fill and draws the marker; its texts do not move.
    const QRect images = list->visualItemRect(row(dialog, "Images"));
    click_row(dialog, "Images");
    list->viewport()->setAttribute(Qt::WA_UnderMouse, false);
    const QImage marked = list->viewport()->grab().toImage();
    const QColor marked_fill = marked.pixelColor(images.left() + 8, images.center().y());
    EXPECT_GT(marked_fill.blue() - marked_fill.red(), 30) << marked_fill.name().toStdString();
    // The columns that hold ink, before and after; the edges of letters blend into the new fill, so a
    // column counts as changed only when no neighbour had ink before either.
    const auto ink_columns = [&](const QImage& grabbed) {
        std::vector<bool> ink(images.width(), false);
        for (int y = images.top() + 6; y <= images.bottom() - 6; ++y) {
            for (int x = images.left() + 8; x <= images.right() - 8; ++x) {
                if (qGray(grabbed.pixel(x, y)) < 100)
                    ink[x - images.left()] = true;
            }
        }
        return ink;
    };
    const std::vector<bool> before = ink_columns(image);
    const std::vector<bool> after = ink_columns(marked);
    int first = images.right();
    int last = images.left();
    for (int x = 1; x + 1 < images.width(); ++x) {
        const bool near_before = before[x - 1] || before[x] || before[x + 1];
        const bool near_after = after[x - 1] || after[x] || after[x + 1];
        if ((after[x] && !near_before) || (before[x] && !near_after)) {
            first = std::min(first, images.left() + x);
            last = std::max(last, images.left() + x);
        }
    }
    EXPECT_LE(first, last);
    // The marker is a square as high as a line of the font.
    EXPECT_LE(last - first, metrics.height() + 2);

    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->text(QAccessible::Name).isEmpty());
    const auto read = [&](const QString& name) {
        const int index = list->row(row(dialog, name));
        // The view's children are its header cells, if any, then its rows.
        QAccessibleInterface* cell = view->child(view->childCount() - list->count() + index);
        return cell == nullptr
                   ? QStringList{}
                   : QStringList{cell->text(QAccessible::Name), cell->text(QAccessible::Description)};
    };
    EXPECT_EQ(read("Templates"), (QStringList{"Templates", "Folder, double-click to open"}));
    EXPECT_EQ(read("robots.txt"), (QStringList{"robots.txt", "File"}));
    click_row(dialog, "robots.txt");
    EXPECT_EQ(read("robots.txt"), (QStringList{"robots.txt", "File, marked"}));

    click_footer(dialog, "browser_cancel_button");
}

// Names that read alike are told apart by their escapes, and each is handed over exactly as listed:
// a trailing blank, a zero-width space, a right-to-left override and a Cyrillic letter.
TEST_F(RemoteBrowserTest, NamesThatReadAlikeAreShownApartAndHandedOverAsListed) {
    const QStringList odd = {QStringLiteral("Images "), QStringLiteral("Images\u200B"),
                             QStringLiteral("\u202Esegami"), QStringLiteral("\u0406mages")};
    for (const QString& name : odd)
        fs::create_directories(site / fs::u8path(name.toStdString()) / "inside");
    QDialog* dialog = open(gui::BrowserMode::download);
    const QStringList shown = {
        QStringLiteral("Images\u27E8U+0020\u27E9"), QStringLiteral("Images\u27E8U+200B\u27E9"),
        QStringLiteral("\u27E8U+202E\u27E9segami"), QStringLiteral("\u0406mages \u27E8mixed scripts\u27E9")};
    for (int i = 0; i < odd.size(); ++i) {
        EXPECT_TRUE(row(dialog, odd[i])->text().startsWith(FOLDER + "    " + shown[i] + " ")) << i;
        click_row(dialog, odd[i]);
    }
    double_click_row(dialog, odd[0]);
    EXPECT_EQ(breadcrumb(dialog), "/" + shown[0]);
    EXPECT_EQ(calls_starting({"files", "--list", "-f", "Images "}).size(), 1u);
    click_row(dialog, "inside");
    click_row(dialog, "..");
    click_row(dialog, "Images");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, odd + QStringList({"Images /inside", "Images"}));
    EXPECT_EQ(received_folders, (QList<bool>{true, true, true, true, true, true}));
}

// A name with a line break cannot be listed faithfully: its row shows it with the break made
// visible, and opening or marking it is refused with a box that names it. Nothing is sent for it.
TEST_F(RemoteBrowserTest, ANameThatCannotBeAddressedIsShownAndRefused) {
    const QString broken = QStringLiteral("Bad\nName");
    fs::create_directories(site / fs::u8path(broken.toStdString()) / "inside");
    QDialog* dialog = open(gui::BrowserMode::download);
    const QString shown = QStringLiteral("Bad\u27E8U+000A\u27E9Name \u27E8cannot be used\u27E9");
    EXPECT_TRUE(row(dialog, broken)->text().startsWith(FOLDER + "    " + shown))
        << row(dialog, broken)->text().toStdString();
    EXPECT_FALSE(row_names(dialog).contains("Name"));

    dialogs.expect(Kind::warning, "Name cannot be used");
    click_row(dialog, broken);
    // The box waits for the double-click time: the press may begin a double click.
    ASSERT_TRUE(wait_until([this] { return dialogs.unused() == 0; }));
    EXPECT_EQ(
        dialogs.last(Kind::warning, "Name cannot be used").text,
        "Bad\u27E8U+000A\u27E9Name\n\nThis entry cannot be opened, marked, downloaded or deleted: its name "
        "holds the control character \u27E8U+000A\u27E9, which the CLI's listing cannot show faithfully. "
        "Nothing is sent for it.");
    EXPECT_EQ(row(dialog, broken)->text(), label(FOLDER, " ", shown, 9));
    // A double click is refused once, for the opening.
    dialogs.expect(Kind::warning, "Name cannot be used");
    double_click_row(dialog, broken);
    EXPECT_EQ(dialogs.unused(), 0);
    EXPECT_EQ(breadcrumb(dialog), "/");
    EXPECT_EQ(calls_starting({"files", "--list", "-f"}).size(), 1u);
    // Nothing was marked: the download goes nowhere.
    dialogs.expect(Kind::info, "Nothing selected");
    click_footer(dialog, "browser_action_button");
    EXPECT_FALSE(received.has_value());
}

// The site does not tell letter case apart. Both names carry the mark; neither they nor what lies
// in a folder reached through one are marked for a download, while the Browse button may still pick
// them, and opening stays allowed.
TEST_F(RemoteBrowserTest, NamesThatDifferOnlyInLetterCaseAreMarkedAndNotDownloaded) {
    Sandbox::write_file(site / "reports" / "q4.xlsx", "numbers");
    fs::create_directories(site / "REPORTS");
    QDialog* dialog = open(gui::BrowserMode::download);
    const QString clash = QStringLiteral(" \u27E8letter case clash\u27E9");
    EXPECT_EQ(row(dialog, "reports")->text(), label(FOLDER, " ", "reports" + clash, 14));
    EXPECT_EQ(row(dialog, "REPORTS")->text(), label(FOLDER, " ", "REPORTS" + clash, 14));
    EXPECT_EQ(row(dialog, "Images")->text(), label(FOLDER, " ", "Images", 35));

    dialogs.expect(Kind::warning, "Name differs only in letter case");
    click_row(dialog, "REPORTS");
    ASSERT_TRUE(wait_until([this] { return dialogs.unused() == 0; }));
    EXPECT_EQ(
        dialogs.last(Kind::warning, "Name differs only in letter case").text,
        "REPORTS\n\nIts folder also holds \"reports\", which differs from it only in letter case. The site "
        "does not tell letter case apart, so it cannot tell which one is meant: neither can be downloaded "
        "or deleted. Rename one of them on the site first.");
    double_click_row(dialog, "reports");
    EXPECT_EQ(breadcrumb(dialog), "/reports");
    dialogs.expect(Kind::warning, "Name differs only in letter case");
    click_row(dialog, "q4.xlsx");
    ASSERT_TRUE(wait_until([this] { return dialogs.unused() == 0; }));
    EXPECT_THAT(
        dialogs.last(Kind::warning, "Name differs only in letter case").text.toStdString(),
        ::testing::StartsWith("reports/q4.xlsx\n\nIt lies in reports, whose name differs only in letter "
                              "case from another one beside it."));
    dialogs.expect(Kind::info, "Nothing selected");
    click_footer(dialog, "browser_action_button");
    EXPECT_FALSE(received.has_value());
    click_footer(dialog, "browser_cancel_button");

    dialog = open(gui::BrowserMode::select);
    click_row(dialog, "REPORTS");
    click_footer(dialog, "browser_action_button");
    EXPECT_EQ(*received, QStringList{"REPORTS"});
}

// A folder whose name has a dot is a folder when the listing shows entries below it: it opens and
// is downloaded as a folder.
TEST_F(RemoteBrowserTest, AFolderWithADotInItsNameOpensAndGoesAsAFolder) {
    QDialog* dialog = open(gui::BrowserMode::download);
    EXPECT_EQ(row(dialog, "release.2024")->text(), label(FOLDER, " ", "release.2024", 29));
    double_click_row(dialog, "release.2024");
    EXPECT_EQ(breadcrumb(dialog), "/release.2024");
    EXPECT_THAT(row_names(dialog).toVector(), ElementsAre("notes.txt"));
    click_row(dialog, "notes.txt");
    click_row(dialog, "..");
    click_row(dialog, "release.2024");
    click_footer(dialog, "browser_action_button");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (QStringList{"release.2024/notes.txt", "release.2024"}));
    EXPECT_EQ(received_folders, (QList<bool>{false, true}));
}

} // namespace
} // namespace zv::test
