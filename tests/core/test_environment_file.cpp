/*
 * Checks how the environment file shared with the CLI is read, changed and protected. Each test
 * works on its own file in a temporary folder, writes a starting document with put(), calls
 * upsert_environment or remove_environment, and compares the resulting text byte for byte or loads
 * it back as a table. Two rules run through the tests: loading never throws but reports through
 * read_error, while a write that cannot understand the document throws an error naming the path
 * and leaves the file untouched.
 */
#include "common/test_env.hpp"
#include "core/environment_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::core {
namespace {

namespace fs = std::filesystem;

// A document as the CLI might leave it: an unknown top-level member, two environments, an extra
// member in the top-level "current".
const char* const CLI_DOCUMENT = R"({
  "version": 3,
  "env": {
    "https://a.example": {
      "protocol": "https",
      "host": "a.example",
      "users": {"alice": {"apiKey": "ka"}},
      "current": {"user": "alice", "since": 1}
    },
    "staging": {"host": "s.example:8080/site", "users": {}, "current": {}}
  },
  "current": {"env": "https://a.example", "pinned": true}
})";

// The operation has to throw a runtime_error whose message contains the path. ADD_FAILURE records
// a missing exception without throwing, so it cannot be mistaken for the expected one.
void expect_failure_naming(const std::string& path, const std::function<void()>& operation) {
    try {
        operation();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// The random folder name keeps test processes that run at the same time out of each other's files.
// path_ is kept as text because the functions under test take their path that way.
class EnvironmentFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("zv-envfile-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        path_ = platform::path_text(folder_ / ".zvc");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Binary mode keeps Windows from changing line ends, which the byte-for-byte comparisons rely
    // on. The stream is a temporary, so the content is flushed and the file closed when the
    // statement ends.
    void put(const std::string& content) const {
        std::ofstream(platform::utf8_path(path_), std::ios::binary) << content;
    }
    std::string text() const { return platform::read_file(path_); }

    fs::path folder_;
    std::string path_;
};

TEST(EnvironmentNames, DerivedFromTheHostText) {
    struct Row {
        std::string host;
        std::string name;
        std::string entry_host;
    };
    const std::vector<Row> rows = {
        {"h.example", "https://h.example", "h.example"},
        {"https://h.example/", "https://h.example", "h.example"},
        {"http://h.example", "http://h.example", "h.example"},
        {"h.example:8080/site/", "https://h.example:8080/site", "h.example:8080/site"},
        {"httpbin.example", "httpbin.example", "httpbin.example"},
        {"HTTPS://H.example", "https://HTTPS://H.example", "HTTPS://H.example"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(environment_name_for_host(row.host), row.name) << row.host;
        EXPECT_EQ(entry_host_for_name(row.name), row.entry_host) << row.name;
    }
}

TEST_F(EnvironmentFile, FirstUpsertWritesTheWholeNewDocument) {
    EXPECT_TRUE(load_available_environments(path_).names.empty());
    // There is no file yet, so the upsert creates it. The return value is the name the entry is
    // stored under, not the host as typed: the trailing slash is gone.
    EXPECT_EQ(upsert_environment("https://h.example/", "alice", "k1", path_), "https://h.example");
    EXPECT_EQ(text(), "{\n"
                      "  \"env\": {\n"
                      "    \"https://h.example\": {\n"
                      "      \"protocol\": \"https\",\n"
                      "      \"host\": \"h.example\",\n"
                      "      \"users\": {\n"
                      "        \"alice\": {\n"
                      "          \"apiKey\": \"k1\"\n"
                      "        }\n"
                      "      },\n"
                      "      \"current\": {\n"
                      "        \"user\": \"alice\"\n"
                      "      }\n"
                      "    }\n"
                      "  },\n"
                      "  \"current\": {\n"
                      "    \"env\": \"https://h.example\"\n"
                      "  }\n"
                      "}");
#ifndef _WIN32
    // The file holds API keys, so only its owner may read or write it. Windows has no such
    // permission bits to compare.
    EXPECT_EQ(fs::status(folder_ / ".zvc").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    const std::string first = text();
    // The same environment with its host spelled without scheme and slash must map to the same
    // entry and produce identical bytes, not a second entry.
    EXPECT_EQ(upsert_environment("h.example", "alice", "k1", path_), "https://h.example");
    EXPECT_EQ(text(), first);

    const EnvironmentTable table = load_available_environments(path_);
    EXPECT_EQ(table.names, std::vector<std::string>{"https://h.example"});
    EXPECT_EQ(table.envs["https://h.example"]["users"]["alice"]["apiKey"], "k1");
}

TEST_F(EnvironmentFile, EmptyFileIsAnEmptyDocumentForUpsertButNotForRemove) {
    put("");
    // Removing needs a document to remove from, so an empty file is an error there and stays
    // empty. An upsert starts a new document in it instead.
    EXPECT_THROW(remove_environment("https://h.example", path_), std::runtime_error);
    EXPECT_EQ(text(), "");
    upsert_environment("h.example", "alice", "k1", path_);
    EXPECT_EQ(load_available_environments(path_).names, std::vector<std::string>{"https://h.example"});
}

TEST_F(EnvironmentFile, UpsertKeepsEverythingItDoesNotChange) {
    put(CLI_DOCUMENT);
    // The first call adds bob beside alice in an existing entry and makes him current, keeping the
    // entry's "since". The second adds a new entry after the others. The top-level "current" is
    // written anew each time, so "pinned" is not in the expected document.
    upsert_environment("a.example", "bob", "k\xc3\xa9", path_);
    upsert_environment("new.example", "carol", "kc", path_);
    const Json expected = Json::parse(R"({
      "version": 3,
      "env": {
        "https://a.example": {
          "protocol": "https",
          "host": "a.example",
          "users": {"alice": {"apiKey": "ka"}, "bob": {"apiKey": "k\u00e9"}},
          "current": {"user": "bob", "since": 1}
        },
        "staging": {"host": "s.example:8080/site", "users": {}, "current": {}},
        "https://new.example": {
          "protocol": "https", "host": "new.example",
          "users": {"carol": {"apiKey": "kc"}}, "current": {"user": "carol"}
        }
      },
      "current": {"env": "https://new.example"}
    })");
    EXPECT_EQ(text(), zvc_text(expected));
    // The key was passed as UTF-8 bytes but has to be stored as an ASCII escape. Comparing against
    // zvc_text alone would not show this, as both sides come from the same writer.
    EXPECT_NE(text().find(R"("apiKey": "k\u00e9")"), std::string::npos);
}

TEST_F(EnvironmentFile, UpsertCompletesAnEntryWithoutUsersOrCurrent) {
    // Only "users" and "current" are filled in. An existing entry without "protocol" does not get
    // one, unlike a new entry.
    put(R"({"env": {"https://h.example": {"host": "h.example"}}})");
    upsert_environment("h.example", "alice", "k1", path_);
    EXPECT_EQ(text(), zvc_text(Json::parse(R"({"env": {"https://h.example": {"host": "h.example",
        "users": {"alice": {"apiKey": "k1"}}, "current": {"user": "alice"}}},
        "current": {"env": "https://h.example"}})")));
}

TEST_F(EnvironmentFile, Remove) {
    struct Case {
        std::string name;
        std::string current_after;
    };
    // Removing the current environment empties the top-level "env" but keeps "pinned"; removing
    // another one leaves "current" as it was. Even the absent name gives a file in zvc_text's
    // layout, because CLI_DOCUMENT is laid out differently and its text therefore changes.
    const std::vector<Case> cases = {
        {"https://a.example", R"({"env": "", "pinned": true})"}, // the current one
        {"staging", R"({"env": "https://a.example", "pinned": true})"},
        {"absent", R"({"env": "https://a.example", "pinned": true})"},
    };
    for (const auto& c : cases) {
        // Each case starts from the full document again, since the one before has rewritten the
        // file.
        put(CLI_DOCUMENT);
        remove_environment(c.name, path_);
        Json expected = Json::parse(CLI_DOCUMENT);
        expected["env"].erase(c.name);
        expected["current"] = Json::parse(c.current_after);
        EXPECT_EQ(text(), zvc_text(expected)) << c.name;
    }
}

// The CLI, or another instance, may write the file at any moment without the lock: a save that
// changes nothing, as the form's environment saved again at every start, leaves the file alone.
TEST_F(EnvironmentFile, ASaveThatChangesNothingLeavesTheFileAlone) {
    const fs::path file = platform::utf8_path(path_);
    upsert_environment("h.example", "alice", "k1", path_);
    // Moving the file's time an hour back makes any write visible, even where file times are
    // coarse. The time is then read back rather than computed, so rounding by the file system
    // cannot matter.
    test::set_age(file, std::chrono::hours(1));
    const fs::file_time_type written = fs::last_write_time(file);
    // Neither call changes the document: one repeats the saved environment in another spelling,
    // the other removes a name that is not there. The file is already in the writer's own layout,
    // so the text stays the same too.
    upsert_environment("https://h.example/", "alice", "k1", path_);
    remove_environment("https://absent.example", path_);
    EXPECT_EQ(fs::last_write_time(file), written);

    // A changed key must move the time. Without this the checks above would also pass if nothing
    // were ever written.
    upsert_environment("h.example", "alice", "k2", path_);
    EXPECT_NE(fs::last_write_time(file), written);
    EXPECT_EQ(environment_fields(load_available_environments(path_).envs, "https://h.example").api_key, "k2");
}

// Two instances save different environments into the file at the same moment, again and again:
// each one re-reads it under the lock, so neither loses what the other saved.
TEST_F(EnvironmentFile, TwoInstancesSavingAtOnceLoseNothing) {
    constexpr int ROUNDS = 200;
    const std::vector<std::string> prefixes = {"first.example", "second.example"};
    std::vector<std::vector<std::string>> commands;
    // The arguments after the program are the mode, the shared file, a prefix and the number of
    // rounds. Each prefix gets its own numbered names, from "first.example-0" to
    // "first.example-199", so the two never save the same entry.
    for (const std::string& prefix : prefixes)
        commands.push_back({test::test_instance(), "environments", path_, prefix, std::to_string(ROUNDS)});
    test::run_at_once(commands);

    const EnvironmentTable table = load_available_environments(path_);
    // Two prefixes with 200 rounds each must leave 400 names. The loop then looks up every
    // expected name, so a wrong name cannot make up for a lost one.
    EXPECT_EQ(table.names.size(), prefixes.size() * ROUNDS);
    int lost = 0;
    for (const std::string& prefix : prefixes) {
        for (int i = 0; i < ROUNDS; ++i)
            lost += !table.envs.contains("https://" + prefix + "-" + std::to_string(i));
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(EnvironmentFile, LoadSkipsWhatIsNotAnObject) {
    // "bad" is skipped as a whole, while "two" loses only its ill-typed members and keeps its
    // host. "three" stays although it is empty. The names come in the order of the file; sorted,
    // "three" would stand before "two".
    put(R"({"env": {"one": {"host": "1"}, "bad": 5, "two": {"users": [1], "current": "x", "host": "2"},
                    "three": {}}})");
    const EnvironmentTable table = load_available_environments(path_);
    EXPECT_EQ(table.names, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(table.envs["two"], Json::parse(R"({"host": "2"})"));

    for (const char* content : {"", "not json", "[1]", "{}", R"({"env": []})", R"({"env": null})"}) {
        put(content);
        const EnvironmentTable empty = load_available_environments(path_);
        EXPECT_TRUE(empty.names.empty()) << content;
        EXPECT_TRUE(empty.envs.empty()) << content;
        // Only text that is no JSON at all is a failure to read; other shapes are simply empty.
        EXPECT_EQ(empty.read_error.empty(), std::string(content) != "not json") << content;
    }
    // Before the CLI's first save there is no file, and nothing to tell.
    const EnvironmentTable absent = load_available_environments(platform::path_text(folder_ / "absent"));
    EXPECT_TRUE(absent.names.empty());
    EXPECT_EQ(absent.read_error, "");
}

TEST_F(EnvironmentFile, DocumentsOfAnotherShapeAreRefusedAndLeftUnchanged) {
    // The wrong shape may be in the root, in "env", in the entry being changed, in another entry
    // or in the top-level "current". An entry the call would not touch, such as "other", still
    // blocks the write, so the whole document is checked before anything is saved.
    const std::vector<std::string> documents = {
        "not json",
        "[]",
        R"({"env": []})",
        R"({"env": {"https://h.example": "x"}})",
        R"({"env": {"other": 5}})",
        R"({"env": {"https://h.example": {"users": []}}})",
        R"({"env": {"other": {"current": "alice"}}})",
        R"({"env": {}, "current": "https://h.example"})",
    };
    for (const auto& document : documents) {
        put(document);
        // The same document serves both operations, which works only because the failed upsert
        // must leave it unchanged.
        expect_failure_naming(path_, [&] { upsert_environment("h.example", "alice", "k1", path_); });
        EXPECT_EQ(text(), document);
        expect_failure_naming(path_, [&] { remove_environment("https://h.example", path_); });
        EXPECT_EQ(text(), document);
    }
}

// Nested too deep (the CLI's own file is five levels deep), too large to read or not a regular
// file: the table is empty, the current environment unknown, and a write is refused with the path and leaves
// the file as it was.
TEST_F(EnvironmentFile, FilesThatCannotBeReadGiveAnEmptyTableAndRefuseWrites) {
    struct Case {
        std::string name;
        fs::file_type type;
        std::string content; // of a regular file
        std::string reason;
    };
    // This text is balanced and valid JSON of about 60 KB, so its depth is the only reason to
    // refuse it.
    const std::string deep =
        R"({"env": {}, "cli": )" + std::string(30000, '[') + std::string(30000, ']') + "}";
    // The 3 MiB case stays under the 4 MiB size limit, so the depth limit has to stop it. The last
    // large case is flat, so only its size counts: 10 MiB of padding plus a few bytes around it is
    // rounded up to 11 MiB in the message.
    std::vector<Case> cases = {
        {"30,000 levels", fs::file_type::regular, deep, " is nested deeper than 256 levels"},
        {"3 MiB of unclosed brackets", fs::file_type::regular, std::string(3 << 20, '{'),
         " is nested deeper than 256 levels"},
        {"10 MiB of valid JSON", fs::file_type::regular,
         R"({"env": {}, "padding": ")" + std::string(10 << 20, 'x') + "\"}",
         " holds 11 MiB, more than the 4 MiB this program reads: it was left unread and is left unchanged."},
        {"a folder", fs::file_type::directory, "", " is not a regular file"},
    };
#ifndef _WIN32
    cases.push_back({"a FIFO", fs::file_type::fifo, "", " is not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zvc = folder_ / ".zvc";
        // The case before may have left a folder here, which put() could not write over.
        fs::remove_all(zvc);
        if (c.type == fs::file_type::regular) {
            put(c.content);
        } else if (c.type == fs::file_type::directory) {
            fs::create_directory(zvc);
        } else {
#ifndef _WIN32
            test::make_fifo(zvc);
#endif
        }
#ifndef _WIN32
        // Opening a FIFO for reading normally blocks until a writer opens it, which would hang the
        // test. This has to be in place before the first read below, and the check at the end of
        // the loop tells whether it was needed.
        const test::FifoRelease release({zvc});
#endif
        ::testing::internal::CaptureStdout();
        const EnvironmentTable table = load_available_environments(path_);
        // The comparison covers the whole output, so a second warning or a missing line end fails
        // as well.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[WARN] No environments read: " + path_ + c.reason + "\n");
        // The window tells why the box is empty.
        EXPECT_EQ(table.read_error, path_ + c.reason);
        EXPECT_TRUE(table.names.empty());
        EXPECT_TRUE(table.envs.empty());
        // What an operation takes at its start says the same, without reading the file whole.
        EXPECT_EQ(current_environment(path_).read_error, path_ + c.reason);
        // Both writes must fail with the path and reason alone, without the "[WARN]" prefix that
        // loading prints. Being refused for the same reason ties them to the same reading limits
        // as the load.
        for (const auto& write : std::vector<std::function<void()>>{
                 [&] { upsert_environment("h.example", "alice", "k1", path_); },
                 [&] { remove_environment("https://h.example", path_); }}) {
            try {
                write();
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), path_ + c.reason);
            }
        }
        // The type is checked first because a write that replaced the folder or FIFO would leave a
        // regular file behind. Content can be compared only for a regular file.
        EXPECT_EQ(fs::status(zvc).type(), c.type);
        if (c.type == fs::file_type::regular) {
            EXPECT_EQ(test::read_file(zvc), c.content);
        }
#ifndef _WIN32
        EXPECT_FALSE(release.released()) << "a read waited for a writer";
#endif
    }
}

// Before the CLI's first save, and for a file it left empty, there is nothing to warn about.
TEST_F(EnvironmentFile, AMissingOrEmptyFileGivesAnEmptyTableQuietly) {
    // The missing case has to come first: put() creates the file, and nothing in the loop removes
    // it.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "empty" : "missing");
        if (exists)
            put("");
        ::testing::internal::CaptureStdout();
        const EnvironmentTable table = load_available_environments(path_);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(table.names.empty());
    }
}

TEST_F(EnvironmentFile, MissingFolderOrFileNamesThePath) {
    const std::string in_missing_home = platform::path_text(folder_ / "no-home" / ".zvc");
    // An upsert creates the file but not the folder it belongs in, so a wrong home folder is
    // reported instead of being made.
    expect_failure_naming(in_missing_home,
                          [&] { upsert_environment("h.example", "alice", "k1", in_missing_home); });
    EXPECT_FALSE(fs::exists(folder_ / "no-home"));

    const std::string missing_file = platform::path_text(folder_ / "absent");
    // Removing needs an existing file, even for a name that would not have been in it.
    expect_failure_naming(missing_file, [&] { remove_environment("https://h.example", missing_file); });
}

TEST_F(EnvironmentFile, LivesInTheHomeFolder) {
#ifdef _WIN32
    const char* variable = "USERPROFILE";
#else
    const char* variable = "HOME";
#endif
    const char* saved = std::getenv(variable);
    // The value is copied before the variable changes, because the pointer from getenv may no
    // longer be valid afterwards. The assertion also comes before the change, so leaving the test
    // there has nothing to restore.
    const std::string previous = saved ? saved : "";
    ASSERT_TRUE(saved) << variable << " is not set";
    const std::string home = platform::path_text(folder_);
#ifdef _WIN32
    _putenv_s(variable, home.c_str());
#else
    setenv(variable, home.c_str(), 1);
#endif
    // The path is taken while the variable points to the test folder, and the old value is put
    // back before the check, so a failure cannot leave later tests with the wrong home.
    const std::string path = zvc_path();
#ifdef _WIN32
    _putenv_s(variable, previous.c_str());
#else
    setenv(variable, previous.c_str(), 1);
#endif
    // Comparing as paths rather than text lets the separators differ on Windows.
    EXPECT_EQ(fs::path(platform::utf8_path(path)), folder_ / ".zvc");
}

} // namespace
} // namespace zv::core
