// The status animation: its first tick, its cycle, and chains that run side by side and stop at
// their first tick after the busy flag is cleared, leaving an operation's final text on screen.

#include "core/operation.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/status_indicator.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/window_fixture.hpp"
#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using zv::gui::run_on_ui;
using zv::gui::StatusChain;

// Waits on a worker thread, where no event loop runs, until condition holds; false after a minute.
bool wait_on_worker(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class StatusIndicator : public ::testing::Test {
  protected:
    void SetUp() override { window.build()->show(); }
    void TearDown() override { zv::test::destroy_windows(); }

    QString line() const { return window.status_label()->text(); }
    double bar() const {
        return window.status_progress()->value() / double(window.status_progress()->maximum());
    }

    // Waits until no chain has a tick due: from then on nothing but a write changes the line.
    bool chains_ended() const {
        return zv::test::wait_until([&] { return status.running_chains() == 0; });
    }

    // Records the status line each time the bar moves. A tick writes the line and then moves the
    // bar, so every tick that changes the bar's value is seen, also when the event loop runs the
    // ticks of two chains back to back, which watching the line between passes of the loop would miss.
    class TickTexts {
      public:
        explicit TickTexts(const StatusIndicator& test)
            : connection_(
                  QObject::connect(test.window.status_progress(), &QProgressBar::valueChanged, [this, &test] {
                      texts_.insert(test.line());
                      ++ticks_;
                  })) {}
        ~TickTexts() { QObject::disconnect(connection_); }
        TickTexts(const TickTexts&) = delete;
        TickTexts& operator=(const TickTexts&) = delete;

        // Waits until the line has shown each of the texts at a tick.
        bool include(const std::set<QString>& wanted) const {
            return zv::test::wait_until(
                [&] { return std::includes(texts_.begin(), texts_.end(), wanted.begin(), wanted.end()); });
        }
        // The moves of the bar so far; readable from any thread.
        int ticks() const { return ticks_; }

      private:
        std::set<QString> texts_;
        std::atomic<int> ticks_{0};
        QMetaObject::Connection connection_;
    };

    zv::test::Sandbox sandbox;
    zv::gui::MainWindow window;
    zv::gui::StatusIndicator& status = window.status();
    std::atomic<bool>& uploading_flag = window.uploading_flag();
};

TEST_F(StatusIndicator, TheFirstTickShowsOneDotAndTheBarAtFivePercent) {
    uploading_flag = true;
    status.animate("Uploading");
    EXPECT_EQ(line(), "Uploading.");
    EXPECT_DOUBLE_EQ(bar(), 0.05);
}

TEST_F(StatusIndicator, AWorkerGetsItsFirstTickBeforeAnimateStatusReturns) {
    uploading_flag = true;
    std::atomic<bool> done{false};
    QString seen;
    std::thread worker([&] {
        status.animate("Downloading");
        seen = run_on_ui([&] { return line(); });
        done = true;
    });
    ASSERT_TRUE(zv::test::wait_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seen, "Downloading.");
}

TEST_F(StatusIndicator, OneCycleTakesTwentyTicksAndTheDotsRepeatEveryThree) {
    uploading_flag = true;
    StatusChain chain{"Uploading", "", 0};
    const char* dots[] = {".", "..", "..."};
    for (int tick = 1; tick <= 21; ++tick) {
        SCOPED_TRACE(tick);
        ASSERT_TRUE(status.step(chain));
        EXPECT_EQ(line(), QString("Uploading") + dots[(tick - 1) % 3]);
        EXPECT_EQ(chain.value, tick % 20 * 5);
        EXPECT_DOUBLE_EQ(bar(), tick % 20 * 0.05);
    }
}

TEST_F(StatusIndicator, AChainStartedWithTheFlagClearEmptiesTheLineAndEnds) {
    status.set_text("Backup started ✅");
    status.set_value(1.0);
    status.set_selected_text("Selected: Done ✅");
    uploading_flag = false;
    status.animate("Uploading");
    EXPECT_EQ(line(), "");
    EXPECT_DOUBLE_EQ(bar(), 0.0);
    EXPECT_EQ(window.selected_path_label()->text(), "Selected: Done");

    // No tick is pending: setting the flag now brings no animation back.
    EXPECT_EQ(status.running_chains(), 0);
    uploading_flag = true;
    QCoreApplication::processEvents();
    EXPECT_EQ(line(), "");
}

TEST_F(StatusIndicator, ChainsRunSideBySideAndAllStopAtTheirFirstTickAfterTheFlagClears) {
    status.set_selected_text("Selected: Done ✅");
    uploading_flag = true;
    status.animate("Uploading");
    // Its second tick: the first chain is then a tick ahead of the second, so each tick of either
    // chain moves the bar to a value of its own.
    ASSERT_TRUE(zv::test::wait_until([&] { return line() != "Uploading."; }));
    TickTexts tick_texts(*this);
    status.animate("Downloading");

    EXPECT_EQ(status.running_chains(), 2);
    // The first chain ticks on after the second has started, and the second goes on too.
    EXPECT_TRUE(tick_texts.include({"Downloading.", "Uploading...", "Downloading.."}));

    // The end of an operation: flag cleared, then its final state, which the chains leave alone.
    uploading_flag = false;
    status.set_text("Upload complete ✅");
    status.set_value(1.0);
    ASSERT_TRUE(chains_ended());
    EXPECT_EQ(line(), "Upload complete");
    EXPECT_DOUBLE_EQ(bar(), 1.0);
    EXPECT_EQ(window.selected_path_label()->text(), "Selected: Done");

    // Every chain has ended: setting the flag again brings no animation back.
    uploading_flag = true;
    QCoreApplication::processEvents();
    EXPECT_EQ(line(), "Upload complete");

    // The next operation's start replaces the final text.
    status.animate("Downloading");
    EXPECT_EQ(line(), "Downloading.");
}

// An operation as the core runs it, on a worker, through the window's port: busy for a few ticks,
// then its final state. Each case starts after the one before, whose final text its start replaces.
TEST_F(StatusIndicator, AnOperationsFinalStateStaysUntilTheNextStarts) {
    const struct {
        const char* what;
        bool cancelled;
        bool succeeded;
        QString line;
        zv::gui::Mark mark;
        double bar;
    } cases[] = {
        {"success", false, true, "Upload complete", zv::gui::Mark::done, 1.0},
        // Written while the operation is still busy: the ticks that follow neither animate over it nor
        // empty it.
        {"cancel", true, false, "Upload canceled", zv::gui::Mark::failed, 0.0},
        {"failure", false, false, "", zv::gui::Mark::none, 0.0},
    };
    const TickTexts tick_texts(*this);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::atomic<bool> ticked{false};
        std::thread worker([&] {
            {
                zv::core::BusyOperation busy(window.port(), "Uploading", "Upload complete ✅");
                if (c.cancelled) {
                    window.port().set_status_text("Upload canceled ❌");
                }
                // Busy until the chain has ticked three times after its first tick, under a written
                // text too, where the ticks move only the bar.
                ticked = wait_on_worker(
                    [&, start = tick_texts.ticks()] { return tick_texts.ticks() >= start + 3; });
                if (c.succeeded) {
                    busy.succeeded();
                }
            }
            done = true;
        });
        ASSERT_TRUE(zv::test::wait_until([&] { return done.load(); }));
        worker.join();
        EXPECT_TRUE(ticked.load()) << "the chain did not tick while the operation was busy";
        // Once the chain has had its last tick, nothing changes the line until the next start.
        ASSERT_TRUE(chains_ended());
        EXPECT_EQ(line(), c.line);
        EXPECT_EQ(qobject_cast<zv::gui::MarkedLabel*>(window.status_label())->mark(), c.mark);
        EXPECT_DOUBLE_EQ(bar(), c.bar);
    }
}

} // namespace
