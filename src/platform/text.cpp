/*
 * Classifies characters and trims or rewrites UTF-8 text without using a locale. One group takes
 * whole code points and answers from a sorted range table or fixed comparisons. The other works on
 * raw bytes: white_space_length measures the white space character at the front of a text, and
 * both trims are built on it, so they agree on what a blank is. The path helpers convert between
 * UTF-8 strings and std::filesystem::path.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <iterator>

namespace zv::platform {

namespace {

// Both ends belong to the range. The table must stay sorted and free of overlaps, because
// is_format_character finds its entry by binary search.
struct Range {
    char32_t first;
    char32_t last;
};

// General category Cf, generated from the window toolkit's own classification, Unicode 14.0; the
// window test NameTables.MatchTheToolkitForEveryCodePoint keeps it in step with it.
constexpr Range FORMAT[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

} // namespace

bool is_format_character(char32_t c) {
    // Finds the first range that starts after c, so only the one before it can hold c. For U+0603
    // that is 0600..0605, a hit; U+0610 lands on the same range but lies past its end. A value
    // below the first range has no predecessor, which is checked before std::prev.
    const Range* after =
        std::upper_bound(std::begin(FORMAT), std::end(FORMAT), c,
                         [](char32_t value, const Range& range) { return value < range.first; });
    return after != std::begin(FORMAT) && c <= std::prev(after)->last;
}

bool is_unseen_character(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // The plain space is the one white space character let through; a tab or U+00A0 counts as
    // unseen.
    return control || is_format_character(c) || (c != ' ' && is_white_space(c));
}

std::filesystem::path utf8_path(std::string_view path) {
    // The char8_t string makes the path read the bytes as UTF-8; a plain char string would be read
    // in the ANSI code page on Windows.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string shown_path(std::string_view path) {
    std::string shown(path);
#ifdef _WIN32
    std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
    return shown;
}

std::size_t white_space_length(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    if (c < 0x80) {
        return 0;
    }
    // Tested before the three-byte minimum below, since a two-byte blank may be the last thing in
    // the text.
    if (c == 0xC2 && s.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
        return 2;
    }
    if (s.size() < 3) {
        return 0;
    }
    const unsigned c1 = byte(1);
    const unsigned c2 = byte(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) { // U+1680
        return 3;
    }
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) { // U+205F
        return 3;
    }
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) { // U+3000
        return 3;
    }
    return 0;
}

std::string_view left_trim(std::string_view text) {
    while (const std::size_t n = white_space_length(text)) {
        text.remove_prefix(n);
    }
    return text;
}

std::string_view right_trim(std::string_view text) {
    // Blanks and line ends, one byte each, are the common case.
    while (!text.empty() && white_space_length(text.substr(text.size() - 1)) == 1) {
        text.remove_suffix(1);
    }
    // An ASCII byte left at the end is not white space, so the forward scan can be skipped.
    if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80) {
        return text;
    }
    // A character outside ASCII at the end: UTF-8 cannot be read backwards character by character
    // without checking every byte anyway, so the end is found by scanning forwards.
    std::size_t end = 0;
    // end moves only past characters that are not white space, so a trailing run never counts. For
    // "a" followed by C2 A0, end stays at 1 while i runs to 3. Text made up of white space alone
    // leaves end at 0.
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = white_space_length(text.substr(i))) {
            i += n;
            continue;
        }
        // Steps over one byte unconditionally, so that a stray continuation byte cannot stall the
        // loop.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        end = i;
    }
    return text.substr(0, end);
}

std::string trim(std::string_view text) {
    return std::string(right_trim(left_trim(text)));
}

std::string strip_char(std::string_view text, char c) {
    // Only the ends are stripped: "--a-b--" without '-' gives begin 2 and end 4, hence "a-b".
    // Empty text, or text of nothing but c, finds no begin.
    const std::size_t begin = text.find_first_not_of(c);
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(c);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string to_lower_ascii(std::string text) {
    for (char& c : text) {
        // Bytes of multi-byte UTF-8 characters fall outside A to Z and pass unchanged.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace zv::platform
