#include "core/batch_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace zv::core;

namespace {

constexpr std::uintmax_t MiB = 1024 * 1024;
constexpr std::uintmax_t GiB = 1024 * MiB;

std::vector<FileRecord> records(const std::vector<std::uintmax_t>& sizes) {
    std::vector<FileRecord> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        out.push_back({(fs::path("/src") / name).native(), fs::path(name).native(), sizes[i]});
    }
    return out;
}

// Each batch as the indexes of its files.
std::vector<std::vector<int>> shape(const std::vector<Batch>& batches) {
    std::vector<std::vector<int>> out;
    for (const Batch& batch : batches) {
        std::vector<int> idx;
        for (const BatchFile& file : batch) {
            idx.push_back(std::stoi(fs::path(file.relative_path).string().substr(1)));
        }
        out.push_back(idx);
    }
    return out;
}

struct PlanCase {
    const char* name;
    std::vector<std::uintmax_t> sizes;
    std::vector<std::vector<int>> batches;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, GroupsFilesGreedilyInOrder) {
    const PlanCase& c = GetParam();
    EXPECT_EQ(shape(plan_batches(records(c.sizes))), c.batches);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlanTest,
    ::testing::Values(
        PlanCase{"three_hundred_three_hundred_one_hundred", {300 * MiB, 300 * MiB, 100 * MiB}, {{0}, {1, 2}}},
        PlanCase{"exactly_the_limit", {256 * MiB, 256 * MiB}, {{0, 1}}},
        PlanCase{"one_byte_over", {256 * MiB, 256 * MiB + 1}, {{0}, {1}}},
        PlanCase{"big_file_first_travels_alone", {GiB, 1, 2}, {{0}, {1, 2}}},
        PlanCase{"big_file_between_small_ones", {1, GiB, 2}, {{0}, {1}, {2}}},
        PlanCase{"empty_files_share_a_batch", {0, 0, 0}, {{0, 1, 2}}}, PlanCase{"no_files", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Plan, SmallerLimitKeepsOrderAndPaths) {
    const auto batches = plan_batches(records({40, 70, 30, 100, 1}), 100);
    EXPECT_EQ(shape(batches), (std::vector<std::vector<int>>{{0}, {1, 2}, {3}, {4}}));
    EXPECT_EQ(fs::path(batches[1][0].full_path), fs::path("/src/f1"));
}

class TempTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("zv_batch_plan_test_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ / "src" / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    fs::path write(const fs::path& rel, const std::string& content) {
        const fs::path p = root_ / "src" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path root_;
};

std::vector<std::string> rel_names(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const FileRecord& f : files) {
        out.push_back(fs::path(f.relative_path).generic_string());
    }
    return out;
}

std::ptrdiff_t position(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
}

TEST_F(TempTree, CollectWalksFilesBeforeSubfoldersAndRecordsSizes) {
    write("a.txt", "aaa");
    write("b.txt", "bb");
    write("s/c.txt", "c");
    write("t/d.txt", "dddd");
    write("t/u/e.txt", "eeeee");
    fs::create_directories(root_ / "src" / "empty");

    const auto files = collect_files(root_ / "src");
    const auto names = rel_names(files);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_LT(position(names, "a.txt"), 2);
    EXPECT_LT(position(names, "b.txt"), 2);
    EXPECT_LT(position(names, "t/d.txt"), position(names, "t/u/e.txt"));
    // A subfolder's whole subtree comes before the next subfolder's.
    if (position(names, "s/c.txt") > position(names, "t/d.txt")) {
        EXPECT_EQ(position(names, "s/c.txt"), 4);
    } else {
        EXPECT_EQ(position(names, "s/c.txt"), 2);
    }
    for (const FileRecord& f : files) {
        EXPECT_EQ(fs::path(f.full_path), root_ / "src" / fs::path(f.relative_path));
        EXPECT_EQ(f.relative_path, fs::path(f.relative_path).make_preferred().native());
    }
    EXPECT_EQ(files[position(names, "t/u/e.txt")].size, 5u);
    EXPECT_EQ(files[position(names, "a.txt")].size, 3u);
}

#ifndef _WIN32
TEST_F(TempTree, CollectFollowsFileLinksButDoesNotEnterFolderLinks) {
    write("real/inner.txt", "12345678");
    write("outside/x.txt", "x");
    fs::create_directory_symlink(root_ / "src" / "real", root_ / "src" / "linked_folder");
    fs::create_symlink(root_ / "src" / "real" / "inner.txt", root_ / "src" / "linked_file.txt");

    const auto files = collect_files(root_ / "src");
    const auto names = rel_names(files);
    EXPECT_EQ(position(names, "linked_folder/inner.txt"), static_cast<std::ptrdiff_t>(names.size()));
    ASSERT_LT(position(names, "linked_file.txt"), static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_EQ(files[position(names, "linked_file.txt")].size, 8u);
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(TempTree, CollectSkipsSubfoldersThatCannotBeListed) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop root from listing a folder";
    }
    write("ok.txt", "1");
    write("locked/hidden.txt", "2");
    fs::permissions(root_ / "src" / "locked", fs::perms::none);
    EXPECT_EQ(rel_names(collect_files(root_ / "src")), std::vector<std::string>{"ok.txt"});
}

TEST_F(TempTree, CollectFailsOnABrokenLink) {
    write("ok.txt", "1");
    fs::create_symlink(root_ / "nowhere", root_ / "src" / "dangling");
    EXPECT_THROW(collect_files(root_ / "src"), fs::filesystem_error);
}
#endif

TEST_F(TempTree, CollectFailsWhenTheChosenFolderCannotBeListed) {
    EXPECT_THROW(collect_files(root_ / "missing"), std::runtime_error);
}

TEST_F(TempTree, StagingKeepsRelativePathsPermissionBitsAndTimestamps) {
    const fs::path a = write("top.txt", "top");
    const fs::path b = write("deep/er/inner.bin", std::string("\0\1\2binary", 9));
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                           fs::perms::group_read);
    const auto old_time = fs::last_write_time(b) - std::chrono::hours(24 * 400);
    fs::last_write_time(b, old_time);

    const fs::path staging = root_ / "stage";
    fs::create_directories(staging / "stale");
    std::ofstream(staging / "stale" / "left_over.txt") << "old";

    stage_batch(plan_batches(collect_files(root_ / "src")).at(0), staging);

    EXPECT_FALSE(fs::exists(staging / "stale"));
    std::ifstream in(staging / "deep" / "er" / "inner.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\0\1\2binary", 9));
    EXPECT_EQ(fs::last_write_time(staging / "deep" / "er" / "inner.bin"), old_time);
    EXPECT_EQ(fs::status(staging / "top.txt").permissions(), fs::status(a).permissions());
    EXPECT_EQ(fs::last_write_time(staging / "top.txt"), fs::last_write_time(a));
}

TEST_F(TempTree, StagingFolderLiesInTheTemporaryFolderWithItsName) {
    EXPECT_EQ(staging_folder_name(3, "17342300001234"), "zv_tmp_batch_3_17342300001234");
    const std::string id = make_unique_id();
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
#ifndef _WIN32
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", root_.c_str(), 1);
    const fs::path p = staging_folder_path(2);
    old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(p.parent_path(), root_);
    EXPECT_EQ(p.filename().string().rfind("zv_tmp_batch_2_", 0), 0u);
#endif
}

} // namespace
