/*
 * Checks the upload of several folders one after another: where each folder goes, which ones count
 * as uploaded and what the single summary box at the end says. Each test makes local folders,
 * scripts the answers of the command line and the boxes it expects, then runs the whole sequence
 * on its own thread. Folders are independent of each other, so a failed, fallen back or cancelled
 * one is listed in the summary while the next is still tried.
 */
#include "core/multi_folder_upload.hpp"
#include "core/support/operation_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "core/support/failing_listing.hpp"
#endif

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using core::Option;
using ::testing::ElementsAre;

class MultiFolderTest : public OperationTest {
  protected:
    MultiFolderTest() {
        window.set_field(Field::api_key, "key-123");
        window.set_field(Field::host, "demo.example.com");
        window.set_field(Field::remote_path, "Files/Uploads");
        // Without splitting, a folder goes out whole in one call, which lets the tests match calls
        // to folders one to one. Tests of split uploads turn it on again.
        window.set_option(Option::split_upload, false);
    }

    // The folder holds one loose file and no subfolder. Tests that need a subfolder add it
    // themselves.
    std::string make_folder(const std::string& name) {
        write_file(local(name) / "file.txt", name);
        return to_utf8(local(name));
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const CliCall& call : cli.calls()) {
            // The destination is the fourth argument, after "files", the flags and the source. A
            // call with fewer arguments must not reach this line.
            out.push_back(call.args[3]);
        }
        return out;
    }
};

TEST_F(MultiFolderTest, UploadsEachFolderSilentlyAndReportsOnce) {
    const std::string alpha = make_folder("alpha");
    const std::string beta = make_folder("beta");
    // This is the only box expected for two folders: a folder that succeeds shows none of its own.
    window.expect_box(BoxKind::info, "Upload complete", [](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 2 of 2 folder(s) to demo.example.com: Files/Uploads");
    });

    core::upload_multiple_folders_sequential(window, core::take_start(window, core::OperationKind::upload),
                                             {alpha, beta});

    // The leading "Files" of the remote path is dropped and the folder's name is added:
    // "Files/Uploads" and alpha give "Uploads/alpha".
    EXPECT_THAT(targets(), ElementsAre("Uploads/alpha", "Uploads/beta"));
    EXPECT_THAT(
        window.texts(WindowEvent::Kind::selected_text),
        ElementsAre("Uploading folder 1/2: " + alpha, "Uploading folder 2/2: " + beta, "Selected: Done ✅"));
    EXPECT_EQ(window.texts(WindowEvent::Kind::status_text).back(), "Upload complete ✅");
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::box);
}

TEST_F(MultiFolderTest, FailedAndFallenBackFoldersAreNotCountedAsUploaded) {
    const std::string ok = make_folder("ok");
    const std::string broken = make_folder("broken");
    const std::string locked = make_folder("locked");
    // Gives the fall-back a subfolder to send; with the loose file alone there would be none.
    write_file(local("locked") / "sub" / "x.txt", "x");
    cli.on("Uploads/broken", {1, "", "Simulated failure\n"});
    // The target "Uploads/locked/sub" contains both this text and the shorter one below, so the
    // longer is scripted first. The subfolder then succeeds while the whole folder fails.
    cli.on("Uploads/locked/", {});
    cli.on("Uploads/locked", {1, "", "Folder is in use\n"});
    window.expect_box(BoxKind::error, "Upload Error");
    // An error output that says the folder is in use leads to the fall-back and this warning,
    // where another failure gives the "Upload Error" box.
    window.expect_box(BoxKind::warning, "Folder in use");
    // Its loose file is not sent by the fall-back.
    window.expect_box(BoxKind::warning, "Partial upload");
    window.expect_box(BoxKind::warning, "Upload finished with errors", [&](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 1 of 3 folder(s) to demo.example.com: Files/Uploads\n\nNot uploaded:\n- " +
                            broken + "\n- " + locked);
    });

    core::upload_multiple_folders_sequential(window, core::take_start(window, core::OperationKind::upload),
                                             {ok, broken, locked});

    // A failure does not end the sequence: "locked" is tried after "broken", and its subfolder
    // follows as the fall-back.
    EXPECT_THAT(targets(),
                ElementsAre("Uploads/ok", "Uploads/broken", "Uploads/locked", "Uploads/locked/sub"));
    EXPECT_EQ(window.texts(WindowEvent::Kind::selected_text).back(),
              "Selected: Done, 1 of 3 folder(s) uploaded ⚠️");
    EXPECT_EQ(window.events().back().kind, WindowEvent::Kind::box);
    // The event just before the summary box carries 0.0, so the progress is reset before the box
    // is shown.
    EXPECT_EQ(window.events()[window.events().size() - 2].value, 0.0);
}

#ifndef _WIN32
TEST_F(MultiFolderTest, AFolderWithUnreadableSubfoldersIsNotCountedAsUploaded) {
    window.set_option(Option::split_upload, true);
    const std::string partly = make_folder("partly");
    write_file(local("partly") / "closed" / "x.txt", "x");
    // Makes the listing of "closed" fail for as long as this object lives, so it has to exist
    // before the upload starts.
    const FailingListing failing({local("partly") / "closed"}, 0);
    window.expect_box(BoxKind::warning, "Partial upload");
    window.expect_box(BoxKind::warning, "Upload finished with errors", [&](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 0 of 1 folder(s) to demo.example.com: Files/Uploads\n\nNot uploaded:\n- " +
                            partly);
    });

    core::upload_multiple_folders_sequential(window, core::take_start(window, core::OperationKind::upload),
                                             {partly});

    // One call still goes out, but a folder that was read only in part counts as not uploaded.
    EXPECT_EQ(cli.calls().size(), 1u);
}
#endif

TEST_F(MultiFolderTest, TheSummaryNamesTenFoldersThenAnEllipsis) {
    // A blank key makes each folder fail before any call, which gives eleven failures without
    // scripting answers.
    window.set_field(Field::api_key, " ");
    std::vector<std::string> folders;
    std::string expected = "Uploaded 0 of 11 folder(s) to demo.example.com: Files/Uploads\n\nNot uploaded:";
    for (int i = 1; i <= 11; ++i) {
        folders.push_back(make_folder("f" + std::to_string(i)));
        // Every folder repeats the checks.
        window.expect_box(BoxKind::error, "Missing API Key");
        // Only ten names are listed. The eleventh folder is counted in "0 of 11" and shown as the
        // "..." added below.
        if (i <= 10) {
            expected += "\n- " + folders.back();
        }
    }
    window.expect_box(BoxKind::warning, "Upload finished with errors",
                      [&](const std::string& text) { EXPECT_EQ(text, expected + "\n..."); });

    core::upload_multiple_folders_sequential(window, core::take_start(window, core::OperationKind::upload),
                                             folders);
    EXPECT_TRUE(cli.calls().empty());
}

TEST_F(MultiFolderTest, CancelStopsOnlyTheFolderInProgress) {
    window.set_option(Option::split_upload, true);
    const std::string slow = make_folder("slow");
    const std::string next = make_folder("next");
    cli.on("Uploads/slow", {0, "", "", 30000});
    // The cancelled folder brings no box of its own; it only appears in this list.
    window.expect_box(BoxKind::warning, "Upload finished with errors", [&](const std::string& text) {
        EXPECT_EQ(text,
                  "Uploaded 1 of 2 folder(s) to demo.example.com: Files/Uploads\n\nNot uploaded:\n- " + slow);
    });

    {
        // The block ends with the join of the cancelling thread, before the calls are examined.
        const std::jthread cancel = cancel_during_call(1);
        core::upload_multiple_folders_sequential(
            window, core::take_start(window, core::OperationKind::upload), {slow, next});
    }

    // The cancel ends the call for "slow" only, and "next" is sent afterwards. A cancel in the
    // upload of several files ends the whole run instead.
    EXPECT_THAT(targets(), ElementsAre("Uploads/slow", "Uploads/next"));
    EXPECT_TRUE(call_cut_short(1));
}

} // namespace
} // namespace zv::test
