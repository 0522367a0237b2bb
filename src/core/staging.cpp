/*
 * Makes temporary staging folders and clears away those that earlier runs left behind. While a
 * StagingFolder is in use it holds its folder through the system, by an open handle on Windows and
 * by a lock elsewhere. The cleanup takes a folder only when its name fits and nobody holds it. The
 * system drops the hold when a process ends, even in a crash, so leftovers can be recognised
 * without any record. The owner calls remove when it is done; the destructor gives up the hold but
 * leaves the folder.
 */
#include "core/staging.hpp"

#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zv::core {

namespace {

// An empty text is no number, so a bare prefix such as "zv_backup_" is not taken for a staging
// folder.
bool is_number(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void remove_folder(const fs::path& folder, platform::StaleCleanup& cleanup) {
    std::error_code ec;
    platform::remove_tree(folder, ec);
    if (ec)
        cleanup.failures.push_back("Cannot remove " + platform::path_text(folder) + ": " + ec.message());
    else
        cleanup.removed.push_back(platform::path_text(folder));
}

#ifdef _WIN32

std::string error_text(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// A running instance holds its folder open without letting others delete it, so opening it for
// deletion fails with a sharing violation while it is in use.
void remove_if_stale(const fs::path& folder, platform::StaleCleanup& cleanup) {
    // A reparse point, such as a junction, is left alone because it can lead to a folder somewhere
    // else.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return;
    // All sharing is granted here, so a sharing violation comes from the other side's refusal.
    // Opening a folder at all needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle =
        CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // In use or already gone is an expected outcome and not reported as a failure.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_FILE_NOT_FOUND &&
            error != ERROR_PATH_NOT_FOUND)
            cleanup.failures.push_back("Cannot remove " + platform::path_text(folder) + ": " +
                                       error_text(error));
        return;
    }
    CloseHandle(handle);
    remove_folder(folder, cleanup);
}

#else

// Only this user's folders are candidates. A running instance holds a lock on its folder, so a lock
// that cannot be had means the folder is in use.
void remove_if_stale(const fs::path& folder, platform::StaleCleanup& cleanup) {
    // O_DIRECTORY and O_NOFOLLOW turn away files and links that merely have a fitting name.
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started meanwhile.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Already gone, not a folder, or a link: none of these is a failure of the cleanup.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            cleanup.failures.push_back("Cannot remove " + platform::path_text(folder) + ": " +
                                       std::generic_category().message(errno));
        return;
    }
    struct stat info {};
    // The owner is checked before the lock is tried, so another user's folder is not locked even
    // briefly. The descriptor is closed after the removal, so the lock lasts through it and no
    // instance can take the folder meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        remove_folder(folder, cleanup);
    ::close(fd);
}

#endif

} // namespace

StagingFolder::StagingFolder(const std::function<std::string()>& next_name) {
    // The start-up cleanup of another instance takes any folder that nobody holds, also one just
    // made and not held yet: a folder lost that way is made again under a new name.
    constexpr int ATTEMPTS = 3;
    for (int attempt = 1;; ++attempt) {
        path_ = platform::create_private_folder(fs::temp_directory_path(), next_name);
        const std::string why = hold();
        if (why.empty())
            return;
        // Needed on the last attempt too: the destructor does not run for an object whose
        // constructor throws, so the descriptor and folder would be left behind.
        remove();
        if (attempt == ATTEMPTS)
            throw std::runtime_error("Cannot hold " + platform::path_text(path_) + ": " + why);
    }
}

// Returns an empty string when the folder is held and otherwise the reason, which the constructor
// uses to decide on another attempt.
std::string StagingFolder::hold() {
#ifdef _WIN32
    // FILE_SHARE_DELETE is left out on purpose: that refusal is what makes remove_if_stale fail to
    // open the folder.
    HANDLE handle = CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return error_text(GetLastError());
    hold_ = handle;
#else
    hold_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (hold_ < 0 || ::flock(hold_, LOCK_EX | LOCK_NB) != 0)
        return std::generic_category().message(errno);
    // The lock came too late when a cleanup removed the folder before it.
    struct stat held {};
    struct stat named {};
    // A lock on a folder already deleted still succeeds, because the open descriptor keeps it
    // alive. Only comparing device and inode with what the path names now shows the loss.
    if (::fstat(hold_, &held) != 0 || ::lstat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return "another instance removed it";
#endif
    return {};
}

StagingFolder::~StagingFolder() {
    release();
}

// Resets hold_, so a second call does nothing; the destructor relies on this after remove.
void StagingFolder::release() {
#ifdef _WIN32
    if (hold_ != nullptr)
        CloseHandle(static_cast<HANDLE>(hold_));
    hold_ = nullptr;
#else
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
#endif
}

void StagingFolder::remove() {
    // Windows deletes no folder that is still open.
    release();
    std::error_code ec;
    // A failure is logged and not thrown, so callers can go on, also from within an exception
    // handler.
    platform::remove_tree(path_, ec);
    if (ec)
        platform::log_line("[WARN] Cannot remove " + platform::path_text(path_) + ": " + ec.message());
}

// "zv_tmp_batch_12_3" splits into "12" and "3" and fits; "zv_tmp_batch_12" has no second number
// and does not. A new prefix must be added here, or its leftovers are never cleaned up.
bool is_staging_folder_name(std::string_view name) {
    constexpr std::string_view BATCH = "zv_tmp_batch_";
    if (name.starts_with(BATCH)) {
        const std::string_view rest = name.substr(BATCH.size());
        const std::size_t separator = rest.find('_');
        return separator != std::string_view::npos && is_number(rest.substr(0, separator)) &&
               is_number(rest.substr(separator + 1));
    }
    for (const std::string_view prefix : {"zv_recycle_", "zv_backup_", "zv_version_"}) {
        if (name.starts_with(prefix))
            return is_number(name.substr(prefix.size()));
    }
    return false;
}

// Collects successes and failures for the caller; a folder that cannot be removed does not stop
// the others. A missing temporary folder is no failure.
platform::StaleCleanup remove_stale_staging_folders(const fs::path& temp_folder) {
    platform::StaleCleanup cleanup;
    std::error_code ec;
    for (const platform::FolderEntry& entry : platform::list_folder(temp_folder, ec)) {
        if (is_staging_folder_name(platform::path_text(entry.name)))
            remove_if_stale(temp_folder / entry.name, cleanup);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        cleanup.failures.push_back("Cannot list " + platform::path_text(temp_folder) + ": " + ec.message());
    return cleanup;
}

// Returns a reference to the one probe of the program, so assigning to it replaces the probe
// everywhere. Assignments are not synchronised and belong before other threads use it.
FreeSpaceProbe& free_space_probe() {
    static FreeSpaceProbe probe = [](const fs::path& folder) {
        std::error_code ec;
        const fs::space_info space = fs::space(folder, ec);
        if (!ec)
            return space.available;
        platform::log_line("[WARN] Free space of " + platform::path_text(folder) +
                           " unknown: " + ec.message());
        // The largest value there is, so an unknown amount does not look like a full disk. The
        // cast also gives both returns the one type that the lambda needs.
        return static_cast<std::uintmax_t>(-1);
    };
    return probe;
}

} // namespace zv::core
