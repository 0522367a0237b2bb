#include "gui/support/window_fixture.hpp"

#include "core/deletion.hpp"
#include "core/settings_file.hpp"
#include "core/workers.hpp"
#include "gui/app_state.hpp"
#include "gui/main_window.hpp"
#include "gui/status_indicator.hpp"
#include "gui/window_port.hpp"

#include <QApplication>
#include <QPointer>
#include <QTest>

namespace zv::test {

QWidget* WindowFixture::open_window() {
    window_ = gui::open_main_window();
    return window_;
}

std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

void delete_folders(const QStringList& paths) {
    core::delete_remote_folders(gui::window_port(), texts(paths));
}

bool wait_for_workers(int timeout_ms) {
    return QTest::qWaitFor([] { return core::running_workers() == 0; }, timeout_ms);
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
    Sandbox::write_file(sandbox.work() / core::CONFIG_FILE, text);
}

std::string WindowFixture::read_settings() const {
    return Sandbox::read_file(sandbox.work() / core::CONFIG_FILE);
}

void WindowFixture::TearDown() {
    EXPECT_TRUE(wait_for_workers()) << "a worker was still running at the end of the test";
    reset_application_state();
    window_ = nullptr;
}

void reset_application_state() {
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
    gui::uploading_flag.store(false);
    gui::cancel_flag.store(false);
    core::quit_request().store(false);
    gui::set_fraction_done(std::nullopt);
    gui::settings().replace(core::Config::object());
    gui::available_envs() = core::Json::object();
    gui::env_names().clear();
    gui::set_ring_action({});
}

} // namespace zv::test
