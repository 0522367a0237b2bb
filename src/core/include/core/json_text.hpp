#pragma once

// The one JSON writer of the program: the delete request, uploader_config.json and ~/.zvc share
// its text form. Everything outside ASCII becomes a \u escape (a surrogate pair above U+FFFF), and
// so does every control character, DEL included: what it writes is ASCII whatever the reader's
// encoding, and its strings hold printable characters only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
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

// How deep the documents read from our two files may nest. The CLI's own ~/.zvc is five levels
// deep; the limit keeps every later copy and write of a document, both recursive, shallow.
inline constexpr int MAX_JSON_DEPTH = 256;

// Why a text is not a document we read. what() continues a sentence that begins with the file's
// path: "is not valid JSON: {reason}" or "is nested deeper than 256 levels".
class JsonReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses a whole document. A text nested deeper than MAX_JSON_DEPTH is refused after reading at
// most that many brackets, before anything is built. Throws JsonReadError.
nlohmann::ordered_json parse_json_document(std::string_view text);

// The largest of our two files the program reads. Far above what the CLI or the window writes, and
// low enough that a read and parse on the window's thread cannot freeze it.
inline constexpr std::uintmax_t MAX_JSON_FILE_SIZE = 4 * 1024 * 1024;

// A file above MAX_JSON_FILE_SIZE, left unread. what() is a whole sentence that names the path.
class JsonFileTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads one of our two files as platform::read_file does, but refuses one above
// MAX_JSON_FILE_SIZE by its size before reading it: throws JsonFileTooLarge.
std::string read_json_file(const std::string& path);

} // namespace zv::core
