#include "core/batch_plan.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace zv::core {

namespace {

[[noreturn]] void cannot_list(const fs::path& folder, std::error_code ec) {
    throw std::runtime_error("Cannot list " + folder.string() + ": " + ec.message());
}

PathText joined(const PathText& folder, const PathText& name) {
    if (folder.empty()) {
        return name;
    }
    PathText out = folder;
    if (out.back() != fs::path::preferred_separator) {
        out += fs::path::preferred_separator;
    }
    out += name;
    return out;
}

#ifdef _WIN32

void walk(const PathText& folder, const PathText& relative, std::vector<FileRecord>& out, bool is_root) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (is_root) {
            cannot_list(folder, ec);
        }
        return;
    }
    std::vector<PathText> subfolders;
    const std::size_t first = out.size();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            // A folder whose listing breaks off counts as one that cannot be listed.
            if (is_root) {
                cannot_list(folder, ec);
            }
            out.resize(first);
            return;
        }
        const fs::directory_entry& entry = *it;
        const PathText name = entry.path().filename().native();
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            if (!entry.is_symlink(type_ec)) {
                subfolders.push_back(name);
            }
            continue;
        }
        out.push_back({entry.path().native(), joined(relative, name), fs::file_size(entry.path())});
    }
    for (const PathText& name : subfolders) {
        walk(joined(folder, name), joined(relative, name), out, false);
    }
}

#else

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// readdir and fstatat against the open folder: the same calls as find, without resolving the whole
// path again for every file.
void walk(const PathText& folder, const PathText& relative, std::vector<FileRecord>& out, bool is_root) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (is_root) {
            cannot_list(folder, std::error_code(errno, std::generic_category()));
        }
        return;
    }
    const int fd = ::dirfd(dir.get());
    std::vector<PathText> subfolders;
    const std::size_t first = out.size();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                // A folder whose listing breaks off counts as one that cannot be listed.
                if (is_root) {
                    cannot_list(folder, std::error_code(errno, std::generic_category()));
                }
                out.resize(first);
                return;
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_stat = false;
        if (type == DT_UNKNOWN && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            have_stat = type != DT_LNK;
        }
        if (type == DT_DIR) {
            subfolders.emplace_back(name);
            continue;
        }
        if (!have_stat && ::fstatat(fd, entry->d_name, &st, 0) != 0) {
            // Also a link that leads nowhere: its size cannot be read.
            throw fs::filesystem_error("cannot read the size", fs::path(joined(folder, PathText(name))),
                                       std::error_code(errno, std::generic_category()));
        }
        if (S_ISDIR(st.st_mode)) {
            continue; // a link to a folder is not entered
        }
        out.push_back({joined(folder, PathText(name)), joined(relative, PathText(name)),
                       static_cast<std::uintmax_t>(st.st_size)});
    }
    for (const PathText& name : subfolders) {
        walk(joined(folder, name), joined(relative, name), out, false);
    }
}

#endif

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
    walk(root.native(), PathText(), files, true);
    return files;
}

std::vector<Batch> plan_batches(std::vector<FileRecord> files, double max_batch_size) {
    std::vector<Batch> batches;
    Batch current;
    std::uintmax_t current_size = 0;
    for (FileRecord& file : files) {
        if (static_cast<double>(current_size + file.size) > max_batch_size && !current.empty()) {
            batches.push_back(std::move(current));
            current = Batch();
            current_size = 0;
        }
        current.push_back({std::move(file.full_path), std::move(file.relative_path)});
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
    std::string fraction = std::to_string(1000000 + micros % 1000000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0') {
        fraction.pop_back();
    }
    return std::to_string(micros / 1000000) + fraction;
}

std::string staging_folder_name(int batch_idx, const std::string& unique_id) {
    return "zv_tmp_batch_" + std::to_string(batch_idx) + "_" + unique_id;
}

fs::path staging_folder_path(int batch_idx) {
    return fs::temp_directory_path() / staging_folder_name(batch_idx, make_unique_id());
}

void stage_batch(const Batch& batch, const fs::path& staging) {
    if (fs::exists(staging)) {
        fs::remove_all(staging);
    }
    fs::create_directory(staging);
    for (const BatchFile& file : batch) {
        const fs::path source(file.full_path);
        const fs::path target = staging / fs::path(file.relative_path);
        fs::create_directories(target.parent_path());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        copy_timestamps(source, target);
    }
}

} // namespace zv::core
