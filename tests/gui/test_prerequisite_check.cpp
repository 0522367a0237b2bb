// The prerequisite check as start-up runs it: its box through the dialogs and the exit status,
// before any window exists. On Linux fake node and npm only: the search path holds nothing else. On
// Windows the real node.exe and npm.cmd, and the stand-in that npm installed into %APPDATA%\npm.

#include "gui/prerequisite_check.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/scripted_dialogs.hpp"
#include "platform/environment.hpp"
#include "platform/runner.hpp"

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
        node = zv::platform::find_executable("node");
        fake_bin = sandbox.root() / "fakes";
        fs::create_directories(fake_bin);
        zv::platform::set_environment_variable("PATH", fake_bin.string());
        zv::gui::set_prerequisite_exit([this](int status) { exit_status = status; });
    }
    void TearDown() override { zv::gui::set_prerequisite_exit({}); }

    void script(const fs::path& path, const std::string& body) {
        Sandbox::write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }

    Sandbox sandbox; // restores PATH when destroyed
    zv::test::ScriptedDialogs dialogs;
    std::optional<std::string> node; // on the search path the test began with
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

#ifdef _WIN32
TEST_F(PrerequisiteBox, TheRealNodeAndNpmFindTheCliThatNpmInstalledAndPutItsFolderOnPath) {
    ASSERT_TRUE(node.has_value()) << "node.exe is not on PATH";
    const std::string node_folder = fs::path(*node).parent_path().string();
    zv::platform::set_environment_variable("PATH", node_folder);
    const fs::path npm_folder = sandbox.home() / "AppData" / "Roaming" / "npm";
    ::testing::internal::CaptureStdout();
    zv::gui::ensure_node_and_zv_installed();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exit_status.has_value());
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_NE(log.find("[DEBUG] Detected @zorvane/cli from npm: 1.0.16"), std::string::npos) << log;
    EXPECT_NE(log.find("✅ 'zv' CLI found at: " + (npm_folder / "zv.cmd").string()), std::string::npos) << log;
    EXPECT_EQ(zv::platform::environment_variable("PATH"), node_folder + ";" + npm_folder.string());
}
#else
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
#endif

} // namespace
