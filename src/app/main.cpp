// The program: the prerequisite check, the main window, the event loop.

#include "gui/main_window.hpp"
#include "gui/prerequisite_check.hpp"
#include "gui/startup.hpp"
#include "platform/log.hpp"
#include "platform/process_start.hpp"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <string>

namespace {

int run_application(int argc, char** argv) {
    // QApplication keeps a reference to the count. It and the window object live until the process
    // ends: workers may still hand work to them after the loop has returned.
    static int app_argc = argc;
    auto* app = new QApplication(app_argc, argv);
    app->setQuitOnLastWindowClosed(false);

    try {
        zv::platform::start_log_file(zv::platform::default_log_file_path());
    } catch (const std::exception& e) {
        zv::platform::log_error(std::string("[WARN] No log file: ") + e.what());
    }
    auto* window = new zv::gui::MainWindow;
    // Read while the check waits for its children, so that the window's thread never reads them.
    std::future<zv::core::StartFiles> start_files = std::async(
        std::launch::async | std::launch::deferred, zv::gui::prepare_start, window->settings().path());
    if (!zv::gui::ensure_node_and_zv_installed(window->dialogs())) {
        return 1;
    }

    try {
        QWidget* root = zv::gui::open_main_window(*window, start_files.get());
        QObject::connect(root, &QObject::destroyed, app, &QCoreApplication::quit);
    } catch (const std::exception& e) {
        zv::platform::log_error(std::string("[EXCEPTION] Start-up failed: ") + e.what());
        window->dialogs().show_error(QStringLiteral("Start-up Error"), QString::fromStdString(e.what()));
        return 1;
    }
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    zv::platform::prepare_process();
    const int status = run_application(argc, argv);
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Running workers and their children are neither waited for nor torn down.
    std::_Exit(status);
}
