#include "core/download.hpp"
#include "core/support/operation_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::test {
namespace {

using core::BoxKind;
using core::Field;
using ::testing::ElementsAre;

class DownloadTest : public OperationTest {
  protected:
    DownloadTest() {
        window.set_field(Field::api_key, "  key-123 ");
        window.set_field(Field::host, " demo.example.com ");
    }
    std::string dest() const { return to_utf8(local("downloads")); }
};

TEST_F(DownloadTest, FilesAreAskedForInTheDestinationAndFoldersWithIt) {
    window.expect_box(BoxKind::info, "Done");
    core::download_worker(window, {"/Templates/logo.png", "Templates/Designs/"}, dest());

    const std::vector<CliCall> calls = cli.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0].args, ElementsAre("files", "-e", "/Templates/logo.png", "--apiKey", "key-123"));
    EXPECT_EQ(from_utf8(calls[0].cwd), local("downloads"));
    EXPECT_THAT(calls[1].args,
                ElementsAre("files", "-efr", "Templates/Designs", dest(), "--apiKey", "key-123"));
    EXPECT_EQ(window.box_text(BoxKind::info, "Done"), "Downloaded 2 item(s) to:\n" + dest());
    EXPECT_THAT(
        window.texts(WindowEvent::Kind::selected_text),
        ElementsAre("Downloading: Templates/logo.png", "Downloading: Templates/Designs", "Selected: None"));
    EXPECT_THAT(window.texts(WindowEvent::Kind::status_text), ElementsAre("Download complete ✅"));
    EXPECT_FALSE(window.uploading_flag());
    EXPECT_EQ(window.settings().text("host"), "https://demo.example.com");
}

TEST_F(DownloadTest, EachFailureHasItsBoxAndTheSummaryCountsThem) {
    cli.on("robots", {1, "", "File not found: robots.txt"});
    cli.on("Gone", {2, "", ""});
    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::error, "Download Error");
    window.expect_box(BoxKind::warning, "Download completed with errors");
    core::download_worker(window, {"robots.txt", "Images", "Gone"}, dest());

    const std::vector<WindowEvent> boxes = window.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Failed to download:\nrobots.txt\n\nFile not found: robots.txt");
    EXPECT_EQ(boxes[1].text, "Failed to download:\nGone\n\nUnknown error");
    EXPECT_EQ(boxes[2].text, "Download completed with errors.\nSuccessfully processed: 1\nFailed: 2\n\n"
                             "Failed items:\n- robots.txt\n- Gone");
    EXPECT_TRUE(window.texts(WindowEvent::Kind::status_text).empty());
}

} // namespace
} // namespace zv::test
