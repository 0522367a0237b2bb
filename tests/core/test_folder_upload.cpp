/*
 * Runs whole folder uploads against a scripted window and a scripted CLI, then checks the outcome,
 * the CLI calls, the boxes shown and what is left in the temporary folder. The fixture fills the
 * form, builds a small project and calls the upload worker directly, so a test reads the result as
 * a return value. A test first registers its CLI replies and the boxes it expects, because both
 * are used while the upload runs. Box callbacks also look at the disk, which shows what was
 * already saved or removed when the user saw the message. Parameterized suites repeat the same
 * checks for whole-folder and batch mode where both must behave alike.
 */
#include "core/folder_upload.hpp"
#include "core/staging.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/support/test_log_file.hpp"
#include "platform/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#ifndef _WIN32
#include "core/support/failing_listing.hpp"

#include <sys/stat.h>
#endif

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using core::FolderOutcome;
using core::Option;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Compared in full with the box text, so a change of wording or line breaks in the program has to
// be made here too.
const char* const FOLDER_IN_USE = "The folder could not be uploaded as a whole because one or more\n"
                                  "items are in use.\n\nTrying to upload each subfolder instead.";
// Holds the words "used by another process" but not "in use", so it tests a different phrase from
// the "Folder IN USE" row further down.
const char* const IN_USE_ERROR =
    "The process cannot access the file because it is being used by another process.";

// Relative path with "/" -> content of every file below folder.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // The generic form gives "/" on each platform, so keys such as "css/site.css" compare
            // equal everywhere. The UTF-8 string is made of char8_t, which does not convert to
            // std::string, hence the copy through iterators on the next line.
            const std::u8string rel = fs::relative(entry.path(), folder).generic_u8string();
            out[std::string(rel.begin(), rel.end())] = read_file(entry.path());
        }
    }
    return out;
}

class FolderUploadTest : public OperationTest {
  protected:
    FolderUploadTest() {
        // The spaces around these values matter: the expected calls and boxes hold "key-123" and
        // "demo.example.com", so the ordinary success tests also fail if trimming is lost.
        window.set_field(Field::api_key, "  key-123 ");
        window.set_field(Field::host, " demo.example.com ");
        // The leading "Files" is not part of the CLI target: for the folder "project" the CLI gets
        // "Uploads/project", while the success box shows "Files/Uploads/project".
        window.set_field(Field::remote_path, " Files/Uploads ");
    }

    // Five files of 20 bytes at three depths, so that a limit of 30 bytes makes one batch of each.
    fs::path make_project() {
        // Tests depend on these lengths. Two files together make 40 bytes, over the limit of 30,
        // and the total of 100 makes each file a fifth of the progress bar. A file of another
        // length would change the expected fractions, and a shorter one could change the number of
        // batches.
        const fs::path root = local("project");
        write_file(root / "index.html", "<html>home..</html>\n");
        write_file(root / "css" / "site.css", "body { color: red; }");
        write_file(root / "css" / "print.css", "@media print { p{} }");
        write_file(root / "img" / "icons" / "a.svg", "<svg>aaaaaaaaa</svg>");
        write_file(root / "img" / "b.txt", "bbbbbbbbbbbbbbbbbbbb");
        return root;
    }

    FolderOutcome upload(const fs::path& folder, bool silent = false,
                         double max_batch_size = core::MAX_BATCH_SIZE) {
        return core::upload_folder_worker(window, core::take_start(window, core::OperationKind::upload),
                                          to_utf8(folder), silent, max_batch_size);
    }

    void expect_success_box(const std::string& target = "Uploads/project") {
        // The target is captured by value because the callback runs during the upload, after this
        // helper and its parameter are gone.
        window.expect_box(BoxKind::info, "Success", [target](const std::string& text) {
            EXPECT_EQ(text, "Upload completed to demo.example.com:\nFiles/" + target);
        });
    }

    // Looks only at the direct children of the temporary folder, where batches are staged. An
    // empty result after an upload means that each batch's copies were removed.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(tmp())) {
            if (entry.path().filename().string().starts_with("zv_tmp_batch_")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    // What the window showed last: the status text, and whether the bar ended full or empty.
    void expect_final_state(bool complete) {
        const std::vector<std::string> status = window.texts(WindowEvent::Kind::status_text);
        // With complete false this also accepts an upload that set no status text at all, as long
        // as the last one is not the completion text.
        EXPECT_EQ(!status.empty() && status.back() == "Upload complete ✅", complete);
        const std::vector<WindowEvent> events = window.events();
        // Searches from the newest event backwards, so values from an earlier upload in the same
        // test do not count once the latest one has set its own.
        const auto last_value = std::find_if(events.rbegin(), events.rend(), [](const WindowEvent& e) {
            return e.kind == WindowEvent::Kind::status_value;
        });
        // Must stop here when no value was recorded, since the next line dereferences the
        // iterator.
        ASSERT_NE(last_value, events.rend());
        EXPECT_EQ(last_value->value, complete ? 1.0 : 0.0);
        EXPECT_FALSE(window.uploading_flag());
    }
};

// One form input with the box it leads to and the exact settings JSON expected on disk when that
// box appears.
struct StartCase {
    const char* name;
    const char* api_key;
    const char* host;
    bool cli_on_path;
    const char* title;
    const char* text;
    const char* saved;
};

class FolderUploadStart : public FolderUploadTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FolderUploadStart, SavesTheTrimmedFormValuesBeforeAnyCheck) {
    const StartCase& c = GetParam();
    window.set_field(Field::api_key, c.api_key);
    window.set_field(Field::host, c.host);
    window.set_field(Field::remote_path, "  Files/Uploads/  ");
    // Optional, so that PATH changes only in the cases that need it, and declared out here so that
    // the change outlasts the if block and covers the upload.
    std::optional<ScopedEnv> no_cli;
    if (!c.cli_on_path) {
        no_cli.emplace("PATH", to_utf8(local("empty")));
    }
    // Filled inside the box callback, not after the upload. Reading the file later would also pass
    // if the settings were saved only after the failed check.
    std::string saved_when_shown;
    window.expect_box(BoxKind::error, c.title, [&](const std::string& text) {
        EXPECT_EQ(text, c.text);
        saved_when_shown = read_file(settings_file());
    });

    EXPECT_EQ(upload(make_project()), FolderOutcome::failed);
    EXPECT_EQ(saved_when_shown, c.saved);
    EXPECT_TRUE(cli.calls().empty());
    expect_final_state(false);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FolderUploadStart,
    ::testing::Values(
        StartCase{
            "empty_key_and_host", "   ", "", true, "Missing API Key", "Please enter API Key.",
            R"({"api_key": "", "host": "https://", "remote_path": "Files/Uploads/", "environment": ""})"},
        StartCase{
            "capital_scheme_gets_another", " k ", " HTTP://Site.test ", false, "Missing CLI",
            "The 'zv' CLI tool is not found.",
            R"({"api_key": "k", "host": "https://HTTP://Site.test", "remote_path": "Files/Uploads/", "environment": ""})"},
        StartCase{
            "http_host_kept", "k", "http://site.test", false, "Missing CLI",
            "The 'zv' CLI tool is not found.",
            R"({"api_key": "k", "host": "http://site.test", "remote_path": "Files/Uploads/", "environment": ""})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FolderUploadTest, ASettingsFileThatCannotBeWrittenIsAnUploadException) {
    // A folder in the place of the settings file makes opening it for writing fail, without
    // depending on permissions, which would not stop a test run as root.
    fs::create_directory(settings_file());
    window.expect_box(BoxKind::error, "Upload Exception",
                      [](const std::string& text) { EXPECT_THAT(text, HasSubstr("uploader_config.json")); });
    EXPECT_EQ(upload(make_project()), FolderOutcome::failed);
    EXPECT_TRUE(cli.calls().empty());
    expect_final_state(false);
}

struct ModeCase {
    const char* name;
    bool split;
    bool overwrite;
    const char* flag;
};

class FolderUploadModes : public FolderUploadTest, public ::testing::WithParamInterface<ModeCase> {};

// The argument order is fixed: flag, source, target, then the key option and its value. The modes
// differ only in the source, which is the user's own folder or a staging folder; the target is the
// same, so the site's layout does not depend on the mode.
TEST_P(FolderUploadModes, SendsTheFolderWithItsFlagAndReportsSuccess) {
    const ModeCase& c = GetParam();
    window.set_option(Option::split_upload, c.split);
    window.set_option(Option::overwrite, c.overwrite);
    const fs::path project = make_project();
    expect_success_box();

    EXPECT_EQ(upload(project), FolderOutcome::success);

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string>& args = calls[0].args;
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], c.flag);
    if (c.split) {
        EXPECT_EQ(from_utf8(args[2]).parent_path(), tmp());
        EXPECT_THAT(from_utf8(args[2]).filename().string(), StartsWith("zv_tmp_batch_1_"));
    } else {
        EXPECT_EQ(args[2], to_utf8(project));
    }
    // The two checked above are left out because the source differs by mode; the remaining three
    // must match exactly.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
              (std::vector<std::string>{"Uploads/project", "--apiKey", "key-123"}));
    EXPECT_TRUE(staging_folders().empty());
    expect_final_state(true);
}

INSTANTIATE_TEST_SUITE_P(Modes, FolderUploadModes,
                         ::testing::Values(ModeCase{"whole_overwrite", false, true, "-oir"},
                                           ModeCase{"whole", false, false, "-ir"},
                                           ModeCase{"batch_overwrite", true, true, "-oir"},
                                           ModeCase{"batch", true, false, "-ir"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FolderUploadTest, SilentSuccessShowsNoBoxAndStillEndsComplete) {
    // Both rounds share one window, so the box check after the loop covers the two modes together.
    for (const bool split : {false, true}) {
        window.set_option(Option::split_upload, split);
        EXPECT_EQ(upload(make_project(), true), FolderOutcome::success);
        expect_final_state(true);
    }
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(FolderUploadTest, BatchesAreStagedOneByOneWithProgressAndRemovedAfterwards) {
    const fs::path project = make_project();
    expect_success_box();

    // The split option is not set here or in several tests below: they rely on the scripted window
    // starting in batch mode and with deletion of staged batches switched on.
    EXPECT_EQ(upload(project, false, 30), FolderOutcome::success);

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 5u);
    std::vector<std::string> progress;
    // Batch numbers start at 1 in both the staging folder's name and the progress text. The sizes
    // read 0.0 MiB because the whole project is 100 bytes.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string batch = std::to_string(i + 1);
        EXPECT_THAT(from_utf8(calls[i].args[2]).filename().string(),
                    StartsWith("zv_tmp_batch_" + batch + "_"));
        progress.push_back("Uploading batch " + batch + "/5 (0.0 MiB of 0.0 MiB): " + to_utf8(project));
    }
    // Compares the complete list of texts, so an extra or missing progress line fails as well as a
    // wrong one.
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text), progress);
    // By bytes: each file is a fifth; at the end the bar is the animation's again.
    EXPECT_THAT(window.values(WindowEvent::Kind::fraction),
                ElementsAre(DoubleEq(0.0), DoubleEq(0.2), DoubleEq(0.4), DoubleEq(0.6), DoubleEq(0.8),
                            DoubleEq(-1.0)));
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(FolderUploadTest, WithoutDeletingEachBatchLeavesItsOwnerOnlyStagingFolder) {
    window.set_option(Option::delete_temp, false);
    const fs::path project = make_project();
    fs::permissions(project / "index.html", fs::perms::all);
    expect_success_box();

    EXPECT_EQ(upload(project, false, 30), FolderOutcome::success);

    const std::vector<fs::path> staged = staging_folders();
    ASSERT_EQ(staged.size(), 5u);
    // Keys are paths relative to the staging folder, so the final comparison also proves that
    // batches keep the project's subfolders. Inserting ignores a key already present: if one file
    // were staged twice and another left out, the union would have four entries and not match the
    // project's five.
    std::map<std::string, std::string> union_of_batches;
    for (const fs::path& folder : staged) {
#ifndef _WIN32
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
#endif
        const auto batch = files_below(folder);
        EXPECT_EQ(batch.size(), 1u);
        union_of_batches.insert(batch.begin(), batch.end());
    }
    EXPECT_EQ(union_of_batches, files_below(project));
}

// A failed batch's copies of the user's files go too, before its box is shown.
TEST_F(FolderUploadTest, AFailingBatchStopsTheUploadAndRemovesItsStagingFolder) {
    // The rule matches the staging folder's name among the arguments, so only the second batch
    // fails. The reply gives the exit code, standard output and standard error.
    cli.on("zv_tmp_batch_2_", {1, "", "Quota exceeded\n"});
    const fs::path project = make_project();
    window.expect_box(BoxKind::error, "Upload Error", [this](const std::string& text) {
        EXPECT_EQ(text, "Quota exceeded\n");
        EXPECT_TRUE(staging_folders().empty());
    });

    EXPECT_EQ(upload(project, false, 30), FolderOutcome::failed);

    const std::vector<CliCall> calls = cli.calls();
    // Five batches were planned. Two calls mean that batch 1 went through, batch 2 failed and the
    // other three were not tried.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(fs::exists(from_utf8(calls[1].args[2])));
    EXPECT_TRUE(staging_folders().empty());
    expect_final_state(false);
}

// A reply of the CLI and the box text it must produce. The text is passed on unchanged, with its
// final line break, and is empty when the CLI printed nothing.
struct FailureCase {
    const char* name;
    Reply reply;
    const char* shown;
};

class FolderUploadFailures : public FolderUploadTest,
                             public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(FolderUploadFailures, ShowStandardErrorElseStandardOutput) {
    const auto& [c, split] = GetParam();
    window.set_option(Option::split_upload, split);
    // Answers each call alike, so one case serves both modes although their arguments differ.
    cli.on("*", c.reply);
    window.expect_box(BoxKind::error, "Upload Error",
                      [&c](const std::string& text) { EXPECT_EQ(text, c.shown); });
    EXPECT_EQ(upload(make_project()), FolderOutcome::failed);
    expect_final_state(false);
}

// Combines four replies with two modes, giving eight tests. The name suffix keeps the two runs of
// a reply apart, since GoogleTest requires unique names within a suite.
INSTANTIATE_TEST_SUITE_P(
    Texts, FolderUploadFailures,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"error_first", {1, "Uploading...\n", "Unauthorized\n"}, "Unauthorized\n"},
            // The in-use words count in standard error only.
            FailureCase{"in_use_in_output_only", {1, "3 files in use\n", "Denied\n"}, "Denied\n"},
            FailureCase{"output_else", {2, "Bad target\n", ""}, "Bad target\n"},
            FailureCase{"no_output_at_all", {1, "", ""}, ""}),
        ::testing::Bool()),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) ? "_batch" : "_whole");
    });

class FolderUploadInUse : public FolderUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderUploadInUse, HandsTheFolderToTheFallback) {
    window.set_option(Option::split_upload, GetParam());
    const fs::path project = make_project();
    // The first rule that matches answers: the subfolders' own calls go through.
    cli.on("Uploads/project/", {0, "", ""});
    // This text is also contained in "Uploads/project/css". Registered before the rule above, it
    // would answer the subfolders' calls too, and they would fail as in use.
    cli.on("Uploads/project", {1, "", IN_USE_ERROR});
    window.expect_box(BoxKind::warning, "Folder in use", [this](const std::string& text) {
        EXPECT_EQ(text, FOLDER_IN_USE);
        // The batch's copies are gone before the fall-back sends the folder's own.
        EXPECT_TRUE(staging_folders().empty());
    });
    // Both subfolder calls succeed, yet the upload is only partial: index.html lies directly in
    // the project, and no subfolder call carries it.
    window.expect_box(BoxKind::warning, "Partial upload");

    EXPECT_EQ(upload(project, false, 30), FolderOutcome::fell_back);

    std::vector<std::string> targets;
    for (const CliCall& call : cli.calls()) {
        targets.push_back(call.args[3]);
    }
    // The first target stays in place, because the attempt on the whole folder must come before
    // the fall-back. Only the subfolders are sorted, as the order of a directory listing is not
    // fixed.
    std::sort(targets.begin() + 1, targets.end());
    EXPECT_THAT(targets, ElementsAre("Uploads/project", "Uploads/project/css", "Uploads/project/img"));
    // The bar counts subfolders now, not the batch mode's bytes.
    EXPECT_EQ(window.values(WindowEvent::Kind::fraction)[GetParam() ? 1 : 0], -1.0);
    expect_final_state(false);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBatch, FolderUploadInUse, ::testing::Bool(), [](const auto& param_info) {
    return param_info.param ? "batch_mode" : "whole_folder_mode";
});

// After batch 1 had sent the loose file and one subfolder whole, batch 2 found items in use: the
// fall-back leaves those alone, sends the other subfolder, and its box begins with what the batches
// sent. Whether the fall-back's own upload works or fails, nothing the batches sent is named as
// failed or not sent.
struct AfterBatchesCase {
    // The kind also selects the expected text in the test: info means that the remaining subfolder
    // was sent, warning that it failed.
    const char* name;
    Reply fall_back;
    BoxKind kind;
    const char* title;
};

class FallBackAfterBatches : public FolderUploadTest,
                             public ::testing::WithParamInterface<AfterBatchesCase> {};

TEST_P(FallBackAfterBatches, SaysWhatTheBatchesSentAndSendsOnlyTheRest) {
    const AfterBatchesCase& c = GetParam();
    const fs::path project = local("project");
    // Three files of 10 bytes against a limit of 25: the loose file and the first subfolder make
    // 20 and fill batch 1, and the second subfolder would make 30, so it starts batch 2.
    write_file(project / "small.txt", "0123456789");
    write_file(project / "p" / "a.bin", "0123456789");
    write_file(project / "q" / "b.bin", "0123456789");
    // The walk takes subfolders in listing order: the first fits in batch 1, the second does not.
    std::error_code ec;
    // Listed through the platform call instead of assuming "p" before "q", so the test knows on
    // any file system which subfolder went first.
    std::vector<std::string> order;
    for (const platform::FolderEntry& entry : platform::list_folder(project, ec)) {
        if (entry.kind == platform::FolderEntry::Kind::folder)
            order.push_back(to_utf8(entry.name));
    }
    ASSERT_EQ(order.size(), 2u);
    const std::string sent_whole = order[0];
    const std::string rest = order[1];
    // The end of the box after the part about the batches. The counts cover the fall-back alone,
    // so one subfolder is attempted here, not two.
    const std::string tail =
        c.kind == BoxKind::info
            ? "All 1 other subfolders under\n" + to_utf8(project) +
                  "\nwere uploaded to demo.example.com:\nFiles/Uploads/project"
            : "Upload completed with errors.\nSubfolders attempted: 1\nFailed: 1\n\nFailed subfolders:\n- " +
                  rest;
    window.set_option(Option::split_upload, true);
    // The trailing slash restricts this rule to the fall-back's calls. Batches are sent to
    // "Uploads/project", so they do not match, and batch 2 is picked out by its staging folder's
    // name instead.
    cli.on("Uploads/project/", c.fall_back);
    cli.on("zv_tmp_batch_2_", {1, "", IN_USE_ERROR});
    window.expect_box(BoxKind::warning, "Folder in use");
    window.expect_box(c.kind, c.title, [&](const std::string& text) {
        EXPECT_THAT(text, StartsWith("Batch 1 of 2 sent 2 file(s) before batch 2 found items in use.\n"
                                     "Subfolders they sent whole, not sent again:\n- " +
                                     sent_whole + "\n\n" + tail));
        EXPECT_THAT(text, Not(HasSubstr("Not sent")));
    });

    EXPECT_EQ(upload(project, false, 25), FolderOutcome::fell_back);

    std::vector<std::string> targets;
    for (const CliCall& call : cli.calls())
        targets.push_back(call.args[3]);
    // In order: batch 1, the failed batch 2, and the one subfolder still missing. The subfolder
    // sent whole by batch 1 does not come up again.
    EXPECT_THAT(targets, ElementsAre("Uploads/project", "Uploads/project", "Uploads/project/" + rest));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FallBackAfterBatches,
    ::testing::Values(AfterBatchesCase{"rest_sent", {0, "", ""}, BoxKind::info, "Success"},
                      AfterBatchesCase{
                          "rest_failed", {1, "", "Denied\n"}, BoxKind::warning, "Partial upload"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A batch that does not fit beside what the temporary folder's volume holds is neither copied nor
// sent; the batches before it were.
TEST_F(FolderUploadTest, ABatchLargerThanTheFreeSpaceOfTheTemporaryFolderIsNotBegun) {
    const fs::path project = local("project");
    write_file(project / "small.txt", "0123456789");
    for (const char* sub : {"p", "q"}) {
        // Creates the subfolder and an empty file first, because resize_file works only on a file
        // that exists.
        write_file(project / sub / "big.bin", "");
        fs::resize_file(project / sub / "big.bin", 512u << 20); // sparse: nothing is written
    }
    window.set_option(Option::split_upload, true);
    const TestLogFile log(home() / "zv.log");
    std::vector<fs::path> asked;
    core::FreeSpaceProbe& probe = core::free_space_probe();
    // A copy, not a reference, since the next statement overwrites the probe that the whole
    // program shares.
    const core::FreeSpaceProbe system = probe;
    // Reports 64 MiB for any folder: enough for batch 1 with its 10 bytes, too little for batch 2
    // with 512 MiB. The paths asked for are kept, to check which volume was measured and how
    // often.
    probe = [&asked](const fs::path& folder) {
        asked.push_back(folder);
        return std::uintmax_t{64} << 20;
    };
    const std::string expected =
        "Not enough free space in " + to_utf8(tmp()) + " for batch 2 of 3: needs 512 MiB, 64 MiB free";
    window.expect_box(BoxKind::error, "Not Enough Space",
                      [&](const std::string& text) { EXPECT_EQ(text, expected); });

    const FolderOutcome outcome = upload(project);
    // Put back before the first assertion. The replacement refers to a local vector, so leaving
    // the test early with it installed would give later tests a dangling reference.
    probe = system;

    EXPECT_EQ(outcome, FolderOutcome::failed);
    // One question before batch 1 and one before batch 2. Batch 3 is not asked about, as the
    // upload has ended by then.
    EXPECT_THAT(asked, ElementsAre(tmp(), tmp()));
    ASSERT_EQ(cli.calls().size(), 1u) << "only batch 1 was sent";
    EXPECT_TRUE(staging_folders().empty());
    expect_final_state(false);
    EXPECT_THAT(log.bytes(), HasSubstr("[ERROR] " + expected));
}

// Standard output counts only when standard error is empty: "Files are in use" beside
// "Unauthorized" gives false, and the same output alone gives true.
TEST(ReportsItemsInUse, ReadsStandardErrorElseStandardOutputInAnyCase) {
    const struct {
        const char* out;
        const char* err;
        bool in_use;
    } cases[] = {
        {"", IN_USE_ERROR, true},
        {"", "Folder IN USE", true},
        {"Files are in use", "", true},
        {"Files are in use", "Unauthorized", false},
        {"", "", false},
        {"Uploaded", "Used By Another Process", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::reports_items_in_use(c.out, c.err), c.in_use) << c.out << " | " << c.err;
    }
}

class FolderUploadCancel : public FolderUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderUploadCancel, EndsTheRunningChildAndSendsNothingMore) {
    const bool split = GetParam();
    window.set_option(Option::split_upload, split);
    // The fourth value of the reply keeps the child running, so that the cancel arrives during the
    // call and not after it.
    cli.on(split ? "zv_tmp_batch_1_" : "project", {0, "", "", 30000});
    const fs::path project = make_project();

    // Starts with a value the test does not expect, so the check below cannot pass unless the
    // upload has set it.
    FolderOutcome outcome = FolderOutcome::success;
    {
        // A jthread joins when its scope ends, so the cancelling thread has finished before the
        // checks below read the window and the calls.
        const std::jthread cancel = cancel_during_call(1);
        outcome = upload(project, false, 30);
    }

    // No box: the scripted window fails the test on any.
    EXPECT_EQ(outcome, FolderOutcome::cancelled);
    // In batch mode five batches were planned, so a single call shows that the cancel ended the
    // whole upload and not just the running batch.
    EXPECT_EQ(cli.calls().size(), 1u);
    EXPECT_TRUE(call_cut_short(1)) << "the cancelled child ran to its end";
    EXPECT_EQ(window.texts(WindowEvent::Kind::status_problem), std::vector<std::string>{"Upload canceled ❌"});
    // What reached the site stays there, and the information line says so.
    EXPECT_THAT(window.texts(WindowEvent::Kind::selected_text).back(),
                ::testing::EndsWith(split ? "; part of it may be on the site." : "stays there."));
    EXPECT_TRUE(staging_folders().empty());
    expect_final_state(false);
}

INSTANTIATE_TEST_SUITE_P(WholeAndBatch, FolderUploadCancel, ::testing::Bool(), [](const auto& param_info) {
    return param_info.param ? "batch_mode" : "whole_folder_mode";
});

// Closing the window cancels the running child as the Cancel button does, and an upload that
// starts while the program quits, which clears the cancel request, does not start at all.
TEST_F(FolderUploadTest, QuittingStopsTheUploadAndRemovesItsStagingFolder) {
    cli.on("zv_tmp_batch_1_", {0, "", "", 30000});
    FolderOutcome outcome = FolderOutcome::success;
    {
        const std::jthread quit = quit_during_call(1);
        const std::jthread cancel = cancel_during_call(1);
        outcome = upload(make_project(), false, 30);
    }
    EXPECT_EQ(outcome, FolderOutcome::cancelled);
    EXPECT_TRUE(call_cut_short(1));
    EXPECT_TRUE(staging_folders().empty());

    // The second upload starts while the program is still quitting. The number of calls stays at
    // one, so it ended before reaching the CLI.
    EXPECT_EQ(upload(make_project(), false, 30), FolderOutcome::cancelled);
    EXPECT_EQ(cli.calls().size(), 1u);
    // The request is still set after the refused start, unlike in a normal start, where an earlier
    // cancel has no effect, as the next test shows.
    EXPECT_TRUE(window.cancel_flag());
}

TEST_F(FolderUploadTest, ACancelBeforeTheUploadStartsHasNoEffect) {
    // Left over from before the start. If it were not dropped, the upload would end as cancelled
    // instead of sending its five batches.
    window.cancel_flag() = true;
    expect_success_box();
    EXPECT_EQ(upload(make_project(), false, 30), FolderOutcome::success);
    EXPECT_EQ(cli.calls().size(), 5u);
}

TEST_F(FolderUploadTest, ATargetThatLooksLikeAnOptionIsRefusedBeforeAnyChild) {
    // The target is the trimmed remote path without a leading "Files", joined to the folder's
    // name. So "Files" with "--list" leaves "--list", and " -o " with "site" gives "-o/site". Each
    // begins with "-", which the CLI could take for an option.
    const struct {
        const char* field;
        const char* folder;
        const char* target;
    } cases[] = {{"", "-rf", "-rf"}, {"Files", "--list", "--list"}, {" -o ", "site", "-o/site"}};
    for (const auto& c : cases) {
        for (const bool split : {false, true}) {
            window.set_option(Option::split_upload, split);
            window.set_field(Field::remote_path, c.field);
            // Gives the folder a readable file, so that the refusal can come only from the target
            // and not from a folder that is missing.
            write_file(local(c.folder) / "a.txt", "a");
            window.expect_box(BoxKind::error, "Upload Exception", [&c](const std::string& text) {
                EXPECT_THAT(text, HasSubstr(std::string("\"") + c.target + "\""));
                EXPECT_THAT(text, HasSubstr("option"));
            });
            EXPECT_EQ(upload(local(c.folder)), FolderOutcome::failed);
        }
    }
    EXPECT_TRUE(cli.calls().empty());
}

TEST_F(FolderUploadTest, BatchModeReportsAChosenFolderThatCannotBeListed) {
    // Checks only up to the colon, because the reason that follows is worded by the operating
    // system.
    window.expect_box(BoxKind::error, "Upload Exception", [this](const std::string& text) {
        EXPECT_THAT(text, StartsWith("Cannot list " + to_utf8(local("gone")) + ": "));
    });
    EXPECT_EQ(upload(local("gone")), FolderOutcome::failed);
    EXPECT_TRUE(cli.calls().empty());
}

#ifndef _WIN32
TEST_F(FolderUploadTest, ASpecialFileStopsBatchModeBeforeAnythingIsStagedOrSent) {
    const fs::path project = make_project();
    // Opening a FIFO for reading blocks until a writer appears, so an upload that tried to copy it
    // could hang. The assertion matters because without the pipe the project would simply upload.
    ASSERT_EQ(::mkfifo((project / "img" / "pipe").c_str(), 0600), 0);
    window.expect_box(BoxKind::error, "Upload Exception", [&](const std::string& text) {
        EXPECT_EQ(text, to_utf8(project / "img" / "pipe") + " is not a regular file");
    });
    EXPECT_EQ(upload(project, false, 30), FolderOutcome::failed);
    EXPECT_TRUE(cli.calls().empty());
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(FolderUploadTest, BatchModeSendsWhatItCanReadAndWarnsAboutTheRest) {
    const fs::path project = make_project();
    std::vector<fs::path> unreadable;
    // Eleven folders, one more than the box lists, so that the shortened list is tested.
    for (int i = 1; i <= 11; ++i) {
        unreadable.push_back(project / ("unreadable" + std::to_string(i)));
        write_file(unreadable.back() / "secret.txt", "s");
    }
    const TestLogFile log(home() / "zv.log");
    // Collected in the callback and checked after the upload, because an ASSERT inside the lambda
    // would leave only the lambda and the indexing below could run past the end.
    std::vector<std::string> lines;
    window.expect_box(BoxKind::warning, "Partial upload", [&](const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    });

    // Set up only after the folders and their files exist, and in force until the end of the test.
    const FailingListing failing(unreadable, 0);
    // Silent hides success only.
    EXPECT_EQ(upload(project, true), FolderOutcome::partial);

    // Four lines of heading, ten folder names, then "..." and the path of the log, sixteen in all.
    ASSERT_EQ(lines.size(), 4u + 10u + 2u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("Upload completed to demo.example.com:", "Files/Uploads/project", "",
                            "These folders could not be read and were not sent:"));
    // Compares only the common start of the names, since the listing order decides which ten of
    // the eleven appear.
    for (std::size_t i = 4; i < 14; ++i) {
        EXPECT_THAT(lines[i], StartsWith("- " + to_utf8(project / "unreadable"))) << lines[i];
    }
    EXPECT_EQ(lines[14], "...");
    EXPECT_EQ(lines[15], "Details: " + to_utf8(log.path()));
    // The log must name the first folder with its reason, whether or not it is among the ten shown
    // in the box.
    EXPECT_THAT(log.bytes(),
                HasSubstr("[WARN] Cannot list " + to_utf8(unreadable[0]) + ": Input/output error"));
    // Everything readable went in one batch.
    ASSERT_EQ(cli.calls().size(), 1u);
    expect_final_state(false);
}
#endif

} // namespace
} // namespace zv::test
