#include "core/environment_file.hpp"
#include "core/multi_folder_upload.hpp"
#include "gui/support/upload_fixture.hpp"

#include <QComboBox>
#include <QTest>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace zv::test {
namespace {

// The demo site of the fixture and a staging site beside it, each accepting only its own key, both
// in ~/.zvc with the demo one current.
class OperationSite : public UploadFixture {
  protected:
    static constexpr const char* STAGING_HOST = "staging.zorvane.test";
    static constexpr const char* STAGING_ENV = "https://staging.zorvane.test";
    static constexpr const char* STAGING_KEY = "zv-staging-key-9d2a";

    void SetUp() override {
        staging_ = sandbox.create_site(STAGING_HOST, {STAGING_KEY});
        fs::create_directories(staging_ / "System" / "CloudHosting");
        UploadFixture::SetUp();
        sandbox.write_zvc(
            {{ENV_NAME, HOST, "tester", KEY}, {STAGING_ENV, STAGING_HOST, "tester", STAGING_KEY}}, ENV_NAME);
        main_window.environments() = core::load_available_environments();
        main_window.set_env_menu_values(main_window.environments().names);
    }

    const fs::path& staging() const { return staging_; }

    std::vector<StandinCall> calls_naming(const std::string& text) const {
        std::vector<StandinCall> out;
        for (const StandinCall& call : sandbox.standin_calls()) {
            for (const std::string& arg : call.argv) {
                if (arg.find(text) != std::string::npos) {
                    out.push_back(call);
                    break;
                }
            }
        }
        return out;
    }

  private:
    fs::path staging_;
};

// Three folders uploaded whole, one after another; while the first is on its way the user picks the
// staging environment in the box and edits the remote path and the key. Every folder still goes to
// the demo site with its key, into the path the upload started with.
TEST_F(OperationSite, FoldersKeepTheSiteTheUploadStartedOnWhileTheFormChanges) {
    std::vector<std::string> folders;
    for (const char* name : {"K1", "K2", "K3"}) {
        Sandbox::write_file(local(name) / "page.txt", name);
        folders.push_back(local(name).string());
    }
    main_window.remote_path_var().set("Templates");
    main_window.split_upload_var().set(false);
    const fs::path release = sandbox.root() / "release";
    const ScopedEnv hold("ZV_STANDIN_HOLD_MATCH", "K1");
    const ScopedEnv released("ZV_STANDIN_RELEASE", to_utf8(release));
    dialogs.expect(Kind::info, "Upload complete", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 3 of 3 folder(s) to demo.zorvane.test: Templates");
        return Answer{};
    });

    core::upload_multiple_folders(main_window.port(), folders);
    ASSERT_TRUE(wait_until([&] { return calls_naming("K1").size() == 1; }));
    QComboBox* menu = main_window.env_menu();
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_FALSE(button("save_env_button")->isEnabled());
    EXPECT_EQ(
        tooltip_words(menu->toolTip()).toStdString(),
        "An upload to demo.zorvane.test is running. Wait for it or cancel it to change the environment.");
    // The user's attempts: a choice in the box by the keyboard, and edits of the fields.
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Down);
    main_window.remote_path_var().set("Elsewhere");
    main_window.api_key_var().set(STAGING_KEY);
    Sandbox::write_file(release, "");

    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_TRUE(button("save_env_button")->isEnabled());
    EXPECT_EQ(menu->toolTip(), QString());
    EXPECT_EQ(files_below(site() / "Templates"),
              (std::map<std::string, std::string>{
                  {"K1/page.txt", "K1"}, {"K2/page.txt", "K2"}, {"K3/page.txt", "K3"}}));
    EXPECT_EQ(files_below(staging()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(main_window.env_var().get().toStdString(), ENV_NAME);
}

// The CLI in a terminal makes the staging environment current while a deletion on the demo site
// runs, between two of its folders (while the first one's error box is open): the deletion stops
// before the next folder, and the staging site, which holds folders of the same names, keeps every
// one of them.
TEST_F(OperationSite, ADeletionStopsWhenZvcNamesAnotherSiteBehindIt) {
    for (const fs::path& files : {site(), staging()}) {
        for (const char* name : {"Old1", "Old2", "Old3"}) {
            Sandbox::write_file(files / name / "page.txt", name);
        }
    }
    // The staging site accepts the demo key too: only the check keeps the deletion off it.
    Sandbox::write_file(staging().parent_path() / "keys.json",
                        std::string(R"([")") + STAGING_KEY + R"(", ")" + KEY + R"("])");
    const ScopedEnv failing("ZV_STANDIN_FAIL_MATCH", "/Files/Old1");
    dialogs.expect(Kind::question, "Confirm Deletion", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Delete from demo.zorvane.test:\n\n- Old1\n- Old2\n- Old3");
        return Answer{true, {}, {}};
    });
    dialogs.expect(Kind::error, "Delete Error", [this](const Request&) {
        EXPECT_FALSE(main_window.env_menu()->isEnabled());
        sandbox.write_zvc(
            {{ENV_NAME, HOST, "tester", KEY}, {STAGING_ENV, STAGING_HOST, "tester", STAGING_KEY}},
            STAGING_ENV);
        return Answer{};
    });
    dialogs.expect(Kind::warning, "Deletion stopped", [](const Request& r) {
        EXPECT_EQ(
            r.text.toStdString(),
            "Deleted 0 of 3 folder(s) on demo.zorvane.test.\n\nAnother program (another window or the CLI) "
            "made staging.zorvane.test the current environment in ~/.zvc. Nothing was sent to "
            "staging.zorvane.test.");
        return Answer{};
    });

    delete_folders(main_window, {"Old1", "Old2", "Old3"});
    ASSERT_TRUE(wait_for_workers());

    EXPECT_EQ(calls_naming("DirectoryDelete").size(), 1u);
    for (const fs::path& files : {site(), staging()}) {
        for (const char* name : {"Old1", "Old2", "Old3"}) {
            EXPECT_TRUE(fs::exists(files / name)) << files << " " << name;
        }
    }
    EXPECT_TRUE(main_window.env_menu()->isEnabled());
}

} // namespace
} // namespace zv::test
