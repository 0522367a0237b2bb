#pragma once

#include <string>

namespace zv::app {

// Replaces path with content: a temporary file in the same folder, created owner-only, written,
// flushed and synced, then renamed over the target. A failed write leaves the old file whole. A
// symbolic link at path is followed and its target replaced. Throws std::runtime_error naming the
// path on failure.
void write_file_atomically(const std::string& path, const std::string& content);

// Reads a whole file. Throws std::runtime_error naming the path on failure.
std::string read_file(const std::string& path);

} // namespace zv::app
