#include "platform/folders.hpp"

#include <algorithm>
#include <string>

#ifdef _WIN32
#include "win32.hpp"
#else
#include "posix_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace fs = std::filesystem;

namespace zv::platform {

#ifdef _WIN32

namespace {

// The errors that std::filesystem reports by their portable names keep them.
std::error_code win32_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    default:
        return {static_cast<int>(error), std::system_category()};
    }
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// path is in walkable_path's form.
void remove_walkable(const fs::path& path, std::error_code& ec) {
    WIN32_FIND_DATAW data{};
    const HANDLE find =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            ec = win32_error(error);
        }
        return;
    }
    FindClose(find);
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !is_link(data.dwFileAttributes, data.dwReserved0)) {
        for (const FolderEntry& entry : list_folder(path, ec)) {
            remove_walkable(path / entry.name, ec);
            if (ec) {
                return;
            }
        }
        if (ec) {
            return;
        }
    }
    // A link to a folder is itself a folder to Windows, and goes as one.
    if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
        ec = win32_error(GetLastError());
    }
}

} // namespace

fs::path walkable_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
        return path;
    }
    // What Windows makes of a plain path: absolute, backslashes only, . and .. resolved. The
    // extended form would take each of those literally.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return path; // the walk itself then fails on it and says why
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
        return full;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    const fs::path pattern = walkable_path(folder) / L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        ec = win32_error(GetLastError());
        return {};
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntry::Kind kind = FolderEntry::Kind::other;
        if (is_link(data.dwFileAttributes, data.dwReserved0)) {
            kind = FolderEntry::Kind::link;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = FolderEntry::Kind::folder;
        }
        entries.push_back({fs::path(name), kind});
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        ec = win32_error(error);
        return {};
    }
    return entries;
}

void remove_tree(const fs::path& path, std::error_code& ec) {
    ec.clear();
    remove_walkable(walkable_path(path), ec);
}

// Not std::filesystem::copy_file: the C runtime gives every file the same inode number, 0, so
// libstdc++ takes any two files of one drive for the same file and refuses to replace the target.
void copy_file_keeping_holes(const fs::path& from, const fs::path& to) {
    if (!CopyFileW(walkable_path(from).c_str(), walkable_path(to).c_str(), FALSE)) {
        throw fs::filesystem_error("cannot copy file", from, to, win32_error(GetLastError()));
    }
}

#else

fs::path walkable_path(const fs::path& path) {
    return path;
}

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& ec) {
    std::vector<FolderEntry> entries;
    fs::directory_iterator it(folder, ec);
    // A failing increment also turns the iterator into the end, so the error is looked at after
    // every step.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const fs::file_type type = it->symlink_status(type_ec).type();
        FolderEntry::Kind kind = FolderEntry::Kind::other;
        if (type == fs::file_type::directory) {
            kind = FolderEntry::Kind::folder;
        } else if (type == fs::file_type::symlink) {
            kind = FolderEntry::Kind::link;
        }
        entries.push_back({it->path().filename(), kind});
    }
    if (ec) {
        return {};
    }
    return entries;
}

void remove_tree(const fs::path& path, std::error_code& ec) {
    fs::remove_all(path, ec);
}

namespace {

[[noreturn]] void copy_failed(const fs::path& from, const fs::path& to) {
    throw fs::filesystem_error("cannot copy file", from, to, std::error_code(errno, std::generic_category()));
}

// Writes the bytes of in from begin to end at the same place in out.
void copy_range(int in, int out, off_t begin, off_t end, std::vector<char>& buffer, const fs::path& from,
                const fs::path& to) {
    while (begin < end) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(end - begin, off_t(buffer.size())));
        const ssize_t got = ::pread(in, buffer.data(), wanted, begin);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            copy_failed(from, to);
        if (got == 0)
            return; // the file shrank while it was copied: the rest reads as a hole
        for (ssize_t put = 0; put < got;) {
            const ssize_t written =
                ::pwrite(out, buffer.data() + put, static_cast<std::size_t>(got - put), begin + put);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                copy_failed(from, to);
            put += written;
        }
        begin += got;
    }
}

} // namespace

void copy_file_keeping_holes(const fs::path& from, const fs::path& to) {
    const detail::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0)
        copy_failed(from, to);
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        copy_failed(from, to);
    }
    detail::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777));
    struct stat target {};
    if (out.get() < 0 || ::fstat(out.get(), &target) != 0)
        copy_failed(from, to);
    // The mode given to open is cut by the umask; a device in the target's place keeps its own.
    if (S_ISREG(target.st_mode) && ::fchmod(out.get(), info.st_mode & 07777) != 0)
        copy_failed(from, to);
    std::vector<char> buffer(std::size_t(1) << 20);
    for (off_t at = 0; at < info.st_size;) {
        off_t data = ::lseek(in.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole up to the end
        if (data < 0 && errno != EINVAL)
            copy_failed(from, to);
        off_t hole = data < 0 ? -1 : ::lseek(in.get(), data, SEEK_HOLE);
        if (data < 0 || hole < 0) {
            // A file system that cannot tell holes: the whole rest is data.
            data = at;
            hole = info.st_size;
        }
        copy_range(in.get(), out.get(), data, hole, buffer, from, to);
        at = hole;
    }
    // A hole at the end is made by the length alone.
    if (S_ISREG(target.st_mode) && ::ftruncate(out.get(), info.st_size) != 0)
        copy_failed(from, to);
    // A file system that writes late reports a full disk at the close.
    if (::close(out.release()) != 0)
        copy_failed(from, to);
}

#endif

} // namespace zv::platform
