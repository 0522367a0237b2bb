/*
 * Reads and changes the JSON file in which the CLI keeps its environments: entries by name under
 * "env", each with its users and current user, and a top-level "current" naming the selected one.
 * Reading is lenient: members of the wrong kind are skipped or read as empty, and failures are
 * returned in read_error. Writing is strict: both writers take the lock, read, check the shape,
 * edit the parsed document and write it back, so members they do not touch are carried along. The
 * lock has to span all of these steps.
 */
#include "core/environment_file.hpp"

#include "core/json_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <filesystem>
#include <stdexcept>

namespace zv::core {

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The message promises an unchanged file, so this may only be called before anything is written.
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what + " is not a JSON object; the file was left unchanged.");
}

// Puts the path in front of the parser's message, so that the user learns which file is meant.
Json parse_document(const std::string& path, const std::string& text) {
    try {
        return parse_json_document(text);
    } catch (const JsonReadError& e) {
        throw std::runtime_error(path + " " + e.what());
    }
}

// The CLI never writes a document of another shape; changing one could lose what a person put there,
// so a write goes ahead only on the shape this program knows.
void require_known_shape(const Json& document, const std::string& path) {
    // Members that are absent pass, since the writers can do without them or add them. One that is
    // present with another type, null included, is refused.
    if (!document.is_object())
        refuse(path, "the document");
    if (const auto current = document.find("current"); current != document.end() && !current->is_object())
        refuse(path, "\"current\"");
    const auto envs = document.find("env");
    if (envs == document.end())
        return;
    if (!envs->is_object())
        refuse(path, "\"env\"");
    for (const auto& [name, entry] : envs->items()) {
        if (!entry.is_object())
            refuse(path, "the environment " + quoted(name));
        for (const char* member : {"users", "current"}) {
            const auto found = entry.find(member);
            if (found != entry.end() && !found->is_object())
                refuse(path, quoted(member) + " of the environment " + quoted(name));
        }
    }
}

// A save that changes nothing leaves the file alone, so that it cannot replace what the CLI or
// another instance writes at the same moment without the lock.
void write_when_changed(const std::string& path, const std::string& old_text, const std::string& new_text) {
    // Compares text, not meaning: the same data in another layout counts as a change and is
    // written.
    if (new_text != old_text)
        platform::write_file_atomically(path, new_text);
}

// Yields a shared empty object when the member is missing or of another kind, so lookups can be
// nested without checks in between. The result otherwise refers into object, which must outlive
// it.
const Json& object_member(const Json& object, const std::string& key) {
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// A missing member, one that is not a string and an empty string all give the same empty result.
std::string text_member(const Json& object, const std::string& key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Erases from wherever it is found, going left to right and resuming at the place where the text
// closed up. An empty from would match there forever, so it must not be passed.
void replace_all(std::string& text, const std::string& from) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.erase(at, from.size());
}

} // namespace

std::string zvc_path() {
    return platform::path_text(platform::utf8_path(platform::home_folder()) / ".zvc");
}

EnvironmentTable load_available_environments(const std::string& path) {
    EnvironmentTable table;
    try {
        const std::string text = read_json_file(path);
        if (text.empty())
            return table;
        const Json document = parse_document(path, text);
        if (!document.is_object())
            return table;
        const auto envs = document.find("env");
        if (envs == document.end() || !envs->is_object())
            return table;
        for (const auto& [name, entry] : envs->items()) {
            if (!entry.is_object())
                continue;
            // The entry is copied because the document is const. Dropping a malformed "users" or
            // "current" from the copy keeps the environment in the list; the file itself is not
            // touched.
            Json kept = entry;
            for (const char* member : {"users", "current"}) {
                if (kept.contains(member) && !kept[member].is_object())
                    kept.erase(member);
            }
            table.envs[name] = std::move(kept);
            table.names.push_back(name);
        }
        // The selected name is taken over only if its entry was listed above, so table.current
        // never names an environment missing from table.envs.
        const std::string current = text_member(object_member(document, "current"), "env");
        if (table.envs.contains(current))
            table.current = current;
    } catch (const std::exception& e) {
        // Before the CLI's first save there is no file. Any other failure leaves the box empty and
        // is told to the user by the window.
        EnvironmentTable unread;
        // The handler returns a fresh table, so entries gathered before the failure are not shown
        // as if they were the full list. A missing file leaves read_error unset.
        std::error_code ec;
        if (std::filesystem::status(platform::utf8_path(path), ec).type() !=
            std::filesystem::file_type::not_found) {
            platform::log_line(std::string("[WARN] No environments read: ") + e.what());
            unread.read_error = e.what();
            unread.too_large = dynamic_cast<const JsonFileTooLarge*>(&e) != nullptr;
        }
        return unread;
    }
    return table;
}

std::string environment_name_for_host(const std::string& trimmed_host) {
    const std::string named = trimmed_host.starts_with("http") ? trimmed_host : "https://" + trimmed_host;
    return platform::strip_char(named, '/');
}

std::string entry_host_for_name(const std::string& name) {
    std::string host = name;
    replace_all(host, "https://");
    replace_all(host, "http://");
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

std::string upsert_environment(const std::string& trimmed_host, const std::string& user,
                               const std::string& api_key, const std::string& path) {
    const std::string name = environment_name_for_host(trimmed_host);

    // Taken before the read and held until the function returns. Otherwise another holder of this
    // lock could write between our read and our write, and its change would be lost.
    const platform::FileLock lock(path);
    std::string text;
    // Only a file known to be missing skips the read. If its status cannot be determined, the read
    // is still tried, so the problem is not mistaken for a first save.
    std::error_code ec;
    if (std::filesystem::status(platform::utf8_path(path), ec).type() !=
        std::filesystem::file_type::not_found)
        text = read_json_file(path);
    Json document = text.empty() ? Json::object() : parse_document(path, text);
    require_known_shape(document, path);

    // operator[] inserts null when "env" is missing, and the next step turns that into an object.
    // A null from the file itself cannot get here, as the shape check refused it.
    Json& envs = document["env"];
    if (envs.is_null())
        envs = Json::object();
    // An existing entry keeps its host, protocol and other users; just the user and key are
    // updated below.
    if (!envs.contains(name)) {
        Json entry = Json::object();
        entry["protocol"] = "https";
        entry["host"] = entry_host_for_name(name);
        entry["users"] = Json::object();
        entry["current"] = Json::object();
        envs[name] = std::move(entry);
    }
    // An entry from the file passes the shape check without these members, so they are added
    // before the assignments below rely on them.
    Json& entry = envs[name];
    for (const char* member : {"users", "current"}) {
        if (!entry.contains(member))
            entry[member] = Json::object();
    }
    Json credentials = Json::object();
    credentials["apiKey"] = api_key;
    // Replaces all that was stored for this user and makes it the entry's current one.
    entry["users"][user] = std::move(credentials);
    entry["current"]["user"] = user;

    Json current = Json::object();
    current["env"] = name;
    document["current"] = std::move(current);

    write_when_changed(path, text, zvc_text(document));
    return name;
}

void remove_environment(const std::string& name, const std::string& path) {
    const platform::FileLock lock(path);
    const std::string text = read_json_file(path);
    Json document = parse_document(path, text);
    require_known_shape(document, path);

    // Erasing a name that is not there does nothing. The users and keys of the environment go with
    // its entry.
    if (const auto envs = document.find("env"); envs != document.end())
        envs->erase(name);
    // If the removed environment was the selected one, the selection is blanked so that it does
    // not point to a missing entry. Any other selection stays. The type is tested first because
    // get_ref throws on a value that is not a string.
    if (const auto current = document.find("current"); current != document.end()) {
        const auto env = current->find("env");
        if (env != current->end() && env->is_string() && env->get_ref<const std::string&>() == name)
            *env = "";
    }
    write_when_changed(path, text, zvc_text(document));
}

EnvironmentFields environment_fields(const Json& envs, const std::string& name) {
    const Json& entry = object_member(envs, name);
    const std::string stored_host = text_member(entry, "host");
    std::string host = stored_host.empty() ? name : stored_host;
    if (!host.starts_with("http"))
        host = "https://" + host;
    const std::string user = text_member(object_member(entry, "current"), "user");
    return {host, user, text_member(object_member(object_member(entry, "users"), user), "apiKey")};
}

CurrentEnvironment current_environment(const std::string& path) {
    CurrentEnvironment current;
    try {
        std::error_code ec;
        if (std::filesystem::status(platform::utf8_path(path), ec).type() ==
            std::filesystem::file_type::not_found)
            return current;
        const std::string text = read_json_file(path);
        if (text.empty())
            return current;
        const Json document = parse_document(path, text);
        current.name = text_member(object_member(document, "current"), "env");
        const Json& envs = object_member(document, "env");
        // The host is given as stored, with neither the scheme nor the fall-back to the name that
        // environment_fields adds; both stay empty when the selected name has no entry.
        current.host = text_member(object_member(envs, current.name), "host");
        current.api_key = environment_fields(envs, current.name).api_key;
    } catch (const std::exception& e) {
        // Clears whatever was filled in before the failure, so a read error never comes with half
        // of an environment.
        current = CurrentEnvironment{};
        current.read_error = e.what();
    }
    return current;
}

// Both writers produce their text here, so the comparison with the old text and the file itself
// use one layout.
std::string zvc_text(const Json& document) {
    return json_text(document, 2);
}

} // namespace zv::core
