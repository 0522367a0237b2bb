#include "platform/text.hpp"

namespace zv::platform {

std::filesystem::path utf8_path(std::string_view path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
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
    if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80) {
        return text;
    }
    // A character outside ASCII at the end: UTF-8 cannot be read backwards character by character
    // without checking every byte anyway, so the end is found by scanning forwards.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = white_space_length(text.substr(i))) {
            i += n;
            continue;
        }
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
    const std::size_t begin = text.find_first_not_of(c);
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(c);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string to_lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace zv::platform
