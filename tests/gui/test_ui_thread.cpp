// run_on_ui and the workers: the hand-over to the UI thread and back.

#include "gui/dialogs.hpp"
#include "gui/support/scripted_dialogs.hpp"
#include "gui/support/window_fixture.hpp"
#include "gui/ui_thread.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

using zv::gui::on_ui_thread;
using zv::gui::run_on_ui;
using zv::test::Kind;

// Runs body on a plain thread while the UI thread keeps serving events, and waits for it.
void on_worker_thread(const std::function<void()>& body) {
    // Atomic because the worker writes it while this thread polls it. It is set after body
    // returns, so once it reads true, the plain variables body wrote can be read here too.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // Joining straight away would block the UI thread, and a body that calls run_on_ui would wait
    // for it forever.
    const bool finished = zv::test::wait_until([&] { return done.load(); });
    EXPECT_TRUE(finished) << "the worker did not come back";
    if (finished) {
        worker.join();
    } else {
        worker.detach();
    }
}

TEST(RunOnUi, FromAWorkerRunsOnTheUiThreadAndReturnsTheValue) {
    // Both flags start at the opposite of the expected value, so a body that never ran fails the
    // test.
    bool worker_was_on_ui = true;
    bool operation_was_on_ui = false;
    int result = 0;
    on_worker_thread([&] {
        worker_was_on_ui = on_ui_thread();
        result = run_on_ui([&] {
            operation_was_on_ui = on_ui_thread();
            return 42;
        });
    });
    EXPECT_FALSE(worker_was_on_ui);
    EXPECT_TRUE(operation_was_on_ui);
    EXPECT_EQ(result, 42);
}

TEST(RunOnUi, AFailureIsRaisedInTheWorker) {
    std::string caught;
    on_worker_thread([&] {
        try {
            // The explicit int matters: a lambda that only throws would deduce void. The catch
            // sits inside the worker because an exception leaving a std::thread's function ends
            // the process.
            run_on_ui([]() -> int { throw std::runtime_error("label is gone"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "label is gone");
}

TEST(RunOnUi, ABoxShownByAWorkerIsAnsweredThroughTheDialogs) {
    zv::gui::Dialogs boxes;
    zv::test::ScriptedDialogs dialogs(boxes);
    dialogs.expect_question("Confirm", true);
    dialogs.expect(Kind::info, "Done");
    bool answer = false;
    on_worker_thread([&] {
        answer = boxes.ask_yes_no("Confirm", "Go on?");
        boxes.show_info("Done", "All went well.");
    });
    EXPECT_TRUE(answer);
    // Fatal on a mismatch, since the lines below index both requests.
    ASSERT_EQ(dialogs.requests().size(), 2u);
    EXPECT_EQ(dialogs.requests()[0].text, "Go on?");
    EXPECT_EQ(dialogs.requests()[1].text, "All went well.");
}

TEST(RunOnUi, OnTheUiThreadRunsAtOnceAlsoWhenNested) {
    ASSERT_TRUE(on_ui_thread());
    // The inner call runs while the outer one occupies the UI thread, so queueing it and waiting
    // would never return. The result is 7 only if the innermost lambda ran on this thread.
    const int result = run_on_ui([] { return run_on_ui([] { return on_ui_thread() ? 7 : 0; }); });
    EXPECT_EQ(result, 7);
    run_on_ui([] {});
}

TEST(Workers, AreCountedAndAFailureEndsOnlyThatWorker) {
    ::testing::internal::CaptureStderr();
    std::atomic<bool> release{false};
    // Spins until released, so the count below is at least 1 whether or not the failing worker has
    // already ended.
    zv::core::start_worker("blocked", [&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    zv::core::start_worker("failing", [] { throw std::runtime_error("disk full"); });
    EXPECT_GE(zv::core::running_workers(), 1);
    // Must precede the wait, which the blocked worker would otherwise hold up.
    release = true;
    EXPECT_TRUE(zv::test::wait_for_workers());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[EXCEPTION] failing: disk full"), std::string::npos) << errors;
    EXPECT_EQ(zv::core::running_workers(), 0);
}

} // namespace
