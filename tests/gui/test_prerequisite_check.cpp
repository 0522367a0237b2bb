// The prerequisite check as start-up runs it: its box through the dialogs and the end of the start,
// before any window exists. On Linux fake node and npm only: the search path holds nothing else. On
// Windows the real node.exe and npm.cmd, and the stand-in that npm installed into %APPDATA%\npm.

#include "gui/dialogs.hpp"
#include "gui/prerequisite_check.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/scripted_dialogs.hpp"
#include "platform/environment.hpp"
#include "platform/runner.hpp"

#include <QApplication>
#include <QLabel>
#include <QSysInfo>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

#ifndef _WIN32
#include "common/test_env.hpp"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using zv::test::Kind;
using zv::test::Sandbox;

// Looks at the start window while the check runs: whether it showed, with its text.
class StartWindowWatch {
  public:
    explicit StartWindowWatch(std::function<void()> seen = {}) : seen_(std::move(seen)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* text = top->findChild<QLabel*>("start_check_text");
                if (top->objectName() == "start_check_window" && top->isVisible() && text != nullptr &&
                    text->text() == "Checking Node.js, npm and the zv CLI...") {
                    shown_ = true;
                    if (seen_) {
                        seen_();
                    }
                }
            }
        });
        timer_.start(10);
    }
    bool shown() const { return shown_; }

  private:
    std::function<void()> seen_;
    QTimer timer_;
    bool shown_ = false;
};

class PrerequisiteBox : public ::testing::Test {
  protected:
    void SetUp() override {
        node = zv::platform::find_executable("node");
        fake_bin = sandbox.root() / "fakes";
        fs::create_directories(fake_bin);
        zv::platform::set_environment_variable("PATH", fake_bin.string());
    }

    void script(const fs::path& path, const std::string& body) {
        Sandbox::write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }

    Sandbox sandbox; // restores PATH when destroyed
    zv::gui::Dialogs boxes;
    zv::test::ScriptedDialogs dialogs{boxes};
    std::optional<std::string> node; // on the search path the test began with
    fs::path fake_bin;
};

// The box, and the log line that stays once it is dismissed.
TEST_F(PrerequisiteBox, AMissingNodeShowsItsBoxLogsItAndEndsTheStart) {
    dialogs.expect(Kind::error, "Missing Dependency");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(zv::gui::ensure_node_and_zv_installed(boxes));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dialogs.last(Kind::error, "Missing Dependency").text,
              "Node.js is not installed or not in PATH.");
    const std::size_t logged = log.find("[ERROR] Missing Dependency:");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.find("Node.js is not installed or not in PATH.", logged), std::string::npos) << log;
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

#ifdef _WIN32
TEST_F(PrerequisiteBox, TheRealNodeAndNpmFindTheCliThatNpmInstalledAndPutItsFolderOnPath) {
    ASSERT_TRUE(node.has_value()) << "node.exe is not on PATH";
    // The system folders stay: npm.cmd asks cmd.exe to run node.
    const std::string system_root = zv::platform::environment_variable("SystemRoot").value_or("C:\\windows");
    const std::string search_path =
        fs::path(*node).parent_path().string() + ";" + system_root + "\\system32;" + system_root;
    zv::platform::set_environment_variable("PATH", search_path);
    const fs::path npm_folder = sandbox.home() / "AppData" / "Roaming" / "npm";
    ::testing::internal::CaptureStdout();
    const StartWindowWatch watch;
    const bool present = zv::gui::ensure_node_and_zv_installed(boxes);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(present);
    // node.exe and cmd.exe take long enough under Wine for the start window to be seen.
    EXPECT_TRUE(watch.shown());
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_NE(log.find("[DEBUG] Detected @zorvane/cli from its package file: 1.0.16"), std::string::npos)
        << log;
    EXPECT_NE(log.find("✅ 'zv' CLI found at: " + (npm_folder / "zv.cmd").string()), std::string::npos) << log;
    EXPECT_EQ(zv::platform::environment_variable("PATH"), search_path + ";" + npm_folder.string());
}
#else
TEST_F(PrerequisiteBox, EverythingPresentShowsNothing) {
    script(fake_bin / "node", "echo v20.1.0\n");
    script(fake_bin / "npm", "echo '└── @zorvane/cli@1.0.16'\n");
    script(sandbox.home() / ".npm-global" / "bin" / "zv", "exit 0\n");
    ::testing::internal::CaptureStdout();
    const bool present = zv::gui::ensure_node_and_zv_installed(boxes);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(present);
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_NE(log.find("✅ 'zv' CLI found at: " + (sandbox.home() / ".npm-global" / "bin" / "zv").string()),
              std::string::npos)
        << log;
}
// The start window shows while the check waits for node, which here waits for the test, and is
// gone once the check has ended.
TEST_F(PrerequisiteBox, TheStartWindowShowsWhileTheCheckRunsAndGoesWithIt) {
    const fs::path gate = sandbox.root() / "node-gate";
    zv::test::make_fifo(gate);
    zv::test::FifoRelease release({gate});
    script(fake_bin / "node", "/bin/cat '" + gate.string() + "' > /dev/null\necho v20.1.0\n");
    script(fake_bin / "npm", "echo '└── @zorvane/cli@1.0.16'\n");
    script(sandbox.home() / ".npm-global" / "bin" / "zv", "exit 0\n");
    bool opened = false;
    // Lets node go on once the window is seen: a writer that finds node reading the gate.
    const StartWindowWatch watch([&] {
        if (opened) {
            return;
        }
        const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            opened = true;
            ::close(fd);
        }
    });
    ::testing::internal::CaptureStdout();
    const bool present = zv::gui::ensure_node_and_zv_installed(boxes);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(present);
    EXPECT_TRUE(watch.shown());
    EXPECT_TRUE(opened);
    EXPECT_FALSE(release.released());
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// The first line a report of a problem needs, also when the check fails.
TEST_F(PrerequisiteBox, TheStartLineNamesTheProgramTheSystemQtAndTheCli) {
    const std::string head = "[START] Zorvane File Manager 1.2.0 on " +
                             QSysInfo::prettyProductName().toStdString() + ", Qt " + qVersion() +
                             ", @zorvane/cli ";
    script(fake_bin / "node", "echo v20.1.0\n");
    script(fake_bin / "npm", "echo '└── @zorvane/cli@1.0.17'\n");
    script(sandbox.home() / ".npm-global" / "bin" / "zv", "exit 0\n");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(zv::gui::ensure_node_and_zv_installed(boxes));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(head + "1.0.17\n"), std::string::npos) << log;

    fs::remove(fake_bin / "node");
    dialogs.expect(Kind::error, "Missing Dependency");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(zv::gui::ensure_node_and_zv_installed(boxes));
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(head + "not ready\n"), std::string::npos) << log;
}
#endif

} // namespace