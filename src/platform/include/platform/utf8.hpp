#pragma once

// UTF-8 well-formedness, for every layer: the runner reads a child's output by it and the JSON
// writer escapes by it. Well-formed means no overlong forms, no surrogates and nothing above
// U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::platform {

// What a text starts with.
struct Utf8Sequence {
    enum Kind {
        complete,   // a whole, well-formed character (ASCII too)
        cut_short,  // a well-formed start that the text ends in
        ill_formed, // not UTF-8
    };
    Kind kind;
    // complete: the character's length; cut_short: the bytes there are; ill_formed: the length of
    // the maximal ill-formed part, which one U+FFFD replaces (at least 1).
    std::size_t length;
    char32_t code_point; // of a complete character, 0 otherwise
};

// The sequence at the start of bytes, which are not empty.
Utf8Sequence first_utf8_sequence(std::string_view bytes);

// Where the well-formed UTF-8 that starts at from ends: the size of bytes, or the first byte of a
// sequence that is cut short or ill-formed.
std::size_t valid_utf8_end(std::string_view bytes, std::size_t from = 0);

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed part becomes one U+FFFD; this never fails.
std::string decode_utf8_replace(std::string_view bytes);

} // namespace zv::platform
