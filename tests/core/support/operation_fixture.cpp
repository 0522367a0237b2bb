/*
 * Sets up the surroundings of an operation test and takes them down again. The constructor makes
 * the folders, points the home and temporary variables at them, builds the fake CLI and the
 * window, and changes the working directory last. A test then runs an operation, while a second
 * thread can watch the CLI's started pids and raise the cancel or quit flag at a chosen call.
 * Afterwards wait_for_workers and call_cut_short poll until the work has ended or a deadline
 * passes.
 */
#include "core/support/operation_fixture.hpp"

#include "core/workers.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zv::test {

namespace {

// Runs before the members that need the folders.
fs::path prepared(const fs::path& root) {
    for (const char* name : {"home", "work", "tmp", "local"}) {
        fs::create_directories(root / name);
    }
    return root;
}

} // namespace

OperationTest::OperationTest()
    : env_([this] {
          // Relies on the member order in the class: folder_ comes before env_, so its path exists
          // here, and cli and window come after it, so they are built with the variables already
          // changed.
          prepared(folder_.path());
          std::vector<std::unique_ptr<ScopedEnv>> env;
          const std::string home_text = to_utf8(folder_.path() / "home");
          const std::string tmp_text = to_utf8(folder_.path() / "tmp");
          for (const auto& [name, value] : {std::pair{"HOME", home_text},
                                            {"USERPROFILE", home_text},
                                            {"TMPDIR", tmp_text},
                                            {"TMP", tmp_text},
                                            {"TEMP", tmp_text}}) {
              env.push_back(std::make_unique<ScopedEnv>(name, value));
          }
          return env;
      }()),
      old_cwd_(fs::current_path()), cli(folder_.path() / "bin"),
      window(folder_.path() / "work" / "uploader_config.json") {
    fs::current_path(work());
}

bool OperationTest::wait_for_workers(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (core::running_workers() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::jthread OperationTest::set_during_call(std::size_t n, std::atomic<bool>& flag) {
    // The thread keeps a reference to flag and uses cli, so both must outlive it. It takes no stop
    // token: joining it waits for the loop to finish.
    return std::jthread([this, n, &flag] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (cli.started_pids().size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set after the n-th start or after 60 seconds, whichever comes first, so the thread ends
        // even if that call never starts.
        flag = true;
    });
}

std::jthread OperationTest::quit_during_call(std::size_t n) {
    return set_during_call(n, core::quit_request());
}

bool OperationTest::call_cut_short(std::size_t n) const {
    const std::vector<long> started = cli.started_pids();
    if (started.size() < n) {
        return false;
    }
    // n counts from 1: the first call is started[0].
    const long pid = started[n - 1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (process_runs(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<long> ended = cli.ended_pids();
    // A pid that has stopped running but is not among the ended ones did not reach its own end.
    return std::find(ended.begin(), ended.end(), pid) == ended.end();
}

OperationTest::~OperationTest() {
    // The quit flag lives outside the fixture, so a value left set would reach the next test.
    core::quit_request() = false;
    std::error_code ignored;
    // Leaves the test's folder before folder_ is destroyed. The overload with an error code keeps
    // an exception from escaping the destructor, which would end the program.
    fs::current_path(old_cwd_, ignored);
}

} // namespace zv::test
