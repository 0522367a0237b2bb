/*
 * Holds an exclusive lock between processes for as long as a FileLock object lives. The
 * constructor opens or creates a companion lock file, refuses anything but a regular file, then
 * waits without a time limit for the lock; the destructor gives it up. A second FileLock on the
 * same path waits even within one process, so a thread that already holds one would wait forever.
 */
#include "platform/file_lock.hpp"

#include "platform/text.hpp"

#include <system_error>

#ifdef _WIN32
#include "win32.hpp"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::platform {

namespace {

// For settings.json this is settings.json.lock. A lock on the file itself would stay with the old
// file once a rename puts a new one in its place.
std::string lock_path(const std::string& path) {
    return path + ".lock";
}

} // namespace

#ifdef _WIN32

namespace {

[[noreturn]] void fail(const std::string& path, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(), "Cannot lock " + path);
}

} // namespace

FileLock::FileLock(const std::string& path) {
    win32::OwnerOnlySecurity security;
    // Sharing is fully allowed, so other instances can open the file too and queue at LockFileEx
    // instead of failing here.
    HANDLE handle = CreateFileW(utf8_path(lock_path(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        // The destructor does not run when a constructor throws, so each failure path closes the
        // handle itself.
        CloseHandle(handle);
        fail(path, ERROR_INVALID_FUNCTION);
    }
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits. One byte at offset 0 is locked, which Windows
    // allows even in an empty file.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        fail(path, error);
    }
    handle_ = handle;
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw std::system_error(error, std::generic_category(), "Cannot lock " + path);
}

} // namespace

// Opened without following a link and without waiting for a FIFO; the file stays, empty, so that
// every instance locks the same one.
FileLock::FileLock(const std::string& path)
    : fd_(::open(lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 S_IRUSR | S_IWUSR)) {
    if (fd_ < 0)
        fail(path, errno);
    struct stat info {};
    // Gives the errno of a failed fstat, 0 for a regular file, and EINVAL for anything else, such
    // as a FIFO.
    const int error = ::fstat(fd_, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd_);
        fail(path, error);
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal may interrupt the wait, which is then simply started again.
        if (errno != EINTR) {
            // Saved first, because close may overwrite errno.
            const int lock_error = errno;
            ::close(fd_);
            fail(path, lock_error);
        }
    }
}

FileLock::~FileLock() {
    // Closing the file releases the lock.
    ::close(fd_);
}

#endif

} // namespace zv::platform
