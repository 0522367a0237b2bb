#include "platform/atomic_file.hpp"

#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "win32.hpp"

#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::platform {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr const char* TEMPORARY_INFIX = ".tmp-";
constexpr std::size_t TEMPORARY_SUFFIX_LENGTH = 8;
// A writer holds its temporary file from just after creating it (POSIX: until after the rename;
// Windows: until just before it). Younger files are left alone, so that the instants in which a
// live writer's file is not held never make it look abandoned.
constexpr auto STALE_AGE = std::chrono::seconds(5);

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
    throw std::runtime_error(what + " " + path + ": " + reason);
}

[[noreturn]] void not_a_regular_file(const std::string& path) {
    throw std::runtime_error(path + " is not a regular file");
}

// A name no other writer is using at this moment; O_EXCL / CREATE_NEW settle the rare clash.
std::string temporary_name(const std::string& target_name) {
    static std::atomic<unsigned> counter{0};
    static const unsigned start = std::random_device{}();
    static constexpr char HEX[] = "0123456789abcdef";
    unsigned value = start ^ (++counter * 2654435761u);
    std::string suffix;
    for (std::size_t i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i, value >>= 4)
        suffix += HEX[value & 0xF];
    return "." + target_name + TEMPORARY_INFIX + suffix;
}

bool is_temporary_name(const std::string& name, const std::string& target_name) {
    const std::string prefix = "." + target_name + TEMPORARY_INFIX;
    if (name.size() != prefix.size() + TEMPORARY_SUFFIX_LENGTH || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool old_enough(const fs::path& file) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(file, ec);
    return !ec && fs::file_time_type::clock::now() - written >= STALE_AGE;
}

// The file that a write to path lands in: symbolic links are followed, so the rename replaces
// their target and the links stay as they are.
fs::path resolve_links(const std::string& path) {
    fs::path current = utf8_path(path);
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec)
            fail("Cannot write", path, ec.message());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail("Cannot write", path, "too many levels of symbolic links");
}

#ifdef _WIN32

void write_replacing(const std::string& path, const fs::path& target, const std::string& content) {
    win32::OwnerOnlySecurity security;
    const fs::path folder = target.parent_path().empty() ? fs::path(L".") : target.parent_path();
    const std::string target_name = path_text(target.filename());

    HANDLE file = INVALID_HANDLE_VALUE;
    fs::path temporary;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / utf8_path(temporary_name(target_name));
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt >= 100))
            fail("Cannot write", path, win32::error_text(error));
    }

    DWORD error = ERROR_SUCCESS;
    std::size_t written = 0;
    while (error == ERROR_SUCCESS && written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, content.data() + written, chunk, &done, nullptr))
            error = GetLastError();
        written += done;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && error == ERROR_SUCCESS)
        error = GetLastError();
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        fail("Cannot write", path, win32::error_text(error));
    }
}

// A live writer keeps its file open without sharing, so the delete is refused with a sharing
// violation while it writes.
void remove_if_stale(const fs::path& candidate, StaleCleanup& cleanup) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !old_enough(candidate))
        return;
    if (DeleteFileW(candidate.c_str())) {
        cleanup.removed.push_back(path_text(candidate));
        return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_FILE_NOT_FOUND)
        cleanup.failures.push_back("Cannot remove " + path_text(candidate) + ": " + win32::error_text(error));
}

#else

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

bool write_all(int fd, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t done = ::write(fd, content.data() + written, content.size() - written);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

void write_replacing(const std::string& path, const fs::path& target, const std::string& content) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string target_name = target.filename().string();

    int fd = -1;
    fs::path temporary;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / temporary_name(target_name);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            fail("Cannot write", path, errno_text(errno));
    }

    // Held until the file is closed, after the rename, so that the cleaner of another start
    // leaves the file alone while it has its temporary name. Where the file system has no locks
    // the cleaner's age rule has to do, so a failure here is no reason to give up the write.
    static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));

    int error = 0;
    bool renamed = false;
    // The umask may have taken bits away; the file is read and written by its owner only.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all(fd, content) || ::fsync(fd) != 0)
        error = errno;
    if (error == 0) {
        renamed = std::rename(temporary.c_str(), target.c_str()) == 0;
        if (!renamed)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        if (!renamed)
            ::unlink(temporary.c_str());
        fail("Cannot write", path, errno_text(error));
    }

    // The rename itself reaches the disk with the folder's own sync; a folder that cannot be
    // opened for it changes nothing about the file now in place.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

// Only this user's regular files are candidates. A live writer holds a lock on its file, so a
// lock that cannot be had means the file is still being written.
void remove_if_stale(const fs::path& candidate, StaleCleanup& cleanup) {
    const auto failed = [&](int error) {
        cleanup.failures.push_back("Cannot remove " + path_text(candidate) + ": " + errno_text(error));
    };
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ELOOP)
            failed(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failed(errno);
    } else if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && old_enough(candidate)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(candidate.c_str()) == 0)
                cleanup.removed.push_back(path_text(candidate));
            else if (errno != ENOENT)
                failed(errno);
        } else if (errno != EWOULDBLOCK) {
            failed(errno);
        }
    }
    ::close(fd);
}

#endif

} // namespace

void write_file_atomically(const std::string& path, const std::string& content) {
    write_replacing(path, resolve_links(path), content);
}

#ifdef _WIN32

std::string read_file(const std::string& path) {
    const fs::path native = utf8_path(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        not_a_regular_file(path);
    // Opening never waits, not even for a named pipe; reading one could wait forever, so only a
    // file on a disk is read.
    HANDLE file =
        CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("Cannot read", path, win32::error_text(GetLastError()));
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        not_a_regular_file(path);
    }
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    while (true) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    if (error != ERROR_SUCCESS)
        fail("Cannot read", path, win32::error_text(error));
    return content;
}

#else

std::string read_file(const std::string& path) {
    // Only a regular file is opened: opening a FIFO would wait for a writer, and opening a device
    // may act on it.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        fail("Cannot read", path, errno_text(errno));
    if (!S_ISREG(info.st_mode))
        not_a_regular_file(path);
    // The name may have been replaced since: open without waiting and look again at what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot read", path, errno_text(errno));
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("Cannot read", path, errno_text(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        not_a_regular_file(path);
    }
    std::string content;
    char buffer[65536];
    int error = 0;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (error != 0)
        fail("Cannot read", path, errno_text(error));
    return content;
}

#endif

StaleCleanup remove_stale_temporary_files(const std::string& path) {
    StaleCleanup cleanup;
    // Absolute, so that the paths reported say where the files were.
    const fs::path target = fs::absolute(resolve_links(path));
    const fs::path folder = target.parent_path();
    const std::string target_name = path_text(target.filename());
    std::error_code ec;
    for (const FolderEntry& entry : list_folder(folder, ec)) {
        if (is_temporary_name(path_text(entry.name), target_name))
            remove_if_stale(folder / entry.name, cleanup);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        cleanup.failures.push_back("Cannot list " + path_text(folder) + ": " + ec.message());
    return cleanup;
}

void rename_replacing(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (!MoveFileExW(utf8_path(from).c_str(), utf8_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("Cannot move", from + " to " + to, win32::error_text(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        fail("Cannot move", from + " to " + to, errno_text(errno));
#endif
}

fs::path create_private_folder(const fs::path& parent, const std::function<std::string()>& next_name) {
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = parent / utf8_path(next_name());
#ifdef _WIN32
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS || attempt >= 100)
            fail("Cannot create", path_text(folder), win32::error_text(error));
#else
        // Nobody else has access from the start; the umask may only have taken owner bits away.
        if (::mkdir(folder.c_str(), S_IRWXU) == 0) {
            ::chmod(folder.c_str(), S_IRWXU);
            return folder;
        }
        if (errno != EEXIST || attempt >= 100)
            fail("Cannot create", path_text(folder), errno_text(errno));
#endif
    }
}

} // namespace zv::platform
