#pragma once

// ~/.zvc, the CLI's own list of environments, shared with the CLI.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv::core {

using Json = nlohmann::ordered_json;

struct EnvironmentTable {
    Json envs = Json::object();     // name -> entry, file order
    std::vector<std::string> names; // the names in file order
    std::string current;            // the name the file marks as current, when it holds it; else empty
    std::string read_error;         // why a file that exists gave no table; empty when it was read
    bool too_large = false;         // it was above MAX_JSON_FILE_SIZE and left unread
};

std::string zvc_path(); // ~/.zvc

// Never fails: a missing, unreadable or unparsable file, one nested deeper than MAX_JSON_DEPTH, one
// above MAX_JSON_FILE_SIZE (left unread) or one that is not a regular file gives an empty table,
// with read_error saying why unless the file is missing. Entries that are not objects are skipped,
// and so are "users" and "current" members of an entry that are not.
EnvironmentTable load_available_environments(const std::string& path = zvc_path());

// "https://" in front unless the text begins with "http", then "/" removed at both ends.
std::string environment_name_for_host(const std::string& trimmed_host);
// The name without "https://" and "http://", trailing "/" removed.
std::string entry_host_for_name(const std::string& name);

// Both changes below read, change and write the file under platform::FileLock on path, so that
// two instances saving at once both keep their change, and write it only when its text changes.

// Adds or updates the environment for host/user/key and makes it current. Returns its name.
// Throws std::runtime_error naming the path, the file untouched, when it cannot be locked
// (std::system_error), when it is not a regular file, is above MAX_JSON_FILE_SIZE, cannot be read,
// parsed or written, nests deeper than MAX_JSON_DEPTH, or when its top level, "env", an entry, an
// entry's "users" or "current", or the top-level "current" is not an object.
std::string upsert_environment(const std::string& trimmed_host, const std::string& user,
                               const std::string& api_key, const std::string& path = zvc_path());

// Removes the environment; clears the current mark when it named it. Throws std::runtime_error
// as upsert_environment does; a missing or empty file is a failure too.
void remove_environment(const std::string& name, const std::string& path = zvc_path());

// What choosing the environment name puts into the form: the entry's host, else the name, with
// "https://" in front unless it begins with "http"; the entry's current user and that user's key.
// Whatever is missing, or of another type, reads as empty.
struct EnvironmentFields {
    std::string host;
    std::string user;
    std::string api_key;
};
EnvironmentFields environment_fields(const Json& envs, const std::string& name);

// The environment that ~/.zvc marks as current, which the CLI uses for every child that names no
// host: its name, the host stored for it and the key of its current user. Never fails: a missing
// file, or one without a current environment, gives empty values; one that cannot be read or
// parsed gives read_error too.
struct CurrentEnvironment {
    std::string name;
    std::string host;
    std::string api_key;
    std::string read_error;
    bool operator==(const CurrentEnvironment&) const = default;
};
CurrentEnvironment current_environment(const std::string& path = zvc_path());

// Two-space indented, member order kept, ASCII only, no final line break.
std::string zvc_text(const Json& document);

} // namespace zv::core
