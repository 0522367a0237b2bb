/*
 * Runs each body on a detached thread and counts, in process-wide atomics, the threads still going
 * and those among them that are operations. Since nothing joins the threads, these counts are how
 * the rest of the program can tell that work is left.
 */
#include "core/workers.hpp"

#include "platform/log.hpp"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace zv::core {

namespace {
std::atomic<int> g_running_workers{0};
std::atomic<int> g_running_operations{0};
std::atomic<bool> g_quit_request{false};
} // namespace

void start_worker(const std::string& name, std::function<void()> body, WorkerKind kind) {
    const int operation = kind == WorkerKind::operation ? 1 : 0;
    // Counted before the thread exists, so no running body is ever missing from the counts; the
    // outer catch takes both back when the thread cannot be created.
    ++g_running_workers;
    g_running_operations += operation;
    try {
        std::thread([name, body = std::move(body), operation] {
            // An exception that leaves a thread's function ends the whole process, so it is logged
            // here and the counts still go down.
            try {
                body();
            } catch (const std::exception& e) {
                platform::log_error("[EXCEPTION] " + name + ": " + e.what());
            } catch (...) {
                platform::log_error("[EXCEPTION] " + name + ": unknown failure");
            }
            g_running_operations -= operation;
            --g_running_workers;
        }).detach();
    } catch (...) {
        g_running_operations -= operation;
        --g_running_workers;
        throw;
    }
}

int running_workers() {
    return g_running_workers.load();
}

int running_operations() {
    return g_running_operations.load();
}

std::atomic<bool>& quit_request() {
    return g_quit_request;
}

} // namespace zv::core
