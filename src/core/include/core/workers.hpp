#pragma once

// The operations' worker threads: detached, one per operation, never waited for.

#include <functional>
#include <string>

namespace zv::core {

// Starts a detached worker thread. A failure escaping it is written to standard error and ends
// that worker only.
void start_worker(const std::string& name, std::function<void()> body);

// Workers started by start_worker that have not ended yet (tests wait on it).
int running_workers();

} // namespace zv::core
