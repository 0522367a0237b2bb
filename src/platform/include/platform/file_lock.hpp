#pragma once

// A lock between processes on one file, for a read-modify-write of a file that another instance of
// the program changes too: an advisory lock on a lock file beside it, "<path>.lock" (flock on
// POSIX, LockFileEx on Windows), held from construction to destruction. Every instance takes it
// around the whole of its read, change and write, so no save is built on a copy that another one
// has replaced meanwhile. The lock belongs to the open lock file, so two threads of one process
// exclude each other too.

#include <string>

namespace zv::platform {

class FileLock {
  public:
    // Waits while another holder has the lock. Throws std::system_error "Cannot lock <path>" when
    // the lock file cannot be made, is not a regular file, or cannot be locked.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

} // namespace zv::platform
