/*
 * Checks that an operation keeps to the site, key, path and options it was started with. A table
 * starts each kind of operation through its public entry, and one parameterised test edits the
 * whole form while it runs. Further tests rewrite ~/.zvc during a run, which must stop the
 * operation before its next item, and answer No to the questions asked before a start. The entries
 * work on other threads, so each test waits for the workers before reading calls, boxes or holds.
 */
#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/dropped_upload.hpp"
#include "core/multi_file_upload.hpp"
#include "core/multi_folder_upload.hpp"
#include "core/operation_start.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/trigger_files.hpp"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using core::Option;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The environments are keyed by the address with its protocol, while boxes and holds name the bare
// host.
const std::string DEMO_ENV = "https://demo.example.com";
const std::string STAGING_ENV = "https://staging.example.com";

// ~/.zvc with the demo and the staging environment, each with its own key; current names one.
std::string zvc_text(const std::string& current, const std::string& demo_key = "key-demo") {
    // Builds the JSON in one piece. Only the outer "current" and the demo key vary, so a test can
    // switch the environment or change the stored key and leave all else the same.
    return R"({"env": {")" + DEMO_ENV +
           R"(": {"protocol": "https", "host": "demo.example.com", "users": {"tester": {"apiKey": ")" +
           demo_key + R"("}}, "current": {"user": "tester"}}, ")" + STAGING_ENV +
           R"(": {"protocol": "https", "host": "staging.example.com", "users": {"tester": {"apiKey": "key-staging"}}, "current": {"user": "tester"}}}, "current": {"env": ")" +
           current + R"("}})";
}

// The value after an option in a call, or "" when it has none.
std::string value_after(const CliCall& call, const std::string& option) {
    const auto at = std::find(call.args.begin(), call.args.end(), option);
    // The first test has to come before at + 1 is formed, because nothing may be added to end().
    // An option that is the last argument gives "" as well.
    return at != call.args.end() && at + 1 != call.args.end() ? *(at + 1) : std::string();
}

// A local folder with two subfolders, each holding a file.
std::string make_folder(const fs::path& local, const std::string& name) {
    // Both files lie in subfolders and none is loose at the top, so a fall-back can send
    // everything and no "Partial upload" box is expected.
    write_file(local / name / "One" / "page.txt", name + " one");
    write_file(local / name / "Two" / "page.txt", name + " two");
    return to_utf8(local / name);
}

std::string make_file(const fs::path& local, const std::string& name) {
    write_file(local / name, name);
    return to_utf8(local / name);
}

class OperationStartTest : public OperationTest {
  protected:
    OperationStartTest() {
        // The file and the form agree at the start: the same environment and the same key. The
        // tests that stop an operation break this agreement while it runs.
        write_file(home() / ".zvc", zvc_text(DEMO_ENV));
        window.set_field(Field::api_key, "key-demo");
        window.set_field(Field::host, DEMO_ENV);
        window.set_field(Field::environment, DEMO_ENV);
        // A filled path keeps the question about the root of the site away from tests that do not
        // expect it.
        window.set_field(Field::remote_path, "Templates");
        window.set_option(Option::split_upload, false);
        window.set_option(Option::overwrite, true);
    }

    // The qualified name is needed: inside the class, a plain make_folder finds this member, which
    // takes one argument, and not the function above.
    std::string make_folder(const std::string& name) const { return test::make_folder(local(""), name); }
    std::string make_file(const std::string& name) const { return test::make_file(local(""), name); }
};

// One kind of operation, started as its button starts it.
struct StartCase {
    // Also ends the name of the generated test, so it has to be unique and made of letters and
    // digits only.
    const char* name;
    // Given the local folder of the test.
    std::function<void(const fs::path&, FakeCli&, ScriptedPort&)> run;
    std::vector<std::pair<BoxKind, std::string>> boxes; // expected, in order
    std::string hold;                                   // the reason the window is held for
};

// Has to be defined above START_CASES: both are set up at run time in the order of their
// definitions, and the table copies this text.
const std::string UPLOAD_HOLD =
    "An upload to demo.example.com is running. Wait for it or cancel it to change the environment.";

// Each entry needs an event that triggers the edit of the form: a line with " 2/" or, for the
// trigger file, the change of its buttons. That is why the other entries have at least two items
// to work on.
const StartCase START_CASES[] = {
    {"WholeFolders",
     [](const fs::path& local, FakeCli&, ScriptedPort& w) {
         core::upload_multiple_folders(w, {make_folder(local, "Alpha"), make_folder(local, "Beta")});
     },
     {{BoxKind::info, "Upload complete"}},
     UPLOAD_HOLD},
    {"Batches",
     [](const fs::path& local, FakeCli&, ScriptedPort& w) {
         w.set_option(Option::split_upload, true);
         core::upload_multiple_folders(w, {make_folder(local, "Alpha"), make_folder(local, "Beta")});
     },
     {{BoxKind::info, "Upload complete"}},
     UPLOAD_HOLD},
    {"FallBack",
     [](const fs::path& local, FakeCli& cli, ScriptedPort& w) {
         // The longer text is scripted first, since the subfolder targets contain the shorter one
         // too. The whole folder fails as in use and its subfolders succeed.
         cli.on("Templates/Alpha/", {0, "", ""});
         cli.on("Templates/Alpha", {1, "", "The file is in use\n"});
         // There is one folder only, so the line with " 2/" has to come from the sending of its
         // two subfolders.
         core::upload_multiple_folders(w, {make_folder(local, "Alpha")});
     },
     {{BoxKind::warning, "Folder in use"}, {BoxKind::warning, "Upload finished with errors"}},
     UPLOAD_HOLD},
    {"Files",
     [](const fs::path& local, FakeCli&, ScriptedPort& w) {
         core::upload_multiple_files(w, {make_file(local, "a.txt"), make_file(local, "b.txt")});
     },
     {{BoxKind::info, "Done"}},
     UPLOAD_HOLD},
    {"DroppedFolders",
     [](const fs::path& local, FakeCli&, ScriptedPort& w) {
         // A drop asks first; true answers Yes, so that the upload starts.
         w.expect_question("Upload dropped items", true);
         core::upload_dropped(w, {make_folder(local, "Alpha"), make_folder(local, "Beta")});
     },
     {{BoxKind::info, "Upload complete"}},
     UPLOAD_HOLD},
    {"Download",
     [](const fs::path& local, FakeCli&, ScriptedPort& w) {
         core::download_remote_folders(w, {{"Templates/Alpha", true}, {"Templates/Beta", true}},
                                       to_utf8(local / "downloads"));
     },
     {{BoxKind::info, "Done"}},
     "A download from demo.example.com is running. Wait for it to change the environment."},
    {"Deletion",
     [](const fs::path&, FakeCli&, ScriptedPort& w) {
         w.expect_question("Confirm Deletion", true);
         core::delete_remote_folders(w, {"Logs", "Images"});
     },
     {{BoxKind::info, "Done"}},
     "A deletion on demo.example.com is running. Wait for it to change the environment."},
    {"TriggerFile",
     [](const fs::path&, FakeCli&, ScriptedPort& w) {
         core::start_trigger_file(w, "create_recycle_file", core::create_recycle_file);
     },
     {{BoxKind::info, "Success"}},
     "A trigger file for demo.example.com is being sent. Wait for it to change the environment."},
};

// GoogleTest finds this function by its argument's namespace and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class EachOperationTest : public OperationStartTest, public ::testing::WithParamInterface<StartCase> {};

// Once the operation runs (before its second item, or a trigger file before its only child), the
// user edits the whole form. Every child still gets the key, the host, the remote path and the
// options the operation started with, and the window's environment is held until the end.
TEST_P(EachOperationTest, EveryChildUsesWhatTheOperationStartedWith) {
    const StartCase& c = GetParam();
    for (const auto& [kind, title] : c.boxes) {
        window.expect_box(kind, title);
    }
    bool changed = false;
    std::vector<std::string> holds_when_changed;
    window.on_event([&](const WindowEvent& event) {
        const bool second_item =
            event.kind == WindowEvent::Kind::selected_text && event.text.find(" 2/") != std::string::npos;
        // The form is edited once only. Later events can match too, and a second pass would flip
        // split_upload back to where it began.
        if (changed || !(second_item || event.kind == WindowEvent::Kind::trigger_buttons)) {
            return;
        }
        changed = true;
        // The holds are copied now, while the operation runs, because they are expected to be gone
        // at the end.
        holds_when_changed = window.holds();
        window.set_field(Field::api_key, "key-staging");
        window.set_field(Field::host, STAGING_ENV);
        window.set_field(Field::environment, STAGING_ENV);
        window.set_field(Field::remote_path, "Elsewhere");
        window.set_option(Option::overwrite, false);
        // The cases start with different values, so the option is inverted rather than set; either
        // way it differs from the start.
        window.set_option(Option::split_upload, !window.form_snapshot().split_upload);
    });

    c.run(local(""), cli, window);
    // The handler above refers to local variables of this test and runs during the operation, so
    // the workers have to finish before these are read.
    ASSERT_TRUE(wait_for_workers());

    // If no event matched, the form would stay as it was and the checks below would prove nothing.
    EXPECT_TRUE(changed) << "the form was never changed";
    // Exactly one hold is expected, also for an operation with several items.
    EXPECT_THAT(holds_when_changed, ElementsAre(c.hold));
    EXPECT_THAT(window.holds(), IsEmpty());
    const std::vector<CliCall> calls = cli.calls();
    ASSERT_FALSE(calls.empty());
    for (const CliCall& call : calls) {
        EXPECT_EQ(value_after(call, "--apiKey"), "key-demo") << ::testing::PrintToString(call.args);
        for (const std::string& arg : call.args) {
            // No argument may contain the new path or anything of the staging site, be it the host
            // or the key.
            EXPECT_THAT(arg, ::testing::Not(HasSubstr("Elsewhere")));
            EXPECT_THAT(arg, ::testing::Not(HasSubstr("staging")));
        }
        // An upload is a "files" call that has an "i" among its flags or "--import" among its
        // arguments. Downloads, deletions and other calls are left out of the overwrite check.
        const bool upload = call.args.size() > 1 && call.args[0] == "files" &&
                            (call.args[1].find('i') != std::string::npos ||
                             std::find(call.args.begin(), call.args.end(), "--import") != call.args.end());
        if (upload) {
            // The "o" has to follow the dash directly, at index 1, as in "-o". The box was
            // unticked during the run, so a missing "o" means the form was read again.
            EXPECT_EQ(call.args[1].find('o'), 1u) << "uploads overwrite as the start said";
        }
    }
    for (const WindowEvent& box : window.boxes()) {
        // boxes() returns questions as well, which this check passes over. The "Folder in use" box
        // is not required to name the site.
        if (box.kind == WindowEvent::Kind::box && box.title != "Folder in use") {
            EXPECT_THAT(box.text, HasSubstr("demo.example.com")) << box.title;
        }
    }
}

// Each table entry becomes a test of its own, with the entry's name at the end.
INSTANTIATE_TEST_SUITE_P(OperationStart, EachOperationTest, ::testing::ValuesIn(START_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Another window or the CLI makes the staging environment current while a deletion on the demo
// site runs: it stops before its next folder, deletes nothing more, and its box says what was
// deleted where and that nothing happened on the other site.
TEST_F(OperationStartTest, ADeletionStopsWhenZvcNamesAnotherSite) {
    window.expect_question("Confirm Deletion", true);
    window.expect_box(BoxKind::warning, "Deletion stopped");
    window.on_event([&](const WindowEvent& event) {
        // The line for the second folder comes after the first deletion and before the second, so
        // ~/.zvc has to be read again between this line and the call.
        if (event.kind == WindowEvent::Kind::selected_text && event.text.starts_with("Deleting 2/3")) {
            write_file(home() / ".zvc", zvc_text(STAGING_ENV));
        }
    });

    core::delete_remote_folders(window, {"Logs", "Images", "Cache"});
    ASSERT_TRUE(wait_for_workers());

    const std::vector<CliCall> calls = cli.calls();
    // The next line reads calls[0], so a wrong count ends the test. One call means that "Images"
    // and "Cache" were not touched.
    ASSERT_EQ(calls.size(), 1u);
    // The chosen name "Logs" is sent as a path below "/Files/", and the box repeats it in that
    // form.
    EXPECT_THAT(calls[0].args, ::testing::Contains(R"({"Path": "/Files/Logs"})"));
    EXPECT_EQ(
        window.box_text(BoxKind::warning, "Deletion stopped"),
        "Deleted 1 of 3 folder(s) on demo.example.com:\n- /Files/Logs\n\nAnother program (another window "
        "or the CLI) made staging.example.com the current environment in ~/.zvc. Nothing was sent to "
        "staging.example.com.");
    // The hold is released after an early stop too, or the environment could not be changed any
    // more.
    EXPECT_THAT(window.holds(), IsEmpty());
}

// The same environment with another key stored for it is another site's key: nothing more is sent
// with the old one, and the upload says what went before.
TEST_F(OperationStartTest, AnUploadStopsWhenTheKeyStoredForItsEnvironmentChanges) {
    window.expect_box(BoxKind::warning, "Upload stopped", [](const std::string& text) {
        // The count comes first and then the reason. The list of folders not sent follows it and
        // is checked separately.
        EXPECT_THAT(text, StartsWith("Uploaded 1 of 3 folder(s) to demo.example.com: Templates\n\n"
                                     "Another program changed the host or the API key stored for "
                                     "demo.example.com in ~/.zvc. Nothing more was sent."));
        EXPECT_THAT(text, HasSubstr("Not uploaded:\n- "));
    });
    window.on_event([&](const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::selected_text &&
            event.text.starts_with("Uploading folder 2/3")) {
            // The demo environment stays current and only its stored key changes, so comparing the
            // environment's name alone would not notice it.
            write_file(home() / ".zvc", zvc_text(DEMO_ENV, "key-rotated"));
        }
    });

    core::upload_multiple_folders(window, {make_folder("Alpha"), make_folder("Beta"), make_folder("Gamma")});
    ASSERT_TRUE(wait_for_workers());

    // Alpha went out before the change; Beta and Gamma are not sent.
    EXPECT_EQ(cli.calls().size(), 1u);
}

// An upload into the root of the site is what the user agreed to, not what an empty field gave.
TEST_F(OperationStartTest, AnEmptyRemotePathAsksBeforeAnUploadIntoTheRoot) {
    // A field with nothing but blanks counts as empty.
    window.set_field(Field::remote_path, "  ");
    // The false answers No. The question has to be expected again for the folders, because each
    // start asks anew.
    window.expect_question("Upload into the root", false);
    core::upload_multiple_files(window, {make_file("a.txt")});
    window.expect_question("Upload into the root", false);
    core::upload_multiple_folders(window, {make_folder("Alpha")});
    ASSERT_TRUE(wait_for_workers());

    EXPECT_THAT(cli.calls(), IsEmpty());
    EXPECT_EQ(window.boxes().at(0).text, "Upload into the root of demo.example.com?");
    // A refused start leaves no hold on the window behind.
    EXPECT_THAT(window.holds(), IsEmpty());
}

// A drop names what goes where before anything is sent; No sends nothing.
TEST_F(OperationStartTest, ADropAsksWhereItGoes) {
    window.expect_question("Upload dropped items", false);
    core::upload_dropped(window, {make_file("a.txt"), make_file("b.txt")});
    window.set_option(Option::overwrite, false);
    // An empty path changes the wording of the drop's own question; no separate question about the
    // root is expected.
    window.set_field(Field::remote_path, "");
    window.expect_question("Upload dropped items", false);
    core::upload_dropped(window, {make_folder("Alpha")});
    ASSERT_TRUE(wait_for_workers());

    EXPECT_THAT(cli.calls(), IsEmpty());
    // The text follows the drop and the form: "2 files" against "1 folder", a path against the
    // root, and overwritten against kept.
    EXPECT_EQ(window.boxes().at(0).text,
              "Upload 2 files to demo.example.com: Templates? Existing files are overwritten.");
    EXPECT_EQ(window.boxes().at(1).text,
              "Upload 1 folder into the root of demo.example.com? Existing files are kept.");
}

} // namespace
} // namespace zv::test
