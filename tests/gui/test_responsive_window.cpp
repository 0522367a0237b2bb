// The window answers while a CLI child waits: every command of the stand-in waits before it runs
// (ZV_STANDIN_LATENCY_MS), and the tests act on the window meanwhile. A check or a listing that the
// user left behind ends its child and shows nothing; a trigger file runs once.

#include "core/workers.hpp"
#include "gui/startup.hpp"
#include "gui/support/remote_fixture.hpp"
#include "gui/support/upload_fixture.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <optional>

namespace zv::test {
namespace {

using ::testing::ElementsAre;

const std::string KEY = "key-Resp-93kq";
const ZvcEnvironment SLOW{"https://slow.test", "slow.test", "ann", KEY};
const ZvcEnvironment QUICK{"https://quick.test", "quick.test", "ben", KEY};
const char* const LATENCY = "ZV_STANDIN_LATENCY_MS";
// Far longer than any test: a child that still waits for it has not been ended.
const char* const FOREVER = "600000";

class ResponsiveWindow : public WindowFixture {
  protected:
    void SetUp() override {
        for (const ZvcEnvironment& env : {SLOW, QUICK}) {
            const fs::path files = sandbox.create_site(env.host, {KEY});
            fs::create_directories(files / "System" / "CloudHosting");
            fs::create_directories(files / "Templates" / "Designs");
        }
        sandbox.write_zvc({SLOW, QUICK}, QUICK.name);
        write_settings(R"({"api_key": "", "host": "", "remote_path": "", "environment": ")" + QUICK.name +
                       "\"}");
    }

    QString line() const { return main_window.selected_path_label()->text(); }

    std::vector<StandinCall> calls_with(const std::string& argument) const {
        std::vector<StandinCall> found;
        for (const StandinCall& call : sandbox.standin_calls()) {
            if (std::find(call.argv.begin(), call.argv.end(), argument) != call.argv.end())
                found.push_back(call);
        }
        return found;
    }

    // The event loop turns and the form takes typing, while a child waits.
    void expect_window_answers() {
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        EXPECT_TRUE(wait_until([&] { return fired; }));
        QLineEdit* path = entry("remote_path_entry");
        const QString before = path->text();
        QTest::keyClicks(path, "/x");
        EXPECT_EQ(path->text(), before + "/x");
    }

    // No wait cursor over the whole window: only over the part that waits.
    void expect_window_without_wait_cursor() const {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(main_window.root()->testAttribute(Qt::WA_SetCursor));
    }

    static QDialog* open_browser() {
        QDialog* found = nullptr;
        int open = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "remote_browser" && top->isVisible()) {
                found = qobject_cast<QDialog*>(top);
                ++open;
            }
        }
        EXPECT_LE(open, 1) << "more than one browser open";
        return found;
    }
};

// At start the window shows before the check's child ends; a newer selection cancels that child,
// and only the newer result ever shows.
TEST_F(ResponsiveWindow, TheWindowShowsFirstAndANewerSelectionSupersedesTheCheck) {
    write_settings(R"({"api_key": "", "host": "", "remote_path": "", "environment": ")" + SLOW.name + "\"}");
    std::optional<ScopedEnv> latency(std::in_place, LATENCY, FOREVER);
    QWidget* root = gui::open_main_window(main_window);
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(line(), "Checking connection...");
    EXPECT_EQ(main_window.env_card()->cursor().shape(), Qt::WaitCursor);
    expect_window_without_wait_cursor();
    ASSERT_TRUE(wait_until([&] { return calls_with("slow.test").size() == 1; }));
    expect_window_answers();
    EXPECT_EQ(line(), "Checking connection...");

    latency.reset();
    main_window.env_var().set(QString::fromStdString(QUICK.name));
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(line(), "Selected: https://quick.test (Connected)");
    EXPECT_FALSE(main_window.env_card()->testAttribute(Qt::WA_SetCursor));
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "the child of the superseded check still runs";
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(line(), "Selected: https://quick.test (Connected)");
    EXPECT_FALSE(main_window.remove_button()->isVisible());
    EXPECT_EQ(calls_with("quick.test").size(), 1u);
    EXPECT_EQ(calls_with("slow.test").size(), 1u);
}

// A check is no operation of the user's: closing the window asks nothing and ends its child.
TEST_F(ResponsiveWindow, ClosingWhileACheckRunsAsksNothingAndEndsItsChild) {
    QPointer<QWidget> root = open_window();
    const ScopedEnv latency(LATENCY, FOREVER);
    main_window.env_var().set(QString::fromStdString(SLOW.name));
    ASSERT_TRUE(wait_until([&] { return calls_with("slow.test").size() == 1; }));
    root->close();
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }));
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "the check's child still runs after the window closed";
    EXPECT_TRUE(dialogs.requests().empty());
}

// Closing while a held check and a held listing run: the window goes only once their workers have
// ended, having cancelled their children, so that the program's exit leaves neither running.
TEST_F(ResponsiveWindow, ClosingWaitsForTheCheckAndTheListingToEndTheirChildren) {
    QPointer<QWidget> root = open_window();
    ASSERT_TRUE(wait_for_check());
    const ScopedEnv hold("ZV_STANDIN_HOLD_MATCH", "--apiKey");
    click("browse_button");
    ASSERT_NE(open_browser(), nullptr);
    main_window.env_var().set(QString::fromStdString(SLOW.name));
    ASSERT_TRUE(wait_until([&] { return standin_processes(sandbox).size() == 2; }));
    int workers_at_destruction = -1;
    QObject::connect(root, &QObject::destroyed,
                     [&workers_at_destruction] { workers_at_destruction = core::running_workers(); });

    root->close();
    ASSERT_TRUE(wait_until([&] { return root.isNull(); }));
    EXPECT_EQ(workers_at_destruction, 0);
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "a child of the check or the listing still runs after the window closed";
    EXPECT_TRUE(dialogs.requests().empty());
}

// The browser opens at once with "Loading..." and stays usable; a second press opens nothing more,
// and Cancel ends the listing's child.
TEST_F(ResponsiveWindow, TheBrowserListsInTheBackgroundAndCancelEndsTheListing) {
    open_window();
    const ScopedEnv latency(LATENCY, FOREVER);
    click("browse_button");
    click("browse_button");
    QPointer<QDialog> browser = open_browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->property("loading").toBool());
    EXPECT_EQ(row_texts(browser), QStringList{"Loading..."});
    auto* list = browser->findChild<QListWidget*>("remote_list");
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::WaitCursor);
    expect_window_without_wait_cursor();
    ASSERT_TRUE(wait_until([&] { return calls_with("-f").size() == 1; }));
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    EXPECT_TRUE(wait_until([&] { return fired; }));
    // A click on the "Loading..." row marks nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(row_texts(browser), QStringList{"Loading..."});
    for (const char* name : {"browser_cancel_button", "browser_action_button", "use_root_button"})
        EXPECT_TRUE(browser->findChild<QPushButton*>(name)->isEnabled()) << name;

    QTest::mouseClick(browser->findChild<QPushButton*>("browser_cancel_button"), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return browser.isNull(); }));
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "the listing's child still runs after Cancel";
    EXPECT_EQ(calls_with("-f").size(), 1u) << "the second press listed again";
    EXPECT_EQ(entry("remote_path_entry")->text(), "");
}

// Going up while a folder is listed drops that listing: its child ends and its entries never show.
TEST_F(ResponsiveWindow, AFolderLeftBeforeItsListingCameIsDropped) {
    open_window();
    click("browse_button");
    QPointer<QDialog> browser = open_browser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(wait_for_listing(browser));
    auto* list = browser->findChild<QListWidget*>("remote_list");
    const QStringList root_rows = row_texts(browser);
    int templates = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == "Templates")
            templates = i;
    }
    ASSERT_GE(templates, 0) << root_rows.join('|').toStdString();

    std::optional<ScopedEnv> latency(std::in_place, LATENCY, FOREVER);
    list->setCurrentRow(templates);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(browser->findChild<QLabel*>("breadcrumb")->text(), "/Templates");
    EXPECT_EQ(row_texts(browser), QStringList({".. (go up)", "Loading..."}));
    ASSERT_TRUE(wait_until([&] { return calls_with("Templates").size() == 1; }));

    latency.reset();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(wait_for_listing(browser));
    EXPECT_TRUE(wait_until([&] { return standin_processes(sandbox).empty(); }))
        << "the child of the folder left still runs";
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(browser->findChild<QLabel*>("breadcrumb")->text(), "/");
    EXPECT_EQ(row_texts(browser), root_rows);
    QTest::mouseClick(browser->findChild<QPushButton*>("browser_cancel_button"), Qt::LeftButton);
}

// While a trigger file is sent its buttons are disabled, so a second press sends nothing; the
// window answers meanwhile, and the box comes when the child ends.
TEST_F(ResponsiveWindow, TriggerButtonsWaitDisabledAndNothingIsSentTwice) {
    open_window();
    const char* const triggers[] = {"recycle_button", "backup_button", "ring_r0", "ring_r1",
                                    "ring_r2",        "ring_r3",       "ring_r4"};
    // The trigger's child is held until the looks below are done.
    const fs::path release = sandbox.root() / "release";
    const ScopedEnv hold("ZV_STANDIN_HOLD_MATCH", "-oir");
    const ScopedEnv released("ZV_STANDIN_RELEASE", to_utf8(release));
    dialogs.expect(Kind::info, "Success");
    click("recycle_button");
    for (const char* name : triggers)
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    click("recycle_button");
    QTest::mouseDClick(button("recycle_button"), Qt::LeftButton);
    click("ring_r2");
    ASSERT_TRUE(wait_until([&] { return calls_with("-oir").size() == 1; }));
    expect_window_answers();
    expect_window_without_wait_cursor();
    EXPECT_TRUE(dialogs.requests().empty()) << "the box came before the child ended";

    write_file(release, "");
    ASSERT_TRUE(wait_for_workers());
    EXPECT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(calls_with("-oir").size(), 1u);
    for (const char* name : triggers)
        EXPECT_TRUE(button(name)->isEnabled()) << name;
}

} // namespace
} // namespace zv::test
