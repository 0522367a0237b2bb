/*
 * Checks the text conversions between the remote folder field, browser paths, listing paths and
 * physical paths under "/Files". Most tests walk a table of inputs and exact results, using
 * non-fatal checks so that one wrong row does not hide the rest. The same field text is treated
 * differently by different functions: the import folder is built from the normalised root, while
 * the upload target keeps backslashes and a leading "./". Changing a shared rule can therefore
 * break one table and leave another intact.
 */
#include "core/remote_paths.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::core {
namespace {

// Failure messages put the input in brackets, so leading and trailing blanks can be seen.
struct Row {
    std::string input;
    std::string expected;
};

struct TargetRow {
    std::string field;
    std::string local_folder;
    std::string expected;
};

// Blanks, slashes and a leading "./" are stripped from the ends, and backslashes become slashes.
// For "/ ./ x" the slash goes, then the blank, then "./", then the last blank, leaving "x". "../x"
// is kept, as its two dots are no "./" prefix, and so are double slashes inside a path.
TEST(RemotePaths, NormalisedRemoteRoot) {
    const std::vector<Row> rows = {
        {"", ""},
        {"   ", ""},
        {".", ""},
        {"/", ""},
        {"./", ""},
        {" \t./ ", ""},
        {"System/cloudHosting/", "System/cloudHosting"},
        {"  ./Files/Icons/  ", "Files/Icons"},
        {"\\System\\CloudHosting\\", "System/CloudHosting"},
        {".\\Images", "Images"},
        {".//Images", "Images"},
        {"Files//Icons", "Files//Icons"},
        {"../x", "../x"},
        {"/.", "."},
        {"/ ./ x", "x"}, // blanks are trimmed again after every removed character
    };
    for (const auto& row : rows)
        EXPECT_EQ(get_remote_root_raw(row.input), row.expected) << "field: [" << row.input << "]";
}

// A first segment equal to "files" in any letter case becomes "/files"; other roots just gain a
// leading slash. "Filesystem" shows that the whole segment has to match, not its beginning.
TEST(RemotePaths, ImportFolder) {
    // Field texts chosen so that their normalised roots cover every kind of root.
    const std::vector<Row> rows = {
        {"", "/files"},
        {" ./ ", "/files"},
        {"Files", "/files"},
        {"FILES", "/files"},
        {"files/", "/files"},
        {"Files/Icons", "/files/Icons"},
        {"FILES/Images/Big", "/files/Images/Big"},
        {"System/CloudHosting", "/System/CloudHosting"},
        {"\\Images\\", "/Images"},
        {"Filesystem", "/Filesystem"},
        {"/.", "/."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(get_zv_files_target_folder(row.input), row.expected) << "field: [" << row.input << "]";
}

// A leading "Files" segment is dropped and the last name of the local folder is appended:
// "FILES/Img" with "C:/a/b" gives "Img/b". The local path is resolved first, so "C:/a/c/../b/."
// also ends in "b". "/" has no last name and adds nothing.
TEST(RemotePaths, FolderUploadTarget) {
    const std::vector<TargetRow> rows = {
        {"Files", "C:/Work/Images", "Images"},
        {"/files/Templates/", "D:/x/Designs", "Templates/Designs"},
        {"System/cloudHosting/", "C:/a/My Site", "System/cloudHosting/My Site"},
        {"", "C:/a/b", "b"},
        {"", "C:/a/b/", "b"},
        {"   ", "C:/a/b", "b"},
        {".", "C:/a/b/", "b"},
        {"/", "C:/a/b", "b"},
        {"./", "C:/a/b", "b"}, // "./" loses its slash only, leaving "."
        {"/.", "C:/a/b", "b"},
        {"Files/", "C:/a/b/", "b"},
        {"Files/.", "C:/a/b", "b"},
        {"FILES/Img", "C:/a/b", "Img/b"},
        {"Files//x", "C:/a/b", "x/b"},
        {"./Images", "C:/a/b", "./Images/b"},
        {"\\Images\\", "C:/a/b", "\\Images\\/b"},
        {"Filesystem", "C:/a/b", "Filesystem/b"},
        {" Templates ", "C:/a//b//", "Templates/b"},
        {"Templates", "C:/a/c/../b/.", "Templates/b"},
        {"Templates", "/", "Templates"},
        {"", "/", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(folder_upload_target(row.field, row.local_folder), row.expected)
            << "field: [" << row.field << "] folder: [" << row.local_folder << "]";
}

// A drive letter is a root only under Windows path rules; elsewhere "C:" is an ordinary folder.
TEST(RemotePaths, FolderUploadTargetOfADriveRoot) {
#ifdef _WIN32
    EXPECT_EQ(folder_upload_target("Templates", "C:/"), "Templates");
    EXPECT_EQ(folder_upload_target("", "C:/"), "");
    EXPECT_EQ(folder_upload_target("Templates", "C:\\Work\\Images\\"), "Templates/Images");
#else
    EXPECT_EQ(folder_upload_target("Templates", "C:/"), "Templates/C:");
    // Outside Windows a backslash is an ordinary character in a name, so "a\b" is one folder.
    EXPECT_EQ(folder_upload_target("Templates", "a\\b"), "Templates/a\\b");
#endif
}

TEST(RemotePaths, BrowserPaths) {
    // Only slashes at the ends are removed; blanks and inner double slashes stay, unlike in the
    // field's root, where outer blanks are trimmed.
    const std::vector<Row> normalised = {
        {"", ""}, {"/", ""}, {"\\a\\b\\", "a/b"}, {"//a/b//", "a/b"}, {" a/b ", " a/b "}, {"a//b", "a//b"},
    };
    for (const auto& row : normalised)
        EXPECT_EQ(normalize(row.input), row.expected) << "path: [" << row.input << "]";

    // The browser's root is the empty string, so its children get no leading slash.
    EXPECT_EQ(browser_child("", "Templates"), "Templates");
    EXPECT_EQ(browser_child("Templates", "Designs"), "Templates/Designs");

    EXPECT_EQ(browser_parent("Templates/Designs/Old"), "Templates/Designs");
    // A top-level folder and the root both have the root as parent, so going up stops there.
    EXPECT_EQ(browser_parent("Templates"), "");
    EXPECT_EQ(browser_parent(""), "");
}

// Outer slashes are dropped before "/Files" is put in front, which keeps the root free of a
// trailing slash. Backslashes and blanks stay, as they can belong to a name.
TEST(RemotePaths, PhysicalPath) {
    const std::vector<Row> rows = {
        {"System/CloudHosting", "/Files/System/CloudHosting"},
        {"/Images/", "/Files/Images"},
        {"", "/Files"},
        {"/", "/Files"},
        {" a\\b ", "/Files/ a\\b "},
    };
    for (const auto& row : rows)
        EXPECT_EQ(to_physical_path(row.input), row.expected) << "browser path: [" << row.input << "]";

    // A listed name is addressed exactly as listed, blanks included.
    EXPECT_EQ(physical_child("/Files/System/", "CloudHosting"), "/Files/System/CloudHosting");
    EXPECT_EQ(physical_child("/Files", "Images "), "/Files/Images ");
    EXPECT_EQ(physical_child("/Files/Logs", " 2025\u200B"), "/Files/Logs/ 2025\u200B");
}

// The reverse direction. Only "Files" in exactly this case is taken off: "/files/x" becomes
// "files/x", and a path outside it just loses its leading slashes.
TEST(RemotePaths, ListingPathFromPhysicalPath) {
    const std::vector<Row> rows = {
        {"/Files/System", "System"}, {"/Files", ""},          {"/Files/", ""},      {"\\Files\\x", "x"},
        {"/files/x", "files/x"},     {"/Other/x", "Other/x"}, {"//Other", "Other"}, {"/", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(physical_to_listing_path(row.input), row.expected) << "physical: [" << row.input << "]";
}

TEST(RemotePaths, IsFileRuleAndDownloadPath) {
    struct Case {
        RemoteItem item;
        std::string download;
    };
    // The item's folder flag decides, not its name: a file gets a leading "/", a folder none. So
    // "release.2024" marked as a folder stays without one despite its dot.
    const std::vector<Case> cases = {
        {{"Templates/logo.png", false}, "/Templates/logo.png"},
        {{"Templates/Designs", true}, "Templates/Designs"},
        {{"release.2024", true}, "release.2024"}, // a folder the listing showed with entries below it
        {{"my.folder/sub", true}, "my.folder/sub"},
        {{"/Templates/logo.png/", false}, "/Templates/logo.png"},
        {{"/Templates/Designs/", true}, "Templates/Designs"},
        {{"Images ", true}, "Images "}, // names are kept as listed
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_path(c.item), c.download) << c.item.path;
    // The rule looks for a dot in the last segment alone, so "my.folder/sub" is no file. It takes
    // "release.2024" for a file, which is why download_path needs the flag from the listing.
    EXPECT_TRUE(is_file("Templates/logo.png"));
    EXPECT_TRUE(is_file("release.2024"));
    EXPECT_FALSE(is_file("my.folder/sub"));
    // The browser's test takes the listed name as it is: a trailing "/" leaves an empty last segment.
    EXPECT_TRUE(is_file("logo.png"));
    EXPECT_FALSE(is_file("logo.png/"));
    EXPECT_FALSE(is_file(""));
}

} // namespace
} // namespace zv::core
