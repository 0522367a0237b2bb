// The start-up check against fake node and npm programs on a temporary PATH; the real npm is never
// run.

#include "core/prerequisites.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using zv::core::check_prerequisites;
using zv::core::PrerequisiteResult;

namespace {

// Parent folders are made on demand and an existing file is truncated, so a second call for the
// same path replaces the earlier fake. Owner permissions include execute, which lets the script be
// started by its path.
void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Starting a script still open for writing could fail with "text file busy".
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// A file that cannot be opened gives an empty string, not an error, so a missing call log reads
// like one without entries.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single quotes keep the shell from expanding anything in the text. Nothing is escaped, so the
// text itself must not hold a single quote.
std::string shell_quote(const std::string& text) {
    return "'" + text + "'";
}

// npm's behaviour in one test: what `npm list -g --depth=0` prints before and after an install,
// its exit status, and whether `npm i` succeeds (it then leaves a marker for the next list).
struct FakeNpm {
    std::string listed{};
    // Printed in place of `listed` once the marker of a successful install exists.
    std::string listed_after_install{};
    // Applies to listings before and after an install alike; the text is printed before the script
    // exits with it.
    int list_status = 0;
    bool install_succeeds = false;
};

// Gives each test its own folder tree and points HOME and PATH into it. Both variables belong to
// the whole process, so they are saved first and put back afterwards; otherwise later tests would
// search a deleted folder.
class PrerequisiteCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zv-prereq-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(home());
        fs::create_directories(bin());
        // Saving has to come before the two setenv calls, or TearDown would restore the fake
        // values.
        save("PATH");
        save("HOME");
        ::setenv("HOME", home().c_str(), 1);
        // Only the fakes: no real node, npm or zv can be found.
        ::setenv("PATH", bin().c_str(), 1);
    }

    void TearDown() override {
        // A variable that was not set at the start is removed again, since an empty PATH or HOME
        // is not the same as none.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(root_);
    }

    fs::path home() const { return root_ / "home"; }
    fs::path bin() const { return root_ / "bin"; }
    // Lies under the temporary HOME, where the tests expect the check to look for npm's global
    // programs.
    fs::path npm_folder() const { return home() / ".npm-global" / "bin"; }
    // The fake npm appends one line per start, its arguments joined by blanks. The file does not
    // exist until the first start.
    fs::path npm_calls() const { return root_ / "npm-calls"; }

    // With false, node is found but exits with status 3, which is a different case from no node at
    // all.
    void node_works(bool works = true) {
        write_script(bin() / "node", works ? "echo v20.1.0\n" : "exit 3\n");
    }

    // Builds a shell script that logs its arguments first, so failing calls are recorded too. With
    // `list` as first argument it prints one of the two listings and exits with list_status; any
    // other arguments count as an install. The script keeps to commands built into the shell, such
    // as printf and `: >`, because PATH holds nothing but the fakes and a program like touch would
    // not be found.
    void npm(const FakeNpm& fake) {
        // The marker sits beside bin(), not in the script, so writing a new fake npm does not undo
        // an earlier successful install.
        const std::string marker = shell_quote((root_ / "installed").string());
        write_script(bin() / "npm", "echo \"$*\" >> " + shell_quote(npm_calls().string()) + "\n" +
                                        "if [ \"$1\" = list ]; then\n"
                                        "  if [ -f " +
                                        marker + " ]; then printf '%s\\n' " +
                                        shell_quote(fake.listed_after_install) + "; else printf '%s\\n' " +
                                        shell_quote(fake.listed) + "; fi\n" + "  exit " +
                                        std::to_string(fake.list_status) + "\nfi\n" +
                                        (fake.install_succeeds ? ": > " + marker + "\nexit 0\n"
                                                               : "echo 'npm ERR! 404' >&2\nexit 1\n"));
    }

    void cli_in_npm_folder() { write_script(npm_folder() / "zv", "exit 0\n"); }

    // Runs the check with standard output captured.
    PrerequisiteResult run(std::string* output = nullptr) {
        ::testing::internal::CaptureStdout();
        PrerequisiteResult result = check_prerequisites();
        // Fetching the text also ends the capture. It is done even when the caller wants no
        // output, because GoogleTest allows one capture of standard output at a time and the next
        // run() would abort.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (output != nullptr) {
            *output = printed;
        }
        return result;
    }

    fs::path root_;

  private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied at once, since the pointer from getenv may become invalid when
        // setenv changes the variable. An empty optional records that the variable was not set.
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A listing with a second package after the CLI, so the version must be picked out of several
// lines. Its folder is not the temporary HOME, so a CLI path taken from the listing would fail the
// tests.
const std::string LISTED_16 = "/home/u/.npm-global/lib\n├── @zorvane/cli@1.0.16\n└── typescript@5.4.0";

TEST_F(PrerequisiteCheck, AcceptsCurrentVersionsAndFindsTheCliInTheNpmFolder) {
    // 1.0.100 would sort below 1.0.16 as text and is accepted only by comparing numbers. The beta
    // counts as plain 1.0.16. Each round ends by resetting PATH, because the check adds the npm
    // folder to it.
    for (const std::string version : {"1.0.16", "1.0.100", "1.1.0", "2.0.0", "1.0.16-beta.2"}) {
        SCOPED_TRACE(version);
        node_works();
        npm({"├── @zorvane/cli@" + version});
        cli_in_npm_folder();
        std::string output;
        const PrerequisiteResult result = run(&output);
        ASSERT_FALSE(result.failure) << result.failure->title << ": " << result.failure->text;
        EXPECT_EQ(result.cli_path, (npm_folder() / "zv").string());
        // For "1.0.16-beta.2" the hyphen is at index 6, which leaves "1.0.16". Without a hyphen
        // find returns npos and substr keeps the whole version.
        const std::string numbers = version.substr(0, version.find('-'));
        EXPECT_NE(output.find("[DEBUG] Detected @zorvane/cli from npm: " + numbers + "\n"), std::string::npos)
            << output;
        EXPECT_NE(output.find("✅ 'zv' CLI found at: " + result.cli_path + "\n"), std::string::npos) << output;
        ::setenv("PATH", bin().c_str(), 1);
    }
}

TEST_F(PrerequisiteCheck, RefusesAnOutdatedVersionWithoutUpdatingIt) {
    node_works();
    // 9 is less than 16 as a number, though "1.0.9" sorts after "1.0.16" as text.
    npm({"└── @zorvane/cli@1.0.9"});
    cli_in_npm_folder();
    const PrerequisiteResult result = run();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->title, "Zorvane CLI outdated");
    EXPECT_EQ(result.failure->text,
              "Installed @zorvane/cli version is 1.0.9.\nYou need at least version 1.0.16.\n\n"
              "Please update the Zorvane API (CLI):\n\n  npm i @zorvane/cli@latest -g");
    // A single logged line proves that no `npm i` was started and the list was not repeated.
    EXPECT_EQ(read_text(npm_calls()), "list -g --depth=0\n");
}

// The listing exits with status 1 but still names the package. The printed version counts, so the
// status leads neither to a failure nor to an install.
TEST_F(PrerequisiteCheck, TakesTheVersionFromAFailedListThatPrintsThePackage) {
    node_works();
    FakeNpm fake{LISTED_16};
    fake.list_status = 1;
    npm(fake);
    cli_in_npm_folder();
    EXPECT_FALSE(run().failure);
    EXPECT_EQ(read_text(npm_calls()), "list -g --depth=0\n");
}

TEST_F(PrerequisiteCheck, InstallsAMissingPackageOnceAndGoesOn) {
    node_works();
    // The first listing lacks the package, the install succeeds and leaves the marker, and the
    // second listing then shows 1.0.16.
    npm({"└── typescript@5.4.0", LISTED_16, 0, true});
    cli_in_npm_folder();
    std::string output;
    const PrerequisiteResult result = run(&output);
    ASSERT_FALSE(result.failure) << result.failure->text;
    // The install is followed by a fresh listing, from which the version is taken; its exit status
    // alone is not enough.
    EXPECT_EQ(read_text(npm_calls()),
              "list -g --depth=0\ni @zorvane/cli -g --no-audit --no-fund\nlist -g --depth=0\n");
    const auto install_line = output.find("[INFO] @zorvane/cli not found. Installing...\n");
    const auto detected_line = output.find("[DEBUG] Detected @zorvane/cli from npm: 1.0.16\n");
    ASSERT_NE(install_line, std::string::npos) << output;
    ASSERT_NE(detected_line, std::string::npos) << output;
    EXPECT_LT(install_line, detected_line);
}

TEST_F(PrerequisiteCheck, ExtendsPathOnlyWhenTheNpmFolderIsNotInIt) {
    node_works();
    npm({LISTED_16});
    cli_in_npm_folder();
    ASSERT_FALSE(run().failure);
    // The npm folder goes at the end, so entries already on the search path keep their precedence.
    EXPECT_EQ(std::string(std::getenv("PATH")), bin().string() + ":" + npm_folder().string());

    // A longer entry holding the folder's text counts as holding the folder.
    const std::string longer = bin().string() + ":" + npm_folder().string() + "-old";
    ::setenv("PATH", longer.c_str(), 1);
    const PrerequisiteResult result = run();
    ASSERT_FALSE(result.failure);
    EXPECT_EQ(std::string(std::getenv("PATH")), longer);
    // Nothing named zv on the search path itself: the file in the npm folder is used.
    EXPECT_EQ(result.cli_path, (npm_folder() / "zv").string());
}

TEST_F(PrerequisiteCheck, PrefersAZvOnTheSearchPathToTheNpmFolder) {
    node_works();
    npm({LISTED_16});
    cli_in_npm_folder();
    // Both folders now hold a zv. bin() comes before the appended npm folder, so its copy wins.
    write_script(bin() / "zv", "exit 0\n");
    const PrerequisiteResult result = run();
    ASSERT_FALSE(result.failure);
    EXPECT_EQ(result.cli_path, (bin() / "zv").string());
}

// One broken set-up and the box it must produce. node_ok matters only with node_present, and
// npm_startable only with npm_present.
struct FailureCase {
    const char* name;
    bool node_present;
    bool node_ok;
    bool npm_present;
    bool npm_startable;
    FakeNpm npm;
    bool cli_present;
    const char* title;
    // Compared as a prefix of the real text, so a row may stop before a part that varies, such as
    // a system error.
    std::string text;
};

// Each row spoils one prerequisite and leaves the later ones in order, so the title and text show
// which step stopped the check.
TEST_F(PrerequisiteCheck, EachFailureGivesItsBox) {
    const std::string manual = "\n\nPlease install it manually:\n\n  npm i @zorvane/cli@latest -g";
    const FailureCase cases[] = {
        {"node missing",
         false,
         false,
         true,
         true,
         {LISTED_16},
         true,
         "Missing Dependency",
         "Node.js is not installed or not in PATH."},
        {"node failing",
         true,
         false,
         true,
         true,
         {LISTED_16},
         true,
         "Missing Dependency",
         "Node.js is not installed or not in PATH."},
        {"npm missing",
         true,
         true,
         false,
         true,
         {LISTED_16},
         true,
         "Missing Dependency",
         "npm is not installed or not in PATH."},
        {"npm cannot start",
         true,
         true,
         true,
         false,
         {LISTED_16},
         true,
         "npm Error",
         "Failed to query global npm packages:\n"},
        {"install fails",
         true,
         true,
         true,
         true,
         {"(empty)"},
         true,
         "Zorvane CLI missing",
         "Zorvane CLI (@zorvane/cli) is not installed globally\nand automatic installation failed:\n"},
        {"still not listed",
         true,
         true,
         true,
         true,
         {"(empty)", "(empty)", 0, true},
         true,
         "Zorvane CLI missing",
         "Could not detect @zorvane/cli from npm.\n\nPlease ensure it is installed globally:\n\n"
         "  npm i @zorvane/cli@latest -g"},
        {"cli missing",
         true,
         true,
         true,
         true,
         {LISTED_16},
         false,
         "CLI Not Found",
         "The 'zv' CLI tool could not be found in PATH\neven though @zorvane/cli is installed.\n\nCheck "
         "that "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears scripts, call log and install marker of the previous row. The marker left by
        // "still not listed" would otherwise make "cli missing" print its empty second listing
        // instead of LISTED_16.
        fs::remove_all(root_);
        fs::create_directories(bin());
        fs::create_directories(home());
        ::setenv("PATH", bin().c_str(), 1);
        if (c.node_present) {
            node_works(c.node_ok);
        }
        if (c.npm_present) {
            npm(c.npm);
            if (!c.npm_startable) {
                // The file stays present and executable, since reopening it keeps its permissions,
                // but its interpreter does not exist. npm is therefore found and fails on start,
                // unlike in the "npm missing" row.
                write_script(bin() / "npm", "");
                std::ofstream(bin() / "npm") << "#!/nonexistent/interpreter\n";
            }
        }
        if (c.cli_present) {
            cli_in_npm_folder();
        }
        const PrerequisiteResult result = run();
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->title, c.title);
        // Texts with a failure description or a folder in them are checked up to that point.
        EXPECT_EQ(result.failure->text.substr(0, c.text.size()), c.text);
    }
}

TEST_F(PrerequisiteCheck, FailureTextsNameTheCauseAndTheFolder) {
    node_works();
    npm({"(empty)"});
    cli_in_npm_folder();
    PrerequisiteResult result = run();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->text,
              "Zorvane CLI (@zorvane/cli) is not installed globally\nand automatic installation failed:\n'" +
                  (bin() / "npm").string() +
                  " i @zorvane/cli -g --no-audit --no-fund' exited with status 1.\n\n"
                  "Please install it manually:\n\n  npm i @zorvane/cli@latest -g");
    EXPECT_EQ(read_text(npm_calls()), "list -g --depth=0\ni @zorvane/cli -g --no-audit --no-fund\n");

    fs::remove(npm_calls());
    // The failed install left no marker, so this new listing is the one printed. The check now
    // gets past the version and stops at the zv file removed below.
    npm({LISTED_16});
    fs::remove(npm_folder() / "zv");
    result = run();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->text,
              "The 'zv' CLI tool could not be found in PATH\neven though @zorvane/cli is "
              "installed.\n\nCheck that " +
                  npm_folder().string() + " is in your PATH.");
}

// A match needs three numbers directly after "@zorvane/cli@". In the third row "1.2" falls short,
// so the search goes on to 3.4.5. A number too large for an int is held at 2147483647 instead of
// wrapping round.
TEST(PrerequisiteText, VersionIsTheFirstFullMatchComparedAsIntegers) {
    using zv::core::find_zorvane_cli_version;
    using zv::core::Version;
    const struct {
        const char* listing;
        std::optional<Version> version;
    } cases[] = {
        {"├── @zorvane/cli@1.0.9\n", Version{1, 0, 9}},
        {"@zorvane/cli@1.0.16-rc.1", Version{1, 0, 16}},
        {"@zorvane/cli@1.2 and then @zorvane/cli@3.4.5", Version{3, 4, 5}},
        {"@zorvane/cli-extra@9.9.9", std::nullopt},
        {"", std::nullopt},
        {"@zorvane/cli@1.0.99999999999", Version{1, 0, 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        const auto found = find_zorvane_cli_version(c.listing);
        // Must be fatal: it guarantees that the expected version is set before it is dereferenced
        // below.
        ASSERT_EQ(found.has_value(), c.version.has_value());
        if (found) {
            EXPECT_EQ(found->version, *c.version);
        }
    }
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_LT((Version{1, 0, 9}), zv::core::MIN_ZV_VERSION);
    EXPECT_LT(zv::core::MIN_ZV_VERSION, (Version{1, 0, 100}));
    EXPECT_LT(zv::core::MIN_ZV_VERSION, (Version{1, 1, 0}));
}

TEST(PrerequisiteText, PathExtensionIsAPlainSubstringTest) {
    using zv::core::extended_path;
    // Without a PATH the folder stands alone, with no leading colon, which would add an empty
    // entry meaning the current folder.
    EXPECT_EQ(extended_path(std::nullopt, "/h/.npm-global/bin"), "/h/.npm-global/bin");
    EXPECT_EQ(extended_path(std::string("/usr/bin"), "/h/.npm-global/bin"), "/usr/bin:/h/.npm-global/bin");
    EXPECT_EQ(extended_path(std::string("/h/.npm-global/bin2:/usr/bin"), "/h/.npm-global/bin"),
              "/h/.npm-global/bin2:/usr/bin");
    // Case matters.
    EXPECT_EQ(extended_path(std::string("/H/.NPM-GLOBAL/BIN"), "/h/.npm-global/bin"),
              "/H/.NPM-GLOBAL/BIN:/h/.npm-global/bin");
}

// The version comes from the CLI's package file in npm's global folder; npm lists the global packages
// only when that file cannot tell.
TEST_F(PrerequisiteCheck, TheCliPackageFileSparesTheListingOfNpm) {
    // npm would report 1.0.16 in each round, so the "outdated" row shows that a readable 1.0.9 in
    // the file is final and npm is not asked.
    const struct {
        const char* name;
        std::optional<std::string> package; // nothing: no file
        const char* calls;                  // of npm
        // What follows "from " in the debug line; null means that the version must be refused.
        const char* detected;
    } cases[] = {
        {"present", R"({"name": "@zorvane/cli", "version": "1.0.20"})", "", "its package file: 1.0.20"},
        {"outdated", R"({"version": "1.0.9"})", "", nullptr},
        {"missing", std::nullopt, "list -g --depth=0\n", "npm: 1.0.16"},
        {"garbage", "{\"version\": ", "list -g --depth=0\n", "npm: 1.0.16"},
        {"no version field", R"({"name": "@zorvane/cli"})", "list -g --depth=0\n", "npm: 1.0.16"},
    };
    const fs::path package =
        home() / ".npm-global" / "lib" / "node_modules" / "@zorvane" / "cli" / "package.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(npm_calls());
        // Without this the "missing" row would still find the file of the row before. Removing a
        // file that does not exist is no error.
        fs::remove(package);
        if (c.package) {
            fs::create_directories(package.parent_path());
            std::ofstream(package) << *c.package;
        }
        node_works();
        npm({LISTED_16});
        cli_in_npm_folder();
        std::string output;
        const PrerequisiteResult result = run(&output);
        EXPECT_EQ(fs::exists(npm_calls()) ? read_text(npm_calls()) : "", c.calls);
        if (c.detected == nullptr) {
            ASSERT_TRUE(result.failure);
            EXPECT_EQ(result.failure->title, "Zorvane CLI outdated");
        } else {
            EXPECT_FALSE(result.failure);
            EXPECT_NE(output.find(std::string("[DEBUG] Detected @zorvane/cli from ") + c.detected + "\n"),
                      std::string::npos)
                << output;
        }
        ::setenv("PATH", bin().c_str(), 1);
    }
}

} // namespace
