#pragma once

// Batch mode of the folder upload: the files of a folder split into batches of at most half a
// GiB, each copied into a staging folder of its own before it is sent.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zv::core {

// 0.5 GiB. A batch holds at most this many bytes, unless one larger file travels alone.
inline constexpr double MAX_BATCH_SIZE = 536870912.0;

// Paths are kept as native texts: a tree can hold hundreds of thousands of files, and a
// std::filesystem::path also stores its parsed components.
using PathText = std::filesystem::path::string_type;

struct FileRecord {
    PathText relative_path;  // below the chosen folder, platform separators
    std::uintmax_t size = 0; // of the file a link points to
};

// A folder below the chosen one whose listing failed, at its start or part-way.
struct UnreadableFolder {
    PathText path;
    std::error_code error;
};

struct CollectedFiles {
    PathText root; // the chosen folder
    std::vector<FileRecord> files;
    // Left out with everything below them, in the order the walk met them.
    std::vector<UnreadableFolder> unreadable;
};

// Walks root top-down: the files of a folder in listing order, then its subfolders in listing
// order. Links to folders are not entered. A subfolder that cannot be listed is left out whole and
// named in unreadable. Nothing is opened for reading. Throws std::runtime_error when root itself
// cannot be listed or an entry is neither a folder nor a regular file ("{path} is not a regular
// file"), and std::filesystem::filesystem_error when a file's size cannot be read.
CollectedFiles collect_files(const std::filesystem::path& root);

// A run of consecutive files of a collection: nothing is copied, since the plan of a large tree
// would otherwise hold every path twice.
struct Batch {
    std::size_t first = 0;
    std::size_t count = 0;
    std::uintmax_t size = 0; // the sum of its files' sizes
};

// Greedy, in the given order: a file that would take the current batch over max_batch_size
// starts a new one, unless the current batch is empty.
std::vector<Batch> plan_batches(const std::vector<FileRecord>& files, double max_batch_size = MAX_BATCH_SIZE);

// The current time in seconds since the epoch with its fractional digits, the point removed.
std::string make_unique_id();

// "zv_tmp_batch_{batch_idx}_{unique_id}"
std::string staging_folder_name(int batch_idx, const std::string& unique_id);

// Copies every file of the batch from the collected folder to its relative path in staging, with
// its content (holes kept where the platform allows), permission bits and timestamps. Throws
// std::filesystem::filesystem_error.
void stage_batch(const CollectedFiles& collected, const Batch& batch, const std::filesystem::path& staging);

// A size for the progress texts: below 1 GiB in MiB, else in GiB, with one decimal ("512.0 MiB").
// Binary units everywhere, labelled as such.
std::string size_text(std::uintmax_t bytes);

namespace detail {

// The walk over std::filesystem that collect_files uses on Windows; elsewhere readdir and fstatat
// against the open folder are faster. Built on every platform so that its handling of a listing
// that breaks off is tested where readdir can be made to fail.
CollectedFiles collect_files_portable(const std::filesystem::path& root);

} // namespace detail

} // namespace zv::core
