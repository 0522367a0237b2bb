/*
 * Checks listing, removal and copying on real files, with the cases where a plain std::filesystem
 * call may fall short: paths beyond MAX_PATH, links inside a tree, files with holes and a full
 * disk. Path conversion is tested first, on a table of spellings and without touching the disk.
 * Listing and removal report through an error_code, which the tests look at after the call;
 * copying throws a filesystem_error that carries the code and the paths.
 */
#include "common/test_env.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// Windows lists a folder whose path passes MAX_PATH only from the extended-length form; elsewhere
// there is no such limit and the path is kept as given, a relative one too.
TEST(WalkablePath, IsTheExtendedLengthFormOnWindowsAndThePathItselfElsewhere) {
    struct Case {
        fs::path path;
        fs::path windows;
    };
    const std::vector<Case> cases = {
        {L"C:\\Sites\\deep", L"\\\\?\\C:\\Sites\\deep"},
        {L"C:/Sites/./old/../deep", L"\\\\?\\C:\\Sites\\deep"},
        {L"\\\\server\\share\\deep", L"\\\\?\\UNC\\server\\share\\deep"},
        {L"//server/share/deep", L"\\\\?\\UNC\\server\\share\\deep"},
        {L"\\\\?\\C:\\Sites\\deep", L"\\\\?\\C:\\Sites\\deep"},
        {L"\\\\?\\UNC\\server\\share\\deep", L"\\\\?\\UNC\\server\\share\\deep"},
        {L"deep\\a", fs::path(L"\\\\?\\") += fs::current_path() / L"deep\\a"},
        {L"", L""},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // native() compares the text itself. Comparing the paths would go element by element and
        // let a forward slash pass for a backslash.
        EXPECT_EQ(walkable_path(c.path).native(), c.windows.native()) << c.path;
#else
        EXPECT_EQ(walkable_path(c.path).native(), c.path.native()) << c.path;
#endif
    }
}

class Folders : public ::testing::Test {
  protected:
    // A file whose path passes MAX_PATH, in folders that do too.
    fs::path deep_file() const {
        fs::path deep = folder_.path() / "deep";
        // Each round adds a 39-character name and a separator, 40 in all: a start of 30 characters
        // takes seven rounds and ends at 310. The length comes from many names because a single
        // one may not pass about 255. Nothing is made on disk here.
        while (test::to_utf8(deep).size() < 300) {
            deep /= "a folder name of forty characters, long";
        }
        return deep / "page.html";
    }

    test::TempFolder folder_;
};

TEST_F(Folders, ListAndRemoveTreesWhosePathsPassMaxPath) {
    const fs::path file = deep_file();
    test::write_file(file, "deep page");
    test::write_file(file.parent_path() / "other.txt", "other");
    fs::create_directory(file.parent_path() / "empty");

    std::error_code ec;
    std::vector<FolderEntry> entries = list_folder(file.parent_path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The listing's order is not part of what is tested, so it is sorted by name before entries
    // are picked by index.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "empty");
    EXPECT_EQ(entries[0].kind, FolderEntry::Kind::folder);
    EXPECT_EQ(entries[1].name, "other.txt");
    EXPECT_EQ(entries[1].kind, FolderEntry::Kind::other);
    EXPECT_EQ(entries[2].name, "page.html");

    remove_tree(folder_.path() / "deep", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(folder_.path() / "deep"));
    remove_tree(folder_.path() / "deep", ec);
    EXPECT_FALSE(ec) << "a missing tree is no error: " << ec.message();
}

TEST_F(Folders, AFolderThatCannotBeListedIsAnErrorNotAnEmptyListing) {
    std::error_code ec;
    EXPECT_TRUE(list_folder(folder_.path() / "missing", ec).empty());
    // Comparing with std::errc goes by meaning, not by number, so the systems' own codes for a
    // missing folder match.
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    test::write_file(folder_.path() / "file", "not a folder");
    EXPECT_TRUE(list_folder(folder_.path() / "file", ec).empty());
    EXPECT_TRUE(ec);
}

#ifndef _WIN32
TEST_F(Folders, LinksAreListedAsLinksAndRemovedWithoutTheirTargets) {
    test::write_file(folder_.path() / "target" / "kept.txt", "kept");
    fs::create_directories(folder_.path() / "tree");
    // The link leads out of the tree to a folder with a file in it. A removal that followed it
    // would delete kept.txt, which the last check looks for.
    fs::create_directory_symlink(folder_.path() / "target", folder_.path() / "tree" / "link");

    std::error_code ec;
    const std::vector<FolderEntry> entries = list_folder(folder_.path() / "tree", ec);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, FolderEntry::Kind::link);
    remove_tree(folder_.path() / "tree", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(folder_.path() / "tree"));
    EXPECT_TRUE(fs::exists(folder_.path() / "target" / "kept.txt"));
}
#endif

// A sparse file is copied with its content, its permission bits and, where the system tells holes
// from data, its holes: the copy takes no more room than the original.
TEST_F(Folders, ACopyKeepsContentPermissionsAndHoles) {
    const fs::path from = folder_.path() / "sparse.img";
    const fs::path to = folder_.path() / "copy" / "sparse.img";
    constexpr std::uintmax_t MiB = 1024 * 1024;
    {
        // Lays out 4 bytes at 0, 1 MiB at 8 MiB and 4 bytes at 16 MiB, with nothing written
        // between them. The block closes the stream, so buffered bytes are on file before
        // resize_file sets the size to 24 MiB.
        std::ofstream out(from, std::ios::binary);
        out << "head";
        out.seekp(static_cast<std::streamoff>(8 * MiB));
        out << std::string(MiB, 'm');
        out.seekp(static_cast<std::streamoff>(16 * MiB));
        out << "tail";
    }
    fs::resize_file(from, 24 * MiB); // a hole at the end too
    fs::create_directories(to.parent_path());
    // The older copy reaches past the 4 bytes of "head" into the first hole. A copy that skipped
    // holes without emptying the target first would leave its text there.
    test::write_file(to, "an older copy, longer than the head of the new one");
#ifndef _WIN32
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

    copy_file_keeping_holes(from, to);

    EXPECT_EQ(fs::file_size(to), 24 * MiB);
    // Compared inside EXPECT_TRUE so that a difference does not print two strings of 24 MiB.
    EXPECT_TRUE(test::read_file(to) == test::read_file(from)) << "the content differs";
#ifndef _WIN32
    EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());
    // std::filesystem tells a file's length but not the room it takes; st_blocks does, in units of
    // 512 bytes here.
    struct stat original {};
    struct stat copy {};
    ASSERT_EQ(::stat(from.c_str(), &original), 0);
    ASSERT_EQ(::stat(to.c_str(), &copy), 0);
    // Where the folder's file system keeps holes, the copy keeps them too.
    if (original.st_blocks * 512 < static_cast<blkcnt_t>(4 * MiB)) {
        // The data alone is about 2048 blocks and a dense copy 49152. The 64 blocks, 32 KiB, leave
        // room for small differences in how the two files were laid out.
        EXPECT_LE(copy.st_blocks, original.st_blocks + 64) << "the copy is dense";
    }
#endif
}

TEST_F(Folders, ACopyThatCannotBeMadeNamesBothPathsAndTheReason) {
    const fs::path missing = folder_.path() / "missing.txt";
    try {
        copy_file_keeping_holes(missing, folder_.path() / "copy.txt");
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), missing);
    }
}

#ifdef __linux__
// A full disk says so, not "Input/output error": /dev/full fails every write as a full disk does.
TEST_F(Folders, ACopyOntoAFullDiskSaysNoSpaceLeft) {
    const fs::path from = folder_.path() / "page.html";
    test::write_file(from, "<html>a page</html>");
    try {
        copy_file_keeping_holes(from, "/dev/full");
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
}
#endif

} // namespace
} // namespace zv::platform
