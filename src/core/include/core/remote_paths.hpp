#pragma once

// The spellings of one remote place that the different CLI commands want. Pure text rules.

#include <string>
#include <string_view>

namespace zv::core {

// The remote path field cleaned: no leading or trailing separator, "/" only; empty for the root.
std::string get_remote_root_raw(const std::string& field_text);
// The absolute import folder for file uploads ("/files", "/files/Icons", "/System/CloudHosting").
std::string get_zv_files_target_folder(const std::string& field_text);
// The target of a folder upload, relative to the file area root, ending in the folder's name.
std::string folder_upload_target(const std::string& field_text, const std::string& local_folder);
// Browser paths: backslashes to "/", "/" removed at both ends.
std::string normalize(const std::string& path);
std::string browser_child(const std::string& current, const std::string& name);
std::string browser_parent(const std::string& current);
// "/Files/{rel}" or "/Files".
std::string to_physical_path(const std::string& browser_path);
std::string physical_to_listing_path(const std::string& physical_path);
// The physical path of a listed child of a physical path (the deletion fallback): the entry's name
// as listed, unchanged.
std::string physical_child(const std::string& physical_path, const std::string& entry);
// A name is a file when its last "/"-separated segment contains a dot.
bool is_file(std::string_view name);

// An entry chosen in the remote browser: its path from the root of the file area, and whether the
// listing showed it as a folder (a folder's name may well hold a dot).
struct RemoteItem {
    std::string path;
    bool folder = false;
};

// "/" + path for a file, the path itself for a folder ("/" removed at both ends first).
std::string download_path(const RemoteItem& item);

// A remote path argument that begins with "-" would be read by the CLI as an option, so it is
// refused before any child starts: throws std::runtime_error with a message naming it.
void check_not_option_like(const std::string& remote_argument);

} // namespace zv::core
