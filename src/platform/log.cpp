#include "platform/log.hpp"

#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "win32.hpp"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::platform {

namespace fs = std::filesystem;

namespace {

constexpr int OLD_FILES = 3;

struct LogFile {
    std::string path;
    std::uintmax_t max_size = 0;
    bool folders_made = false;
    bool failed = false; // reported once, then left alone
};

std::mutex log_mutex;
LogFile log_file;

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    char with_millis[40];
    std::snprintf(with_millis, sizeof(with_millis), "%.*s.%03d", static_cast<int>(length), text,
                  static_cast<int>(millis));
    return with_millis;
}

void append_byte_escape(std::string& out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(byte));
    out += text;
}

void append_escape(std::string& out, char32_t code) {
    char text[16];
    if (code > 0xFFFF)
        std::snprintf(text, sizeof text, "\\U%08x", static_cast<unsigned>(code));
    else
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(code));
    out += text;
}

// What a reader cannot see, or what moves or breaks a line (platform::is_unseen_character: controls,
// format characters such as U+202E, U+2028 and U+2029, white space but U+0020), as an escape
// (\n, \r, \t, \u2028, \U000e0001), and each byte that is not UTF-8 as \xff: the window shows the
// same characters as escapes, and no text can make a line of its own, reorder one, pass for
// another name or act on a terminal that shows the output.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            ++i;
        } else if (const Utf8Sequence sequence = first_utf8_sequence(text.substr(i));
                   sequence.kind != Utf8Sequence::complete) {
            for (std::size_t end = i + sequence.length; i < end; ++i)
                append_byte_escape(out, static_cast<unsigned char>(text[i]));
        } else {
            if (!is_unseen_character(sequence.code_point))
                out.append(text.substr(i, sequence.length));
            else
                append_escape(out, sequence.code_point);
            i += sequence.length;
        }
    }
    return out;
}

// The physical lines of an entry: the line, then each line of text behind the continuation mark.
std::vector<std::string> physical_lines(std::string_view line, std::optional<std::string_view> text) {
    std::vector<std::string> lines{escaped(line)};
    if (!text) {
        return lines;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(std::string(LOG_CONTINUATION) + escaped(rest.substr(0, end)));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

void write_to(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#ifdef _WIN32
using NativeFile = HANDLE;
const NativeFile NO_FILE = INVALID_HANDLE_VALUE;
#else
using NativeFile = int;
constexpr NativeFile NO_FILE = -1;
#endif

constexpr const char* MORE_THAN_ONE_LINK = "it has more than one link";

struct Opened {
    NativeFile file = NO_FILE;
    std::uintmax_t size = 0;
    std::string refusal; // why there is no file
};

#ifdef _WIN32

// Each folder the log needs is made readable by its owner only: what a new folder inherits from
// the user's profile also lets the system and the administrators in.
void create_folders(const fs::path& folder) {
    if (folder.empty() || fs::is_directory(folder)) {
        return;
    }
    create_folders(folder.parent_path());
    win32::OwnerOnlySecurity security;
    if (!CreateDirectoryW(folder.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw fs::filesystem_error("cannot create the folder", folder,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
}

// Neither a reparse point at the path is followed nor anything but a file on a disk written to, nor
// a file that another name also reaches (a hard link); a new file is readable by its owner only.
// Opened for appending only, so that each write lands whole at the end whoever else appends.
Opened open_for_append(const fs::path& path) {
    win32::OwnerOnlySecurity security;
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {NO_FILE, 0, win32::error_text(GetLastError())};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return {NO_FILE, 0, "it is not a plain file"};
    }
    if (info.nNumberOfLinks > 1) {
        CloseHandle(handle);
        return {NO_FILE, 0, MORE_THAN_ONE_LINK};
    }
    return {handle, (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, {}};
}

bool write_whole(NativeFile file, const std::string& entry) {
    DWORD written = 0;
    return WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr) &&
           written == entry.size();
}

void close_native(NativeFile file) {
    CloseHandle(file);
}

#else

// Each folder the log needs is made readable by its owner only.
void create_folders(const fs::path& folder) {
    if (folder.empty() || fs::is_directory(folder)) {
        return;
    }
    create_folders(folder.parent_path());
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create the folder", folder,
                                   std::error_code(errno, std::generic_category()));
    }
}

// Neither a link at the path is followed nor a FIFO waited for (it would hold the start for good);
// only a regular file of this user that no other name reaches (a hard link would have the log
// written into a file elsewhere) is written to, and it is made readable by its owner only.
Opened open_for_append(const fs::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return {NO_FILE, 0,
                errno == ELOOP ? "it is a symbolic link" : std::generic_category().message(errno)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return {NO_FILE, 0, "it is not a regular file of this user"};
    }
    if (info.st_nlink > 1) {
        ::close(fd);
        return {NO_FILE, 0, MORE_THAN_ONE_LINK};
    }
    if ((info.st_mode & 0777) != (S_IRUSR | S_IWUSR)) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    return {fd, static_cast<std::uintmax_t>(info.st_size), {}};
}

// One call for the whole entry: with O_APPEND it lands at the end in one piece. Only a full disk or
// a signal cuts it short, and then the rest follows under the same lock.
bool write_whole(NativeFile file, const std::string& entry) {
    std::size_t written = 0;
    while (written < entry.size()) {
        const ssize_t done = ::write(file, entry.data() + written, entry.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

void close_native(NativeFile file) {
    ::close(file);
}

#endif

void report_failure(const std::string& what) {
    if (!log_file.failed) {
        log_file.failed = true;
        write_to(stdout, escaped("[WARN] Cannot write the log file " + log_file.path + ": " + what +
                                 "; the program runs on without one.") +
                             "\n");
    }
}

// The current file becomes path.1, the older ones move up and the oldest goes. A rename replaces
// a link at its target rather than following it.
void rotate() {
    std::error_code ec;
    const fs::path base = utf8_path(log_file.path);
    for (int i = OLD_FILES; i >= 1; --i) {
        const fs::path from = i == 1 ? base : utf8_path(log_file.path + "." + std::to_string(i - 1));
        fs::rename(from, utf8_path(log_file.path + "." + std::to_string(i)), ec);
    }
}

// Other instances of the program append to the same file and rotate it. Each entry is therefore
// written under the lock of the log file, into the file that the path names at that moment, and the
// rotation is decided by that file's size: no process keeps a file open, or a count of its own,
// that another one's rotation would make wrong.
void append_to_file(const std::string& entry) {
    try {
        const fs::path path = utf8_path(log_file.path);
        if (!log_file.folders_made && path.has_parent_path()) {
            create_folders(path.parent_path());
        }
        log_file.folders_made = true;
        const FileLock lock(log_file.path);
        Opened opened = open_for_append(path);
        if (opened.file != NO_FILE && opened.size > 0 && opened.size + entry.size() > log_file.max_size) {
            close_native(opened.file);
            rotate();
            opened = open_for_append(path);
        }
        if (opened.file == NO_FILE) {
            report_failure(opened.refusal);
            return;
        }
        const bool written = write_whole(opened.file, entry);
        close_native(opened.file);
        if (!written) {
            report_failure("a write failed");
        }
    } catch (const std::exception& e) {
        report_failure(e.what());
    }
}

void write_entry(std::FILE* stream, std::string_view line,
                 std::optional<std::string_view> text = std::nullopt) {
    const std::vector<std::string> lines = physical_lines(line, text);
    std::string shown;
    for (const std::string& physical : lines) {
        shown += physical + "\n";
    }
    const std::lock_guard lock(log_mutex);
    write_to(stream, shown);
    if (!log_file.path.empty() && !log_file.failed) {
        // The entry whole, continuation lines included, so that it goes out in one write.
        const std::string stamp = timestamp() + " ";
        std::string entry;
        for (const std::string& physical : lines) {
            entry += stamp + physical + "\n";
        }
        append_to_file(entry);
    }
}

} // namespace

void log_line(std::string_view line) {
    write_entry(stdout, line);
}

void log_lines(std::string_view line, std::string_view text) {
    write_entry(stdout, line, text);
}

void log_error(std::string_view line) {
    write_entry(stderr, line);
}

std::string default_log_file_path() {
#ifdef _WIN32
    const std::optional<std::string> local = environment_variable("LOCALAPPDATA");
    const fs::path base =
        local && !local->empty() ? utf8_path(*local) : utf8_path(home_folder()) / "AppData" / "Local";
    return path_text(base / "Zorvane File Manager" / "logs" / "zorvane-file-manager.log");
#else
    const std::optional<std::string> state = environment_variable("XDG_STATE_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    const fs::path base = state && !state->empty() && state->front() == '/'
                              ? utf8_path(*state)
                              : utf8_path(home_folder()) / ".local" / "state";
    return path_text(base / "zorvane-file-manager" / "zorvane-file-manager.log");
#endif
}

void start_log_file(const std::string& path, std::uintmax_t max_size) {
    const std::lock_guard lock(log_mutex);
    log_file = LogFile{path, max_size};
}

void stop_log_file() {
    const std::lock_guard lock(log_mutex);
    log_file = LogFile{};
}

std::string log_file_path() {
    const std::lock_guard lock(log_mutex);
    // A file that could not be written holds none of the details a box would point to.
    return log_file.failed ? std::string() : log_file.path;
}

} // namespace zv::platform
