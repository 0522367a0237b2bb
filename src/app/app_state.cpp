/*
 * Keeps process-wide state and links worker threads with the UI thread. The configuration and
 * environment values are built on first use and handed out by reference, so every caller changes
 * the same object. start_worker runs a body on a detached thread and counts it while it runs; code
 * on such a thread can use run_blocking_on_ui to have a call done on the UI thread and wait for
 * it.
 */
#include "app/app_state.hpp"

#include "cli/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <stdexcept>
#include <thread>

namespace zv::app {

std::atomic<bool> uploading_flag{false};
std::atomic<bool> cancel_flag{false};

namespace {
std::atomic<int> g_running_workers{0};
} // namespace

Config& config() {
    static Config value = Config::object();
    return value;
}

environments::Json& available_envs() {
    static environments::Json value = environments::Json::object();
    return value;
}

std::vector<std::string>& env_names() {
    static std::vector<std::string> value;
    return value;
}

bool on_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace detail {

// Must not be called on the UI thread: it would wait for itself. The wait also keeps the locals
// captured by reference alive.
void run_blocking_on_ui(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw std::runtime_error("There is no UI thread to run the operation on.");
    }
    std::exception_ptr failure;
    const bool handed_over = QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!handed_over) {
        throw std::runtime_error("The UI thread could not run the operation.");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace detail

void start_worker(const std::string& name, std::function<void()> body) {
    // Raised before the thread exists, so a worker that ends at once cannot take the count below
    // zero.
    ++g_running_workers;
    try {
        std::thread([name, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                cli::log_error("[EXCEPTION] " + name + ": " + e.what());
            } catch (...) {
                cli::log_error("[EXCEPTION] " + name + ": unknown failure");
            }
            --g_running_workers;
        }).detach();
    } catch (...) {
        --g_running_workers;
        throw;
    }
}

int running_workers() {
    return g_running_workers.load();
}

} // namespace zv::app
