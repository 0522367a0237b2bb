/*
 * Converts remote paths between the forms used by the input field, the CLI, the remote browser and
 * the listings. It works on text alone and reads neither the disk nor the site. The forms differ
 * in the leading slash and in how the root is written ("files", "/files" or "/Files"), so the
 * result of one function does not fit wherever another's is expected. The functions keep no state,
 * and check_not_option_like refuses a path by throwing.
 */
#include "core/remote_paths.hpp"

#include "core/names.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace zv::core {

using platform::strip_char;
using platform::to_lower_ascii;
using platform::trim;

namespace {

std::string replace_backslashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The last component of a local folder path under the platform's lexical rules; empty for a root
// such as "/" or, on Windows, "C:/".
std::string local_folder_name(const std::string& local_folder) {
    // The detour through char8_t makes the path read the bytes as UTF-8; on Windows a plain char
    // string would be taken in the active code page.
    const auto as_utf8 = std::u8string(local_folder.begin(), local_folder.end());
    std::filesystem::path path = std::filesystem::path(as_utf8).lexically_normal();
    // "a/b/" keeps an empty last element after normalisation; its parent is "a/b".
    if (path.filename().empty() && path.has_relative_path())
        path = path.parent_path();
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

} // namespace

// "./docs\sub" loses "." and then "/", and the backslash is turned, which gives "docs/sub". A name
// such as ".hidden" keeps its dot, because only a dot before a slash is removed. Empty text, "."
// and "./" all give an empty result, the root.
std::string get_remote_root_raw(const std::string& field_text) {
    std::string text = trim(field_text);
    if (text.empty() || text == ".")
        return {};
    // One character per turn, so "./" goes as "." and then "/".
    while (text.starts_with("./") || text.starts_with(".\\") || text.starts_with("/") ||
           text.starts_with("\\"))
        text = trim(text.substr(1));
    return strip_char(replace_backslashes(text), '/');
}

// Upper and lower case count as equal only for the leading "files"; the rest keeps its spelling.
// "FILES/Docs" becomes "/files/Docs" and "docs" becomes "/docs".
std::string get_zv_files_target_folder(const std::string& field_text) {
    const std::string raw = get_remote_root_raw(field_text);
    const std::string lower = to_lower_ascii(raw);
    if (raw.empty() || lower == "files")
        return "/files";
    if (lower.starts_with("files/"))
        return "/files/" + raw.substr(raw.find('/') + 1);
    return "/" + raw;
}

// Drops a leading "files/" (6 characters) and appends the local folder's name: "Files/site" with
// "/home/u/web" gives "site/web". For the root the name stands alone.
std::string folder_upload_target(const std::string& field_text, const std::string& local_folder) {
    std::string remote_base = strip_char(trim(field_text), '/');
    const std::string lower = to_lower_ascii(remote_base);
    if (lower == "files")
        remote_base.clear();
    else if (lower.starts_with("files/"))
        remote_base = remote_base.substr(6);

    const std::string folder_name = local_folder_name(local_folder);
    if (remote_base.empty() || remote_base == ".")
        return folder_name;
    return strip_char(remote_base + "/" + folder_name, '/');
}

std::string normalize(const std::string& path) {
    return strip_char(replace_backslashes(path), '/');
}

// An empty current path is the browser's root, and joining without a slash there keeps the result
// relative. browser_parent goes the other way: "a/b" gives "a", and "a" gives the root.
std::string browser_child(const std::string& current, const std::string& name) {
    return current.empty() ? name : current + "/" + name;
}

std::string browser_parent(const std::string& current) {
    const std::size_t slash = current.rfind('/');
    return slash == std::string::npos ? std::string() : current.substr(0, slash);
}

std::string to_physical_path(const std::string& browser_path) {
    const std::string rel = strip_char(browser_path, '/');
    return rel.empty() ? "/Files" : "/Files/" + rel;
}

// Undoes to_physical_path: "/Files/docs" loses 7 characters and gives "docs". The comparison is
// case-sensitive, so "/files/docs" only loses its slash and gives "files/docs".
std::string physical_to_listing_path(const std::string& physical_path) {
    const std::string path = replace_backslashes(physical_path);
    if (path.starts_with("/Files/"))
        return path.substr(7);
    if (path == "/Files")
        return {};
    const std::size_t begin = path.find_first_not_of('/');
    return begin == std::string::npos ? std::string() : path.substr(begin);
}

// Trailing slashes are dropped first, so "/Files" and "/Files/" give the same child.
std::string physical_child(const std::string& physical_path, const std::string& entry) {
    std::string parent = physical_path;
    while (!parent.empty() && parent.back() == '/')
        parent.pop_back();
    return parent + "/" + entry;
}

// Goes by the name alone: a dot in the last component makes it a file. "a.b/c" meets the slash
// first and is none, ".htaccess" is one, and "README" is not.
bool is_file(std::string_view name) {
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == '.')
            return true;
        if (name[i] == '/')
            return false;
    }
    return false;
}

std::string download_path(const RemoteItem& item) {
    const std::string path = strip_char(item.path, '/');
    return item.folder ? path : "/" + path;
}

void check_not_option_like(const std::string& remote_argument) {
    if (remote_argument.starts_with("-")) {
        throw std::runtime_error(
            "The remote path \"" + display_name(remote_argument) +
            "\" begins with \"-\", so the CLI would read it as an option. Choose another "
            "remote folder or rename the folder.");
    }
}

} // namespace zv::core
