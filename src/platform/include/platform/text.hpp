#pragma once

// Text rules shared by every layer. Texts are UTF-8 throughout the program; paths cross into
// std::filesystem through utf8_path and path_text, so that Windows sees the same names.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::platform {

std::filesystem::path utf8_path(std::string_view path);
std::string path_text(const std::filesystem::path& path);
// A local path as the system writes it for its user: on Windows every "/" as "\" (the window's
// choosers and the C++ library give forward slashes there), elsewhere unchanged.
std::string shown_path(std::string_view path);

// Length in bytes of the white space character at the start of text, 0 when there is none. White
// space is Unicode's (the window's fields trim the same): the ASCII blanks and line ends, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_length(std::string_view text);

// General category Cf (zero-width characters, bidirectional controls, U+FEFF, the soft hyphen ...),
// Unicode 14.0, the version of the window's toolkit.
bool is_format_character(char32_t c);

// A character that a reader cannot see, or that moves or breaks the text around it: a control
// (C0, DEL, C1), a format character, or white space other than U+0020 (U+2028 and U+2029 among
// them). The window shows these as escapes in names, and the log writes them as escapes.
bool is_unseen_character(char32_t c);

std::string_view left_trim(std::string_view text);
std::string_view right_trim(std::string_view text);
// White space removed at both ends.
std::string trim(std::string_view text);
// Every c removed at both ends.
std::string strip_char(std::string_view text, char c);
std::string to_lower_ascii(std::string text);

} // namespace zv::platform
