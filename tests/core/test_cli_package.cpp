// The CLI's version as its package file in npm's global folder tells it: the start reads it instead
// of listing every global package with npm, and falls back to npm whenever the file cannot tell.

#include "common/test_env.hpp"
#include "core/prerequisites.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using zv::core::DetectedVersion;
using zv::core::read_cli_package_version;
using zv::core::Version;
using zv::test::TempFolder;

TEST(CliPackageFile, LiesInNpmsGlobalFolder) {
    const std::string home = zv::test::to_utf8(zv::test::fs::path("home") / "u");
#ifdef _WIN32
    EXPECT_EQ(zv::core::cli_package_file(home),
              "home\\u\\AppData\\Roaming\\npm\\node_modules\\@zorvane\\cli\\package.json");
#else
    EXPECT_EQ(zv::core::cli_package_file(home),
              "home/u/.npm-global/lib/node_modules/@zorvane/cli/package.json");
#endif
}

TEST(CliPackageFile, GivesTheVersionOrNothingWhenItCannotTell) {
    const struct {
        const char* name;
        std::optional<std::string> content; // nothing: no file
        std::optional<Version> version;
    } cases[] = {
        {"present", R"({"name": "@zorvane/cli", "version": "1.2.3", "bin": {"zv": "bin/zv.js"}})",
         Version{1, 2, 3}},
        {"a pre-release", R"({"version": "1.0.16-beta.2"})", Version{1, 0, 16}},
        {"missing", std::nullopt, std::nullopt},
        {"garbage", "\x01not json {", std::nullopt},
        {"cut short", R"({"version": "1.2.3")", std::nullopt},
        {"no version field", R"({"name": "@zorvane/cli"})", std::nullopt},
        {"a version that is no string", R"({"version": 123})", std::nullopt},
        {"a version without three numbers", R"({"version": "1.2"})", std::nullopt},
        {"not an object", R"(["1.2.3"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const auto file = folder.path() / "package.json";
        if (c.content) {
            zv::test::write_file(file, *c.content);
        }
        const std::optional<DetectedVersion> read = read_cli_package_version(zv::test::to_utf8(file));
        ASSERT_EQ(read.has_value(), c.version.has_value());
        if (read) {
            EXPECT_EQ(read->version, *c.version);
        }
    }
}

// A folder where the file should be cannot be read as one.
TEST(CliPackageFile, AnUnreadableFileGivesNothing) {
    const TempFolder folder;
    const auto file = folder.path() / "package.json";
    zv::test::fs::create_directories(file);
    EXPECT_EQ(read_cli_package_version(zv::test::to_utf8(file)), std::nullopt);
}

} // namespace
