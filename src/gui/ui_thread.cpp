/*
 * Tells whether the caller is on the UI thread, and runs a function there while the calling thread
 * waits for it to finish.
 */
#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <stdexcept>

namespace zv::gui {

bool on_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace detail {

// Must be called from another thread: a blocking queued call to the caller's own thread would
// deadlock. Because the caller waits, f and the locals captured by reference outlive the call.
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
                // An exception must not escape into Qt's event loop, so it is carried back and
                // rethrown in the caller.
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

} // namespace zv::gui
