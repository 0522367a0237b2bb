#pragma once

// A fake `zv` for the core tests: the test child behind a wrapper script first on PATH (zv.cmd on
// Windows, so that every call goes through cmd.exe and the Job Object, as the npm shim does). It
// records every invocation and answers by rules.

#include "common/test_env.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zv::test {

struct CliCall {
    std::vector<std::string> args; // without the executable
    std::string cwd;
};

struct Reply {
    int exit_status = 0;
    std::string out;
    std::string err;
    int sleep_ms = 0;
};

class FakeCli {
  public:
    // Puts the wrapper into folder and folder first on PATH, until it goes.
    explicit FakeCli(const fs::path& folder);
    FakeCli(const FakeCli&) = delete;
    FakeCli& operator=(const FakeCli&) = delete;

    // The first rule whose match occurs in one of the arguments answers ("*" matches every call);
    // a call that no rule matches exits 0 without output.
    void on(const std::string& match, const Reply& reply);
    std::vector<CliCall> calls() const;
    // The wrapper's path, as a search of PATH for zv finds it.
    std::string path() const;

    // From now on each call keeps a copy of every existing folder named in its arguments.
    void keep_folders();
    // Those copies, in the order they were made.
    std::vector<fs::path> kept() const;

    // zv is still found on PATH but can no longer be started.
    void make_unstartable();

    // The process ids of the calls in the order they started, and of those that then ended by
    // themselves, not cut short.
    std::vector<long> started_pids() const;
    std::vector<long> ended_pids() const;

  private:
    fs::path folder_;
    fs::path log_;
    fs::path rules_;
    fs::path pids_;
    std::vector<std::string> rule_lines_;
    std::unique_ptr<ScopedEnv> path_env_;
    std::unique_ptr<ScopedEnv> log_env_;
    std::unique_ptr<ScopedEnv> rules_env_;
    std::unique_ptr<ScopedEnv> keep_env_;
    std::unique_ptr<ScopedEnv> pids_env_;

    std::vector<long> pids(const std::string& what) const;
};

} // namespace zv::test
