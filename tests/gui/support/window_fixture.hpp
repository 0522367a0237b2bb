#pragma once

// The real main window in a sandbox, with scripted dialogs, torn down cleanly after each test.

#include "core/workers.hpp"
#include "gui/main_window.hpp"
#include "gui/support/printers.hpp"
#include "gui/support/sandbox.hpp"
#include "gui/support/scripted_dialogs.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::test {

// The texts as the operations take them.
std::vector<std::string> texts(const QStringList& list);

// The deletion as the browser's callback starts it, through the window's port.
void delete_folders(gui::MainWindow& window, const QStringList& paths);

// How long a test waits for an event before it calls it missing: generous, since a loaded machine,
// and Wine above all, can take many seconds to start a child or to run a worker.
inline constexpr int WAIT_MS = 60000;

// Waits until no worker runs, processing events meanwhile; false after the time-out.
bool wait_for_workers(int timeout_ms = WAIT_MS);
// Processes events until condition holds; false after the time-out.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = WAIT_MS);
// A tooltip's text as it reads, with the breaks of its wrapping taken out.
QString tooltip_words(const QString& tooltip);
// Waits until the remote browser shows the entries of the folder it lists; false after the time-out.
bool wait_for_listing(const QWidget* browser, int timeout_ms = WAIT_MS);

class WindowFixture : public ::testing::Test {
  protected:
    // Opens the window as start-up does after the prerequisite check: settings, environment table,
    // window, observer and its first run, and waits for the result of the connection check that
    // this starts. Prepare files and expected boxes before calling it.
    QWidget* open_window();
    // Waits until no connection check runs, its result shown; false after the time-out.
    bool wait_for_check(int timeout_ms = WAIT_MS) const {
        return wait_until([this] { return !main_window.connection_check_running(); }, timeout_ms);
    }

    static bool wait_for_workers(int timeout_ms = WAIT_MS) { return test::wait_for_workers(timeout_ms); }
    static bool wait_until(const std::function<bool()>& condition, int timeout_ms = WAIT_MS) {
        return test::wait_until(condition, timeout_ms);
    }

    // A child of the window by object name; fails the test when it is missing.
    template <class W> W* widget(const char* name) const {
        QWidget* root = main_window.root();
        W* found = root != nullptr ? root->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        if (found == nullptr) {
            ADD_FAILURE() << "No widget named " << name;
        }
        return found;
    }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }
    QLineEdit* entry(const char* name) const { return widget<QLineEdit>(name); }
    // Clicks a button as the user does.
    void click(const char* name) const;

    // uploader_config.json in the working directory.
    void write_settings(const std::string& text) const;
    std::string read_settings() const;

    void TearDown() override;

    Sandbox sandbox;
    // The window object of the test; open_window opens it, also again after destroy_windows.
    gui::MainWindow main_window;
    ScriptedDialogs dialogs{main_window.dialogs()};
};

// Destroys every window: the main window's root and every window left without an owner. WindowFixture
// calls it on tear-down.
void destroy_windows();

} // namespace zv::test
