// The main window on a 1366x768 laptop screen (this program's screen): it opens as high as the screen
// allows, the user can change its height but not its width, and scrolling, by the wheel or by the
// keyboard, brings every control into view.

#include "gui/status_indicator.hpp"
#include "gui/support/window_fixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <initializer_list>

namespace {

using zv::test::WindowFixture;

class LaptopScreen : public WindowFixture {
  protected:
    // With an environment whose site does not answer, so that the Remove button shows too.
    QWidget* open_on_screen() {
        sandbox.write_zvc({{"https://gone.example", "gone.example", "ann", "key-gone"}},
                          "https://gone.example");
        QWidget* window = open_window();
        EXPECT_TRUE(wait_until([&] { return window->isVisible(); }));
        EXPECT_EQ(window->screen()->size(), QSize(1366, 768)) << "this test program runs on a laptop screen";
        return window;
    }

    QScrollArea* scroll() const { return widget<QScrollArea>("card_scroll"); }

    // w lies wholly inside the part of the cards in view.
    bool in_view(QWidget* w) const {
        QWidget* viewport = scroll()->viewport();
        return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
    }

    // One notch of the mouse wheel over the cards, towards their end.
    void wheel_down() const {
        QWidget* viewport = scroll()->viewport();
        const QPointF at = viewport->rect().center();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }

    // The named control that has the keyboard focus, or the one holding the focused widget.
    static QString focused_name() {
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) {
                return w->objectName();
            }
        }
        return {};
    }
};

TEST_F(LaptopScreen, TheWindowOpensAsHighAsTheScreenAllowsAndOnlyItsHeightChanges) {
    QWidget* window = open_on_screen();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().top() << ".." << window->frameGeometry().bottom();
    EXPECT_EQ(window->frameGeometry().height(), available.height());
    EXPECT_EQ(window->width(), 560);
    EXPECT_TRUE(scroll()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll()->horizontalScrollBar()->isVisible());

    window->resize(900, 500);
    EXPECT_EQ(window->size(), QSize(560, 500));
    window->resize(560, 700);
    EXPECT_EQ(window->size(), QSize(560, 700));
}

TEST_F(LaptopScreen, TheWheelBringsEveryButtonIntoView) {
    QWidget* window = open_on_screen();
    QScrollBar* bar = scroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWidget* viewport = scroll()->viewport();

    int buttons = 0;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(window)) {
            continue;
        }
        SCOPED_TRACE(b->text().toStdString());
        ++buttons;
        bar->setValue(0);
        for (int notch = 0; !in_view(b) && bar->value() < bar->maximum(); ++notch) {
            ASSERT_LT(notch, 100);
            wheel_down();
        }
        EXPECT_TRUE(in_view(b));
        // Where the user would click, the button is what the window has.
        EXPECT_EQ(window->childAt(b->mapTo(window, b->rect().center())), b);
    }
    // Fifteen buttons, the Remove button among them (the site does not answer), and three check boxes.
    EXPECT_EQ(buttons, 18);

    // Nothing is cut at the right, where the scroll bar takes its place, even when the two lines show
    // a path longer than the window is wide.
    const QString path = "C:/Users/someone/Documents/" + QString("Projects/").repeated(20) + "site";
    main_window.status().set_selected_text("Uploading folder 1/1: " + path);
    main_window.status().set_text("Uploading " + path);
    // A new text asks the layouts above it to be redone, each by an event that the one below posts
    // to the next: delivered from the line up to the window, every layout has taken the text in.
    for (QWidget* line :
         std::initializer_list<QWidget*>{main_window.selected_path_label(), main_window.status_label()}) {
        for (QWidget* w = line; w != nullptr; w = w->parentWidget()) {
            QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
        }
    }
    for (QWidget* w : scroll()->widget()->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window) && !w->objectName().isEmpty()) {
            EXPECT_LE(w->mapTo(viewport, QPoint(w->width(), 0)).x(), viewport->width())
                << w->objectName().toStdString();
        }
    }
}

TEST_F(LaptopScreen, TabGoesFromTopToBottomAndScrollsEachControlIntoView) {
    QWidget* window = open_on_screen();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    widget<QComboBox>("env_menu")->setFocus(Qt::TabFocusReason);

    QStringList order;
    for (int step = 0; step < 40; ++step) {
        const QString name = focused_name();
        if (!order.isEmpty() && name == order.front()) {
            break;
        }
        order << name;
        QWidget* control = widget<QWidget>(name.toLatin1().constData());
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(in_view(control)) << name.toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, QStringList({"env_menu",
                                  "user_entry",
                                  "host_entry",
                                  "api_key_entry",
                                  "save_env_button",
                                  "remove_button",
                                  "download_button",
                                  "remote_path_entry",
                                  "browse_button",
                                  "upload_folders_button",
                                  "upload_files_button",
                                  "cancel_button",
                                  "overwrite_check",
                                  "delete_button",
                                  "backup_button",
                                  "recycle_button",
                                  "ring_r0",
                                  "ring_r1",
                                  "ring_r2",
                                  "ring_r3",
                                  "ring_r4",
                                  "split_upload_check",
                                  "delete_temp_check"}));
}

} // namespace
