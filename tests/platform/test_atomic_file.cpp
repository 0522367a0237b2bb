/*
 * Checks that saving a file either puts the whole new content in place or leaves the old file as
 * it was, with no temporary file beside it. The tests work in a fresh folder on the real file
 * system: they write with write_file_atomically, read back with read_file and compare the folder's
 * listing with the names expected. Leftovers of killed writes are made by hand, with chosen names
 * and ages, before remove_stale_temporary_files runs. Failures are expected as std::runtime_error
 * whose text holds the path. Windows and POSIX branches put the same rules to the test by their
 * own means: pipes, share modes and access lists on one side, FIFOs, locks, links and mode bits on
 * the other.
 */
#include "common/test_env.hpp"
#include "platform/atomic_file.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// Gives a test its own folder, made before it and removed with its contents after it. The random
// number in the name keeps test processes that run at the same time out of each other's files.
class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("zv-atomic-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The functions under test take paths as UTF-8 text, while std::filesystem calls in the tests
    // use folder_ directly; both lead to the same file.
    std::string at(const std::string& name) const { return path_text(folder_ / utf8_path(name)); }

    // Everything in the folder, to catch temporary files left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(path_text(entry.path().filename()));
        // A directory_iterator promises no order, so the names are sorted to let tests compare
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    static void put(const std::string& path, const std::string& content) {
        // The unnamed stream is closed at the end of this statement, so the content is written out
        // before the caller goes on. Binary mode keeps Windows from turning \n into \r\n.
        std::ofstream(utf8_path(path), std::ios::binary) << content;
    }

    fs::path folder_;
};

TEST_F(AtomicFile, CreatesAndReplacesOwnerOnly) {
    const std::string path = at("uploader_config.json");
    // The length is given because the literal holds a NUL: without it the string would end after
    // "a\r\nb", 4 bytes instead of 7. The \r\n and the \xff catch a write or read in text mode or
    // one that expects valid UTF-8.
    const std::string binary("a\r\nb\0c\xff", 7);
    write_file_atomically(path, binary);
    EXPECT_EQ(read_file(path), binary);

#ifndef _WIN32
    // Opens the file to everybody first, so that the owner-only mode checked below must come from
    // the second write and cannot be left over from the first.
    fs::permissions(utf8_path(path), fs::perms::all);
#endif
    write_file_atomically(path, "second");
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(entries(), std::vector<std::string>{"uploader_config.json"});
#ifndef _WIN32
    EXPECT_EQ(fs::status(utf8_path(path)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(AtomicFile, NonAsciiNames) {
    fs::create_directories(folder_ / utf8_path("Dossier \xc3\xa9t\xc3\xa9"));
    // The file name is one character of four UTF-8 bytes, which takes a surrogate pair in a
    // Windows path; the folder's é takes two bytes.
    const std::string path = at("Dossier \xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80.json");
    write_file_atomically(path, "{}");
    EXPECT_EQ(read_file(path), "{}");
}

TEST_F(AtomicFile, FailuresNameThePathAndLeaveNothingBehind) {
    put(at("plain"), "old");
    fs::create_directories(folder_ / "folder" / "inner");
    const std::vector<std::string> targets = {
        at("plain/below"), // parent is a file
        at("missing/x"),   // parent does not exist
        at("folder"),      // target is a folder holding something
    };
    for (const auto& target : targets) {
        try {
            write_file_atomically(target, "new");
            ADD_FAILURE() << "no failure for " << target;
        } catch (const std::runtime_error& e) {
            // The message must hold the path as the caller gave it, not just the name of a
            // temporary file or of the parent.
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(read_file(at("plain")), "old");
    EXPECT_TRUE(fs::is_directory(folder_ / "folder" / "inner"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(AtomicFile, ReadFailureNamesThePath) {
    const std::string path = at("absent.json");
    try {
        read_file(path);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// Whatever is not a regular file is refused at once, before anything is read from it.
TEST_F(AtomicFile, ReadRefusesWhatIsNotARegularFile) {
    fs::create_directories(folder_ / "folder");
    std::vector<std::string> paths = {at("folder")};
#ifdef _WIN32
    // Windows takes this name as the null device whatever the current folder is, so no file needs
    // to be made for it.
    paths.push_back("NUL");
#else
    test::make_fifo(folder_ / "fifo");
    fs::create_symlink("/dev/null", folder_ / "device");
    // The link's relative target is resolved from the link's own folder. The refusal has to go by
    // what a link leads to, since the link itself is neither FIFO nor device.
    fs::create_symlink("fifo", folder_ / "link-to-fifo");
    paths.insert(paths.end(), {at("fifo"), at("device"), at("link-to-fifo")});
    // Opening a FIFO for reading normally blocks until a writer opens it. This has to stand before
    // the loop starts reading, and released() is asked after the loop.
    const test::FifoRelease release({folder_ / "fifo"});
#endif
    for (const std::string& path : paths) {
        try {
            read_file(path);
            ADD_FAILURE() << "read " << path;
        } catch (const std::runtime_error& e) {
            // The whole text is compared, so for a link the message must begin with the link's
            // path and not with its target's.
            EXPECT_EQ(std::string(e.what()), path + " is not a regular file");
        }
    }
#ifndef _WIN32
    EXPECT_FALSE(release.released()) << "the read waited for a writer";
    EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
#endif
}

#ifdef _WIN32

// The Windows form of a FIFO: a named pipe whose server never writes. Reading it would wait
// forever.
TEST_F(AtomicFile, ReadRefusesANamedPipe) {
    const std::wstring name = L"\\\\.\\pipe\\zv-test-" + std::to_wstring(std::random_device{}());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::string path = path_text(fs::path(name));
    // The read runs in a second thread so that this one can give up waiting. Both outcomes come
    // back as text, and the exact comparison below fails on "no failure" too.
    auto reading = std::async(std::launch::async, [&] {
        try {
            read_file(path);
            return std::string("no failure");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    // Taken before the handle is closed, because closing it ends a waiting read and would make a
    // blocked one look finished. The get() below comes after the close for the same reason: it
    // would wait for good on a blocked read.
    const bool ended = reading.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    CloseHandle(server); // ends a read that waits, so that the test ends either way
    EXPECT_TRUE(ended) << "the read waited for the pipe";
    EXPECT_EQ(reading.get(), path + " is not a regular file");
}

#endif

TEST_F(AtomicFile, RenameReplacing) {
    put(at("a"), "one");
    put(at("a.broken"), "older");
    rename_replacing(at("a"), at("a.broken"));
    EXPECT_EQ(read_file(at("a.broken")), "one");
    EXPECT_FALSE(fs::exists(folder_ / "a"));
    // The first rename moved "a" away, so this one has no source and must throw.
    EXPECT_THROW(rename_replacing(at("a"), at("b")), std::runtime_error);
}

#ifdef _WIN32

// The Windows form of 0600: the file's DACL lets in the current user alone.
TEST_F(AtomicFile, OwnerOnlyAccessOnWindows) {
    const std::string path = at("secret.json");
    write_file_atomically(path, "key");
    EXPECT_TRUE(zv::test::owner_only_access(utf8_path(path)));
}

#else

TEST_F(AtomicFile, SymbolicLinksAreFollowed) {
    fs::create_directories(folder_ / "real");
    put(at("real/config.json"), "old");
    fs::create_symlink("real/config.json", folder_ / "hop");      // relative to the link's folder
    fs::create_symlink(folder_ / "hop", folder_ / "config.json"); // a chain of two
    write_file_atomically(at("config.json"), "new");

    // The write must replace the file at the end of the chain. A rename onto the path as given
    // would turn the link into a plain file and leave real/config.json with its old content.
    EXPECT_TRUE(fs::is_symlink(folder_ / "config.json"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "hop"));
    EXPECT_EQ(read_file(at("real/config.json")), "new");

    // A dangling link is followed too: its target comes into being.
    fs::create_symlink("real/later.json", folder_ / "dangling");
    write_file_atomically(at("dangling"), "x");
    EXPECT_EQ(read_file(at("real/later.json")), "x");
}

// The write itself fails half-way (the file size limit is below the content's size): the old
// content stays whole and the temporary file is gone.
TEST_F(AtomicFile, FailedWriteLeavesTheOldFileWhole) {
    const std::string path = at("config.json");
    put(path, "old content");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the saved value can be set again without special rights.
    // With 1024 bytes allowed, the 4096 written below cannot all fit.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        write_file_atomically(path, std::string(4096, 'x'));
    } catch (const std::runtime_error& e) {
        // Just noted here and checked further down: the limit holds for the whole process, the
        // test's own output to a file included, so it is lifted before anything is reported.
        threw = std::string(e.what()).find(path) != std::string::npos;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_file(path), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

#endif

// The temporary files of writes killed before their rename: only this program's own names for
// the one file, only old ones, and none that a running writer holds.
TEST_F(AtomicFile, StaleTemporaryFilesAreRemoved) {
    const auto put_aged = [&](const std::string& name, std::chrono::seconds age) {
        put(at(name), "{\"api_key\": \"secret\"}");
        // Moves the modification time back by the given age. It has to come after put(), since
        // writing sets the time to now.
        fs::last_write_time(folder_ / utf8_path(name), fs::file_time_type::clock::now() - age);
    };
    const std::chrono::minutes old(2);
    put(at("uploader_config.json"), "{}");
    put_aged(".uploader_config.json.tmp-0123abcd", old);                     // stale
    put_aged(".uploader_config.json.tmp-ffffffff", old);                     // stale
    put_aged(".uploader_config.json.tmp-89abcdef", std::chrono::seconds(0)); // just created
    put_aged(".uploader_config.json.tmp-4567CDEF", old);                     // not a name the writer makes
    // Near misses of a name with eight lowercase hexadecimal digits: seven digits, nine digits, a
    // suffix after the eight, and a name without the leading dot. They are old enough, so the name
    // alone must keep them.
    put_aged(".uploader_config.json.tmp-0123abc", old);
    put_aged(".uploader_config.json.tmp-0123abcd0", old);
    put_aged(".uploader_config.json.tmp-0123abcd.bak", old);
    put_aged("uploader_config.json.tmp-0123abcd", old);
    put_aged(".other.json.tmp-0123abcd", old); // another file's
    fs::create_directories(folder_ / ".uploader_config.json.tmp-00000000");

    // A writer that still runs holds its file: another instance saving at this moment.
    put_aged(".uploader_config.json.tmp-11111111", old);
    const fs::path held = folder_ / ".uploader_config.json.tmp-11111111";
#ifdef _WIN32
    // Share mode 0 refuses every other open of the file while this handle lives, deletion
    // included.
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
#else
    const int writer = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // A flock lock belongs to the open file description, so a second open of the file conflicts
    // with it even within this process. That lets the test play the other instance.
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    put(at("elsewhere"), "not ours to remove");
    fs::create_symlink("elsewhere", folder_ / ".uploader_config.json.tmp-22222222");
    // Ages the link's target, so that a cleanup that followed the link would see an old regular
    // file and take it for a leftover.
    fs::last_write_time(folder_ / "elsewhere", fs::file_time_type::clock::now() - old);
#endif
    // Taken once everything is in place. The two stale names are later struck from this list, so
    // the last comparison shows that nothing else went.
    std::vector<std::string> before = entries();

    const StaleCleanup cleanup = remove_stale_temporary_files(at("uploader_config.json"));

    std::vector<std::string> removed = cleanup.removed;
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{at(".uploader_config.json.tmp-0123abcd"),
                                                 at(".uploader_config.json.tmp-ffffffff")}));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(cleanup.failures.empty()) << cleanup.failures.front();
    std::erase(before, ".uploader_config.json.tmp-0123abcd");
    std::erase(before, ".uploader_config.json.tmp-ffffffff");
    EXPECT_EQ(entries(), before);

#ifdef _WIN32
    CloseHandle(writer);
#else
    ::close(writer);
#endif
    // Once its writer is gone, the file is stale like the others.
    EXPECT_EQ(remove_stale_temporary_files(at("uploader_config.json")).removed,
              std::vector<std::string>{at(".uploader_config.json.tmp-11111111")});
}

// A save killed half-way: its temporary file lies beside the file that the link leads to, and
// the cleanup looks there. A missing folder has nothing to clean.
TEST_F(AtomicFile, StaleTemporaryFilesAreLookedForWhereTheWriteLands) {
    fs::create_directories(folder_ / "real");
    const std::string stale = path_text(folder_ / "real" / ".target.json.tmp-0a1b2c3d");
    put(stale, "key");
    fs::last_write_time(utf8_path(stale), fs::file_time_type::clock::now() - std::chrono::minutes(2));
#ifdef _WIN32
    const std::string path = at("real/target.json");
#else
    fs::create_symlink("real/target.json", folder_ / "config.json");
    const std::string path = at("config.json");
#endif
    // The path reported is the one in "real", where the file lies, even when the cleanup was asked
    // about a link in the folder above.
    EXPECT_EQ(remove_stale_temporary_files(path).removed, std::vector<std::string>{stale});
    EXPECT_FALSE(fs::exists(utf8_path(stale)));

    const StaleCleanup nothing = remove_stale_temporary_files(at("missing/.zvc"));
    EXPECT_TRUE(nothing.removed.empty());
    EXPECT_TRUE(nothing.failures.empty());
}

TEST_F(AtomicFile, PrivateFolderIsOwnerOnlyFromTheStartAndPassesOverTakenNames) {
    fs::create_directories(folder_ / "stage_1");
    int next = 0;
    // The callback is asked for a name until one is free: it gives stage_1, which is taken, and
    // then stage_2.
    const fs::path made = create_private_folder(folder_, [&] { return "stage_" + std::to_string(++next); });
    EXPECT_EQ(made, folder_ / "stage_2");
    EXPECT_TRUE(fs::is_directory(made));
#ifndef _WIN32
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
#endif
    try {
        // This callback gives the same name every time, so the call can end only if a failure
        // other than a taken name is thrown instead of tried again.
        create_private_folder(folder_ / "missing", [] { return std::string("stage"); });
        ADD_FAILURE() << "a folder in a missing parent cannot be made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path_text(folder_ / "missing" / "stage")), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace zv::platform
