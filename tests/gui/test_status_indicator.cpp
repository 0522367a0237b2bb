// The status animation: its first tick, its cycle, and chains that run side by side and stop at
// their first tick after the busy flag is cleared, leaving an operation's final text on screen.

#include "core/operation.hpp"
#include "gui/main_window.hpp"
#include "gui/status_indicator.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/window_fixture.hpp"
#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using zv::gui::run_on_ui;
using zv::gui::STATUS_TICK_MS;
using zv::gui::StatusChain;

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

    // Watches the status line until it has shown each of the prefixes, with or without dots.
    bool line_shows_each_of(const std::set<QString>& prefixes) const {
        std::set<QString> seen;
        return zv::test::wait_until([&] {
            seen.insert(QString(line()).remove('.'));
            return std::includes(seen.begin(), seen.end(), prefixes.begin(), prefixes.end());
        });
    }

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
    EXPECT_EQ(window.selected_path_label()->text(), "Selected: Done ✅");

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
    QTest::qWait(STATUS_TICK_MS / 2);
    status.animate("Downloading");

    EXPECT_EQ(status.running_chains(), 2);
    EXPECT_TRUE(line_shows_each_of({"Uploading", "Downloading"}));

    // The end of an operation: flag cleared, then its final state, which the chains leave alone.
    uploading_flag = false;
    status.set_text("Upload complete ✅");
    status.set_value(1.0);
    ASSERT_TRUE(chains_ended());
    EXPECT_EQ(line(), "Upload complete ✅");
    EXPECT_DOUBLE_EQ(bar(), 1.0);
    EXPECT_EQ(window.selected_path_label()->text(), "Selected: Done ✅");

    // Every chain has ended: setting the flag again brings no animation back.
    uploading_flag = true;
    QCoreApplication::processEvents();
    EXPECT_EQ(line(), "Upload complete ✅");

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
        double bar;
    } cases[] = {
        {"success", false, true, "Upload complete ✅", 1.0},
        // Written while the operation is still busy: the ticks that follow neither animate over it nor
        // empty it.
        {"cancel", true, false, "Upload canceled ❌", 0.0},
        {"failure", false, false, "", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            {
                zv::core::BusyOperation busy(window.port(), "Uploading", "Upload complete ✅");
                if (c.cancelled) {
                    window.port().set_status_text("Upload canceled ❌");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * STATUS_TICK_MS));
                if (c.succeeded) {
                    busy.succeeded();
                }
            }
            done = true;
        });
        ASSERT_TRUE(zv::test::wait_until([&] { return done.load(); }));
        worker.join();
        // Once the chain has had its last tick, nothing changes the line until the next start.
        ASSERT_TRUE(chains_ended());
        EXPECT_EQ(line(), c.line);
        EXPECT_DOUBLE_EQ(bar(), c.bar);
    }
}

} // namespace
