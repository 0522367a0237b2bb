// The main window: its cards, texts, sizes and colours, and what its controls start.

#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"
#include "gui/status_indicator.hpp"
#include "gui/support/window_fixture.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using zv::test::Kind;
using zv::test::WindowFixture;

// The texts of a card's visible labels, buttons and check boxes, top to bottom, left to right.
QStringList texts_in_order(QWidget* card) {
    // A text with the point that decides its place: the widget's left edge at half its height, in
    // the card's coordinates.
    struct Placed {
        QPoint at;
        QString text;
    };
    std::vector<Placed> placed;
    for (QWidget* w : card->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the card did, so the result does not depend on the
        // window being on screen. A hidden Remove button is left out here.
        if (!w->isVisibleTo(card)) {
            continue;
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
        }
        // Line edits, frames and other kinds of widget leave the text empty and drop out, as does
        // a label with nothing in it.
        if (!text.isEmpty()) {
            placed.push_back({w->mapTo(card, QPoint(0, w->height() / 2)), text});
        }
    }
    // With middles at 100 and 104 two widgets count as one row and the smaller x comes first; at
    // 100 and 107 the upper one comes first. Taking the middle and not the top lets a label and a
    // taller button beside it share a row.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        // Widgets of one row share their vertical middle within a few pixels.
        if (std::abs(a.at.y() - b.at.y()) > 6) {
            return a.at.y() < b.at.y();
        }
        return a.at.x() < b.at.x();
    });
    QStringList texts;
    for (const Placed& p : placed) {
        texts << p.text;
    }
    return texts;
}

// Samples the face of a button: four pixels in is past the border and still before the text, and
// half the height keeps clear of the corners. The widget is painted into an image of its own, so
// other windows on the screen do not matter.
QColor colour_at_left_edge(QWidget* w) {
    return w->grab().toImage().pixelColor(4, w->height() / 2);
}

// Samples one pixel in from the left, where a button draws its border and, when focused, its focus
// frame.
QColor colour_of_border(QWidget* w) {
    return w->grab().toImage().pixelColor(1, w->height() / 2);
}

// The contrast ratio of two colours as the accessibility guidelines measure it, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance, from 0 for black to 1 for white. Each channel is first turned from its
    // stored sRGB value into linear light, and then weighted by how bright the eye finds that
    // primary.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance first makes the order of the arguments irrelevant. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The button's text fits between its border and padding, in the button's own font.
void expect_whole_text(QPushButton* b) {
    // The style is asked for the contents rectangle, since border and padding come from the style
    // sheet and are not known here. The option carries the button's state and size into that
    // question.
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    EXPECT_GE(contents.width(), b->fontMetrics().horizontalAdvance(b->text()))
        << '"' << b->text().toStdString() << "\" is " << b->width() << " wide";
}

// A label that shows its text as written is as wide as that text; one that took it for markup is
// narrower (the tags vanish).
void expect_shown_as_written(QLabel* label, const QString& text) {
    // text() returns the string unchanged whether or not the label reads it as markup, so this
    // line alone proves little; the width below tells the two cases apart.
    EXPECT_EQ(label->text(), text);
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
}

class MainWindow : public WindowFixture {};

TEST_F(MainWindow, HasTheSixCardsWithTheirTextsInOrder) {
    QWidget* window = open_window();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_EQ(window->windowTitle(), "Zorvane File Manager Version 1.2");
    // The screen has room for the whole window: it opens at its full size.
    EXPECT_EQ(window->size(), QSize(560, 1070));
    EXPECT_EQ(window->minimumWidth(), 560);
    EXPECT_EQ(window->maximumWidth(), 560);
    QWidget* cards_area = widget<QScrollArea>("card_scroll")->widget();
    const struct {
        const char* card;
        QStringList texts;
    } cards[] = {
        // Nothing is selected, so there is no Remove button.
        {"env_card",
         {"Environment", "Environment:", "Selected:  (Missing credentials)",
          "User Name:", "Host URL:", "API Key:", "Save Environment to .zvc configuration. Host/apikey"}},
        {"download_card",
         {"Download", "Download folders from the selected host.",
          "Download from remote host (Multi-Select)"}},
        {"upload_card",
         {"Upload", "Select upload folder on the remote host:", "Browse", "Upload folder(s)", "Upload files",
          "Cancel", "Overwrite files in destination (-o)"}},
        {"delete_card",
         {"Delete", "Delete folders: Mark folder and press delete selected",
          "Delete Folder(s) on Remote Host"}},
        {"cloud_card",
         {"Zorvane cloudhosting: DatabaseBackup and recycle",
          "DatabaseBackup creates backup.txt under system/cloudhosting/backuprestore", "DatabaseBackup",
          "Creates recycle.txt under system/cloudhosting to trigger application pool recycle",
          "Create Recycle File", "Change release ring to:", "R0", "R1", "R2", "R3", "R4"}},
        {"settings_card",
         {"Settings", "Split upload into 0.5 GiB batches (recommended)", "Delete temp folders after upload"}},
    };
    // Starts at the top of the cards area. Because the comparison is strict, a card that overlaps
    // the one before it, or stands out of order, fails.
    int previous_bottom = 0;
    for (const auto& c : cards) {
        SCOPED_TRACE(c.card);
        QWidget* card = widget<QWidget>(c.card);
        ASSERT_NE(card, nullptr);
        // Measured in the scrolled widget and not in the window, so the scroll position has no
        // influence.
        const QRect placed(card->mapTo(cards_area, QPoint(0, 0)), card->size());
        EXPECT_GT(placed.top(), previous_bottom);
        EXPECT_LE(placed.bottom(), cards_area->height());
        previous_bottom = placed.bottom();
        EXPECT_EQ(texts_in_order(card), c.texts);
    }
}

TEST_F(MainWindow, FieldsHaveTheirSizesStatesAndColours) {
    QWidget* window = open_window();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    const struct {
        const char* name;
        int width;
    } widths[] = {
        {"user_entry", 380},
        {"host_entry", 380},
        {"api_key_entry", 380},
        {"remote_path_entry", 280},
    };
    // The fields have fixed widths and must match exactly, unlike the buttons, which may grow with
    // their text.
    for (const auto& w : widths) {
        EXPECT_EQ(widget<QWidget>(w.name)->width(), w.width) << w.name;
    }
    QComboBox* menu = widget<QComboBox>("env_menu");
    EXPECT_TRUE(menu->isEditable());
    EXPECT_LE(menu->width(), 420);
    EXPECT_GE(widget<QProgressBar>("status_progress")->width(), 420);
    EXPECT_EQ(widget<QProgressBar>("status_progress")->value(), 0);
    EXPECT_FALSE(widget<QProgressBar>("status_progress")->isTextVisible());

    for (const char* name : {"overwrite_check", "split_upload_check", "delete_temp_check"}) {
        EXPECT_TRUE(widget<QCheckBox>(name)->isChecked()) << name;
    }

    EXPECT_EQ(colour_at_left_edge(button("download_button")), QColor("#003EFF"));
    EXPECT_EQ(colour_at_left_edge(button("ring_r2")), QColor("#003EFF"));
    EXPECT_EQ(colour_at_left_edge(button("cancel_button")), QColor("#d9534f"));
    // Nothing is selected, so this button is hidden, yet grab() paints it all the same.
    EXPECT_EQ(colour_at_left_edge(button("remove_button")), QColor("#d9534f"));
    EXPECT_EQ(widget<QLabel>("selected_path_label")->palette().color(QPalette::WindowText),
              QColor("#3366cc"));
    // The status line has no text at this point, so there are no drawn letters to sample; the
    // palette and the font tell how a text would look.
    EXPECT_EQ(widget<QLabel>("status_label")->palette().color(QPalette::WindowText), QColor("green"));
    EXPECT_TRUE(widget<QLabel>("status_label")->font().italic());
}

TEST_F(MainWindow, ButtonsAreAtLeastTheirWidthAndShowTheirWholeText) {
    QWidget* window = open_window();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    const struct {
        const char* name;
        int width;
    } widths[] = {
        {"save_env_button", 380},
        {"browse_button", 80},
        {"upload_folders_button", 150},
        {"upload_files_button", 150},
        {"cancel_button", 120},
        {"ring_r0", 40},
        {"ring_r4", 40},
    };
    // The widths are lower bounds: where the host's font is wider, a button may grow to keep its
    // text whole.
    for (const auto& w : widths) {
        EXPECT_GE(button(w.name)->width(), w.width) << w.name;
    }
    // The search takes in hidden buttons too, so the text of the Remove button is checked although
    // nothing is selected.
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        expect_whole_text(b);
    }

    // The browser is opened once in each of its three modes, as the texts of its buttons may
    // differ between them. The callback is empty because nothing gets chosen here.
    for (const auto mode :
         {zv::gui::BrowserMode::select, zv::gui::BrowserMode::download, zv::gui::BrowserMode::remove}) {
        QDialog* browser = zv::gui::browse_remote_folders_multi(
            main_window, [](const std::vector<zv::core::RemoteItem>&) {}, mode);
        ASSERT_NE(browser, nullptr);
        ASSERT_TRUE(wait_until([&] { return browser->isVisible(); }));
        for (QPushButton* b : browser->findChildren<QPushButton*>()) {
            SCOPED_TRACE(b->objectName().toStdString());
            EXPECT_GE(b->width(), 120);
            expect_whole_text(b);
        }
        browser->close();
        // Carries out pending deferred deletions at once, without waiting for the event loop, so
        // that a closed browser is not still around when the next mode opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MainWindow, TheFocusFrameOnAButtonIsClear) {
    QWidget* window = open_window();
    window->activateWindow();
    // A widget reports the focus only while its window is active, so the hasFocus() check below
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (const char* name : {"download_button", "ring_r2", "cancel_button"}) {
        SCOPED_TRACE(name);
        QPushButton* b = button(name);
        // Both colours must be read before the button gets the focus: the border is compared with
        // its own earlier look, and the face must come out unchanged.
        const QColor unfocused = colour_of_border(b);
        const QColor face = colour_at_left_edge(b);
        // The focus arrives as if by the Tab key, since a style may mark keyboard focus
        // differently from focus given by a click.
        b->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(b->hasFocus());
        const QColor focused = colour_of_border(b);
        EXPECT_GE(contrast(focused, unfocused), 3.0)
            << focused.name().toStdString() << " on " << unfocused.name().toStdString();
        // The frame takes the border only; the face of the button keeps its colour.
        EXPECT_EQ(colour_at_left_edge(b), face);
    }
}

TEST_F(MainWindow, LabelsShowNamesAsWritten) {
    open_window();
    // Folder names may hold characters that look like tags or entities. Read as markup,
    // "<b>Images</b>" would lose the seven characters of its tags, which the width check notices.
    for (const QString name : {"<i>dir</i> &lt;x&gt;", "<b>Images</b>", "a &amp; b"}) {
        main_window.status().set_selected_text("Deleting: " + name);
        main_window.status().set_text(name);
        expect_shown_as_written(main_window.selected_path_label(), "Deleting: " + name);
        expect_shown_as_written(main_window.status_label(), name);
    }
}

TEST_F(MainWindow, ThePickerShowsFolderNamesAsWrittenAndItsWholeRemoveButton) {
    // The folder is really created on disk, and the chooser's answer is registered before the
    // click that asks for it.
    const QString folder = QString::fromStdString((sandbox.work() / "<i>x &amp; y").string());
    std::filesystem::create_directories(folder.toStdString());
    dialogs.expect_folder("Select Folder", folder);
    open_window();
    click("upload_folders_button");
    QDialog* picker = nullptr;
    // The picker may exist before its row for the chosen folder does, so the wait is for both. The
    // label is looked up only once the picker has been found.
    ASSERT_TRUE(wait_until([&] {
        picker = main_window.root()->findChild<QDialog*>("local_folder_picker");
        return picker != nullptr && picker->findChild<QLabel*>("folder_label") != nullptr;
    }));
    // The row shows just the last part of the path, which is the part holding the tag and the
    // entity.
    expect_shown_as_written(picker->findChild<QLabel*>("folder_label"), "<i>x &amp; y");
    QPushButton* remove = picker->findChild<QPushButton*>("remove_folder_button");
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(wait_until([&] { return remove->isVisible(); }));
    EXPECT_GE(remove->width(), 70);
    for (QPushButton* b : picker->findChildren<QPushButton*>()) {
        expect_whole_text(b);
    }
    picker->close();
}

TEST_F(MainWindow, TheApiKeyIsNeverShownInClear) {
    open_window();
    QLineEdit* key = entry("api_key_entry");
    key->setFocus();
    QTest::keyClicks(key, "s3cret-key");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->text(), "s3cret-key");
    // What is displayed must not hold the typed characters, while text() still returns the real
    // key for the program to use. The equal lengths show one mask character for each typed one.
    EXPECT_FALSE(key->displayText().contains("s3cret"));
    EXPECT_EQ(key->displayText().size(), key->text().size());
}

TEST_F(MainWindow, TheRemoveButtonIsHiddenAfterTheBuildOrWithNothingSelectedAndShownAtTheBottomOfTheCard) {
    // Builds and shows the window directly, without open_window(), so that the state right after
    // the build is what gets checked.
    main_window.build()->show();
    QPushButton* remove = main_window.remove_button();
    ASSERT_NE(remove, nullptr);
    // isHidden() looks at the button's own flag, so it does not pass merely because some parent is
    // hidden.
    EXPECT_TRUE(remove->isHidden());
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
    EXPECT_EQ(main_window.status_label()->text(), "");

    // Nothing is selected: there is nothing to remove.
    main_window.set_remove_button_shown(true);
    EXPECT_TRUE(remove->isHidden());
    // With a site in the environment field there is something to remove, and the call that had no
    // effect a moment ago now shows the button.
    main_window.env_var().set("https://alpha.example");
    main_window.set_remove_button_shown(true);
    ASSERT_TRUE(wait_until([&] { return remove->isVisible(); }));
    QWidget* card = main_window.root()->findChild<QWidget*>("env_card");
    QWidget* form = card->findChild<QWidget*>("form_frame");
    // Compares the button's top with the form's lower edge, both in the card's coordinates, so the
    // button must lie wholly below the fields.
    EXPECT_GT(remove->mapTo(card, QPoint(0, 0)).y(), form->mapTo(card, QPoint(0, form->height())).y());

    main_window.set_remove_button_shown(false);
    EXPECT_TRUE(remove->isHidden());
}

TEST_F(MainWindow, RingButtonsPassTheirOwnText) {
    QStringList levels;
    // The replacement action just records what it is given, so the five clicks start no release
    // ring operation. A button wired to a neighbour's text would show up as a wrong entry in the
    // list.
    main_window.set_ring_action([&](const QString& level) { levels << level; });
    open_window();
    for (const char* name : {"ring_r0", "ring_r1", "ring_r2", "ring_r3", "ring_r4"}) {
        click(name);
    }
    EXPECT_EQ(levels, QStringList({"R0", "R1", "R2", "R3", "R4"}));
}

// One typeface in the window: the ring buttons' own rule leaves them the window's font.
TEST_F(MainWindow, RingButtonsUseTheWindowsFont) {
    QWidget* window = open_window();
    for (const char* name : {"ring_r0", "ring_r1", "ring_r2", "ring_r3", "ring_r4"}) {
        // QFontInfo describes the font really used after matching, while QFont holds merely what
        // was asked for. Comparing the former catches a style rule that changes the family or size
        // on screen.
        const QFontInfo shown(button(name)->font());
        EXPECT_EQ(shown.family(), QFontInfo(window->font()).family()) << name;
        EXPECT_EQ(shown.pixelSize(), QFontInfo(window->font()).pixelSize()) << name;
    }
}

TEST_F(MainWindow, CancelOnlySetsTheRequest) {
    open_window();
    // Opening the window may have made calls of its own, so the test compares counts and does not
    // expect zero.
    const std::size_t calls_before = sandbox.standin_calls().size();
    click("cancel_button");
    EXPECT_TRUE(main_window.cancel_flag().load());
    EXPECT_FALSE(main_window.uploading_flag().load());
    // The button raises a flag that a running operation can look at; it starts no worker, opens no
    // box and calls no program itself. With nothing running, the flag is the sole trace of the
    // click.
    EXPECT_EQ(zv::core::running_workers(), 0);
    EXPECT_EQ(sandbox.standin_calls().size(), calls_before);
    EXPECT_TRUE(dialogs.requests().empty());
}

TEST_F(MainWindow, AFailureEscapingAButtonIsReportedAndTheWindowGoesOn) {
    // An exception must not travel through Qt's event dispatch, which does not support it. The
    // button's handler therefore has to catch and report it.
    main_window.set_ring_action([](const QString&) { throw std::runtime_error("trigger folder is gone"); });
    QWidget* window = open_window();
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one click, so the text searched below comes from the
    // failing action.
    click("ring_r1");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The report joins a fixed name for the button's operation with the exception's own message;
    // the test looks for the two together.
    EXPECT_NE(errors.find("[EXCEPTION] create_and_upload_changeversion: trigger folder is gone"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, ReplacingTheEnvironmentListKeepsTheTextAndWritesNothing) {
    open_window();
    QComboBox* menu = widget<QComboBox>("env_menu");
    main_window.env_var().set("https://b.example");
    // A place in the middle of the text, which refilling the list would normally lose. The user
    // may be typing in the box while the list is replaced.
    menu->lineEdit()->setCursorPosition(3);
    // Attached after the value is set, so it counts just the writes caused by replacing the list,
    // and there must be none: observers would take one for a new choice of environment.
    QSignalSpy writes(&main_window.env_var(), &zv::gui::TextVar::written);
    main_window.set_env_menu_values({"https://a.example", "https://b.example"});
    EXPECT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->currentText(), "https://b.example");
    EXPECT_EQ(menu->currentIndex(), 1);
    EXPECT_EQ(menu->lineEdit()->cursorPosition(), 3);
    EXPECT_EQ(writes.count(), 0);
}

// Without an environment or a key, each operation stops at its first box: proof that the button
// reaches it.
TEST_F(MainWindow, ButtonsReachTheirOperations) {
    open_window();
    // The answer is No, so the change of ring stops at the question.
    dialogs.expect_question("Confirm Release Ring Change", false);
    click("ring_r3");
    ASSERT_TRUE(wait_for_workers());
    // With no environment set, the question shows "(no site)" in place of a host.
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Release Ring Change").text,
              "Are you sure you want to change the release ring of (no site) to R3?");

    dialogs.expect(Kind::error, "Missing Info");
    // The wait after each click matters: both operations raise a box with the same title, so the
    // first must be over before the second is expected.
    click("recycle_button");
    ASSERT_TRUE(wait_for_workers());
    dialogs.expect(Kind::error, "Missing Info");
    click("backup_button");
    ASSERT_TRUE(wait_for_workers());

    // Sets another text first, so that "Selected: None" afterwards proves the button's code ran.
    // The empty file list answers the chooser as if nothing had been picked.
    main_window.status().set_selected_text("Selected: something");
    dialogs.expect_files({});
    click("upload_files_button");
    EXPECT_EQ(main_window.selected_path_label()->text(), "Selected: None");
    // An expected box that did not come up would remain here, so this also covers the file
    // chooser, whose result leaves no other trace.
    EXPECT_EQ(dialogs.unused(), 0);
}

// Every field, box and button has a name that a screen reader announces: the label before it.
TEST_F(MainWindow, EveryControlHasAnAccessibleName) {
    QWidget* window = open_window();
    const struct {
        const char* widget;
        const char* name;
    } names[] = {
        {"env_menu", "Environment"},
        {"user_entry", "User Name"},
        {"host_entry", "Host URL"},
        {"api_key_entry", "API Key"},
        {"remote_path_entry", "Select upload folder on the remote host"},
        {"browse_button", "Browse"},
        {"ring_r2", "Change release ring to R2"},
        {"overwrite_check", "Overwrite files in destination (-o)"},
    };
    // The names are those of the visible labels without the closing colon: "User Name:" on screen
    // is announced as "User Name". The ring button says more than its face, since "R2" alone tells
    // a listener little.
    for (const auto& n : names) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget<QWidget>(n.widget));
        ASSERT_NE(control, nullptr) << n.widget;
        EXPECT_EQ(control->text(QAccessible::Name), n.name) << n.widget;
    }
    // Browser and picker stay open together with the main window, so one loop below can go through
    // the controls of all three.
    QDialog* browser = zv::gui::browse_remote_folders_multi(
        main_window, [](const std::vector<zv::core::RemoteItem>&) {}, zv::gui::BrowserMode::select);
    dialogs.expect_folder("Select Folder", QString::fromStdString(sandbox.work().string()));
    click("upload_folders_button");
    QDialog* picker = nullptr;
    // The remove button belongs to a folder's row, so waiting for it makes sure that the picker
    // has a row to check.
    ASSERT_TRUE(wait_until([&] {
        picker = window->findChild<QDialog*>("local_folder_picker");
        return picker != nullptr && picker->findChild<QPushButton*>("remove_folder_button") != nullptr;
    }));
    for (QWidget* top : {window, static_cast<QWidget*>(browser), static_cast<QWidget*>(picker)}) {
        for (QWidget* control : top->findChildren<QWidget*>()) {
            // Keeps buttons (check boxes are buttons too), line edits and combo boxes; labels and
            // frames take no input and are passed over.
            if (qobject_cast<QAbstractButton*>(control) == nullptr &&
                qobject_cast<QLineEdit*>(control) == nullptr &&
                qobject_cast<QComboBox*>(control) == nullptr) {
                continue;
            }
            // The combo box's own edit is read as the box.
            if (qobject_cast<QComboBox*>(control->parentWidget()) != nullptr) {
                continue;
            }
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty())
                << control->objectName().toStdString();
        }
    }
    // The name includes the folder, since with several rows a bare "Remove" would not say which
    // one the button belongs to.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(picker->findChild<QPushButton*>("remove_folder_button"))
                  ->text(QAccessible::Name),
              "Remove " + QString::fromStdString(sandbox.work().filename().string()));
    picker->close();
    browser->close();
}

// Return presses the button that has the focus, as Space does, in the window and in both dialogs.
TEST_F(MainWindow, ReturnPressesTheFocusedButton) {
    QWidget* window = open_window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Key_Return is the main key and Key_Enter the one on the number pad; Qt treats them as two
    // keys, so both need handling.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Cleared on each pass, or the flag left by the first key would let the second pass
        // without doing anything.
        main_window.cancel_flag() = false;
        button("cancel_button")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button("cancel_button"), key);
        EXPECT_TRUE(main_window.cancel_flag().load());
    }

    // Looks among the top-level windows for a visible browser and gives null when there is none,
    // which serves both to find it and to show that it has gone. The casts give both returns the
    // same pointer type, as the lambda needs.
    const auto find_browser = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "remote_browser" && top->isVisible())
                return qobject_cast<QDialog*>(top);
        }
        return static_cast<QDialog*>(nullptr);
    };
    button("browse_button")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("browse_button"), Qt::Key_Return);
    // Looked up straight after the key press, without a wait: the press must open the browser and
    // return while it is still open.
    QDialog* browser = find_browser();
    ASSERT_NE(browser, nullptr);
    QPushButton* use_root = browser->findChild<QPushButton*>("use_root_button");
    use_root->setFocus(Qt::TabFocusReason);
    QTest::keyClick(use_root, Qt::Key_Return);
    EXPECT_EQ(main_window.remote_path_var().get(), "/");
    // Delivers the deletion of a closed browser now, before the next line looks for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find_browser(), nullptr);

    // The empty path answers the folder chooser as if the user had cancelled it, leaving the
    // picker open without a folder.
    dialogs.expect_folder("Select Folder", QString());
    button("upload_folders_button")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("upload_folders_button"), Qt::Key_Return);
    // The guarded pointer turns null when the dialog is destroyed, which is how the end of this
    // test sees the picker go. A plain pointer would dangle.
    QPointer<QDialog> picker = window->findChild<QDialog*>("local_folder_picker");
    ASSERT_NE(picker, nullptr);
    // The chooser must have come and gone before the picker's own cancel button is pressed.
    ASSERT_TRUE(wait_until([&] { return dialogs.unused() == 0; }));
    QPushButton* cancel = picker->findChild<QPushButton*>("cancel_picker_button");
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_TRUE(wait_until([&] { return picker.isNull(); }));
}

// The environment box lines up with the entries below it, and the button rows with every other row.
TEST_F(MainWindow, RowsLineUp) {
    open_window();
    QWidget* cards = widget<QScrollArea>("card_scroll")->widget();
    // Gives the left edge in the coordinates of the widget that holds the cards, so controls from
    // different cards can be compared.
    const auto left = [&](const char* name) { return widget<QWidget>(name)->mapTo(cards, QPoint(0, 0)).x(); };
    EXPECT_EQ(left("env_menu"), left("user_entry"));
    EXPECT_EQ(widget<QWidget>("env_menu")->width(), widget<QWidget>("user_entry")->width());
    EXPECT_EQ(left("api_key_entry"), left("user_entry"));
    EXPECT_EQ(left("upload_folders_button"), left("download_button"));
    EXPECT_EQ(left("ring_r0"), left("download_button"));
    // The information line serves as the reference for the centred field: both must start at the
    // same x.
    EXPECT_EQ(left("remote_path_entry"), left("selected_path_label"));
}

// A text too long for the information line is cut in the middle, so that the folder's own name at
// its end shows; the tooltip holds all of it.
TEST_F(MainWindow, TheInformationLineCutsLongTextsInTheMiddle) {
    open_window();
    QLabel* line = main_window.selected_path_label();
    const auto tooltip = [&] {
        QToolTip::hideText();
        // Sends the help event that hovering would cause, which avoids moving the mouse and
        // waiting for the delay. No visible tip gives an empty string, and otherwise the words are
        // taken out of the tip's text.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(line, &help);
        return QToolTip::isVisible() ? zv::test::tooltip_words(QToolTip::text()) : QString();
    };
    main_window.status().set_selected_text("Uploading folder 1/1: /home/me/short");
    // This text fits the line, so a tooltip would only repeat it.
    EXPECT_EQ(tooltip(), "");
    // Measured against the cards as they are: where the host lacks the window's font, they may
    // already be wider than the window, and the long text must not widen them further.
    QWidget* cards = widget<QScrollArea>("card_scroll")->widget();
    const int cards_width = cards->width();
    const int line_width = line->width();
    // The part in the middle is 30 times five characters, 215 in total with the start and the name
    // at the end, far more than the line can hold.
    const QString long_text = "Uploading folder 1/1: /home/me/" + QString("deep/").repeated(30) +
                              "a-very-long-folder-name-at-the-end";
    main_window.status().set_selected_text(long_text);
    // The label keeps the full text and shortens it just when painting, so code that reads the
    // label back still gets the whole path.
    EXPECT_EQ(line->text(), long_text);
    EXPECT_EQ(tooltip(), long_text);
    // Lets the layouts take in the new text first; without this the widths below could still be
    // the old ones.
    QCoreApplication::processEvents();
    EXPECT_EQ(cards->width(), cards_width);
    EXPECT_EQ(line->width(), line_width);
    EXPECT_LE(line->mapTo(cards, QPoint(line->width(), 0)).x(), cards->width());

    // What is drawn: the start and the end of the text, and never beyond the line.
    const QString shown =
        line->fontMetrics().elidedText(long_text, Qt::ElideMiddle, line->contentsRect().width());
    EXPECT_TRUE(shown.startsWith("Uploading folder 1/1: ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("at-the-end")) << shown.toStdString();
    // A plain label with the expected shortened text and the same font, colours, size, margins and
    // alignment, painted as the reference for what the line should look like.
    QLabel plain(shown);
    plain.setFont(line->font());
    plain.setPalette(line->palette());
    plain.setAutoFillBackground(false);
    plain.resize(line->size());
    plain.setContentsMargins(line->contentsMargins());
    plain.setAlignment(line->alignment());
    // Counts the pixels darker than a grey of 160, a rough measure of how much text has been
    // drawn.
    const auto ink = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
            }
        }
        return count;
    };
    const int drawn = ink(line->grab().toImage());
    EXPECT_GT(drawn, 0);
    // The two counts may differ by a tenth, so 1200 dark pixels allow a difference of 120. The
    // check above for more than zero is needed, as two empty images would agree as well.
    EXPECT_NEAR(drawn, ink(plain.grab().toImage()), drawn / 10);
}

} // namespace
