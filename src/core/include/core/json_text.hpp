#pragma once

// The one JSON writer of the program: the delete request, uploader_config.json and ~/.zvc share
// its text form. Everything outside ASCII becomes a \u escape (a surrogate pair above U+FFFF), and
// so does every control character, DEL included: what it writes is ASCII whatever the reader's
// encoding, and its strings hold printable characters only.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zv::core {

// A JSON string literal, quotes included. Bytes that are not valid UTF-8 are written as U+FFFD.
std::string json_string(std::string_view utf8);

// indent < 0: one line, ", " between members and ": " after a key.
// indent >= 0: one member per line, nested levels indented by that many blanks, "," after every
// member but the last, ": " after a key, empty objects and arrays as {} and [].
// No line break at the end either way.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

// A parse failure's message without nlohmann's "[json.exception.parse_error.101] " prefix and
// without the quote of what the parser read last (it may be part of an API key).
std::string json_error_text(const nlohmann::json::exception& error);

} // namespace zv::core
