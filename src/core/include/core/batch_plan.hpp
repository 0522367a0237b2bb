#pragma once

// Batch mode of the folder upload: the files of a folder split into batches of at most half a
// GiB, each copied into a staging folder of its own before it is sent.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::core {

// 0.5 GiB. A batch holds at most this many bytes, unless one larger file travels alone.
inline constexpr double MAX_BATCH_SIZE = 536870912.0;

// Paths are kept as native texts: a tree can hold hundreds of thousands of files, and a
// std::filesystem::path also stores its parsed components.
using PathText = std::filesystem::path::string_type;

struct FileRecord {
    PathText full_path;
    PathText relative_path;  // below the chosen folder, platform separators
    std::uintmax_t size = 0; // of the file a link points to
};

struct BatchFile {
    PathText full_path;
    PathText relative_path;
};

using Batch = std::vector<BatchFile>;

// Walks root top-down: the files of a folder in listing order, then its subfolders in listing
// order. Links to folders are not entered and subfolders that cannot be listed are skipped.
// Throws std::runtime_error when root itself cannot be listed or a file's size cannot be read.
std::vector<FileRecord> collect_files(const std::filesystem::path& root);

// Greedy, in the given order: a file that would take the current batch over max_batch_size
// starts a new one, unless the current batch is empty. Takes the records over.
std::vector<Batch> plan_batches(std::vector<FileRecord> files, double max_batch_size = MAX_BATCH_SIZE);

// The current time in seconds since the epoch with its fractional digits, the point removed.
std::string make_unique_id();

// "zv_tmp_batch_{batch_idx}_{unique_id}"
std::string staging_folder_name(int batch_idx, const std::string& unique_id);

// The staging folder of a batch in the system's temporary folder, with a fresh unique id.
std::filesystem::path staging_folder_path(int batch_idx);

// Empties or creates staging, then copies every file of the batch to its relative path there
// with its content, permission bits and timestamps. Throws std::filesystem::filesystem_error.
void stage_batch(const Batch& batch, const std::filesystem::path& staging);

} // namespace zv::core
