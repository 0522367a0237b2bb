#pragma once

// The operations' worker threads: detached, one per operation, never waited for.

#include <atomic>
#include <functional>
#include <string>

namespace zv::core {

// Starts a detached worker thread. A failure escaping it is written to standard error and ends
// that worker only.
void start_worker(const std::string& name, std::function<void()> body);

// Workers started by start_worker that have not ended yet: the window asks before it quits while
// one runs, and tests wait on it.
int running_workers();

// Set when the program quits while workers run: the children of uploads, downloads and deletions
// are cancelled, tree and all, and the workers end without starting anything more.
std::atomic<bool>& quit_request();

} // namespace zv::core
