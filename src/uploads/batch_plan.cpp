/*
 * Splits a folder into upload batches of limited size and copies each batch into a temporary
 * staging folder. collect_files walks the tree into a flat list, plan_batches groups that list
 * without reordering it, and stage_batch rebuilds the relative paths of one batch under a staging
 * path from staging_folder_path. Errors are mostly thrown to the caller, who also has to remove
 * the staging folders.
 */
#include "uploads/batch_plan.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace zv::uploads {

namespace {

// Appends a folder's own files first and descends into its subfolders afterwards. The relative
// path grows with the depth: below root "/a", the file "/a/b/c.txt" is recorded as "b/c.txt".
void walk(const fs::path& folder, const fs::path& relative, std::vector<FileRecord>& out, bool is_root) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // Only an unreadable root is an error; an unreadable subfolder is left out of the list
        // without a message.
        if (is_root) {
            throw std::runtime_error("Cannot list " + folder.string() + ": " + ec.message());
        }
        return;
    }
    std::vector<fs::directory_entry> subfolders;
    const std::size_t first = out.size();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            // A folder whose listing breaks off counts as one that cannot be listed.
            if (is_root) {
                throw std::runtime_error("Cannot list " + folder.string() + ": " + ec.message());
            }
            out.resize(first);
            return;
        }
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            // is_directory follows links, so a link to a directory arrives here and is skipped.
            // Following it could lead back to a parent and never end.
            if (!entry.is_symlink(type_ec)) {
                subfolders.push_back(entry);
            }
            continue;
        }
        const fs::path name = entry.path().filename();
        // This file_size overload throws, so a file whose size cannot be read ends the whole
        // collection.
        out.push_back({entry.path(), relative.empty() ? name : relative / name, fs::file_size(entry.path())});
    }
    for (const fs::directory_entry& sub : subfolders) {
        const fs::path name = sub.path().filename();
        walk(sub.path(), relative.empty() ? name : relative / name, out, false);
    }
}

// Windows gets the modification time only, other systems the access and modification times. It has
// to run after the copy, since writing the target sets new times.
void copy_timestamps(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    fs::last_write_time(to, fs::last_write_time(from));
#else
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
        throw fs::filesystem_error("cannot read the timestamps", from,
                                   std::error_code(errno, std::generic_category()));
    }
    const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times.data(), 0) != 0) {
        throw fs::filesystem_error("cannot copy the timestamps", from, to,
                                   std::error_code(errno, std::generic_category()));
    }
#endif
}

} // namespace

std::vector<FileRecord> collect_files(const fs::path& root) {
    std::vector<FileRecord> files;
    walk(root, fs::path(), files, true);
    return files;
}

// With a limit of 100, sizes 60, 50 and 30 give two batches: 60 + 50 is over the limit, so 60 is
// closed off, and 50 + 30 fits. No files give no batches.
std::vector<Batch> plan_batches(const std::vector<FileRecord>& files, double max_batch_size) {
    std::vector<Batch> batches;
    Batch current;
    std::uintmax_t current_size = 0;
    for (const FileRecord& file : files) {
        // The test for an empty batch lets a file larger than the limit through in a batch of its
        // own, and keeps empty batches out of the result.
        if (static_cast<double>(current_size + file.size) > max_batch_size && !current.empty()) {
            batches.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is replaced before being filled
            // again.
            current = Batch();
            current_size = 0;
        }
        current.push_back({file.full_path, file.relative_path});
        current_size += file.size;
    }
    if (!current.empty()) {
        batches.push_back(std::move(current));
    }
    return batches;
}

std::string make_unique_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    // Adding 1000000 and cutting the leading 1 keeps the zeros in front: 2500 microseconds give
    // "002500", then "0025" once the trailing zeros are dropped. At least one digit stays.
    std::string fraction = std::to_string(1000000 + micros % 1000000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0') {
        fraction.pop_back();
    }
    return std::to_string(micros / 1000000) + fraction;
}

std::string staging_folder_name(int batch_idx, const std::string& unique_id) {
    return "zv_tmp_batch_" + std::to_string(batch_idx) + "_" + unique_id;
}

// Each call takes a new time-based id, so call it once per batch and keep the path for staging,
// upload and removal.
fs::path staging_folder_path(int batch_idx) {
    return fs::temp_directory_path() / staging_folder_name(batch_idx, make_unique_id());
}

void stage_batch(const Batch& batch, const fs::path& staging) {
    // Starts from an empty folder, because leftovers would be uploaded along with the batch.
    if (fs::exists(staging)) {
        fs::remove_all(staging);
    }
    fs::create_directory(staging);
    for (const BatchFile& file : batch) {
        const fs::path target = staging / file.relative_path;
        // Needed for files in subfolders, as copy_file does not create missing parent folders.
        fs::create_directories(target.parent_path());
        fs::copy_file(file.full_path, target, fs::copy_options::overwrite_existing);
        copy_timestamps(file.full_path, target);
    }
}

} // namespace zv::uploads
