// The real message boxes, answered by the keyboard as a user does: a question answers No to Enter and
// Escape, and a box is wide enough for its title.

#include "core/workers.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/support/scripted_dialogs.hpp"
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
#include <optional>
#include <utility>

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
            // A box takes no answer before its click guard has ended.
            if (box == nullptr || !box->isVisible() || box == last_ ||
                box->property("click_guard").toBool()) {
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

// Clicks and keys that reach a box in its first moments are meant for what was there before: they
// answer nothing, and the box then takes its answer as usual.
TEST_F(RealBoxes, ABoxIgnoresClicksAndKeysInItsFirstMoments) {
    open_window();
    const std::pair<const char*, std::function<void(QMessageBox*)>> gestures[] = {
        {"click on Yes",
         [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); }},
        {"Space on Yes",
         [](QMessageBox* box) {
             box->button(QMessageBox::Yes)->setFocus();
             QTest::keyClick(box->button(QMessageBox::Yes), Qt::Key_Space);
         }},
        {"Alt+Y", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Y, Qt::AltModifier); }},
    };
    main_window.dialogs().set_responder({});
    for (const auto& [name, gesture] : gestures) {
        SCOPED_TRACE(name);
        bool still_open = false;
        QTimer early;
        QObject::connect(&early, &QTimer::timeout, [&, gesture = gesture] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            early.stop();
            ASSERT_TRUE(box->property("click_guard").toBool());
            gesture(box);
            QCoreApplication::processEvents();
            still_open = box->isVisible();
            // Once the guard has ended, Escape says No: a Yes means the early gesture answered.
            auto* late = new QTimer(box);
            QObject::connect(late, &QTimer::timeout, box, [box] {
                if (!box->property("click_guard").toBool()) {
                    QTest::keyClick(box->focusWidget() != nullptr ? box->focusWidget() : box, Qt::Key_Escape);
                }
            });
            late->start(20);
        });
        early.start(5);
        EXPECT_FALSE(main_window.dialogs().ask_yes_no("Quit", "Stop it and quit?"));
        EXPECT_TRUE(still_open);
    }
}

// A question that no longer needs an answer closes itself, and says so by giving none.
TEST_F(RealBoxes, AQuestionClosesItselfOnceSettled) {
    open_window();
    main_window.dialogs().set_responder({});
    bool settled = false;
    QTimer settle;
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
            settled = true;
        }
    });
    settle.start(20);
    EXPECT_EQ(main_window.dialogs().ask_yes_no_unless("Quit", "Stop it and quit?", [&] { return settled; }),
              std::nullopt);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A worker's box waits while another box is open, and comes once that one is closed.
TEST_F(RealBoxes, ABoxWaitsForTheOneOpenBeforeIt) {
    open_window();
    zv::test::ScriptedDialogs& scripted = dialogs;
    Dialogs& boxes = main_window.dialogs();
    int seen_while_first_open = -1;
    scripted.expect(zv::test::Kind::info, "First", [&](const zv::test::Request&) {
        zv::core::start_worker("second box", [&boxes] { boxes.show_info("Second", "After the first"); });
        EXPECT_TRUE(wait_until([&] { return boxes.waiting_boxes() == 1; }));
        seen_while_first_open = static_cast<int>(scripted.requests().size());
        return zv::test::Answer{};
    });
    scripted.expect(zv::test::Kind::info, "Second");
    zv::core::start_worker("first box", [&boxes] { boxes.show_info("First", "Before the second"); });
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(seen_while_first_open, 1);
    const std::vector<zv::test::Request> requests = scripted.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "First");
    EXPECT_EQ(requests[1].title, "Second");
    EXPECT_EQ(boxes.waiting_boxes(), 0);
}

} // namespace
