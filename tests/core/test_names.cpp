/*
 * Checks how names are shown to a reader and which names cannot be sent, along with the Unicode
 * ranges used for such decisions. Tables pair each input with its expected result. The two
 * questions are separate: a trailing blank or a direction override is escaped for display but can
 * still be addressed, while control characters, unreadable bytes and slashes are refused.
 */
#include "core/names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::core {
namespace {

using ::testing::HasSubstr;

struct DisplayCase {
    // Names the row in a failure message, where the strings themselves may look alike.
    const char* what;
    std::string name;
    std::string shown;
};

TEST(DisplayName, ShowsWhatAReaderCannotSeeAsEscapes) {
    // An escape has at least four hex digits, so a blank is U+0020 and a tag character U+E0041.
    // Ordinary blanks are escaped only at the ends of a name, and each name of a path has its own
    // ends. An opening bracket in the input is escaped too, so a typed "escape" cannot pass for a
    // real one. Bytes that are not UTF-8 are shown one by one as 0xFF. Mixed scripts are judged
    // for each name of a path, but the mark goes after the whole path.
    const std::vector<DisplayCase> cases = {
        {"plain name", "Images", "Images"},
        {"letters outside ASCII and symbols", "B\u00F8ger \u65E5\u672C \U0001F4C1",
         "B\u00F8ger \u65E5\u672C \U0001F4C1"},
        {"inner blanks", "My  Site", "My  Site"},
        {"right-to-left override", "\u202Esegami", "\u27E8U+202E\u27E9segami"},
        {"zero-width space at the end", "Images\u200B", "Images\u27E8U+200B\u27E9"},
        {"byte order mark and soft hyphen", "\uFEFFIm\u00ADages",
         "\u27E8U+FEFF\u27E9Im\u27E8U+00AD\u27E9ages"},
        {"format character beyond the first plane", "a\U000E0041b", "a\u27E8U+E0041\u27E9b"},
        {"trailing blank", "Images ", "Images\u27E8U+0020\u27E9"},
        {"blanks at both ends", "  x  ",
         "\u27E8U+0020\u27E9\u27E8U+0020\u27E9x\u27E8U+0020\u27E9\u27E8U+0020\u27E9"},
        {"only a blank", " ", "\u27E8U+0020\u27E9"},
        {"no-break space", "Reports\u00A0", "Reports\u27E8U+00A0\u27E9"},
        {"ideographic space inside", "a\u3000b", "a\u27E8U+3000\u27E9b"},
        {"line break", "x\n2026", "x\u27E8U+000A\u27E92026"},
        {"tab, escape and DEL", "\t\x1B\x7F", "\u27E8U+0009\u27E9\u27E8U+001B\u27E9\u27E8U+007F\u27E9"},
        {"C1 control", "a\u0085b\u009B", "a\u27E8U+0085\u27E9b\u27E8U+009B\u27E9"},
        {"the escape's own bracket", "\u27E8U+202E\u27E9", "\u27E8U+27E8\u27E9U+202E\u27E9"},
        {"bytes that are not UTF-8", "a\xFF\xC3", "a\u27E80xFF\u27E9\u27E80xC3\u27E9"},
        {"replacement character stays visible", "caf\uFFFD", "caf\uFFFD"},
        {"blanks at the ends of each name of a path", "Images /Icons", "Images\u27E8U+0020\u27E9/Icons"},
        {"Windows path", "C:\\Users\\ Me\\x", "C:\\Users\\\u27E8U+0020\u27E9Me\\x"},
        {"Cyrillic I among Latin letters", "\u0406mages", "\u0406mages \u27E8mixed scripts\u27E9"},
        {"Greek omicron among Latin letters", "L\u03BFgs/2025", "L\u03BFgs/2025 \u27E8mixed scripts\u27E9"},
        {"Cyrillic and Latin in different names of a path", "\u041C\u043E\u0441\u043A\u0432\u0430/Images",
         "\u041C\u043E\u0441\u043A\u0432\u0430/Images"},
        {"Cyrillic and Greek without Latin", "\u0416\u03A9", "\u0416\u03A9"},
        {"Latin with digits and Han", "v2 \u65E5", "v2 \u65E5"},
        {"empty", "", ""},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(display_name(c.name), c.shown);
    }
}

TEST(UnaddressableReason, NamesWhatCannotBeSentExactly) {
    // These are names that can be sent exactly, including some that display_name shows with
    // escapes.
    for (const std::string name :
         {"Images", "Images ", "Images\u200B", "Reports\u00A0", "B\u00F8ger", "\u202Ex"})
        EXPECT_EQ(unaddressable_reason(name), std::nullopt) << name;

    // Each row holds only a part of the reason. A replacement character and a broken byte sequence
    // give the same one, since neither tells what the name really was.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a\nb", "control character \u27E8U+000A\u27E9"},
        {"a\x7F", "control character \u27E8U+007F\u27E9"},
        {"a\u009Bb", "control character \u27E8U+009B\u27E9"},
        {"caf\uFFFD", "could not be read"},
        {"caf\xC3", "could not be read"},
        {"a\\b", "\"\\\""},
        {"a/b", "\"/\""},
    };
    for (const auto& [name, why] : refused) {
        const std::optional<std::string> reason = unaddressable_reason(name);
        // The reason is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(reason) << name;
        EXPECT_THAT(*reason, HasSubstr(why));
    }
}

TEST(UnicodeTables, BoundariesOfTheRanges) {
    using unicode::Script;
    // Values at the edges of the ranges. Their neighbours are in the list below: 0x200B is in and
    // 0x200A is out, 0xE007F is in and 0xE0080 is out.
    for (const char32_t c :
         {0x00ADu, 0x200Bu, 0x200Fu, 0x202Au, 0x202Eu, 0x2066u, 0xFEFFu, 0xE0001u, 0xE007Fu})
        EXPECT_TRUE(unicode::is_format(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : {0x0041u, 0x00ACu, 0x200Au, 0x2010u, 0x2065u, 0xFEFEu, 0xE0080u, 0x10FFFFu})
        EXPECT_FALSE(unicode::is_format(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(unicode::script_of(U'A'), Script::latin);
    // The last Latin value here; 0x1DF1F, one higher, is expected to be other.
    EXPECT_EQ(unicode::script_of(0x1DF1E), Script::latin);
    EXPECT_EQ(unicode::script_of(0x0406), Script::cyrillic);
    EXPECT_EQ(unicode::script_of(0xFE2F), Script::cyrillic);
    EXPECT_EQ(unicode::script_of(0x03BF), Script::greek);
    EXPECT_EQ(unicode::script_of(0x1D245), Script::greek);
    // Digits, blanks and Han belong to no compared script, so "v2" beside a Han character is not
    // mixed. 0x0374 and 0x0485 lie among Greek and Cyrillic letters and still count as other.
    for (const char32_t c :
         {U'1', U' ', char32_t{0x0374}, char32_t{0x0485}, char32_t{0x65E5}, char32_t{0x1DF1F}})
        EXPECT_EQ(unicode::script_of(c), Script::other) << std::hex << static_cast<unsigned>(c);
}

} // namespace
} // namespace zv::core
