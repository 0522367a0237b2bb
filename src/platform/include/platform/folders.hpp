#pragma once

// Walks of folders that also reach entries whose paths pass MAX_PATH (260 characters) on Windows,
// where std::filesystem's listing (the C runtime's _wopendir) cannot open such a folder.

#include <filesystem>
#include <system_error>
#include <vector>

namespace zv::platform {

// Where a walk of a folder starts. On Windows the path's extended-length form: \\?\C:\... or
// \\?\UNC\server\share\..., made absolute first as Windows makes a plain path absolute (a relative
// path has no such form; slashes, . and .. resolved) and left as it is when it has the prefix
// already. Elsewhere the path unchanged. What a walk finds is named to the user, the log and the CLI
// below the plain path the walk stood for, never in this form.
std::filesystem::path walkable_path(const std::filesystem::path& path);

struct FolderEntry {
    enum class Kind {
        folder, // a folder itself
        link,   // a symbolic link (on Windows also a junction), to whatever it leads to
        other,  // a file, or anything else
    };
    std::filesystem::path name;
    Kind kind = Kind::other;
};

// The entries of folder in listing order, without . and .., listed from walkable_path's form. On
// failure, at the start or part-way, sets ec (a missing folder as no_such_file_or_directory) and
// returns nothing, so that a listing that broke off never passes for a whole one.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

// Removes path and everything below it, as std::filesystem::remove_all does (links are removed, not
// followed; a missing path is no error), from walkable_path's form.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

// Copies the content and permission bits of the regular file from to to, replacing it. Where the
// system tells data from holes (SEEK_DATA on POSIX), only the data is written, so that a sparse file
// stays sparse; elsewhere whole (on Windows with the read-only attribute). Throws
// std::filesystem::filesystem_error naming both paths with the system's reason (a full disk as
// no_space_on_device).
void copy_file_keeping_holes(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace zv::platform
