#include "platform/log.hpp"

#include "platform/environment.hpp"
#include "platform/text.hpp"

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

#include <fcntl.h>
#include <io.h>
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
    std::FILE* file = nullptr;
    std::uintmax_t size = 0;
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

void append_escape(std::string& out, unsigned code) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", code);
    out += text;
}

// Every control character as an escape: C0 and DEL as one byte, C1 as the two bytes of its UTF-8.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            append_escape(out, next);
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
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

struct Opened {
    std::FILE* file = nullptr;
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

// Neither a reparse point at the path is followed nor anything but a file on a disk written to; a
// new file is readable by its owner only.
Opened open_for_append(const fs::path& path) {
    win32::OwnerOnlySecurity security;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, 0, win32::error_text(GetLastError())};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return {nullptr, 0, "it is not a plain file"};
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return {nullptr, 0, "it cannot be opened"};
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (file == nullptr) {
        _close(fd);
        return {nullptr, 0, "it cannot be opened"};
    }
    return {file, (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, {}};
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
// only a regular file of this user is written to, and it is made readable by its owner only.
Opened open_for_append(const fs::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return {nullptr, 0,
                errno == ELOOP ? "it is a symbolic link" : std::generic_category().message(errno)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return {nullptr, 0, "it is not a regular file of this user"};
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        ::close(fd);
        return {nullptr, 0, "it cannot be opened"};
    }
    return {file, static_cast<std::uintmax_t>(info.st_size), {}};
}

#endif

void close_file() {
    if (log_file.file != nullptr) {
        std::fclose(log_file.file);
        log_file.file = nullptr;
    }
}

void report_failure(const std::string& what) {
    if (!log_file.failed) {
        log_file.failed = true;
        close_file();
        write_to(stdout, escaped("[WARN] Cannot write the log file " + log_file.path + ": " + what +
                                 "; the program runs on without one.") +
                             "\n");
    }
}

// The current file becomes path.1, the older ones move up and the oldest goes. A rename replaces
// a link at its target rather than following it.
void rotate() {
    close_file();
    std::error_code ec;
    const fs::path base = utf8_path(log_file.path);
    for (int i = OLD_FILES; i >= 1; --i) {
        const fs::path from = i == 1 ? base : utf8_path(log_file.path + "." + std::to_string(i - 1));
        fs::rename(from, utf8_path(log_file.path + "." + std::to_string(i)), ec);
    }
    log_file.size = 0;
}

bool open_file() {
    const fs::path path = utf8_path(log_file.path);
    if (path.has_parent_path()) {
        create_folders(path.parent_path());
    }
    Opened opened = open_for_append(path);
    if (opened.file == nullptr) {
        report_failure(opened.refusal);
        return false;
    }
    log_file.file = opened.file;
    log_file.size = opened.size;
    return true;
}

void append_to_file(const std::vector<std::string>& lines) {
    if (log_file.path.empty() || log_file.failed) {
        return;
    }
    const std::string stamp = timestamp() + " ";
    std::string entry;
    for (const std::string& line : lines) {
        entry += stamp + line + "\n";
    }
    try {
        if (log_file.file != nullptr && log_file.size > 0 &&
            log_file.size + entry.size() > log_file.max_size) {
            rotate();
        }
        if (log_file.file == nullptr) {
            if (!open_file()) {
                return;
            }
            if (log_file.size > 0 && log_file.size + entry.size() > log_file.max_size) {
                rotate();
                if (!open_file()) {
                    return;
                }
            }
        }
        if (std::fwrite(entry.data(), 1, entry.size(), log_file.file) != entry.size() ||
            std::fflush(log_file.file) != 0) {
            report_failure("a write failed");
            return;
        }
        log_file.size += entry.size();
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
    append_to_file(lines);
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
    close_file();
    log_file = LogFile{path, max_size};
}

void stop_log_file() {
    const std::lock_guard lock(log_mutex);
    close_file();
    log_file = LogFile{};
}

std::string log_file_path() {
    const std::lock_guard lock(log_mutex);
    // A file that could not be written holds none of the details a box would point to.
    return log_file.failed ? std::string() : log_file.path;
}

} // namespace zv::platform
