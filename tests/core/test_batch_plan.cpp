/*
 * Tests the way from a folder on disk to copied batches: walking the folder, grouping the files by
 * size and copying a batch to a staging folder, along with the size text and the staging folder's
 * name. The grouping tests use made-up records and touch no disk. The walking tests run once for
 * each of two walk functions and build their trees in a temporary folder of their own. The staging
 * tests chain collect_files, plan_batches and stage_batch, passing the first one's result to the
 * other two. Tests that need links, permission bits, special files or a failing listing are left
 * out on Windows.
 */
#include "common/test_env.hpp"
#include "core/batch_plan.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include "core/support/failing_listing.hpp"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace zv::core;
using zv::test::from_utf8;
using zv::test::TempFolder;
using zv::test::to_utf8;

namespace {

constexpr std::uintmax_t MiB = 1024 * 1024;
constexpr std::uintmax_t GiB = 1024 * MiB;

// Makes records named f0, f1 and so on with the given sizes. No such files exist, so the grouping
// has to work from the records alone.
std::vector<FileRecord> records(const std::vector<std::uintmax_t>& sizes) {
    std::vector<FileRecord> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        out.push_back({fs::path(name).native(), sizes[i]});
    }
    return out;
}

// Each batch as the indexes of its files.
std::vector<std::vector<std::size_t>> shape(const std::vector<Batch>& batches) {
    std::vector<std::vector<std::size_t>> out;
    for (const Batch& batch : batches) {
        std::vector<std::size_t> idx;
        // A batch is a range in the file list, not a list of its own: first 1 and count 2 give the
        // indexes 1 and 2.
        for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
            idx.push_back(i);
        }
        out.push_back(idx);
    }
    return out;
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold just letters, digits and underscores.
struct PlanCase {
    const char* name;
    std::vector<std::uintmax_t> sizes;
    std::vector<std::vector<std::size_t>> batches;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, GroupsFilesGreedilyInOrder) {
    const PlanCase& c = GetParam();
    EXPECT_EQ(shape(plan_batches(records(c.sizes))), c.batches);
}

// The cases fix the default limit at 512 MiB: 256 + 256 fits, and one byte more starts a new
// batch. In the first case 300 + 300 is over, so file 0 stands alone, and 300 + 100 fits. A file
// of 1 GiB is over the limit by itself and still gets a batch. When it lies between two small
// files these stay apart, because a closed batch is not opened again.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PlanTest,
    ::testing::Values(
        PlanCase{"three_hundred_three_hundred_one_hundred", {300 * MiB, 300 * MiB, 100 * MiB}, {{0}, {1, 2}}},
        PlanCase{"exactly_the_limit", {256 * MiB, 256 * MiB}, {{0, 1}}},
        PlanCase{"one_byte_over", {256 * MiB, 256 * MiB + 1}, {{0}, {1}}},
        PlanCase{"big_file_first_travels_alone", {GiB, 1, 2}, {{0}, {1, 2}}},
        PlanCase{"big_file_between_small_ones", {1, GiB, 2}, {{0}, {1}, {2}}},
        PlanCase{"empty_files_share_a_batch", {0, 0, 0}, {{0, 1, 2}}}, PlanCase{"no_files", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Plan, SmallerLimitKeepsOrderAndSizes) {
    // With a limit of 100: 40 + 70 is over, so 40 stands alone; 70 + 30 is exactly 100 and fits;
    // the next 100 fills a batch by itself; and the 1 is left for the last.
    const auto batches = plan_batches(records({40, 70, 30, 100, 1}), 100);
    EXPECT_EQ(shape(batches), (std::vector<std::vector<std::size_t>>{{0}, {1, 2}, {3}, {4}}));
    std::vector<std::uintmax_t> sizes;
    for (const Batch& batch : batches) {
        sizes.push_back(batch.size);
    }
    EXPECT_EQ(sizes, (std::vector<std::uintmax_t>{40, 100, 100, 1}));
}

TEST(SizeText, MebibytesBelowOneGibibyteThenGibibytesWithOneDecimal) {
    // The unit is chosen from the exact byte count before rounding, so one byte below 1 GiB reads
    // 1024.0 MiB and not 1.0 GiB. 1 GiB + 300 MiB is 1324 / 1024 = 1.29, shown as 1.3.
    const std::vector<std::pair<std::uintmax_t, std::string>> cases = {
        {0, "0.0 MiB"},          {20, "0.0 MiB"},  {MiB / 2, "0.5 MiB"},         {512 * MiB, "512.0 MiB"},
        {GiB - 1, "1024.0 MiB"}, {GiB, "1.0 GiB"}, {GiB + 300 * MiB, "1.3 GiB"}, {37 * GiB, "37.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(size_text(bytes), text) << bytes;
    }
}

// Both walks: the one the platform uses, and the std::filesystem one that Windows uses.
struct Walk {
    const char* name;
    CollectedFiles (*collect)(const fs::path&);
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it a Walk would be shown as raw bytes, pointers included.
void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.name;
}

class CollectTest : public ::testing::TestWithParam<Walk> {
  protected:
    // Gives the folder its permissions back when a walk threw before the helper could do so;
    // otherwise its contents could not be deleted. This runs before folder_ is destroyed. The
    // error is ignored because most tests have no such folder.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(src() / "locked", fs::perms::owner_all, ec);
    }
    fs::path src() const { return folder_.path() / "src"; }
    fs::path write(const std::string& rel, const std::string& content) {
        const fs::path p = src() / from_utf8(rel);
        zv::test::write_file(p, content);
        return p;
    }
    // The tests call this instead of collect_files, so that each one runs with the walk given as
    // its parameter.
    CollectedFiles collect(const fs::path& root) const { return GetParam().collect(root); }

    TempFolder folder_;
};

// Gives the paths with forward slashes and in UTF-8 on each platform, so they compare with the
// literals in the tests. The bytes are copied across because u8string and string are different
// types.
std::vector<std::string> rel_names(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const FileRecord& f : files) {
        const std::u8string name = fs::path(f.relative_path).generic_u8string();
        out.emplace_back(name.begin(), name.end());
    }
    return out;
}

// The index of name, or names.size() when it is missing. Callers compare with the size to ask
// whether a file was found, and must do so before using the result as an index.
std::ptrdiff_t position(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
}

TEST_P(CollectTest, WalksFilesBeforeSubfoldersAndRecordsSizes) {
    write("a.txt", "aaa");
    write("b.txt", "bb");
    write("s/c.txt", "c");
    write("t/d.txt", "dddd");
    write("t/u/e.txt", "eeeee");
    write("t/Bøger/ø.txt", "øø");
    fs::create_directories(src() / "empty");

    const CollectedFiles collected = collect(src());
    const auto names = rel_names(collected.files);
    // Six files, as the empty folder adds no record. This is an ASSERT because the checks below
    // index into the list.
    ASSERT_EQ(names.size(), 6u);
    // The order within one folder is up to the file system, so the test asks just that a.txt and
    // b.txt take the places 0 and 1.
    EXPECT_LT(position(names, "a.txt"), 2);
    EXPECT_LT(position(names, "b.txt"), 2);
    EXPECT_LT(position(names, "t/d.txt"), position(names, "t/u/e.txt"));
    // A subfolder's whole subtree comes before the next subfolder's.
    if (position(names, "s/c.txt") > position(names, "t/d.txt")) {
        // The folder t holds three files. If it is walked first they take the places 2 to 4 and
        // s/c.txt comes at 5.
        EXPECT_EQ(position(names, "s/c.txt"), 5);
    } else {
        // If s is walked first, its single file follows directly after the two at the top.
        EXPECT_EQ(position(names, "s/c.txt"), 2);
    }
    for (const FileRecord& f : collected.files) {
        EXPECT_TRUE(fs::is_regular_file(fs::path(collected.root) / fs::path(f.relative_path)));
        // The recorded path must already use the platform's own separators, so converting it
        // changes nothing.
        EXPECT_EQ(f.relative_path, fs::path(f.relative_path).make_preferred().native());
    }
    EXPECT_EQ(collected.files[position(names, "t/u/e.txt")].size, 5u);
    EXPECT_EQ(collected.files[position(names, "a.txt")].size, 3u);
    // The size counts bytes, not characters: each ø takes two bytes in UTF-8.
    EXPECT_EQ(collected.files[position(names, "t/Bøger/ø.txt")].size, 4u);
    EXPECT_EQ(fs::path(collected.root), src());
    EXPECT_TRUE(collected.unreadable.empty());
}

TEST_P(CollectTest, FailsWhenTheChosenFolderCannotBeListed) {
    try {
        collect(folder_.path() / "missing");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches at the start of the message or not at all. What follows
        // the colon is the system's own error text and is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot list " + to_utf8(folder_.path() / "missing") + ": ", 0),
                  0u)
            << e.what();
    }
}

// On Windows the walk reaches such a folder only through the platform's own listing; the files keep
// their names below the chosen folder, which is named as chosen.
TEST_P(CollectTest, ListsAFolderWhosePathsPassMaxPath) {
    std::string deep = "deep";
    // Each round adds 40 bytes, a slash and a name of 39, until the path reaches 300, well past
    // the 260 of MAX_PATH. The length is spread over many folders because a single name has a
    // limit of its own.
    while (to_utf8(src() / from_utf8(deep)).size() < 300) {
        deep += "/a folder name of forty characters, long";
    }
    write(deep + "/page.html", "deep page");
    write("top.txt", "top");

    const CollectedFiles collected = collect(src());
    // The order is fixed here: the file at the top comes before the contents of any subfolder, and
    // each folder below holds one entry.
    EXPECT_EQ(rel_names(collected.files), (std::vector<std::string>{"top.txt", deep + "/page.html"}));
    EXPECT_EQ(collected.files.at(1).size, 9u);
    EXPECT_EQ(fs::path(collected.root), src());
    EXPECT_TRUE(collected.unreadable.empty());
}

#ifndef _WIN32
TEST_P(CollectTest, FollowsFileLinksButDoesNotEnterFolderLinks) {
    write("real/inner.txt", "12345678");
    write("outside/x.txt", "x");
    fs::create_directory_symlink(src() / "real", src() / "linked_folder");
    fs::create_symlink(src() / "real" / "inner.txt", src() / "linked_file.txt");

    const auto names = rel_names(collect(src()).files);
    // A position equal to the size means the name is not in the list.
    EXPECT_EQ(position(names, "linked_folder/inner.txt"), static_cast<std::ptrdiff_t>(names.size()));
    ASSERT_LT(position(names, "linked_file.txt"), static_cast<std::ptrdiff_t>(names.size()));
    // Eight bytes is the size of the file the link leads to, not of the link. The index comes from
    // the first walk, so this relies on a second walk of the unchanged folder giving the same
    // order.
    EXPECT_EQ(collect(src()).files[position(names, "linked_file.txt")].size, 8u);
    // real/inner.txt, outside/x.txt and linked_file.txt. The folder link adds nothing, so the
    // inner file is not counted twice.
    EXPECT_EQ(names.size(), 3u);
}

// A folder with "ok.txt" and a subfolder "locked" that cannot be listed, walked; what the walk saw,
// as one line: the files it kept, then each folder it left out with its error.
std::string walk_past_a_locked_folder(const fs::path& base, CollectedFiles (*collect)(const fs::path&)) {
    const fs::path src = base / "src";
    zv::test::write_file(src / "ok.txt", "1");
    zv::test::write_file(src / "locked" / "hidden.txt", "2");
    fs::permissions(src / "locked", fs::perms::none);
    const CollectedFiles collected = collect(src);
    // The permissions come back before the results are put together, so the folder can be deleted
    // later.
    fs::permissions(src / "locked", fs::perms::owner_all);
    std::string seen;
    for (const std::string& name : rel_names(collected.files)) {
        seen += "file " + name + "; ";
    }
    for (const auto& left_out : collected.unreadable) {
        // Paths are given relative to base, so the text is the same in the test's own folder and
        // in the child's folder under /tmp.
        seen += "left out " + fs::path(left_out.path).lexically_relative(base).generic_string() + ": " +
                (left_out.error == std::errc::permission_denied ? "permission denied"
                                                                : left_out.error.message()) +
                "; ";
    }
    return seen;
}

// Runs the walk as a user whom permission bits stop. Root reads every folder, so as root it runs in
// a child that has become nobody and works in a folder of its own under /tmp.
std::string walk_past_a_locked_folder_unprivileged(const fs::path& base,
                                                   CollectedFiles (*collect)(const fs::path&)) {
    if (::geteuid() != 0) {
        return walk_past_a_locked_folder(base, collect);
    }
    // Looked up before the fork; the child gets its own copy of the entry along with the rest of
    // the memory. Here and below, a step that fails returns a text that cannot equal the expected
    // one, so the test fails and says why.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return "no user nobody to run as";
    }
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string seen;
        // The order matters: the groups must go while the process is still root, since after
        // setuid it may no longer change them. The last check makes sure that the change took
        // effect.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0 ||
            ::geteuid() == 0) {
            seen = "could not become nobody";
        } else {
            // An array and not a pointer to a literal, because mkdtemp writes the final name over
            // the six X's.
            char folder[] = "/tmp/zv-walk-XXXXXX";
            if (::mkdtemp(folder) == nullptr) {
                seen = "no folder of its own under /tmp";
            } else {
                // No exception may leave the child: it would unwind into a second copy of the test
                // run. It is sent to the parent as text instead.
                try {
                    seen = walk_past_a_locked_folder(folder, collect);
                } catch (const std::exception& e) {
                    seen = std::string("failed: ") + e.what();
                }
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        }
        // The child leaves through _exit, so it runs no destructors or exit handlers and does not
        // flush output buffers copied from the parent. The exit code tells whether the whole text
        // was written.
        const bool written =
            ::write(pipe_ends[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string seen;
    char buffer[4096];
    // read returns 0 once no write end is open, which is why the parent has closed its own.
    // Reading comes before waitpid because a child blocked on a full pipe could not exit.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    // A failed fork also ends up here: nothing was written, so the loop above stops at once, and
    // the negative pid adds the note.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        seen += " (the child as nobody did not end well)";
    }
    return seen;
}

TEST_P(CollectTest, LeavesOutAndNamesSubfoldersThatCannotBeListed) {
    EXPECT_EQ(walk_past_a_locked_folder_unprivileged(folder_.path(), GetParam().collect),
              "file ok.txt; left out src/locked: permission denied; ");
}

TEST_P(CollectTest, AListingThatBreaksOffLeavesTheWholeFolderOut) {
    write("ok.txt", "1");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        write(std::string("flaky/") + name + ".txt", name);
    }
    write("flaky/inner/deep.txt", "deep");
    // The lambda limits the life of the failing listing to this one walk; it is gone before the
    // second one is set up for src().
    const CollectedFiles collected = [&] {
        const zv::test::FailingListing failing({src() / "flaky"}, 3);
        return collect(src());
    }();

    // Neither the files directly in flaky nor the one in its subfolder may appear, even if some
    // were read before the error. A half-listed folder would otherwise pass for a complete one.
    EXPECT_EQ(rel_names(collected.files), std::vector<std::string>{"ok.txt"});
    ASSERT_EQ(collected.unreadable.size(), 1u);
    EXPECT_EQ(fs::path(collected.unreadable[0].path), src() / "flaky");
    EXPECT_EQ(collected.unreadable[0].error.value(), EIO);

    // The chosen folder itself breaking off is a failure, not an empty folder.
    const zv::test::FailingListing failing({src()}, 3);
    EXPECT_THROW(collect(src()), std::runtime_error);
}

TEST_P(CollectTest, RefusesSpecialFilesNamingThem) {
    // Lambdas without captures convert to plain function pointers, so the table can hold them.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link_to_a_device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = src() / c.name;
        // An ordinary file in the same tree shows that one special file makes the whole walk fail
        // and is not just skipped.
        write(std::string(c.name) + "/a.txt", "a");
        fs::create_directories(root / "sub");
        c.make(root / "sub" / "special");
        try {
            collect(root);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // The message names the entry as it lies in the tree; for the link that is the link's
            // own path, not the device.
            EXPECT_EQ(std::string(e.what()), to_utf8(root / "sub" / "special") + " is not a regular file");
        }
    }
    // A link that leads nowhere has no size to read.
    fs::create_directories(src() / "dangling");
    fs::create_symlink(src() / "nowhere", src() / "dangling" / "link");
    // filesystem_error derives from runtime_error, so this asks for more than the checks above.
    EXPECT_THROW(collect(src() / "dangling"), fs::filesystem_error);
}
#endif

// Both walks run on each platform, so the portable one is also tested where the program uses
// another.
INSTANTIATE_TEST_SUITE_P(Walks, CollectTest,
                         ::testing::Values(Walk{"platform", &collect_files},
                                           Walk{"std_filesystem", &detail::collect_files_portable}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class Staging : public ::testing::Test {
  protected:
    fs::path write(const std::string& rel, const std::string& content) {
        const fs::path p = folder_.path() / "src" / from_utf8(rel);
        zv::test::write_file(p, content);
        return p;
    }
    TempFolder folder_;
};

TEST_F(Staging, KeepsRelativePathsPermissionBitsAndTimestamps) {
    const fs::path a = write("top.txt", "top");
    // The length is passed because the contents begin with a zero byte, at which a plain C string
    // would end: three bytes and six letters make 9.
    const fs::path b = write("deep/er/inner.bin", std::string("\0\1\2binary", 9));
    // These bits are 0740, unlike those a new file usually gets, so a copy that did not carry them
    // over would be noticed.
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                           fs::perms::group_read);
    // 400 days back, so the time of a fresh copy could not be mistaken for it.
    const auto old_time = fs::last_write_time(b) - std::chrono::hours(24 * 400);
    fs::last_write_time(b, old_time);

    const fs::path staging = folder_.path() / "stage";
    const CollectedFiles collected = collect_files(folder_.path() / "src");
    // The few bytes here fit in one batch, so batch 0 holds both files.
    stage_batch(collected, plan_batches(collected.files).at(0), staging);

    EXPECT_EQ(zv::test::read_file(staging / "deep" / "er" / "inner.bin"), std::string("\0\1\2binary", 9));
    EXPECT_EQ(fs::last_write_time(staging / "deep" / "er" / "inner.bin"), old_time);
    EXPECT_EQ(fs::status(staging / "top.txt").permissions(), fs::status(a).permissions());
    EXPECT_EQ(fs::last_write_time(staging / "top.txt"), fs::last_write_time(a));
}

// On Windows such a copy opens only in the extended-length form; it keeps the contents and the time.
TEST_F(Staging, CopiesFilesWhosePathsPassMaxPath) {
    std::string deep = "deep";
    // Measured for the path below stage, where the copy goes. The source path is two characters
    // shorter and still well past 260.
    while (to_utf8(folder_.path() / "stage" / from_utf8(deep)).size() < 300) {
        deep += "/a folder name of forty characters, long";
    }
    const fs::path page = write(deep + "/page.html", "deep page");
    const auto old_time =
        fs::last_write_time(zv::platform::walkable_path(page)) - std::chrono::hours(24 * 400);
    fs::last_write_time(zv::platform::walkable_path(page), old_time);

    const fs::path staging = folder_.path() / "stage";
    const CollectedFiles collected = collect_files(folder_.path() / "src");
    stage_batch(collected, plan_batches(collected.files).at(0), staging);

    const fs::path copy = zv::platform::walkable_path(staging / from_utf8(deep) / "page.html");
    // The contents and the time are read through the walkable path too, since the plain one may be
    // too long to open.
    EXPECT_EQ(zv::test::read_file(copy), "deep page");
    EXPECT_EQ(fs::last_write_time(copy), old_time);
}

TEST(StagingFolderName, NamesTheBatchAndAUniqueId) {
    EXPECT_EQ(staging_folder_name(3, "17342300001234"), "zv_tmp_batch_3_17342300001234");
    const std::string id = make_unique_id();
    // Checked separately because all_of is true for an empty string.
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

} // namespace
