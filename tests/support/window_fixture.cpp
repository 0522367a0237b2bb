/*
 * Drives the application's main window in tests and puts the process-wide state back afterwards,
 * so that one test cannot influence the next. Tests open the window, click and wait through the
 * helpers; TearDown then waits for workers before it resets what they may still be using.
 */
#include "support/window_fixture.hpp"

#include "app/app_state.hpp"
#include "app/main_window.hpp"
#include "app/settings_file.hpp"

#include <QApplication>
#include <QPointer>
#include <QTest>

namespace zv::test {

QWidget* WindowFixture::open_window() {
    window_ = app::open_main_window();
    return window_;
}

bool wait_for_workers(int timeout_ms) {
    // qWaitFor keeps processing events between polls, so results that workers post to this thread
    // still get delivered.
    return QTest::qWaitFor([] { return app::running_workers() == 0; }, timeout_ms);
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    return QTest::qWaitFor(condition, timeout_ms);
}

void WindowFixture::click(const char* name) const {
    if (QPushButton* b = button(name)) {
        QTest::mouseClick(b, Qt::LeftButton);
    }
}

void WindowFixture::write_settings(const std::string& text) const {
    Sandbox::write_file(sandbox.work() / app::CONFIG_FILE, text);
}

std::string WindowFixture::read_settings() const {
    return Sandbox::read_file(sandbox.work() / app::CONFIG_FILE);
}

void WindowFixture::TearDown() {
    // EXPECT rather than ASSERT, so the reset below runs even after a timeout.
    EXPECT_TRUE(wait_for_workers()) << "a worker was still running at the end of the test";
    reset_application_state();
    window_ = nullptr;
}

void reset_application_state() {
    // processEvents alone does not carry out pending deleteLater calls.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Windows owned by another window die with it, so only the ownerless ones are deleted here.
    QList<QPointer<QWidget>> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        windows.append(top);
    }
    for (const QPointer<QWidget>& top : windows) {
        if (!top.isNull() && top->parentWidget() == nullptr) {
            delete top.data();
        }
    }
    QCoreApplication::processEvents();
    app::uploading_flag.store(false);
    app::cancel_flag.store(false);
    {
        std::lock_guard lock(app::settings_lock());
        app::config() = app::Config::object();
    }
    app::available_envs() = environments::Json::object();
    app::env_names().clear();
    app::set_ring_action({});
}

} // namespace zv::test
