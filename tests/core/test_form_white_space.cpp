// One white-space rule for every value taken from the form: Unicode's, as the window's own fields
// trim (U+00A0 and U+3000 included). Measured once: a key pasted with a trailing no-break space
// reached the CLI with it, and "Images" followed by U+00A0 became the import folder "/Images\u00A0"
// while the settings file saved "Images".

#include "core/folder_upload.hpp"
#include "core/multi_file_upload.hpp"
#include "core/support/operation_fixture.hpp"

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

const std::string NO_BREAK_SPACE = "\u00A0";
const std::string IDEOGRAPHIC_SPACE = "\u3000";

class FormWhiteSpace : public OperationTest {
  protected:
    FormWhiteSpace() {
        window.set_field(Field::api_key, "key-123" + NO_BREAK_SPACE);
        window.set_field(Field::host, IDEOGRAPHIC_SPACE + "demo.example.com" + NO_BREAK_SPACE);
        window.set_field(Field::remote_path, IDEOGRAPHIC_SPACE + "Images" + NO_BREAK_SPACE);
    }
};

TEST_F(FormWhiteSpace, TheMultiFileUploadImportsIntoTheTrimmedFolderWithTheTrimmedKey) {
    const std::string file = to_utf8(local("logo.png"));
    window.expect_box(BoxKind::info, "Done");
    core::upload_multiple_files_worker(window, core::take_start(window, core::OperationKind::upload), {file});

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].args,
                ElementsAre("files", "-o", file, "/Images", "--import", "--apiKey", "key-123"));
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"), "Uploaded 1 file(s) to demo.example.com:\n/Images");
}

TEST_F(FormWhiteSpace, TheFolderUploadSavesAndSendsTheTrimmedValues) {
    write_file(local("site/index.html"), "<html></html>");
    const std::string folder = to_utf8(local("site"));
    window.set_option(Option::split_upload, false);
    window.expect_box(BoxKind::info, "Success");
    core::upload_folder_worker(window, core::take_start(window, core::OperationKind::upload), folder);

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].args, ElementsAre("files", "-oir", folder, "Images/site", "--apiKey", "key-123"));
    EXPECT_EQ(window.box_text(BoxKind::info, "Success"),
              "Upload completed to demo.example.com:\nFiles/Images/site");
    EXPECT_EQ(window.settings().text("api_key"), "key-123");
    EXPECT_EQ(window.settings().text("host"), "https://demo.example.com");
    EXPECT_EQ(window.settings().text("remote_path"), "Images");
}

} // namespace
} // namespace zv::test
