// Start-up and close: the initial form values, the settings written at close, and the settings
// file that is broken or cannot be written.

#include "common/test_env.hpp"
#include "core/batch_plan.hpp"
#include "core/environment_file.hpp"
#include "core/json_text.hpp"
#include "core/staging.hpp"
#include "gui/main_window.hpp"
#include "gui/support/window_fixture.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::test::Answer;
using zv::test::Kind;
using zv::test::Request;
using zv::test::WindowFixture;

class Startup : public WindowFixture {
  protected:
    void two_environments() {
        sandbox.write_zvc({{"https://alpha.example", "alpha.example", "ann", "key-a"},
                           {"https://beta.example", "beta.example", "bob", "key-b"}},
                          "https://beta.example");
    }

    QString field(const char* name) const { return entry(name)->text(); }

    // Closes the window as the user does and waits until it is gone.
    void close_window() {
        ASSERT_NE(main_window.root(), nullptr);
        main_window.root()->close();
        ASSERT_TRUE(wait_until([this] { return main_window.root() == nullptr; }));
    }
};

TEST_F(Startup, InitialValuesFollowTheSettingsFile) {
    const struct {
        const char* name;
        const char* settings; // nullptr: no file
        const char* remote_path;
        const char* environment;
        const char* host;
        const char* user;
    } cases[] = {
        // Without an environment of its own in the settings, the window shows the one ~/.zvc marks
        // as current: the one the CLI uses.
        {"no file", nullptr, "system/cloudHosting/", "https://beta.example", "https://beta.example", "bob"},
        {"keys missing", R"({"api_key": "old"})", "System/cloudHosting/", "https://beta.example",
         "https://beta.example", "bob"},
        {"an environment ~/.zvc does not hold", R"({"environment": "https://gone.example"})",
         "System/cloudHosting/", "https://beta.example", "https://beta.example", "bob"},
        {"full file",
         R"({"api_key": "old", "host": "https://old.example", "remote_path": "Files/web", "environment": "https://alpha.example"})",
         "Files/web", "https://alpha.example", "https://alpha.example", "ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        two_environments();
        fs::remove(sandbox.work() / "uploader_config.json");
        if (c.settings != nullptr) {
            write_settings(c.settings);
        }
        open_window();
        EXPECT_EQ(field("remote_path_entry"), c.remote_path);
        EXPECT_EQ(widget<QComboBox>("env_menu")->currentText(), c.environment);
        EXPECT_EQ(widget<QComboBox>("env_menu")->count(), 2);
        // The environment's own values replace those of the settings file.
        EXPECT_EQ(field("host_entry"), c.host);
        EXPECT_EQ(field("user_entry"), c.user);
        // The environment shown is the one ~/.zvc makes current.
        EXPECT_EQ(zv::core::current_environment().name,
                  widget<QComboBox>("env_menu")->currentText().toStdString());
        for (const char* name : {"overwrite_check", "split_upload_check", "delete_temp_check"}) {
            EXPECT_TRUE(widget<QCheckBox>(name)->isChecked()) << name;
        }
        zv::test::destroy_windows();
    }
}

TEST_F(Startup, CloseStoresTheFieldsUnchangedAndKeepsUnknownMembers) {
    write_settings(R"({"theme": "dark", "remote_path": "old/"})");
    open_window();
    QComboBox* menu = widget<QComboBox>("env_menu");
    menu->lineEdit()->setFocus();
    QTest::keyClicks(menu->lineEdit(), " prod ");
    entry("host_entry")->setText("  host.example ");
    entry("api_key_entry")->setText(" key ");
    entry("remote_path_entry")->setText(" Files/site/ ");
    close_window();
    EXPECT_TRUE(dialogs.requests().empty());
    EXPECT_EQ(read_settings(), R"({"theme": "dark", "remote_path": " Files/site/ ", "api_key": " key ", )"
                               R"("host": "  host.example ", "environment": " prod "})");
}

TEST_F(Startup, WithoutASettingsFileCloseWritesTheFourKeysInOrder) {
    open_window();
    close_window();
    EXPECT_EQ(
        read_settings(),
        R"({"api_key": "", "host": "https://", "remote_path": "system/cloudHosting/", "environment": ""})");
}

TEST_F(Startup, ABrokenSettingsFileIsMovedAsideAndReportedOnceTheWindowShows) {
    write_settings("{\"api_key\": \"s3cret-half");
    bool window_was_visible = false;
    dialogs.expect(Kind::warning, "Settings File Replaced", [&](const Request&) {
        window_was_visible = main_window.root() != nullptr && main_window.root()->isVisible();
        return Answer{};
    });
    ::testing::internal::CaptureStdout();
    open_window();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(window_was_visible);
    const QString text = dialogs.last(Kind::warning, "Settings File Replaced").text;
    EXPECT_TRUE(text.contains("uploader_config.json")) << text.toStdString();
    EXPECT_TRUE(text.contains("uploader_config.json.broken")) << text.toStdString();
    EXPECT_TRUE(text.contains("not valid JSON")) << text.toStdString();
    // What the parser read last is part of the key: it reaches neither the box nor the log.
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(sandbox.work() / "uploader_config.json"));
    EXPECT_EQ(zv::test::Sandbox::read_file(sandbox.work() / "uploader_config.json.broken"),
              "{\"api_key\": \"s3cret-half");
    EXPECT_EQ(field("remote_path_entry"), "system/cloudHosting/");

    close_window();
    EXPECT_EQ(
        read_settings(),
        R"({"api_key": "", "host": "https://", "remote_path": "system/cloudHosting/", "environment": ""})");
}

// Files that once ended or stopped the start: a member nested 30,000 levels deep (SIGSEGV) and,
// on POSIX, a FIFO (fopen waited forever). The window shows; the settings file is moved aside with
// the warning, ~/.zvc gives an empty box and refuses a Save with its path.
TEST_F(Startup, SettingsAndEnvironmentFilesThatCannotBeReadLeaveTheStartWhole) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        fs::file_type type;
        std::string reason;
    };
    const auto write_nested = [](const fs::path& path) {
        zv::test::Sandbox::write_file(path, R"({"env": {}, "remote_path": )" + std::string(30000, '[') +
                                                std::string(30000, ']') + "}");
    };
    std::vector<Case> cases = {{"nested 30,000 levels deep", write_nested, fs::file_type::regular,
                                " is nested deeper than 256 levels"}};
#ifndef _WIN32
    cases.push_back({"a FIFO", zv::test::make_fifo, fs::file_type::fifo, " is not a regular file"});
#endif
    const fs::path settings_file = sandbox.work() / "uploader_config.json";
    const fs::path zvc = sandbox.home() / ".zvc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& path : {settings_file, zvc}) {
            fs::remove(path);
            c.make(path);
        }
        fs::remove(sandbox.work() / "uploader_config.json.broken");
#ifndef _WIN32
        const zv::test::FifoRelease release({settings_file, zvc});
#endif
        dialogs.expect(Kind::warning, "Settings File Replaced");
        open_window();

        const QString warning = dialogs.last(Kind::warning, "Settings File Replaced").text;
        EXPECT_TRUE(warning.contains(QString::fromStdString("uploader_config.json" + c.reason)))
            << warning.toStdString();
        EXPECT_EQ(fs::status(sandbox.work() / "uploader_config.json.broken").type(), c.type);
        EXPECT_FALSE(fs::exists(settings_file));
        EXPECT_EQ(field("remote_path_entry"), "system/cloudHosting/");
        EXPECT_EQ(widget<QComboBox>("env_menu")->count(), 0);
        // The empty box is explained on screen; the log keeps the details.
        EXPECT_EQ(main_window.selected_path_label()->text(),
                  QString::fromStdString("Environments could not be read: " + zvc.string() + c.reason));

        dialogs.expect(Kind::error, "ZVC Error");
        entry("host_entry")->setText("new.example");
        entry("user_entry")->setText("erin");
        entry("api_key_entry")->setText("key-e");
        click("save_env_button");
        EXPECT_EQ(dialogs.last(Kind::error, "ZVC Error").text,
                  QString::fromStdString("Failed to update .zvc config:\n" + zvc.string() + c.reason));
        EXPECT_EQ(fs::status(zvc).type(), c.type);
#ifndef _WIN32
        EXPECT_FALSE(release.released()) << "the start waited for a writer";
#endif
        zv::test::destroy_windows();
    }
}

// Saves killed before their rename left copies of both files, API key included, and an upload
// cut short left its staging folder, copies of the user's files. The start removes those that no
// running instance holds; a file younger than a few seconds may still be another instance's save
// in progress and stays. A staging folder goes whatever its age: its lock tells whether it is in
// use, and one that is stays.
TEST_F(Startup, WhatInterruptedRunsLeftBehindIsRemoved) {
    const auto leave = [](const fs::path& file, std::chrono::seconds age) {
        zv::test::Sandbox::write_file(file, R"({"api_key": "key-left-behind"})");
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    };
    const std::vector<fs::path> stale = {sandbox.work() / ".uploader_config.json.tmp-0b1c2d3e",
                                         sandbox.home() / "..zvc.tmp-4f5a6b7c"};
    const fs::path young = sandbox.home() / "..zvc.tmp-99999999";
    const fs::path foreign = sandbox.work() / ".notes.txt.tmp-0b1c2d3e";
    for (const fs::path& file : stale) {
        leave(file, std::chrono::seconds(60));
    }
    leave(young, std::chrono::seconds(0));
    leave(foreign, std::chrono::seconds(60));
    const fs::path stale_staging = sandbox.tmp() / "zv_tmp_batch_2_17342300001234";
    const fs::path young_staging = sandbox.tmp() / "zv_backup_17342300005678";
    leave(stale_staging / "css" / "site.css", std::chrono::seconds(0));
    zv::test::set_age(stale_staging, std::chrono::hours(25));
    leave(young_staging / "backup.txt", std::chrono::seconds(0));
    const zv::core::StagingFolder in_use([] { return zv::core::staging_folder_name(1, "17342300009999"); });

    ::testing::internal::CaptureStdout();
    open_window();
    const std::string log = ::testing::internal::GetCapturedStdout();

    for (const fs::path& file : stale) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_NE(
            log.find("[INFO] Removed the temporary file of an interrupted save: " + file.string() + "\n"),
            std::string::npos)
            << log;
    }
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(foreign));
    for (const fs::path& removed : {stale_staging, young_staging}) {
        EXPECT_FALSE(fs::exists(removed)) << removed;
        EXPECT_NE(log.find("[INFO] Removed the staging folder of an earlier run: " + removed.string() + "\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_TRUE(fs::is_directory(in_use.path()));
    EXPECT_TRUE(dialogs.requests().empty());
}

// Files above the limit are not read at all, whatever they hold: the window starts with the
// defaults and no environments, says why in a box and the log, and leaves both files as they are.
TEST_F(Startup, StartFilesAboveTheLimitAreLeftUnreadAndUnchanged) {
    const std::string padding(zv::core::MAX_JSON_FILE_SIZE, 'x');
    const std::string settings =
        R"({"api_key": "key-big", "remote_path": "Files/web", "padding": ")" + padding + "\"}";
    const std::string zvc =
        R"({"env": {"https://alpha.example": {"host": "alpha.example"}}, "padding": ")" + padding + "\"}";
    write_settings(settings);
    const fs::path zvc_file = sandbox.home() / ".zvc";
    zv::test::Sandbox::write_file(zvc_file, zvc);
    dialogs.expect(Kind::warning, "Settings File Not Read");
    dialogs.expect(Kind::warning, "Environments Not Read");

    ::testing::internal::CaptureStdout();
    open_window();
    const std::string log = ::testing::internal::GetCapturedStdout();

    const struct {
        const char* title;
        std::string file; // as the program names it: the settings file by its path in the working folder
        const char* logged;
    } refusals[] = {{"Settings File Not Read", "uploader_config.json", "[WARN] Settings file not read: "},
                    {"Environments Not Read", zvc_file.string(), "[WARN] No environments read: "}};
    for (const auto& refused : refusals) {
        const QString text = dialogs.last(Kind::warning, refused.title).text;
        EXPECT_TRUE(text.startsWith(QString::fromStdString(refused.file + " holds 5 MiB")))
            << text.toStdString();
        EXPECT_TRUE(text.contains("more than the 4 MiB this program reads")) << text.toStdString();
        EXPECT_NE(log.find(refused.logged), std::string::npos) << log;
    }
    EXPECT_EQ(field("remote_path_entry"), "system/cloudHosting/");
    EXPECT_EQ(main_window.env_menu()->count(), 0);

    entry("remote_path_entry")->setText("Files/elsewhere");
    close_window();
    EXPECT_TRUE(read_settings() == settings) << "the settings file was rewritten";
    EXPECT_TRUE(zv::test::Sandbox::read_file(zvc_file) == zvc) << "~/.zvc was rewritten";
}

TEST_F(Startup, ASettingsFileThatCannotBeWrittenIsReportedAndTheWindowStillCloses) {
    open_window();
    // A folder in the file's place: no write can replace it.
    fs::create_directory(sandbox.work() / "uploader_config.json");
    dialogs.expect(Kind::error, "Settings Error");
    close_window();
    const QString text = dialogs.last(Kind::error, "Settings Error").text;
    EXPECT_TRUE(text.startsWith("Failed to save the settings:\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("uploader_config.json")) << text.toStdString();
}

} // namespace
