#include "common/test_env.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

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
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    test::write_file(folder_.path() / "file", "not a folder");
    EXPECT_TRUE(list_folder(folder_.path() / "file", ec).empty());
    EXPECT_TRUE(ec);
}

#ifndef _WIN32
TEST_F(Folders, LinksAreListedAsLinksAndRemovedWithoutTheirTargets) {
    test::write_file(folder_.path() / "target" / "kept.txt", "kept");
    fs::create_directories(folder_.path() / "tree");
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

} // namespace
} // namespace zv::platform
