#pragma once

// The operations' worker threads: detached, one per operation, never waited for.

#include <atomic>
#include <functional>
#include <string>

namespace zv::core {

// What a worker does: an operation the user started (an upload, a download, a deletion, a trigger
// file), or a look at the site that the window starts and drops by itself (a connection check, a
// listing of the remote browser).
enum class WorkerKind { operation, background };

// Starts a detached worker thread. A failure escaping it is written to standard error and ends
// that worker only.
void start_worker(const std::string& name, std::function<void()> body,
                  WorkerKind kind = WorkerKind::operation);

// Workers started by start_worker that have not ended yet, of either kind: tests wait on it.
int running_workers();
// Those of them that are operations: the window asks before it quits while one runs.
int running_operations();

// Set when the program quits while workers run: the children of uploads, downloads and deletions
// are cancelled, tree and all, and the workers end without starting anything more.
std::atomic<bool>& quit_request();

} // namespace zv::core
