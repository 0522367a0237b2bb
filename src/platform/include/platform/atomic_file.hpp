#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zv::platform {

// Replaces path with content: a temporary file in the same folder, created owner-only, written,
// flushed and synced, then renamed over the target. A failed write leaves the old file whole. A
// symbolic link at path is followed and its target replaced. Throws std::runtime_error naming the
// path on failure.
void write_file_atomically(const std::string& path, const std::string& content);

// Reads a whole regular file. Anything else (a FIFO, a device, a folder, a named pipe) is refused
// as "{path} is not a regular file" without waiting for it. Throws std::runtime_error naming the
// path on failure.
std::string read_file(const std::string& path);

// What remove_stale_temporary_files did.
struct StaleCleanup {
    std::vector<std::string> removed;  // the files removed
    std::vector<std::string> failures; // one text per file or folder that could not be handled
};

// Removes the temporary files that writes of path (write_file_atomically) left behind when they
// were killed before their rename: the files named as its temporary files next to the file that
// path resolves to, regular, the user's own (POSIX), at least 5 seconds old and not held by a
// writer that still runs (a lock on POSIX, the writer's unshared handle on Windows). So another
// instance that saves the same file at this moment keeps its temporary file.
StaleCleanup remove_stale_temporary_files(const std::string& path);

// Renames from to to, replacing a file already there. Throws std::runtime_error naming both.
void rename_replacing(const std::string& from, const std::string& to);

// Creates a new folder in parent that only its owner can read, under the first name from
// next_name that is not taken yet: mode 0700 from the start on POSIX; on Windows the user's
// temporary folder, where the program makes such folders, is already the user's own. Throws
// std::runtime_error naming the folder on failure.
std::filesystem::path create_private_folder(const std::filesystem::path& parent,
                                            const std::function<std::string()>& next_name);

} // namespace zv::platform
