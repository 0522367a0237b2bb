/*
 * Checks loading, saving and setting aside the JSON settings file against the real file system.
 * The fixture makes a new folder the working directory, so the relative name CONFIG_FILE resolves
 * there; put() plants raw bytes, and the tests compare both what a load returns and what the file
 * holds afterwards. A load reports trouble through the optional fields broken_reason and
 * too_large, and the tests expect the defaults as its config then. The later tests let two
 * Settings objects, then two processes, store into one file to check that their keys are merged.
 */
#include "common/test_env.hpp"
#include "core/json_text.hpp"
#include "core/settings_file.hpp"
#include "platform/atomic_file.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace zv::core {
namespace {

namespace fs = std::filesystem;

// Compared as exact text, so the member order and the space after each comma and colon are part of
// what the tests fix.
const char* const DEFAULT_TEXT =
    R"({"api_key": "", "host": "", "remote_path": "system/cloudHosting/", "environment": ""})";

// Each test works in a fresh folder that is also the working directory, where CONFIG_FILE lives.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The random suffix keeps test programs running at the same time apart; create_directories
        // would accept an existing folder without complaint.
        folder_ = fs::temp_directory_path() / ("zv-settings-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
    }
    void TearDown() override {
        // Leave the folder before removing it: Windows does not delete a process's working
        // directory, and elsewhere the next SetUp would ask for a current path that no longer
        // exists.
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // Binary mode keeps line ends as given on Windows, which the byte comparisons need. The
    // unnamed stream closes at the end of the statement, so the content is on disk before the next
    // load.
    static void put(const std::string& content) { std::ofstream(CONFIG_FILE, std::ios::binary) << content; }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(SettingsFile, FirstStartUsesTheDefaultsAndCreatesNothing) {
    const LoadedConfig loaded = load_config_checked();
    EXPECT_FALSE(loaded.broken_reason);
    EXPECT_EQ(config_text(loaded.config), DEFAULT_TEXT);
    EXPECT_FALSE(fs::exists(CONFIG_FILE));

    // With no file, load_config() returns the defaults, and only this explicit save creates the
    // file.
    save_config(load_config());
    EXPECT_EQ(platform::read_file(CONFIG_FILE), DEFAULT_TEXT);
#ifndef _WIN32
    // The file holds the API key, so only its owner may read and write it (0600). The mask drops
    // the set-id and sticky bits, which are not part of this check.
    EXPECT_EQ(fs::status(CONFIG_FILE).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(SettingsFile, UnknownMembersOrderAndMissingKeysSurviveASave) {
    put(R"({"zeta":[1,2.5,{"a":null,"b":[]}],"host":"h.example",
            "flag":true,"remote_path":"Files/x","n":-3})");
    Config config = load_config();
    EXPECT_FALSE(config.contains("api_key")); // no merging with the defaults
    config["api_key"] = "k";
    // Assigning to a member that exists keeps its place, while a new one goes to the end. So
    // "host" stays second in the saved text and "api_key" comes last, although it was set first.
    config["host"] = "https://h.example";
    save_config(config);
    EXPECT_EQ(platform::read_file(CONFIG_FILE),
              R"({"zeta": [1, 2.5, {"a": null, "b": []}], "host": "https://h.example", )"
              R"("flag": true, "remote_path": "Files/x", "n": -3, "api_key": "k"})");
}

TEST_F(SettingsFile, TextOutsideAsciiIsEscapedAndReadBackUnchanged) {
    Config config = default_config();
    // The bytes c3 a9 are U+00E9. The four bytes after the space are U+1F600, which does not fit
    // 16 bits and is written as a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
    // give d83d and whose lower ten give de00.
    const std::string value = "Caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ \t";
    config["environment"] = value;
    save_config(config);

    const std::string text = platform::read_file(CONFIG_FILE);
    EXPECT_EQ(text, R"({"api_key": "", "host": "", "remote_path": "system/cloudHosting/", )"
                    R"("environment": "Caf\u00e9 \ud83d\ude00 \"q\" \\ \t"})");
    EXPECT_EQ(load_config()["environment"], value);
}

TEST_F(SettingsFile, BrokenFilesAreReportedAndLeftAlone) {
    struct Case {
        std::string content;
        std::string reason;
    };
    // The cases follow the order of the checks a file must pass: complete JSON with nothing after
    // it, an object at the top, then text under each of the four known keys. A known key may be
    // missing, but null under it is broken. The last case holds a byte that never occurs in UTF-8.
    const std::vector<Case> cases = {
        {"", "is not valid JSON"},
        {"{\"host\": \"h\"", "is not valid JSON"},
        {"{} trailing", "is not valid JSON"},
        {"[\"host\"]", "does not hold a JSON object"},
        {"\"text\"", "does not hold a JSON object"},
        {R"({"host": 5})", "not text under \"host\""},
        {R"({"api_key": null})", "not text under \"api_key\""},
        {R"({"remote_path": ["a"]})", "not text under \"remote_path\""},
        {R"({"environment": {}})", "not text under \"environment\""},
        {"{\"host\": \"\xff\"}", "is not valid JSON"},
    };
    for (const auto& c : cases) {
        put(c.content);
        const LoadedConfig loaded = load_config_checked();
        // ASSERT rather than EXPECT, because the lines below dereference the reason; a failure
        // here ends the whole test, later cases included.
        ASSERT_TRUE(loaded.broken_reason) << c.content;
        EXPECT_NE(loaded.broken_reason->find(CONFIG_FILE), std::string::npos) << *loaded.broken_reason;
        EXPECT_NE(loaded.broken_reason->find(c.reason), std::string::npos) << *loaded.broken_reason;
        EXPECT_EQ(loaded.config, default_config()) << c.content;
        EXPECT_EQ(load_config(), default_config()) << c.content;
        // Neither load may repair, empty or rewrite the file, so the user's content is still there
        // to be moved aside.
        EXPECT_EQ(platform::read_file(CONFIG_FILE), c.content);
    }
}

// A member 30,000 levels deep (58 KB) once ended the program before its window showed.
TEST_F(SettingsFile, AFileNestedTooDeepIsBroken) {
    std::string deep = R"({"api_key": "k", "x": )";
    // The brackets balance, so the text is valid JSON and only its depth can be the cause. The
    // readable "api_key" in front shows that nothing is taken from a file found broken.
    deep += std::string(30000, '[') + std::string(30000, ']') + "}";
    put(deep);
    const LoadedConfig loaded = load_config_checked();
    ASSERT_TRUE(loaded.broken_reason);
    EXPECT_EQ(*loaded.broken_reason, std::string(CONFIG_FILE) + " is nested deeper than 256 levels");
    EXPECT_EQ(loaded.config, default_config());
    EXPECT_EQ(platform::read_file(CONFIG_FILE), deep);
}

// A file above the limit is not read at all, so not broken either: it stays where it is, and the
// settings that leave it unchanged keep what is stored for the run without writing it.
TEST_F(SettingsFile, AFileAboveTheLimitIsLeftUnreadAndUnchanged) {
    // The padding alone has the size of the limit, so the 31 characters around it take the file
    // just above. The message gives whole MiB rounded up, hence 5 for 4 MiB and 31 bytes.
    const std::string large =
        R"({"api_key": "k", "padding": ")" + std::string(MAX_JSON_FILE_SIZE, 'x') + "\"}";
    put(large);
    const LoadedConfig loaded = load_config_checked();
    EXPECT_FALSE(loaded.broken_reason);
    ASSERT_TRUE(loaded.too_large);
    EXPECT_EQ(*loaded.too_large, std::string(CONFIG_FILE) +
                                     " holds 5 MiB, more than the 4 MiB this program reads: it was left "
                                     "unread and is left unchanged.");
    EXPECT_EQ(loaded.config, default_config());

    Settings settings;
    settings.replace(loaded.config);
    // Has to come before the store, which would otherwise write to the file.
    settings.leave_file_unchanged();
    settings.store({{"host", "https://h.example"}});
    EXPECT_EQ(settings.text("host"), "https://h.example");
    // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print both texts of over 4 MiB on
    // failure.
    EXPECT_TRUE(platform::read_file(CONFIG_FILE) == large) << "the file was rewritten";
}

#ifndef _WIN32
// A FIFO once held the start in fopen forever.
TEST_F(SettingsFile, AFifoIsBrokenAndNotWaitedFor) {
    test::make_fifo(CONFIG_FILE);
    const test::FifoRelease release({folder_ / CONFIG_FILE});
    const LoadedConfig loaded = load_config_checked();
    EXPECT_FALSE(release.released()) << "loading waited for a writer";
    ASSERT_TRUE(loaded.broken_reason);
    EXPECT_EQ(*loaded.broken_reason, std::string(CONFIG_FILE) + " is not a regular file");
    EXPECT_EQ(loaded.config, default_config());

    move_broken_config_aside();
    // The FIFO itself was renamed, not read and copied. The load after it finds no file, which
    // counts as a first start and not as broken.
    EXPECT_TRUE(fs::is_fifo(std::string(CONFIG_FILE) + ".broken"));
    EXPECT_FALSE(load_config_checked().broken_reason);
}
#endif

TEST_F(SettingsFile, UnknownMembersMayHoldAnyType) {
    put(R"({"host": "h", "other": 5, "list": [1]})");
    const LoadedConfig loaded = load_config_checked();
    EXPECT_FALSE(loaded.broken_reason);
    EXPECT_EQ(loaded.config["other"], 5);
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileCannotBeRead) {
    // Some systems let a folder be opened for reading and fail only at the read, so the test asks
    // for the file name in the reason and leaves the wording open.
    fs::create_directory(CONFIG_FILE);
    const LoadedConfig loaded = load_config_checked();
    ASSERT_TRUE(loaded.broken_reason);
    EXPECT_NE(loaded.broken_reason->find(CONFIG_FILE), std::string::npos) << *loaded.broken_reason;
    EXPECT_EQ(loaded.config, default_config());
}

TEST_F(SettingsFile, BrokenFileIsMovedAsideReplacingAnOlderOne) {
    std::ofstream(std::string(CONFIG_FILE) + ".broken") << "older";
    put("not json");
    ASSERT_TRUE(load_config_checked().broken_reason);

    EXPECT_EQ(move_broken_config_aside(), std::string(CONFIG_FILE) + ".broken");
    EXPECT_EQ(platform::read_file(std::string(CONFIG_FILE) + ".broken"), "not json");
    EXPECT_FALSE(fs::exists(CONFIG_FILE));
    EXPECT_FALSE(load_config_checked().broken_reason);
    // Nothing is left to move by now, and that is an error rather than a silent success. A
    // std::filesystem::filesystem_error would match too, as it derives from std::runtime_error.
    EXPECT_THROW(move_broken_config_aside(), std::runtime_error);
}

// Another instance in the same working folder saves its keys between this one's start and its
// save: a store sets its own keys over what the file holds now, and writes only a change.
TEST_F(SettingsFile, AStoreKeepsWhatAnotherInstanceSavedAndWritesOnlyAChange) {
    Settings first;
    Settings second;
    first.replace(load_config());
    // Both load before either stores, so second does not know the host that first saves. If a
    // store wrote its whole copy from memory, the host would fall back to the empty default.
    second.replace(load_config());
    first.store({{"host", "https://a.example"}});
    second.store({{"remote_path", "Files/b"}});
    const Config saved = load_config();
    EXPECT_EQ(saved["host"], "https://a.example");
    EXPECT_EQ(saved["remote_path"], "Files/b");
    EXPECT_EQ(second.text("host"), "https://a.example");

    // Moving the time back an hour makes a rewrite visible even where file times are coarse. The
    // value stored next is already in the file, though first last saw another one there, so the
    // comparison must be with the file and not with memory.
    test::set_age(CONFIG_FILE, std::chrono::hours(1));
    const fs::file_time_type written = fs::last_write_time(CONFIG_FILE);
    first.store({{"remote_path", "Files/b"}});
    EXPECT_EQ(fs::last_write_time(CONFIG_FILE), written);
}

// Two instances store different keys at the same moment, again and again: none is lost.
TEST_F(SettingsFile, TwoInstancesStoringAtOnceLoseNothing) {
    constexpr int ROUNDS = 200;
    // Absolute, so that the child processes reach the same file whatever their working directory
    // is.
    const std::string path = (folder_ / CONFIG_FILE).string();
    const std::vector<std::string> prefixes = {"first", "second"};
    std::vector<std::vector<std::string>> commands;
    for (const std::string& prefix : prefixes)
        commands.push_back({test::test_instance(), "settings", path, prefix, std::to_string(ROUNDS)});
    test::run_at_once(commands);

    const Config saved = load_config();
    int lost = 0;
    for (const std::string& prefix : prefixes) {
        // The expected keys run from first-0 to second-199, 400 in all. Counting the missing ones
        // gives one number instead of a failure for each.
        for (int i = 0; i < ROUNDS; ++i)
            lost += !saved.contains(prefix + "-" + std::to_string(i));
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(SettingsFile, FailedSaveNamesThePath) {
    // The folder "missing" is never created and a save does not create it, so writing must fail.
    const std::string path = (folder_ / "missing" / CONFIG_FILE).string();
    try {
        save_config(default_config(), path);
        // Without this line a save that does not throw would let the test pass.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace zv::core
