#pragma once

// A world for one operation test, without Qt: a temporary folder holding the home folder, the
// working directory (where the settings file lies) and the temporary folder, a fake CLI first on
// PATH and the scripted window.

#include "common/test_env.hpp"
#include "core/support/fake_cli.hpp"
#include "core/support/scripted_port.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zv::test {

class OperationTest : public ::testing::Test {
  protected:
    OperationTest();
    ~OperationTest() override;

    // A local path below the test's folder, outside home and the temporary folder.
    fs::path local(const std::string& relative) const { return root() / "local" / from_utf8(relative); }
    const fs::path& root() const { return folder_.path(); }
    fs::path home() const { return root() / "home"; }
    fs::path work() const { return root() / "work"; }
    fs::path tmp() const { return root() / "tmp"; }
    fs::path settings_file() const { return work() / "uploader_config.json"; }

    // Waits until every worker started by an operation has ended; false after timeout.
    static bool wait_for_workers(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Sets the cancel request from a thread of its own, as the Cancel button does, once the n-th
    // call of the CLI runs. The thread is joined when the result goes.
    std::jthread cancel_during_call(std::size_t n) { return set_during_call(n, window.cancel_flag()); }
    // The same for the quit request, as closing the window does.
    std::jthread quit_during_call(std::size_t n);
    // Whether the n-th call of the CLI was cut short: its process ended, within a minute, without
    // running to its own end.
    bool call_cut_short(std::size_t n) const;

  private:
    std::jthread set_during_call(std::size_t n, std::atomic<bool>& flag);

    TempFolder folder_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    fs::path old_cwd_;

  protected:
    FakeCli cli;
    ScriptedPort window;
};

} // namespace zv::test
