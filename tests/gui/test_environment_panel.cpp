// The Environment card driven through the real window: selections from the box, typing into it,
// Save and Remove, against the stand-in CLI and a ~/.zvc in the sandbox home.

#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/support/window_fixture.hpp"
#include "platform/environment.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string GOOD_KEY = "key-Good-7Qx41f";
const std::string WRONG_KEY = "key-Wrong-3Lm92k";
const std::string SHORT_KEY = "key-Short-8Hc05d";
const std::string NEW_KEY = "key-New-1Vb77s";
// TearDown searches the output for each key listed here, so a test that uses a new key must add
// it, or its appearance there goes unnoticed.
const std::vector<std::string> ALL_KEYS = {GOOD_KEY, WRONG_KEY, SHORT_KEY, NEW_KEY};

const ZvcEnvironment GOOD{"https://good.test", "good.test", "alice", GOOD_KEY};
// The tests that create bad.test let it accept GOOD_KEY only, so this entry is complete but its
// check ends in Unauthorized.
const ZvcEnvironment BAD{"https://bad.test", "bad.test", "bob", WRONG_KEY};

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Captures standard output for the length of each test, so that every test, whatever it is about,
// also checks that no key is printed. The capture starts after the base SetUp and ends before the
// base TearDown; what those two print is not searched.
class EnvironmentPanelTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ::testing::internal::CaptureStdout();
    }

    // Joins the last stretch of output to what standard_output() has already taken and searches
    // the whole. Captured text would otherwise be lost, so a failed test gets it back on standard
    // error, which is not captured.
    void TearDown() override {
        captured_ += ::testing::internal::GetCapturedStdout();
        const std::string& out = captured_;
        for (const std::string& key : ALL_KEYS) {
            EXPECT_EQ(out.find(key), std::string::npos) << "an API key reached standard output";
        }
        if (HasFailure()) {
            std::cerr << "--- standard output of the test ---\n" << out;
        }
        WindowFixture::TearDown();
    }

    // Everything written to standard output since the test began; capturing goes on.
    std::string standard_output() {
        // Taking the captured text ends that capture, so the text is added to captured_ and a new
        // capture starts. TearDown takes the text once more and needs a running capture for it.
        captured_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return captured_;
    }

    // A site whose listing of system/cloudhosting works with the given keys.
    void create_site(const std::string& host, const std::vector<std::string>& keys) {
        // The check asks for system/cloudhosting, and the folder here is spelled with capitals:
        // the listing has to find it whatever the case.
        fs::create_directories(sandbox.create_site(host, keys) / "System" / "CloudHosting");
    }

    void write_zvc_text(const std::string& text) const { Sandbox::write_file(zvc(), text); }
    std::string zvc_text() const { return Sandbox::read_file(zvc()); }
    Json zvc_document() const { return Json::parse(zvc_text()); }
    fs::path zvc() const { return sandbox.home() / ".zvc"; }

    // Names the environment in the settings before the window opens, so the window starts with it
    // selected. Callers read the line straight after this, with the check already done. The name
    // goes into the JSON text unescaped and must hold no quote or backslash.
    void start_with_environment(const std::string& name) {
        write_settings(
            R"({"api_key": "", "host": "", "remote_path": "system/cloudHosting/", "environment": ")" + name +
            R"("})");
        open_window();
    }

    // A choice from the box's list as the user makes it: open the list, pick the row, press Enter.
    void choose(const std::string& name) const {
        QComboBox* menu = main_window.env_menu();
        const int index = menu->findText(q(name));
        ASSERT_GE(index, 0) << name << " is not in the list";
        menu->showPopup();
        QAbstractItemView* view = menu->view();
        // Setting the view's current index only highlights a row; Return on the open list is what
        // makes it the box's choice.
        view->setCurrentIndex(view->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(wait_for_check());
    }

    // Saves as the user does and waits for the check of the selection that this makes.
    void save() const {
        click("save_env_button");
        ASSERT_TRUE(wait_for_check());
    }

    QStringList menu_items() const {
        QStringList items;
        for (int i = 0; i < main_window.env_menu()->count(); ++i) {
            items << main_window.env_menu()->itemText(i);
        }
        return items;
    }

    QString line() const { return main_window.selected_path_label()->text(); }
    bool remove_shown() const { return main_window.remove_button()->isVisible(); }

    void set_entry(const char* name, const QString& text) const {
        QLineEdit* edit = entry(name);
        // Keys are inserted at the cursor, so the old text has to go first. Typing key by key
        // sends textEdited as a user's edit does, which setText() would not.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

  private:
    std::string captured_;
};

TEST_F(EnvironmentPanelTest, ASelectionFillsTheFormMakesItCurrentAndShowsTheCheck) {
    create_site("good.test", {GOOD_KEY});
    create_site("bad.test", {GOOD_KEY});
    create_site("errors.test", {GOOD_KEY});
    // The key is accepted here, and the site's content differs from that of good.test only by this
    // folder: its name in the listing is enough for the check to end in Connection Failed.
    fs::create_directories(sandbox.site_files("errors.test") / "System" / "CloudHosting" / "error-pages");
    // The empty second argument leaves the file without a current environment, so the window opens
    // with nothing selected and the name in the line is empty.
    sandbox.write_zvc({GOOD,
                       BAD,
                       {"https://errors.test", "errors.test", "erin", GOOD_KEY},
                       {"legacy", "http://good.test/", "alice", GOOD_KEY},
                       {"https://nokey.test", "nokey.test", "carol", ""},
                       {"https://nouser.test", "nouser.test", "", ""}},
                      "");
    open_window();
    EXPECT_EQ(line(), "Selected:  (Missing credentials)");
    // Nothing is selected: there is nothing to remove.
    EXPECT_FALSE(remove_shown());
    EXPECT_TRUE(sandbox.standin_calls().empty());

    // A zv that cannot be started: on Windows the runner refuses a script whose path holds a percent
    // sign; elsewhere the script's interpreter does not exist.
#ifdef _WIN32
    const fs::path broken_bin = sandbox.root() / "broken%bin";
    Sandbox::write_file(broken_bin / "zv.cmd", "@exit /b 0\r\n");
#else
    const fs::path broken_bin = sandbox.root() / "broken-bin";
    Sandbox::write_file(broken_bin / "zv", "#!/nonexistent/interpreter\n");
    // Without the execute permission the file might not count as a program at all, and the case
    // could end as CLI missing instead of Exception.
    fs::permissions(broken_bin / "zv", fs::perms::owner_all, fs::perm_options::replace);
#endif
    const std::string sandbox_path = platform::environment_variable("PATH").value_or("");
    // This folder is only named, not created, so a search of PATH finds no zv there.
    const std::string empty_bin = (sandbox.root() / "empty-bin").string();

    // One choice and what must follow from it. A case with no cli_host but a current, such as CLI
    // missing, shows that the choice is written to the file even when no child can start; with
    // credentials missing, neither happens.
    struct Case {
        std::string name;
        std::string path; // PATH for the check; empty keeps the sandbox's
        QString host_field;
        QString user;
        QString api_key;
        QString status;
        std::string cli_host; // the --host of the check; empty when no child may start
        std::string current;  // the file's current environment after; empty when the file may not change
    };
    const std::vector<Case> cases = {
        {GOOD.name, "", "https://good.test", "alice", q(GOOD_KEY), "Connected", "good.test", GOOD.name},
        {BAD.name, "", "https://bad.test", "bob", q(WRONG_KEY), "Connection Failed", "bad.test", BAD.name},
        {"https://errors.test", "", "https://errors.test", "erin", q(GOOD_KEY), "Connection Failed",
         "errors.test", "https://errors.test"},
        {"legacy", "", "http://good.test/", "alice", q(GOOD_KEY), "Connected", "good.test/",
         "http://good.test"},
        {"https://nokey.test", "", "https://nokey.test", "carol", "", "Missing credentials", "", ""},
        {"https://nouser.test", "", "https://nouser.test", "", "", "Missing credentials", "", ""},
        {GOOD.name, empty_bin, "https://good.test", "alice", q(GOOD_KEY), "CLI missing", "", GOOD.name},
        {GOOD.name, broken_bin.string(), "https://good.test", "alice", q(GOOD_KEY), "Exception", "",
         GOOD.name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.status.toStdString());
        const std::size_t calls_before = sandbox.standin_calls().size();
        const std::string zvc_before = zvc_text();
        platform::set_environment_variable("PATH", c.path.empty() ? sandbox_path : c.path);
#ifdef _WIN32
        // Where PATH has no zv, the program looks in npm's folder of the profile: with a PATH of
        // the case's own, that folder is away while the case runs.
        const fs::path npm = sandbox.home() / "AppData" / "Roaming" / "npm";
        const fs::path npm_away = sandbox.home() / "AppData" / "Roaming" / "npm-away";
        if (!c.path.empty()) {
            fs::rename(npm, npm_away);
        }
#endif
        choose(c.name);
        // choose() waits for the check to end, so PATH can go back now without the check seeing
        // it. PATH belongs to the whole process, and the next case needs the sandbox's.
        platform::set_environment_variable("PATH", sandbox_path);
#ifdef _WIN32
        if (!c.path.empty()) {
            fs::rename(npm_away, npm);
        }
#endif

        EXPECT_EQ(line(), q("Selected: " + c.name + " (") + c.status + ")");
        EXPECT_EQ(remove_shown(), c.status != "Connected");
        EXPECT_EQ(qobject_cast<gui::MarkedLabel*>(main_window.selected_path_label())->mark(),
                  c.status == "Connected" ? gui::Mark::connected : gui::Mark::failed);
        EXPECT_EQ(main_window.env_menu()->currentText(), q(c.name));
        EXPECT_EQ(entry("host_entry")->text(), c.host_field);
        EXPECT_EQ(entry("user_entry")->text(), c.user);
        EXPECT_EQ(entry("api_key_entry")->text(), c.api_key);
        // Qt keeps this attribute set while a widget has a cursor of its own, so it shows whether
        // the card's wait cursor was taken off again.
        EXPECT_FALSE(main_window.env_card()->testAttribute(Qt::WA_SetCursor))
            << "the wait cursor outlived the check";

        const std::vector<StandinCall> calls = sandbox.standin_calls();
        ASSERT_EQ(calls.size(), calls_before + (c.cli_host.empty() ? 0 : 1));
        if (!c.cli_host.empty()) {
            EXPECT_THAT(calls.back().argv, ElementsAre("files", "--list", "system/cloudhosting", "--host",
                                                       c.cli_host, "--apiKey", "***"));
        }
        if (c.current.empty()) {
            EXPECT_EQ(zvc_text(), zvc_before) << "an entry without credentials was written";
        } else {
            EXPECT_EQ(zvc_document()["current"], Json({{"env", c.current}}));
        }
    }
    EXPECT_TRUE(dialogs.requests().empty()) << "a failed check showed a box";

    const std::string out = standard_output();
    EXPECT_THAT(out, HasSubstr(" files --list system/cloudhosting --host good.test --apiKey ***\n"));
    EXPECT_THAT(out, HasSubstr("[DEBUG] Return Code: 0\n"));
    // The CLI's output and the failure text follow their line, each of their lines marked as its
    // continuation.
    EXPECT_THAT(out, HasSubstr("[DEBUG] STDERR:\n↳ Unauthorized\n"));
    EXPECT_THAT(out, HasSubstr("[DEBUG] Validation failed:\n↳ ❌ Connection to the environment failed\n↳ \n"
                               "↳ Host: bad.test\n↳ \n↳ Unauthorized\n"));
    EXPECT_THAT(out, HasSubstr("[DEBUG] Validation failed:\n↳ ❌ Connection to the environment failed\n↳ \n"
                               "↳ Host: errors.test\n↳ \n↳ CloudHosting\n↳ └── error-pages\n"));
    // The text after the colon is left open, as zv fails to start for a different reason on
    // Windows than elsewhere.
    EXPECT_THAT(out, HasSubstr("[DEBUG] Validation exception: "));
}

TEST_F(EnvironmentPanelTest, AnEntryUnderAShortNameGainsItsUrlFormOnTheFirstSelection) {
    create_site("short.test", {SHORT_KEY});
    sandbox.write_zvc({{"site1", "short.test", "dan", SHORT_KEY}}, "");
    open_window();

    choose("site1");

    EXPECT_EQ(line(), "Selected: site1 (Connected)");
    EXPECT_EQ(main_window.env_menu()->currentText(), "site1");
    EXPECT_EQ(menu_items(), QStringList({"site1", "https://short.test"}));
    EXPECT_THAT(main_window.environments().names, ElementsAre("site1", "https://short.test"));
    Json document = zvc_document();
    EXPECT_EQ(document["current"]["env"], "https://short.test");
    EXPECT_EQ(document["env"]["https://short.test"]["users"]["dan"]["apiKey"], SHORT_KEY);
    EXPECT_EQ(document["env"]["site1"]["host"], "short.test");
}

TEST_F(EnvironmentPanelTest, TypingANameLetterByLetterStartsNoChildAndWritesNothing) {
    create_site("good.test", {GOOD_KEY});
    sandbox.write_zvc({GOOD}, GOOD.name);
    start_with_environment(GOOD.name);
    ASSERT_EQ(line(), "Selected: https://good.test (Connected)");
    const std::size_t calls_before = sandbox.standin_calls().size();
    const std::string zvc_before = zvc_text();

    QLineEdit* editor = main_window.env_menu()->lineEdit();
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    const std::string typed = "zz-new.site";
    for (std::size_t n = 1; n <= typed.size(); ++n) {
        const std::string prefix = typed.substr(0, n);
        SCOPED_TRACE(prefix);
        QTest::keyClick(editor, typed[n - 1]);
        EXPECT_EQ(line(), q("Selected: " + prefix + " (Missing credentials)"));
        EXPECT_EQ(entry("host_entry")->text(), q("https://" + prefix));
        EXPECT_EQ(entry("user_entry")->text(), "");
        EXPECT_EQ(entry("api_key_entry")->text(), "");
        EXPECT_TRUE(remove_shown());
    }
    EXPECT_EQ(sandbox.standin_calls().size(), calls_before);
    EXPECT_EQ(zvc_text(), zvc_before);
}

// What was saved is what the CLI uses from then on, so the box shows it, and the observer runs
// as for any selection: the form refilled from the file, the check, the information line.
TEST_F(EnvironmentPanelTest, SaveWritesOnlyACompleteFormAndSelectsWhatItSaved) {
    create_site("good.test", {GOOD_KEY});
    create_site("new.test", {NEW_KEY});
    sandbox.write_zvc({GOOD}, GOOD.name);
    start_with_environment(GOOD.name);
    const QString line_before = line();
    const std::size_t calls_before = sandbox.standin_calls().size();

    struct Field {
        const char* name;
        QString value;
    };
    const std::vector<Field> complete = {
        {"host_entry", "https://new.test/"}, {"user_entry", "erin"}, {"api_key_entry", q(NEW_KEY)}};
    // Each round fills all three fields but leaves one with three spaces, which must count as
    // empty. Save then changes neither file, list, selection nor line, and starts no check.
    for (const Field& blank : complete) {
        SCOPED_TRACE(blank.name);
        const std::string zvc_before = zvc_text();
        for (const Field& field : complete) {
            set_entry(field.name, field.name == blank.name ? QString("   ") : field.value);
        }
        save();
        EXPECT_EQ(zvc_text(), zvc_before);
        EXPECT_EQ(menu_items(), QStringList({q(GOOD.name)}));
        EXPECT_EQ(main_window.env_menu()->currentText(), q(GOOD.name));
        EXPECT_EQ(line(), line_before);
    }
    EXPECT_EQ(sandbox.standin_calls().size(), calls_before) << "an incomplete Save ran a check";

    set_entry("host_entry", " https://new.test/ ");
    set_entry("api_key_entry", q(NEW_KEY));
    save();

    Json document = zvc_document();
    EXPECT_EQ(document["current"], Json({{"env", "https://new.test"}}));
    EXPECT_EQ(document["env"]["https://new.test"]["host"], "new.test");
    EXPECT_EQ(document["env"]["https://new.test"]["current"]["user"], "erin");
    EXPECT_EQ(document["env"]["https://new.test"]["users"]["erin"]["apiKey"], NEW_KEY);
    EXPECT_EQ(document["env"][GOOD.name]["users"]["alice"]["apiKey"], GOOD_KEY);
    EXPECT_EQ(menu_items(), QStringList({q(GOOD.name), "https://new.test"}));
    EXPECT_EQ(main_window.env_menu()->currentText(), "https://new.test");
    EXPECT_EQ(line(), "Selected: https://new.test (Connected)");
    EXPECT_FALSE(remove_shown());
    EXPECT_EQ(entry("host_entry")->text(), "https://new.test");
    EXPECT_EQ(entry("user_entry")->text(), "erin");
    EXPECT_EQ(entry("api_key_entry")->text(), q(NEW_KEY));
    const std::vector<StandinCall> calls = sandbox.standin_calls();
    ASSERT_EQ(calls.size(), calls_before + 1) << "one check, for the environment saved";
    EXPECT_THAT(calls.back().argv, ElementsAre("files", "--list", "system/cloudhosting", "--host", "new.test",
                                               "--apiKey", "***"));
    EXPECT_TRUE(dialogs.requests().empty());

    // Saving under the name already selected runs the observer all the same.
    set_entry("user_entry", "frank");
    // The box's text does not change here, so a reaction to a changed selection alone would miss
    // this Save; the count of calls below shows the second check.
    save();
    EXPECT_EQ(main_window.env_menu()->currentText(), "https://new.test");
    EXPECT_EQ(zvc_document()["env"]["https://new.test"]["current"]["user"], "frank");
    EXPECT_EQ(entry("user_entry")->text(), "frank");
    EXPECT_EQ(sandbox.standin_calls().size(), calls_before + 2);
}

// Values pasted with Unicode white space around them are saved, and used, without it.
TEST_F(EnvironmentPanelTest, PastedValuesLoseUnicodeWhiteSpace) {
    create_site("good.test", {GOOD_KEY});
    open_window();
    const auto paste = [this](const char* name, const QString& value) {
        QLineEdit* edit = entry(name);
        edit->clear();
        edit->setFocus();
        QApplication::clipboard()->setText(value);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        // The field has to keep the white space as pasted; otherwise the checks below would pass
        // without Save trimming anything.
        ASSERT_EQ(edit->text(), value);
    };
    paste("host_entry", QString::fromUtf8("\u3000good.test\u00A0"));
    paste("user_entry", QString::fromUtf8("alice\u2003"));
    paste("api_key_entry", q(GOOD_KEY) + QChar(0x00A0));
    save();

    Json document = zvc_document();
    EXPECT_EQ(document["current"], Json({{"env", GOOD.name}}));
    EXPECT_EQ(document["env"][GOOD.name]["host"], "good.test");
    EXPECT_EQ(document["env"][GOOD.name]["users"]["alice"]["apiKey"], GOOD_KEY);
    EXPECT_EQ(main_window.env_menu()->currentText(), q(GOOD.name));
    EXPECT_EQ(line(), "Selected: https://good.test (Connected)");
    EXPECT_EQ(entry("api_key_entry")->text(), q(GOOD_KEY));
}

TEST_F(EnvironmentPanelTest, SaveIntoAnUnreadableFileReportsAndLeavesItAsItWas) {
    sandbox.write_zvc({GOOD}, GOOD.name);
    open_window();
    const std::string unreadable = "{\"env\": {\"https://good.test\": ";
    // The file is cut off only after the window has read it, so the list still holds the entry
    // from before and the failure is met by Save.
    write_zvc_text(unreadable);

    dialogs.expect(Kind::error, "ZVC Error");
    set_entry("host_entry", "new.test");
    set_entry("user_entry", "erin");
    set_entry("api_key_entry", q(NEW_KEY));
    save();

    EXPECT_THAT(dialogs.last(Kind::error, "ZVC Error").text.toStdString(),
                ::testing::StartsWith("Failed to update .zvc config:\n"));
    EXPECT_EQ(zvc_text(), unreadable);
    EXPECT_EQ(menu_items(), QStringList({q(GOOD.name)}));
}

TEST_F(EnvironmentPanelTest, RemoveAsksFirstThenClearsTheCardAndKeepsTheRestOfTheFile) {
    create_site("good.test", {GOOD_KEY});
    create_site("bad.test", {GOOD_KEY});
    sandbox.write_zvc({GOOD, BAD}, GOOD.name);
    Json document = zvc_document();
    // A key that has nothing to do with environments, to show that removal carries the rest of the
    // file over.
    document["cliSettings"] = {{"telemetry", false}};
    write_zvc_text(document.dump(2));
    start_with_environment(BAD.name);
    ASSERT_EQ(line(), "Selected: https://bad.test (Connection Failed)");
    ASSERT_TRUE(remove_shown());
    // Taken after the window's start, so the comparison below measures only what answering No
    // does.
    const std::string zvc_before = zvc_text();

    // The answer is queued before the click, because the question opens and is answered while
    // click() runs.
    dialogs.expect_question("Confirm Removal", false);
    click("remove_button");
    EXPECT_EQ(dialogs.last(Kind::question, "Confirm Removal").text,
              "Are you sure you want to remove the environment:\n\nhttps://bad.test?");
    EXPECT_EQ(zvc_text(), zvc_before);
    EXPECT_EQ(main_window.env_menu()->currentText(), q(BAD.name));
    EXPECT_EQ(entry("api_key_entry")->text(), q(WRONG_KEY));
    EXPECT_EQ(line(), "Selected: https://bad.test (Connection Failed)");
    EXPECT_TRUE(remove_shown());

    dialogs.expect_question("Confirm Removal", true);
    dialogs.expect(Kind::info, "Environment Removed");
    click("remove_button");

    EXPECT_EQ(dialogs.last(Kind::info, "Environment Removed").text, "Environment removed:\nhttps://bad.test");
    Json after = zvc_document();
    EXPECT_FALSE(after["env"].contains(BAD.name));
    EXPECT_EQ(after["env"][GOOD.name], document["env"][GOOD.name]);
    // No other environment moves up to be current, although GOOD is still in the file.
    EXPECT_EQ(after["current"]["env"], "");
    EXPECT_EQ(after["cliSettings"], document["cliSettings"]);
    EXPECT_EQ(menu_items(), QStringList({q(GOOD.name)}));
    EXPECT_EQ(main_window.env_menu()->currentText(), "");
    for (const char* name : {"host_entry", "user_entry", "api_key_entry"}) {
        EXPECT_EQ(entry(name)->text(), "") << name;
    }
    EXPECT_EQ(entry("remote_path_entry")->text(), "system/cloudHosting/");
    EXPECT_EQ(line(), "Selected: None");
    EXPECT_FALSE(remove_shown());

    // With the box emptied by hand the check fails, but there is nothing to remove: the button stays
    // hidden, and nothing is asked.
    const std::string zvc_after = zvc_text();
    QLineEdit* editor = main_window.env_menu()->lineEdit();
    // The box is already empty, so Backspace alone would change nothing and send no signal; a
    // letter typed first makes the emptying a change.
    QTest::keyClick(editor, Qt::Key_X);
    QTest::keyClick(editor, Qt::Key_Backspace);
    ASSERT_TRUE(wait_for_check());
    EXPECT_FALSE(remove_shown());
    EXPECT_EQ(zvc_text(), zvc_after);
    // Two questions and one information box come from the steps above; a fourth request would mean
    // that emptying the box asked something.
    EXPECT_EQ(dialogs.requests().size(), 3U);
}

} // namespace
} // namespace zv::test
