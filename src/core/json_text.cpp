#include "core/json_text.hpp"

#include "platform/atomic_file.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::core {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes one code point at text[pos] and advances pos. An ill-formed sequence gives U+FFFD and
// consumes its longest well-formed start (at least one byte), so one bad byte never swallows the
// valid characters after it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const platform::Utf8Sequence sequence = platform::first_utf8_sequence(text.substr(pos));
    pos += sequence.length;
    return sequence.kind == platform::Utf8Sequence::complete ? sequence.code_point : REPLACEMENT_CHARACTER;
}

// True when the brackets of text nest deeper than MAX_JSON_DEPTH. Brackets inside strings do not
// count; for valid JSON this is the document's depth, and the scan stops at the first bracket past
// the limit. A text that is not JSON is left to the parser to refuse.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (in_string) {
            if (c == '\\')
                ++pos;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

void append_u_escape(std::string& out, std::uint32_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HEX[(unit >> shift) & 0xF];
}

void append_string(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t c = next_code_point(utf8, pos);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // DEL is a control character like the C0 ones; everything outside ASCII is escaped too.
            if (c < 0x20 || (c >= 0x7F && c <= 0xFFFF)) {
                append_u_escape(out, c);
            } else if (c > 0xFFFF) {
                const std::uint32_t v = c - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void append_newline(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void append_value(std::string& out, const nlohmann::ordered_json& value, int indent, int depth) {
    const bool is_object = value.is_object();
    if (!is_object && !value.is_array()) {
        if (value.is_string())
            append_string(out, value.get_ref<const std::string&>());
        else
            out += value.dump();
        return;
    }

    out += is_object ? '{' : '[';
    if (value.empty()) {
        out += is_object ? '}' : ']';
        return;
    }
    bool first = true;
    const auto separate = [&] {
        if (!first)
            out += indent < 0 ? ", " : ",";
        first = false;
        if (indent >= 0)
            append_newline(out, indent, depth + 1);
    };
    if (is_object) {
        for (const auto& [key, member] : value.items()) {
            separate();
            append_string(out, key);
            out += ": ";
            append_value(out, member, indent, depth + 1);
        }
    } else {
        for (const auto& element : value) {
            separate();
            append_value(out, element, indent, depth + 1);
        }
    }
    if (indent >= 0)
        append_newline(out, indent, depth);
    out += is_object ? '}' : ']';
}

} // namespace

std::string json_string(std::string_view utf8) {
    std::string out;
    append_string(out, utf8);
    return out;
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
    std::string out;
    append_value(out, value, indent, 0);
    return out;
}

std::string json_error_text(const nlohmann::json::exception& error) {
    std::string text = error.what();
    const std::size_t end = text.find("] ");
    if (!text.empty() && text[0] == '[' && end != std::string::npos) {
        text = text.substr(end + 2);
    }
    // The parser quotes what it read last, which in our files may be part of an API key.
    return text.substr(0, text.find("; last read:"));
}

nlohmann::ordered_json parse_json_document(std::string_view text) {
    if (nests_too_deep(text))
        throw JsonReadError("is nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw JsonReadError("is not valid JSON: " + json_error_text(e));
    }
}

std::string read_json_file(const std::string& path) {
    // A size that cannot be read leaves the refusal to the read, which names its reason.
    std::error_code ec;
    const std::filesystem::path file = platform::utf8_path(path);
    if (std::filesystem::is_regular_file(file, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (!ec && size > MAX_JSON_FILE_SIZE) {
            constexpr std::uintmax_t MiB = 1024 * 1024;
            throw JsonFileTooLarge(path + " holds " + std::to_string((size + MiB - 1) / MiB) +
                                   " MiB, more than the " + std::to_string(MAX_JSON_FILE_SIZE / MiB) +
                                   " MiB this program reads: it was left unread and is left unchanged.");
        }
    }
    return platform::read_file(path);
}

} // namespace zv::core
