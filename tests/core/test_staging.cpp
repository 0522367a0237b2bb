/*
 * Checks the naming, creation and start-up cleanup of the temporary folders that hold copies of
 * the user's files. The fixture points the temporary-folder variables at a folder of its own, so a
 * StagingFolder is created there and the cleanup can be run on that folder without reaching the
 * machine's real one. The cleanup takes an entry only if it has a staging name, is a real
 * directory and is not held by a live StagingFolder; its age plays no part.
 */
#include "common/test_env.hpp"
#include "core/batch_plan.hpp"
#include "core/staging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zv::core {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using test::to_utf8;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The system's temporary folder is the test's own.
class StagingTest : public ::testing::Test {
  protected:
    const fs::path& tmp() const { return folder_.path(); }

    fs::path folder(const std::string& name, std::chrono::hours age) const {
        const fs::path made = tmp() / name;
        test::write_file(made / "inner" / "copy.txt", "a copy of the user's file");
        // The age is set last, since creating "inner" gives the folder a new modification time.
        test::set_age(made, age);
        return made;
    }

    // Declared before the two variables on purpose: their initialisers read its path, and as
    // members are destroyed in reverse order, the variables are restored before the folder goes.
    TempFolder folder_;
    const ScopedEnv tmpdir_{"TMPDIR", to_utf8(folder_.path())};
    const ScopedEnv tmp_{"TMP", to_utf8(folder_.path())};
};

TEST_F(StagingTest, EachStagingFolderIsNewAndOwnerOnly) {
#ifndef _WIN32
    // Even a umask that lets everyone in cannot open a staging folder to others.
    const mode_t old_mask = ::umask(0);
#endif
    // A function rather than a finished name, so that each StagingFolder asks for its own: both
    // are built from this one lambda, and the new unique id keeps their paths apart.
    const auto name = [] { return staging_folder_name(2, make_unique_id()); };
    StagingFolder first(name);
    StagingFolder second(name);
#ifndef _WIN32
    ::umask(old_mask);
#endif
    for (const StagingFolder* made : {&first, &second}) {
        EXPECT_EQ(made->path().parent_path(), tmp());
        EXPECT_TRUE(made->path().filename().string().starts_with("zv_tmp_batch_2_")) << made->path();
        EXPECT_TRUE(is_staging_folder_name(made->path().filename().string()));
        EXPECT_TRUE(fs::is_directory(made->path()));
#ifndef _WIN32
        // Exactly 0700. With the umask at 0 nothing is masked out, so the mode must come from the
        // creation itself.
        EXPECT_EQ(fs::status(made->path()).permissions(), fs::perms::owner_all);
#endif
    }
    EXPECT_NE(first.path(), second.path());
    first.remove();
    // path() still gives the old location after remove(), which this check relies on.
    EXPECT_FALSE(fs::exists(first.path()));
    EXPECT_TRUE(fs::exists(second.path()));
}

TEST(StagingFolderNames, AreThoseThisProgramGives) {
    // A batch name carries two numbers, the batch and the id; the other three kinds carry only the
    // id.
    for (const char* name : {"zv_tmp_batch_1_17342300001234", "zv_tmp_batch_12_1",
                             "zv_recycle_17342300001234", "zv_backup_9", "zv_version_17342300001234"})
        EXPECT_TRUE(is_staging_folder_name(name)) << name;
    // Each name misses by one detail: "zv_tmp_batch_1" has no id, "zv_tmp_batch__1" an empty batch
    // number, and others a letter, a trailing space or a sign where only digits may stand. A loose
    // match would let the cleanup delete a folder of the user's.
    for (const char* name :
         {"zv_tmp_batch_1", "zv_tmp_batch__1", "zv_tmp_batch_x_1", "zv_tmp_batch_1_1a", "zv_recycle_",
          "zv_recycle_1 ", "zv_backups_1", "temp_recycle_folder", "zv_version_-1"})
        EXPECT_FALSE(is_staging_folder_name(name)) << name;
}

// What an earlier run left behind goes, however young: only the lock tells a folder in use. What
// another instance uses and whatever is not this program's staging folder stays.
TEST_F(StagingTest, StaleStagingFoldersAreRemovedAtStart) {
    const fs::path stale_batch = folder("zv_tmp_batch_2_17342300001234", std::chrono::hours(25));
    const fs::path stale_trigger = folder("zv_recycle_17342300005678", std::chrono::hours(24 * 30));
    const fs::path young = folder("zv_tmp_batch_1_17342300009999", std::chrono::hours(0));
    // Has the batch prefix, but "photos" is no number, so it belongs to the user and has to stay.
    const fs::path users_own = folder("zv_tmp_batch_photos", std::chrono::hours(48));
    // A valid staging name on a regular file: the name alone must not be enough.
    test::write_file(tmp() / "zv_backup_17342300001111", "a file of that name");
    test::set_age(tmp() / "zv_backup_17342300001111", std::chrono::hours(48));
    std::optional<StagingFolder> in_use;
    // Held in an optional so that the test can end its life before the second cleanup.
    in_use.emplace([] { return staging_folder_name(1, make_unique_id()); });
    const fs::path held = in_use->path();
    // Made older than the stale batch folder, so that only being in use can be what keeps it.
    test::set_age(held, std::chrono::hours(48));
#ifndef _WIN32
    // A link of the right name is not followed into the folder it points to.
    const fs::path target = folder("elsewhere", std::chrono::hours(48));
    fs::create_directory_symlink(target, tmp() / "zv_version_17342300002222");
#endif

    const platform::StaleCleanup cleanup = remove_stale_staging_folders(tmp());

    // The order is left open because a directory listing has no fixed one.
    EXPECT_THAT(cleanup.removed,
                UnorderedElementsAre(to_utf8(stale_batch), to_utf8(stale_trigger), to_utf8(young)));
    // Entries that were passed over, the held folder among them, are not reported as failures.
    EXPECT_TRUE(cleanup.failures.empty());
    for (const fs::path& removed : {stale_batch, stale_trigger, young})
        EXPECT_FALSE(fs::exists(removed)) << removed;
    EXPECT_TRUE(fs::exists(users_own / "inner" / "copy.txt"));
    EXPECT_TRUE(fs::exists(tmp() / "zv_backup_17342300001111"));
    EXPECT_TRUE(fs::is_directory(held));
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(target / "inner" / "copy.txt"));
    EXPECT_TRUE(fs::is_symlink(tmp() / "zv_version_17342300002222"));
#endif

    // Once its instance lets go, the folder counts as left behind like any other.
    in_use.reset();
    // That the folder is found here shows that destroying a StagingFolder only releases it;
    // deleting it takes remove() or a later cleanup. The user's folder, the plain file and the
    // link are passed over again.
    EXPECT_THAT(remove_stale_staging_folders(tmp()).removed, UnorderedElementsAre(to_utf8(held)));
}

// On Windows only the platform's own removal reaches such a tree; the folder is named as it is.
TEST_F(StagingTest, FoldersHoldingPathsPastMaxPathAreRemovedWhole) {
    const auto deep_file = [](const fs::path& folder) {
        fs::path deep = folder;
        // Each component has 39 characters, well within the limit for a single name, so only the
        // total length goes past the 260 of MAX_PATH.
        while (to_utf8(deep).size() < 300) {
            deep /= "a folder name of forty characters, long";
        }
        return deep / "copy.txt";
    };
    StagingFolder staging([] { return staging_folder_name(1, make_unique_id()); });
    test::write_file(deep_file(staging.path()), "a copy of the user's file");
    staging.remove();
    EXPECT_FALSE(fs::exists(staging.path()));

    // The same depth again for the other way of removal, the cleanup at start.
    const fs::path stale = tmp() / "zv_tmp_batch_2_17342300001234";
    test::write_file(deep_file(stale), "a copy of the user's file");
    test::set_age(stale, std::chrono::hours(25));
    const platform::StaleCleanup cleanup = remove_stale_staging_folders(tmp());
    EXPECT_THAT(cleanup.removed, UnorderedElementsAre(to_utf8(stale)));
    EXPECT_TRUE(cleanup.failures.empty());
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(StagingTest, AMissingTemporaryFolderRemovesNothing) {
    // A folder that does not exist counts as nothing to clean, not as a failure.
    const platform::StaleCleanup cleanup = remove_stale_staging_folders(tmp() / "missing");
    EXPECT_TRUE(cleanup.removed.empty());
    EXPECT_TRUE(cleanup.failures.empty());
}

} // namespace
} // namespace zv::core
