// The prerequisite check as start-up runs it: its box through the dialogs and the exit status,
// before any window exists. Fake node and npm only: the search path holds nothing else.

#include "gui/prerequisite_check.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/scripted_dialogs.hpp"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using zv::test::Kind;
using zv::test::Sandbox;

class PrerequisiteBox : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_bin = sandbox.root() / "fakes";
        fs::create_directories(fake_bin);
        ::setenv("PATH", fake_bin.c_str(), 1);
        zv::gui::set_prerequisite_exit([this](int status) { exit_status = status; });
    }
    void TearDown() override { zv::gui::set_prerequisite_exit({}); }

    void script(const fs::path& path, const std::string& body) {
        Sandbox::write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }

    Sandbox sandbox; // restores PATH when destroyed
    zv::test::ScriptedDialogs dialogs;
    fs::path fake_bin;
    std::optional<int> exit_status;
};

TEST_F(PrerequisiteBox, AMissingNodeShowsItsBoxAndEndsWithStatusOne) {
    dialogs.expect(Kind::error, "Missing Dependency");
    zv::gui::ensure_node_and_zv_installed();
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(dialogs.last(Kind::error, "Missing Dependency").text,
              "Node.js is not installed or not in PATH.");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(PrerequisiteBox, EverythingPresentShowsNothing) {
    script(fake_bin / "node", "echo v20.1.0\n");
    script(fake_bin / "npm", "echo '└── @zorvane/cli@1.0.16'\n");
    script(sandbox.home() / ".npm-global" / "bin" / "zv", "exit 0\n");
    ::testing::internal::CaptureStdout();
    zv::gui::ensure_node_and_zv_installed();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exit_status.has_value());
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_NE(log.find("✅ 'zv' CLI found at: " + (sandbox.home() / ".npm-global" / "bin" / "zv").string()),
              std::string::npos)
        << log;
}

} // namespace
