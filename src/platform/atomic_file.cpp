#include "platform/atomic_file.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::platform {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_LINK_HOPS = 40;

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
    for (int i = 0; i < 8; ++i, value >>= 4)
        suffix += HEX[value & 0xF];
    return "." + target_name + ".tmp-" + suffix;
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

// A protected DACL with one entry, full access for the current user: the Windows form of 0600.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            throw std::runtime_error("cannot read the current user: " + win32::error_text(GetLastError()));
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const BOOL read = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!read)
            throw std::runtime_error("cannot read the current user: " + win32::error_text(error));

        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) - sizeof(DWORD);
        acl_.resize(acl_size);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            throw std::runtime_error("cannot build owner-only access: " + win32::error_text(GetLastError()));
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

void write_replacing(const std::string& path, const fs::path& target, const std::string& content) {
    OwnerOnlySecurity security;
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

    int error = 0;
    // The umask may have taken bits away; the file is read and written by its owner only.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !write_all(fd, content) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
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
