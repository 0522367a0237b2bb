/*
 * Turns names into text that shows what they really hold, and finds names that cannot be addressed
 * on the site. Both jobs read the name through one strict UTF-8 decoder, a character at a time.
 * For display, unseen characters and undecodable bytes are replaced by a bracketed code, and a
 * text gets a mark at its end when one of its path parts mixes Latin letters with Greek or
 * Cyrillic ones. The scripts come from sorted range tables that are searched by halving.
 */
#include "core/names.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace zv::core {

namespace {

// Both ends belong to the range. Within a table the ranges must ascend and not overlap, because
// in() relies on that order.
struct Range {
    char32_t first;
    char32_t last;
};

// Generated from the toolkit's own classification, Unicode 14.0; the window test
// NameTables.MatchTheToolkitForEveryCodePoint keeps them in step with it, and the format characters
// (platform::is_format_character) too.
constexpr Range LATIN[] = {
    {0x0041, 0x005A},   {0x0061, 0x007A},   {0x00AA, 0x00AA},   {0x00BA, 0x00BA}, {0x00C0, 0x00D6},
    {0x00D8, 0x00F6},   {0x00F8, 0x02B8},   {0x02E0, 0x02E4},   {0x1D00, 0x1D25}, {0x1D2C, 0x1D5C},
    {0x1D62, 0x1D65},   {0x1D6B, 0x1D77},   {0x1D79, 0x1DBE},   {0x1E00, 0x1EFF}, {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x212A, 0x212B},   {0x2132, 0x2132}, {0x214E, 0x214E},
    {0x2160, 0x2188},   {0x2C60, 0x2C7F},   {0xA722, 0xA787},   {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1},
    {0xA7D3, 0xA7D3},   {0xA7D5, 0xA7D9},   {0xA7F2, 0xA7FF},   {0xAB30, 0xAB5A}, {0xAB5C, 0xAB64},
    {0xAB66, 0xAB69},   {0xFB00, 0xFB06},   {0xFF21, 0xFF3A},   {0xFF41, 0xFF5A}, {0x10780, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1DF00, 0x1DF1E},
};

constexpr Range GREEK[] = {
    {0x0370, 0x0373},   {0x0375, 0x0377}, {0x037A, 0x037D}, {0x037F, 0x037F},   {0x0384, 0x0384},
    {0x0386, 0x0386},   {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},   {0x03A3, 0x03E1},
    {0x03F0, 0x03FF},   {0x1D26, 0x1D2A}, {0x1D5D, 0x1D61}, {0x1D66, 0x1D6A},   {0x1DBF, 0x1DBF},
    {0x1F00, 0x1F15},   {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D},   {0x1F50, 0x1F57},
    {0x1F59, 0x1F59},   {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D},   {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FC4},   {0x1FC6, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FDD, 0x1FEF},   {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFE},   {0x2126, 0x2126}, {0xAB65, 0xAB65}, {0x10140, 0x1018E}, {0x101A0, 0x101A0},
    {0x1D200, 0x1D245},
};

constexpr Range CYRILLIC[] = {
    {0x0400, 0x0484}, {0x0487, 0x052F}, {0x1C80, 0x1C88}, {0x1D2B, 0x1D2B},
    {0x1D78, 0x1D78}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}, {0xFE2E, 0xFE2F},
};

template <std::size_t N> bool in(const Range (&table)[N], char32_t c) {
    // Finds the first range that begins after c, so only the range before it can hold c. For
    // 0x00B5 in LATIN that is 0x00BA, and the one before ends at 0x00AA, which gives false. When c
    // lies before the whole table there is no earlier range, and the test against begin keeps
    // std::prev inside the table.
    const Range* after =
        std::upper_bound(std::begin(table), std::end(table), c,
                         [](char32_t value, const Range& range) { return value < range.first; });
    return after != std::begin(table) && c <= std::prev(after)->last;
}

// The bracket that opens an escape. It is escaped itself when a name holds it, so that a name
// cannot pass off its own text as an escape.
constexpr char32_t ESCAPE_OPEN = 0x27E8;
constexpr char32_t REPLACEMENT = 0xFFFD;

// One character of UTF-8 text, or one byte that does not begin a well-formed one.
struct Character {
    // The defaults describe a bad byte: returning {} makes the caller step over exactly one byte
    // and try again at the next.
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The text must not be empty, as its first byte is read unchecked; callers loop only while
// something is left.
Character next_character(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and the leads above
    // 0xF4 because they would pass 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is bad, and is then taken byte by byte.
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        // Each following byte adds six bits: E2 9F A8 goes from 0x2 to 0x9F to 0x27E8.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Rejects overlong forms, values past the end of Unicode and surrogates. E0 80 AF would give
    // 0x2F, a slash, but that is below the least value of 0x800 for three bytes.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length, true};
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string escape(char32_t c) {
    // Room enough for the longest code point, "U+10FFFF", with its end mark; short ones are padded
    // to four digits, as in U+0009.
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return "\u27E8" + std::string(text) + "\u27E9";
}

// Written with 0x instead of U+, so that a stray byte FF is not mistaken for the character U+00FF.
std::string escape_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return "\u27E8" + std::string(text) + "\u27E9";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// One name of a path, shown; true in mixed when its letters mix the scripts.
void show_name(std::string_view name, std::string& out, bool& mixed) {
    // Blanks before first_kept or from last_blank_run on are escaped, since they are hard to see
    // at the ends of a name; those inside stay. For " a " the values are 1 and 2, so positions 0
    // and 2 are escaped. A name of blanks alone gets its full size here, which escapes them all.
    const std::size_t first_kept = std::min(name.find_first_not_of(' '), name.size());
    const std::size_t last_blank_run = name.find_last_not_of(' ') + 1; // 0 when all blanks
    bool latin = false;
    bool greek_or_cyrillic = false;
    for (std::size_t at = 0; at < name.size();) {
        const Character c = next_character(name.substr(at));
        if (!c.valid) {
            out += escape_byte(static_cast<unsigned char>(name[at]));
            at += c.length;
            continue;
        }
        const bool blank_at_end = c.code == ' ' && (at < first_kept || at >= last_blank_run);
        if (platform::is_unseen_character(c.code) || blank_at_end || c.code == ESCAPE_OPEN) {
            out += escape(c.code);
        } else {
            out.append(name.substr(at, c.length));
            // Only characters shown as they are count towards the mix; escaped ones are already
            // visible as codes.
            const unicode::Script script = unicode::script_of(c.code);
            latin = latin || script == unicode::Script::latin;
            greek_or_cyrillic =
                greek_or_cyrillic || script == unicode::Script::greek || script == unicode::Script::cyrillic;
        }
        at += c.length;
    }
    // Judged for each name by itself, so a Latin folder holding a Cyrillic file is not mixed. The
    // earlier value is kept, so that a later plain name does not clear it.
    mixed = mixed || (latin && greek_or_cyrillic);
}

} // namespace

std::string display_path(std::string_view local_path) {
    return display_name(platform::shown_path(local_path));
}

std::string display_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool mixed = false;
    std::size_t start = 0;
    // Runs one step past the end so that the last name is shown too. "a/b" shows "a" at 1, copies
    // the slash, and shows "b" at 3. Splitting by bytes cannot cut a character, as the bytes of a
    // longer UTF-8 sequence are all 0x80 or above.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i]))
            continue;
        show_name(text.substr(start, i - start), out, mixed);
        if (i < text.size())
            out.push_back(text[i]);
        start = i + 1;
    }
    if (mixed)
        out += " " + std::string(MIXED_SCRIPTS_MARK);
    return out;
}

// Gives the reason for the first character that rules the name out, or nothing when the name can
// be addressed. It expects a single name, not a path, since a separator is itself a reason.
std::optional<std::string> unaddressable_reason(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const Character c = next_character(name.substr(at));
        // A well-formed U+FFFD counts like a bad byte: it stands where the real character was
        // already lost.
        if (!c.valid || c.code == REPLACEMENT)
            return std::string(
                "its name holds characters that could not be read from the CLI's output (shown "
                "as U+FFFD), so its real spelling is unknown");
        if (is_control(c.code))
            return "its name holds the control character " + escape(c.code) +
                   ", which the CLI's listing cannot show faithfully";
        if (c.code == '/' || c.code == '\\')
            return std::string("its name holds \"") + static_cast<char>(c.code) +
                   "\", which the site reads as a folder separator";
        at += c.length;
    }
    return std::nullopt;
}

namespace unicode {

bool is_format(char32_t c) {
    return platform::is_format_character(c);
}

// Digits, punctuation and letters outside the three tables give other, which never makes a name
// count as mixed.
Script script_of(char32_t c) {
    if (in(LATIN, c))
        return Script::latin;
    if (in(GREEK, c))
        return Script::greek;
    if (in(CYRILLIC, c))
        return Script::cyrillic;
    return Script::other;
}

} // namespace unicode

} // namespace zv::core
