// The real message boxes, answered by the keyboard as a user does: a question answers No to Enter and
// Escape, and a box is wide enough for its title.

#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/support/window_fixture.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace zv::gui;
using zv::test::WindowFixture;

struct SeenBox {
    QString title;
    int width = 0;
};

// Answers every box that opens while it lives: look gets each box first, then act answers it.
class BoxAnswerer {
  public:
    BoxAnswerer(Dialogs& boxes, std::function<void(QMessageBox*)> act) : act_(std::move(act)) {
        // The real boxes, not the test's scripted answers.
        boxes.set_responder({});
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box == last_) {
                return;
            }
            last_ = box;
            seen_.push_back({box->windowTitle(), box->width()});
            act_(box);
        });
        timer_.start();
    }

    const std::vector<SeenBox>& seen() const { return seen_; }

  private:
    std::function<void(QMessageBox*)> act_;
    QTimer timer_;
    // Boxes live on the stack: the next one may take the address of the last.
    QPointer<QMessageBox> last_;
    std::vector<SeenBox> seen_;
};

// A key pressed where the keyboard focus is in the box, as the user presses it.
std::function<void(QMessageBox*)> press(Qt::Key key) {
    return [key](QMessageBox* box) {
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QTest::keyClick(target, key);
    };
}

class RealBoxes : public WindowFixture {};

TEST_F(RealBoxes, AQuestionAnswersNoToEnterAndEscapeAndYesOnlyToItsButton) {
    open_window();
    const QString titles[] = {"Confirm Deletion", "Confirm Removal", "Confirm Release Ring Change"};
    for (const QString& title : titles) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
            SCOPED_TRACE(title.toStdString() + " key " + std::to_string(key));
            BoxAnswerer answerer(main_window.dialogs(), press(key));
            EXPECT_FALSE(main_window.dialogs().ask_yes_no(title, "Are you sure?"));
            ASSERT_EQ(answerer.seen().size(), 1u);
        }
        BoxAnswerer answerer(main_window.dialogs(), [](QMessageBox* box) {
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        EXPECT_TRUE(main_window.dialogs().ask_yes_no(title, "Are you sure?")) << title.toStdString();
    }
}

TEST_F(RealBoxes, EnterOnTheRingQuestionSendsNothing) {
    open_window();
    const std::size_t calls_before = sandbox.standin_calls().size();
    BoxAnswerer answerer(main_window.dialogs(), press(Qt::Key_Return));
    click("ring_r2");
    ASSERT_TRUE(wait_for_workers());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Confirm Release Ring Change");
    EXPECT_EQ(sandbox.standin_calls().size(), calls_before);
}

TEST_F(RealBoxes, ABoxIsWideEnoughForItsTitle) {
    open_window();
    BoxAnswerer answerer(main_window.dialogs(), press(Qt::Key_Return));
    const QString titles[] = {"Upload Error", "Download completed with errors", "Missing Info"};
    for (const QString& title : titles) {
        main_window.dialogs().show_error(title, "x");
    }
    ASSERT_EQ(answerer.seen().size(), std::size(titles));
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    for (const SeenBox& box : answerer.seen()) {
        // Beside the title, the title bar holds the window icon and the close button.
        EXPECT_GE(box.width, metrics.horizontalAdvance(box.title) + 100) << box.title.toStdString();
    }
}

} // namespace
