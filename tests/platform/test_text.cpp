/*
 * Checks, through tables of UTF-8 input and expected output, that trimming takes whole white space
 * characters off the ends and that a path is shown with the separators of the system the tests run
 * on. The checks are non-fatal, so one failing row does not hide the rows after it.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::platform {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtEitherEndAndNothingElse) {
    struct Case {
        std::string text;
        std::string left;
        std::string right;
        std::string both;
    };
    const std::string ideographic = "\xE3\x80\x80"; // U+3000, white space
    // Shares its first two bytes with U+3000, so a trim that compared single bytes instead of
    // whole characters would cut into it.
    const std::string comma = "\xE3\x80\x81";       // U+3001, the next character, is not
    const std::string nbsp = "\xC2\xA0";
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {"  a b \t", "a b \t", "  a b", "a b"},
        {nbsp + "x" + nbsp, "x" + nbsp, nbsp + "x", "x"},
        {ideographic + "Files" + ideographic + " ", "Files" + ideographic + " ", ideographic + "Files",
         "Files"},
        {"a" + comma, "a" + comma, "a" + comma, "a" + comma},
        {comma + " ", comma + " ", comma, comma},
        {"gr\xC3\xBC\xC3\x9F \xC2\x85", "gr\xC3\xBC\xC3\x9F \xC2\x85", "gr\xC3\xBC\xC3\x9F",
         "gr\xC3\xBC\xC3\x9F"},
        // zero width space: not white space
        {"\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(left_trim(c.text), c.left) << c.text;
        EXPECT_EQ(right_trim(c.text), c.right) << c.text;
        EXPECT_EQ(trim(c.text), c.both) << c.text;
    }
}

TEST(ShownPath, WritesALocalPathWithTheSystemsSeparators) {
    struct Case {
        std::string path;
        // Compared only under _WIN32. Elsewhere the path must come back unchanged, backslashes
        // included, because there they can be part of a file name.
        std::string on_windows;
    };
    const std::vector<Case> cases = {
        {"C:/Users/ann/Documents/DL", "C:\\Users\\ann\\Documents\\DL"},
        {"C:/Users/ann/Upload\\Busy\\Locked", "C:\\Users\\ann\\Upload\\Busy\\Locked"},
        {"//server/share/a b", "\\\\server\\share\\a b"},
        {"C:\\already\\native", "C:\\already\\native"},
        {"/home/ann/gr\xC3\xBC\xC3\x9F/", "\\home\\ann\\gr\xC3\xBC\xC3\x9F\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(shown_path(c.path), c.on_windows) << c.path;
#else
        EXPECT_EQ(shown_path(c.path), c.path);
#endif
    }
}

} // namespace
} // namespace zv::platform
