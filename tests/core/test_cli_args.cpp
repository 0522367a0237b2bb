/*
 * Pins down the exact argument lists the CLI is called with, the JSON body of a delete request,
 * and the place where the executable is looked for. The first tests are pure: builders take
 * strings and return a list that is compared element by element, so order and count matter as much
 * as content. The LocateCli tests depend on process-wide environment variables, which they replace
 * through ScopedEnv, and on files in temporary folders.
 */
#include "common/test_env.hpp"
#include "core/cli_args.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::core {
namespace {

namespace fs = std::filesystem;
using test::from_utf8;
using test::ScopedEnv;
using test::TempFolder;
using test::to_utf8;

struct FormCase {
    // Printed with a mismatch, since the lists alone do not say which row they came from.
    const char* name;
    // Holds the finished result, not the input: the builders have already run by the time the loop
    // starts.
    Args actual;
    Args expected;
};

TEST(CliArgs, EveryArgumentForm) {
    const std::string key = "k-123";
    // The rows also fix differences between similar builders. A file download turns
    // Templates/logo.png into /Templates/logo.png, while a folder download passes its path
    // unchanged. A root given as an empty text or as a dot adds no path argument at all.
    const std::vector<FormCase> cases = {
        {"folder upload, overwrite",
         folder_upload_args(true, "C:/a/My Site", "System/My Site", key),
         {"files", "-oir", "C:/a/My Site", "System/My Site", "--apiKey", key}},
        {"folder upload, keep",
         folder_upload_args(false, "/a/b", "b", key),
         {"files", "-ir", "/a/b", "b", "--apiKey", key}},
        {"file import, overwrite",
         file_import_args(true, "/a/x.txt", "/files/Icons", key),
         {"files", "-o", "/a/x.txt", "/files/Icons", "--import", "--apiKey", key}},
        {"file import, keep",
         file_import_args(false, "/a/x.txt", "/files", key),
         {"files", "/a/x.txt", "/files", "--import", "--apiKey", key}},
        {"file download",
         file_download_args("Templates/logo.png", key),
         {"files", "-e", "/Templates/logo.png", "--apiKey", key}},
        {"folder download",
         folder_download_args("Templates/Designs", "/home/u/dl dir", key),
         {"files", "-efr", "Templates/Designs", "/home/u/dl dir", "--apiKey", key}},
        {"plain listing", plain_list_args("System"), {"files", "--list", "System"}},
        {"plain listing, root", plain_list_args(""), {"files", "--list"}},
        {"plain listing, dot root", plain_list_args("."), {"files", "--list"}},
        {"plain listing, second attempt",
         plain_list_args("System", "https://h.example", key),
         {"files", "--list", "System", "--host", "https://h.example", "--apiKey", key}},
        {"plain listing, second attempt at the root",
         plain_list_args(".", "https://h.example", key),
         {"files", "--list", "--host", "https://h.example", "--apiKey", key}},
        {"tree listing",
         tree_list_args("Templates/Designs", key),
         {"files", "--list", "-f", "Templates/Designs", "--apiKey", key}},
        {"tree listing, root", tree_list_args("", key), {"files", "--list", "-f", "--apiKey", key}},
        {"connection check",
         connection_check_args("h.example", key),
         {"files", "--list", "system/cloudhosting", "--host", "h.example", "--apiKey", key}},
        {"directory delete",
         directory_delete_args("/Files/System", key),
         {"command", "DirectoryDelete", "--json", R"({"Path": "/Files/System"})", "--apiKey", key}},
        {"empty key stays an argument",
         folder_upload_args(true, "/a", "a", ""),
         {"files", "-oir", "/a", "a", "--apiKey", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(CliArgs, HostileTextStaysOneArgument) {
    // Holds a space, an ampersand, a percent variable, a quote and a final backslash. The list
    // must carry them raw: quoting added at this level would become part of the name.
    const std::string name = "a b&c%PATH%\"d\\";
    const Args args = folder_upload_args(true, "/x/" + name, name, "key");
    // Stops the test here on a wrong count, because the next lines index into the list.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[2], "/x/" + name);
    EXPECT_EQ(args[3], name);
}

TEST(CliArgs, DeleteRequestJson) {
    struct Case {
        std::string path;
        std::string json;
    };
    // The expected JSON is pure ASCII. Characters above U+FFFF become a surrogate pair: U+1F600
    // less 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00. The last row
    // passes its length, 9, because a plain literal would end at the zero byte.
    const std::vector<Case> cases = {
        {"/Files/System", R"({"Path": "/Files/System"})"},
        {"/Files", R"({"Path": "/Files"})"},
        {"/Files/My Site", R"({"Path": "/Files/My Site"})"},
        {"/Files/a\"b\\c", R"({"Path": "/Files/a\"b\\c"})"},
        {"/Files/\t\n\r\b\f\x01\x1f\x7f", R"({"Path": "/Files/\t\n\r\b\f\u0001\u001f\u007f"})"},
        {"/Files/Caf\xc3\xa9", R"({"Path": "/Files/Caf\u00e9"})"},
        {"/Files/\xe2\x82\xac", R"({"Path": "/Files/\u20ac"})"},
        {"/Files/\xf0\x9f\x98\x80", R"({"Path": "/Files/\ud83d\ude00"})"},
        // Bytes that are not UTF-8 become U+FFFD, one per broken sequence, the rest intact.
        {"/Files/a\xff"
         "b",
         R"({"Path": "/Files/a\ufffdb"})"},
        {"/Files/\xe2\x82", R"({"Path": "/Files/\ufffd"})"},
        {"/Files/\xc0\xaf", R"({"Path": "/Files/\ufffd\ufffd"})"},
        {"/Files/\xed\xa0\x80", R"({"Path": "/Files/\ufffd\ufffd\ufffd"})"},
        {"/Files/\xf4\x90\x80\x80", R"({"Path": "/Files/\ufffd\ufffd\ufffd\ufffd"})"},
        {std::string("/Files/\0x", 9), R"({"Path": "/Files/\u0000x"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delete_request_json(c.path), c.json) << c.path;
}

TEST(CliArgs, WithExecutable) {
    EXPECT_EQ(with_executable("/usr/bin/zv", plain_list_args("")), (Args{"/usr/bin/zv", "files", "--list"}));
}

TEST(LocateCli, FallsBackToTheNpmFolderEvenWhenNothingIsThere) {
    TempFolder home;
    TempFolder empty;
    // An existing but empty folder hides any zv installed on the machine running the test.
    const ScopedEnv path("PATH", to_utf8(empty.path()));
#ifdef _WIN32
    const ScopedEnv profile("USERPROFILE", to_utf8(home.path()));
#else
    const ScopedEnv profile("HOME", to_utf8(home.path()));
#endif
    // The tail has backslashes on both platforms, and nothing exists at that path: the fallback is
    // returned without a check.
    EXPECT_EQ(locate_cli(), to_utf8(home.path()) + "\\AppData\\Roaming\\npm\\zv.cmd");
}

TEST(LocateCli, PrefersZvOnTheSearchPath) {
    TempFolder folder;
#ifdef _WIN32
    const fs::path zv = folder.path() / "zv.cmd";
    std::ofstream(zv) << "@echo off\r\n";
#else
    const fs::path zv = folder.path() / "zv";
    std::ofstream(zv) << "#!/bin/sh\n";
    // A file made by ofstream has no execute permission, so it is added here.
    fs::permissions(zv, fs::perms::owner_all);
#endif
    const ScopedEnv path("PATH", to_utf8(folder.path()));
    // Compares the files themselves rather than the spelling of their paths, so a linked temporary
    // folder does not matter.
    EXPECT_TRUE(fs::equivalent(from_utf8(locate_cli()), zv));
}

} // namespace
} // namespace zv::core
