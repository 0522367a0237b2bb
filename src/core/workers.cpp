#include "core/workers.hpp"

#include "platform/log.hpp"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace zv::core {

namespace {
std::atomic<int> g_running_workers{0};
std::atomic<bool> g_quit_request{false};
} // namespace

void start_worker(const std::string& name, std::function<void()> body) {
    ++g_running_workers;
    try {
        std::thread([name, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                platform::log_error("[EXCEPTION] " + name + ": " + e.what());
            } catch (...) {
                platform::log_error("[EXCEPTION] " + name + ": unknown failure");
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

std::atomic<bool>& quit_request() {
    return g_quit_request;
}

} // namespace zv::core
