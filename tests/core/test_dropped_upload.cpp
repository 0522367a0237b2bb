/*
 * Checks how a mixed list of dropped paths is sorted into a folder upload or a file upload, and
 * when it is refused. An accepted drop asks a question first and then runs in the background, so
 * the tests queue the question and the final box, call upload_dropped and wait for the workers
 * before they read the calls. A refused drop shows one warning and starts no worker.
 */
#include "core/dropped_upload.hpp"
#include "core/support/operation_fixture.hpp"
#include "core/workers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using core::Option;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DroppedUploadTest : public OperationTest {
  protected:
    // The folders and files really exist because a path's kind is looked up on disk, not read from
    // its name.
    DroppedUploadTest() {
        window.set_field(Field::api_key, "key-123");
        window.set_field(Field::host, "demo.example.com");
        window.set_field(Field::remote_path, "Files/Uploads");
        window.set_option(Option::split_upload, false);
        write_file(local("alpha") / "a.txt", "a");
        write_file(local("beta") / "b.txt", "b");
        write_file(local("one.css"), "1");
        write_file(local("two.css"), "2");
    }

    std::string path(const std::string& name) const { return to_utf8(local(name)); }

    // Each call's first path argument after its options.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const CliCall& call : cli.calls()) {
            for (const std::string& arg : call.args) {
                // Local paths are recognised by the test folder they start with. Stopping at the
                // first one gives each call a single entry, whatever else it was passed.
                if (arg.find(to_utf8(local(""))) == 0) {
                    out.push_back(arg);
                    break;
                }
            }
        }
        return out;
    }
};

// Folders go to the folder upload and files to the file upload, as with the buttons.
TEST_F(DroppedUploadTest, FoldersAndFilesEachStartTheirUpload) {
    window.expect_question("Upload dropped items", true);
    window.expect_box(BoxKind::info, "Upload complete", [](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 2 of 2 folder(s) to demo.example.com: Files/Uploads");
    });
    // "alpha" is dropped twice but sent once, and the message counts 2 of 2 folders, not 3.
    core::upload_dropped(window, {path("alpha"), path("beta"), path("alpha")});
    ASSERT_TRUE(wait_for_workers());
    EXPECT_THAT(sent(), ElementsAre(path("alpha"), path("beta")));
    EXPECT_THAT(cli.calls()[0].args, ::testing::Contains("Uploads/alpha"));

    window.expect_question("Upload dropped items", true);
    window.expect_box(BoxKind::info, "Done", [](const std::string& text) {
        EXPECT_EQ(text, "Uploaded 2 file(s) to demo.example.com:\n/files/Uploads");
    });
    core::upload_dropped(window, {path("one.css"), path("two.css")});
    ASSERT_TRUE(wait_for_workers());
    // The recorded calls are not reset between the drops, so the first upload's folders come
    // before the two files.
    EXPECT_THAT(sent(), ElementsAre(path("alpha"), path("beta"), path("one.css"), path("two.css")));
}

// A drop that mixes the kinds, or holds something that is neither, starts nothing and says why.
TEST_F(DroppedUploadTest, MixedOrUnknownDropsAreRefused) {
    struct Case {
        std::vector<std::string> names;
        std::string title;
        std::string text;
    };
    // The mix is tried with the folder first and with the file first, so the order of the drop
    // cannot matter. "gone" was never created and is therefore neither kind.
    const std::vector<Case> cases = {
        {{"alpha", "one.css"}, "One kind at a time", "Drop either folders or files, not both at once"},
        {{"one.css", "beta"}, "One kind at a time", "Nothing was uploaded."},
        {{"alpha", "gone"}, "Cannot upload", "These are neither:\n- " + to_utf8(local("gone"))},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const std::string& name : c.names) {
            paths.push_back(path(name));
        }
        // The callback may hold c by reference, because c is an element of cases, which outlives
        // the loop.
        window.expect_box(BoxKind::warning, c.title,
                          [&c](const std::string& text) { EXPECT_THAT(text, HasSubstr(c.text)); });
        core::upload_dropped(window, paths);
        EXPECT_EQ(core::running_workers(), 0);
    }
    EXPECT_TRUE(cli.calls().empty());
}

} // namespace
} // namespace zv::test
