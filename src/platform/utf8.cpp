/*
 * Checks and repairs UTF-8. first_utf8_sequence judges the one sequence at the front of its input,
 * valid_utf8_end repeats that between fast runs over ASCII, and decode_utf8_replace copies the
 * valid stretches and puts U+FFFD where each one breaks off.
 */
#include "platform/utf8.hpp"

namespace zv::platform {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The first byte from i on that is not ASCII, or the size. Most output is ASCII: it is passed over
// in blocks whose bytes are or-ed together, a loop the compiler turns into vector instructions.
std::size_t skip_ascii(std::string_view bytes, std::size_t i) {
    constexpr std::size_t BLOCK = 64;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i + BLOCK <= bytes.size()) {
        unsigned char any = 0;
        for (std::size_t k = 0; k < BLOCK; ++k) {
            any |= data[i + k];
        }
        // A set high bit in any byte survives the or. The byte loop below then finds its exact
        // place, and also covers a tail shorter than a block.
        if (any >= 0x80) {
            break;
        }
        i += BLOCK;
    }
    while (i < bytes.size() && data[i] < 0x80) {
        ++i;
    }
    return i;
}

} // namespace

// The input must not be empty, as the lead byte is read unchecked. On failure, length counts the
// bytes that fitted before the fault, at least 1: E2 82 41 is ill_formed with length 2, while E2
// 82 alone is cut_short with length 2.
Utf8Sequence first_utf8_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {Utf8Sequence::complete, 1, lead};
    }
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        // Continuation bytes, C0 and C1, and anything above F4 cannot start a sequence.
        return {Utf8Sequence::ill_formed, 1, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return {Utf8Sequence::cut_short, i, 0};
        }
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (byte(i) < min || byte(i) > max) {
            return {Utf8Sequence::ill_formed, i, 0};
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {Utf8Sequence::complete, length, code};
}

// from must lie on a character boundary, or the continuation byte found there ends the scan at
// once.
std::size_t valid_utf8_end(std::string_view bytes, std::size_t from) {
    std::size_t i = from;
    while ((i = skip_ascii(bytes, i)) < bytes.size()) {
        const Utf8Sequence sequence = first_utf8_sequence(bytes.substr(i));
        if (sequence.kind != Utf8Sequence::complete) {
            break;
        }
        i += sequence.length;
    }
    return i;
}

bool is_valid_utf8(std::string_view bytes) {
    return valid_utf8_end(bytes) == bytes.size();
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    std::size_t i = 0;
    for (;;) {
        const std::size_t end = valid_utf8_end(bytes, i);
        text.append(bytes.substr(i, end - i));
        if (end == bytes.size()) {
            return text;
        }
        text += REPLACEMENT_CHARACTER;
        // The length is at least 1, so the loop advances. The whole faulty part gets a single
        // replacement: "a", E2 82, "b" becomes "a", U+FFFD, "b".
        i = end + first_utf8_sequence(bytes.substr(end)).length;
    }
}

} // namespace zv::platform
