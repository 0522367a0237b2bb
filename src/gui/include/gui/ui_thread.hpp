#pragma once

// The hand-over of work from a worker to the UI thread.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace zv::gui {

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
