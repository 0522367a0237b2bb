#include "core/listing.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// The worked example of the root listing, one output line per element.
const std::string ROOT_EXAMPLE = "You appear to have path conversion turned on in your shell.\n"
                                 "Please see https://example.invalid/docs for details.\n"
                                 "Files\n"
                                 "\u251C\u2500\u2500 Templates\n"
                                 "\u2502   \u251C\u2500\u2500 Designs\n"
                                 "\u251C\u2500\u2500 robots.txt\n"
                                 "\u251C\u2500\u2500 Templates\n"
                                 "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC Files\n"
                                 "\u2514\u2500\u2500 Images\n";

TEST(ParseTreeListing, WorkedExampleGivesTheSameEntriesAtTheRootAndBelowIt) {
    for (const bool at_root : {true, false}) {
        SCOPED_TRACE(at_root);
        const TreeListing listing = parse_tree_listing(ROOT_EXAMPLE, at_root);
        EXPECT_THAT(listing.folders, ElementsAre("Templates", "Files", "Images"));
        EXPECT_THAT(listing.files, ElementsAre("robots.txt"));
    }
}

struct LineCase {
    const char* what;
    std::string line;
    Names folders;
    Names files;
};

TEST(ParseTreeListing, SingleLines) {
    const std::vector<LineCase> cases = {
        {"middle branch", "\u251C\u2500\u2500 Templates", {"Templates"}, {}},
        {"last branch", "\u2514\u2500\u2500 Images", {"Images"}, {}},
        {"mis-decoded middle", "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC Forms", {"Forms"}, {}},
        {"mis-decoded last", "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC Forms", {"Forms"}, {}},
        {"no blank after the prefix", "\u251C\u2500\u2500Templates", {"Templates"}, {}},
        {"prefix alone", "\u251C\u2500\u2500", {}, {}},
        {"prefix and blanks", "\u2514\u2500\u2500   \t ", {}, {}},
        {"prefix and letters outside ASCII only", "\u251C\u2500\u2500 \u00F8\u00E6\U0001F4C1", {}, {}},
        {"child of the last entry, indented by blanks", "    \u2514\u2500\u2500 Designs", {"Designs"}, {}},
        {"indented by a tab and a no-break space", "\t\u00A0\u251C\u2500\u2500 Designs", {"Designs"}, {}},
        {"deeper level", "\u2502   \u251C\u2500\u2500 Designs", {}, {}},
        {"deeper level, mis-decoded bar", "\u00E2\u201D\u201A   \u251C\u2500\u2500 Designs", {}, {}},
        {"a folder with a dot counts as a file", "\u251C\u2500\u2500 release.2024", {}, {"release.2024"}},
        {"letters outside ASCII are dropped", "\u251C\u2500\u2500 B\u00F8ger", {"Bger"}, {}},
        {"blanks freed by a dropped letter are trimmed",
         "\u251C\u2500\u2500 \u00E9 Notes \u00E9",
         {"Notes"},
         {}},
        {"inner blanks stay", "\u251C\u2500\u2500 My Site", {"My Site"}, {}},
        {"title line", "Files", {}, {}},
        {"plain text", "Templates", {}, {}},
        {"dashes without the branch", "\u2500\u2500 Templates", {}, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TreeListing listing = parse_tree_listing(c.line + "\n", false);
        EXPECT_EQ(listing.folders, c.folders);
        EXPECT_EQ(listing.files, c.files);
    }
}

TEST(ParseTreeListing, AllLineEndsSplitLinesAndDuplicatesKeepTheirFirstPlace) {
    const std::string text = "\u251C\u2500\u2500 b.txt\r\n\u251C\u2500\u2500 A\r\u251C\u2500\u2500 a.txt\n"
                             "\u251C\u2500\u2500 A\r\n\u2514\u2500\u2500 b.txt\u00A0";
    const TreeListing listing = parse_tree_listing(text, true);
    EXPECT_THAT(listing.folders, ElementsAre("A"));
    EXPECT_THAT(listing.files, ElementsAre("b.txt", "a.txt"));
}

TEST(ParseTreeListing, EmptyOrUnusableOutputGivesNothing) {
    for (const std::string text : {"", "\n\n   \n", "Error: Unauthorized\n", "Files"}) {
        const TreeListing listing = parse_tree_listing(text, true);
        EXPECT_THAT(listing.folders, IsEmpty()) << text;
        EXPECT_THAT(listing.files, IsEmpty()) << text;
    }
}

TEST(ParseTreeListing, ManyEntriesStayInOrderAndUnique) {
    std::string text;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5000; ++i)
            text += "\u251C\u2500\u2500 e" + std::to_string(i) + (i % 3 == 0 ? ".txt\n" : "\n");
    }
    const TreeListing listing = parse_tree_listing(text, false);
    ASSERT_EQ(listing.files.size() + listing.folders.size(), 5000u);
    EXPECT_EQ(listing.files.front(), "e0.txt");
    EXPECT_EQ(listing.files.back(), "e4998.txt");
    EXPECT_EQ(listing.folders.front(), "e1");
    EXPECT_EQ(listing.folders.back(), "e4999");
}

TEST(PlainListingLines, WorkedExampleErasesGlyphsWithoutTellingLevelsApart) {
    const std::string text = "Templates\n"
                             "\u251C\u2500\u2500 Designs\n"
                             "\u2502   \u2514\u2500\u2500 Shared\n"
                             "\n"
                             "\u2514\u2500\u2500 Forms\n"
                             "\u2514\u2500\u2500 Forms\n";
    EXPECT_THAT(plain_listing_lines(text), ElementsAre("Templates", "Designs", "Shared", "Forms", "Forms"));
    EXPECT_THAT(plain_listing_lines("\u2502\n  \n\u2514\u2500\u2500\n"), IsEmpty());
}

#ifndef _WIN32

// A stand-in "zv" on PATH that records each argument vector and answers the plain listing: the
// first attempt (no --host) and the second each print their own text and exit with their status.
class PlainListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zv-listing-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        old_path_ = std::getenv("PATH");
        // Only the stand-in and the system tools, so no other zv can answer.
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    void answer(const std::string& first_out, int first_status, const std::string& second_out,
                int second_status) {
        write(dir_ / "first.txt", first_out);
        write(dir_ / "second.txt", second_out);
        const auto zv = dir_ / "zv";
        write(zv, "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                      (dir_ / "calls.txt").string() +
                      "'\n"
                      "echo >> '" +
                      (dir_ / "calls.txt").string() +
                      "'\n"
                      "case \" $* \" in *\" --host \"*)\n"
                      "  cat '" +
                      (dir_ / "second.txt").string() + "'; exit " + std::to_string(second_status) +
                      ";;\n"
                      "esac\n"
                      "cat '" +
                      (dir_ / "first.txt").string() + "'; exit " + std::to_string(first_status) + "\n");
        std::filesystem::permissions(zv, std::filesystem::perms::owner_all);
    }

    Names calls() const {
        std::ifstream in(dir_ / "calls.txt");
        Names lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    std::string old_path_;
};

HostAndKeyProvider fields(const std::string& host, const std::string& key, int* asked = nullptr) {
    return [=] {
        if (asked)
            ++*asked;
        return HostAndKey{host, key};
    };
}

TEST_F(PlainListingTest, FirstAttemptWithLinesIsTheAnswer) {
    answer("Templates\n\u251C\u2500\u2500 Designs\n", 0, "Other\n", 0);
    int asked = 0;
    EXPECT_THAT(list_remote_directories("Templates", fields("h", "k", &asked)),
                ElementsAre("Templates", "Designs"));
    EXPECT_THAT(calls(), ElementsAre("[files][--list][Templates]"));
    EXPECT_EQ(asked, 0);
}

TEST_F(PlainListingTest, RootIsListedWithoutAPath) {
    for (const std::string root : {".", ""}) {
        answer("A\n", 0, "", 0);
        std::filesystem::remove(dir_ / "calls.txt");
        EXPECT_THAT(list_remote_directories(root, fields("h", "k")), ElementsAre("A"));
        EXPECT_THAT(calls(), ElementsAre("[files][--list]"));
    }
}

TEST_F(PlainListingTest, EmptyOrFailedFirstAttemptAsksAgainWithHostAndKey) {
    struct Case {
        const char* what;
        std::string first_out;
        int first_status;
        std::string host;
        std::string expected_host;
    };
    const std::vector<Case> cases = {
        {"only blank lines and glyphs", "\n  \n\u2502\n", 0, "  demo.example ", "https://demo.example"},
        {"non-zero status", "Templates\n", 1, "http://demo.example", "http://demo.example"},
        {"https already there", "", 0, "https://demo.example", "https://demo.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.first_out, c.first_status, "Second\n", 0);
        std::filesystem::remove(dir_ / "calls.txt");
        EXPECT_THAT(list_remote_directories("x/y", fields(c.host, " key ")), ElementsAre("Second"));
        EXPECT_THAT(calls(), ElementsAre("[files][--list][x/y]", "[files][--list][x/y][--host][" +
                                                                     c.expected_host + "][--apiKey][ key ]"));
    }
}

TEST_F(PlainListingTest, BothAttemptsFailingGiveNothing) {
    answer("", 0, "Unauthorized\n", 3);
    EXPECT_THAT(list_remote_directories("x", fields("h", "k")), IsEmpty());
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(PlainListingTest, MissingCliOrFailingFieldsGiveNothing) {
    EXPECT_THAT(list_remote_directories("x", fields("h", "k")), IsEmpty());
    answer("", 0, "Second\n", 0);
    EXPECT_THAT(list_remote_directories("x", []() -> HostAndKey { throw std::runtime_error("no window"); }),
                IsEmpty());
}

#endif

} // namespace
} // namespace zv::core
