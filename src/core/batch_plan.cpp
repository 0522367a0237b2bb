#include "core/batch_plan.hpp"

#include "core/names.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <array>
#include <cerrno>
#include <charconv>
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

[[noreturn]] void cannot_list(const PathText& folder, std::error_code ec) {
    throw std::runtime_error("Cannot list " + display_path(platform::path_text(fs::path(folder))) + ": " +
                             ec.message());
}

// Refused before anything is staged: copying a FIFO or a device would block or fail half-way.
[[noreturn]] void not_a_regular_file(const PathText& path) {
    throw std::runtime_error(display_path(platform::path_text(fs::path(path))) + " is not a regular file");
}

[[noreturn]] void cannot_read_size(const PathText& path, std::error_code ec) {
    throw fs::filesystem_error("cannot read the size", fs::path(path), ec);
}

// A folder whose listing fails, at its start or part-way, is left out whole; the chosen folder
// itself is a failure.
void leave_out(const PathText& folder, std::error_code ec, bool is_root, std::size_t first_file,
               CollectedFiles& out) {
    if (is_root) {
        cannot_list(folder, ec);
    }
    out.files.resize(first_file);
    out.unreadable.push_back({folder, ec});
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

// A path below the chosen folder as the user gave it, whatever form the walk lists it in.
PathText named(const CollectedFiles& out, const PathText& relative) {
    return relative.empty() ? out.root : joined(out.root, relative);
}

// A file, a link or anything else but a folder, at path (walkable_path's form): recorded when it
// is a regular file or a link to one, skipped when it is a link to a folder.
void take_file(const fs::path& path, const PathText& relative, CollectedFiles& out) {
    std::error_code ec;
    const fs::file_status target = fs::status(path, ec);
    if (ec) {
        cannot_read_size(named(out, relative), ec);
    }
    if (fs::is_directory(target)) {
        return;
    }
    if (!fs::is_regular_file(target)) {
        not_a_regular_file(named(out, relative));
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        cannot_read_size(named(out, relative), ec);
    }
    out.files.push_back({relative, size});
}

// folder is where the walk stands, in walkable_path's form; relative names it below the chosen
// folder.
void walk_portable(const fs::path& folder, const PathText& relative, CollectedFiles& out, bool is_root) {
    std::error_code ec;
    const std::vector<platform::FolderEntry> entries = platform::list_folder(folder, ec);
    if (ec) {
        leave_out(named(out, relative), ec, is_root, out.files.size(), out);
        return;
    }
    std::vector<PathText> subfolders;
    for (const platform::FolderEntry& entry : entries) {
        const PathText& name = entry.name.native();
        if (entry.kind == platform::FolderEntry::Kind::folder) {
            subfolders.push_back(name);
        } else {
            take_file(folder / entry.name, joined(relative, name), out);
        }
    }
    for (const PathText& name : subfolders) {
        walk_portable(folder / name, joined(relative, name), out, false);
    }
}

#ifndef _WIN32

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// readdir and fstatat against the open folder: the same calls as find, without resolving the whole
// path again for every file.
void walk(const PathText& folder, const PathText& relative, CollectedFiles& out, bool is_root) {
    const std::size_t first = out.files.size();
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        leave_out(folder, last_error(), is_root, first, out);
        return;
    }
    const int fd = ::dirfd(dir.get());
    std::vector<PathText> subfolders;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                leave_out(folder, last_error(), is_root, first, out);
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
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                cannot_read_size(joined(folder, PathText(name)), last_error());
            }
            type = IFTODT(st.st_mode);
            have_stat = type == DT_REG;
        }
        if (type == DT_DIR) {
            subfolders.emplace_back(name);
            continue;
        }
        if (type != DT_REG && type != DT_LNK) {
            not_a_regular_file(joined(folder, PathText(name)));
        }
        if (!have_stat && ::fstatat(fd, entry->d_name, &st, 0) != 0) {
            // Also a link that leads nowhere.
            cannot_read_size(joined(folder, PathText(name)), last_error());
        }
        if (S_ISDIR(st.st_mode)) {
            continue; // a link to a folder is not entered
        }
        if (!S_ISREG(st.st_mode)) {
            not_a_regular_file(joined(folder, PathText(name)));
        }
        out.files.push_back({joined(relative, PathText(name)), static_cast<std::uintmax_t>(st.st_size)});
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

CollectedFiles collect_files(const fs::path& root) {
#ifdef _WIN32
    return detail::collect_files_portable(root);
#else
    CollectedFiles out{root.native(), {}, {}};
    walk(out.root, PathText(), out, true);
    return out;
#endif
}

namespace detail {

CollectedFiles collect_files_portable(const fs::path& root) {
    CollectedFiles out{root.native(), {}, {}};
    walk_portable(platform::walkable_path(root), PathText(), out, true);
    return out;
}

} // namespace detail

std::vector<Batch> plan_batches(const std::vector<FileRecord>& files, double max_batch_size) {
    std::vector<Batch> batches;
    Batch current;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (static_cast<double>(current.size + files[i].size) > max_batch_size && current.count > 0) {
            batches.push_back(current);
            current = Batch{i, 0, 0};
        }
        ++current.count;
        current.size += files[i].size;
    }
    if (current.count > 0) {
        batches.push_back(current);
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

void stage_batch(const CollectedFiles& collected, const Batch& batch, const fs::path& staging) {
    // On Windows a path past MAX_PATH opens only in its extended-length form, as in the walk.
    const fs::path source_root = platform::walkable_path(fs::path(collected.root));
    const fs::path staging_root = platform::walkable_path(staging);
    for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
        const fs::path relative(collected.files[i].relative_path);
        const fs::path source = source_root / relative;
        const fs::path target = staging_root / relative;
        fs::create_directories(target.parent_path());
        platform::copy_file_keeping_holes(source, target);
        copy_timestamps(source, target);
    }
}

std::string size_text(std::uintmax_t bytes) {
    constexpr double MiB = 1024.0 * 1024.0;
    constexpr double GiB = 1024.0 * MiB;
    const double value = static_cast<double>(bytes);
    const bool in_gb = value >= GiB;
    // to_chars, not printf: the window sets the user's locale, and its decimal comma would differ.
    std::array<char, 32> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(),
                                       value / (in_gb ? GiB : MiB), std::chars_format::fixed, 1);
    return std::string(digits.data(), written.ptr) + (in_gb ? " GiB" : " MiB");
}

} // namespace zv::core
