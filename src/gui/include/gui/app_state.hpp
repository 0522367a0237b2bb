#pragma once

// Process-wide state shared by the window and the workers, and the hand-over to the UI thread.

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::gui {

// Set while an upload or download runs; read only by the status animation.
extern std::atomic<bool> uploading_flag;
// Set by the Cancel button; cleared when an upload starts; polled only by uploads.
extern std::atomic<bool> cancel_flag;

// The settings as loaded at start-up, in uploader_config.json of the working directory.
core::Settings& settings();

// The environment table and its names in file order. UI thread only.
core::Json& available_envs();
std::vector<std::string>& env_names();

bool on_ui_thread();

namespace detail {
// Posts f to the UI thread's event loop and blocks until it has run; rethrows what f threw.
void run_blocking_on_ui(const std::function<void()>& f);
} // namespace detail

// Runs f on the UI thread and returns its result: at once when called there, otherwise by a
// blocking hand-over to the event loop. A failure raised by f is raised in the caller.
template <class F> auto run_on_ui(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_ui_thread()) {
        return std::forward<F>(f)();
    }
    if constexpr (std::is_void_v<R>) {
        detail::run_blocking_on_ui([&] { f(); });
    } else {
        std::optional<R> result;
        detail::run_blocking_on_ui([&] { result.emplace(f()); });
        return std::move(*result);
    }
}

} // namespace zv::gui
