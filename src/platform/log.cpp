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

#ifndef _WIN32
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

// Opens the file for appending, owner-only where the system has such permissions; on Windows the
// user's local application data is the user's own.
std::FILE* open_for_append(const fs::path& path) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
#ifdef _WIN32
    return _wfopen(path.c_str(), L"ab");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
#endif
}

void close_file() {
    if (log_file.file != nullptr) {
        std::fclose(log_file.file);
        log_file.file = nullptr;
    }
}

void report_failure(const std::string& what) {
    if (!log_file.failed) {
        log_file.failed = true;
        const std::string line = "[WARN] Cannot write the log file " + log_file.path + ": " + what + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

// The current file becomes path.1, the older ones move up and the oldest goes.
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

void append_to_file(std::string_view line) {
    if (log_file.path.empty() || log_file.failed) {
        return;
    }
    const std::string entry = timestamp() + " " + std::string(line) + "\n";
    try {
        if (log_file.file != nullptr && log_file.size > 0 &&
            log_file.size + entry.size() > log_file.max_size) {
            rotate();
        }
        if (log_file.file == nullptr) {
            log_file.file = open_for_append(utf8_path(log_file.path));
            if (log_file.file == nullptr) {
                report_failure("it cannot be opened");
                return;
            }
            std::error_code ec;
            log_file.size = fs::file_size(utf8_path(log_file.path), ec);
            if (log_file.size > 0 && log_file.size + entry.size() > log_file.max_size) {
                rotate();
                log_file.file = open_for_append(utf8_path(log_file.path));
                if (log_file.file == nullptr) {
                    report_failure("it cannot be opened");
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

void write_line(std::FILE* stream, std::string_view line) {
    const std::lock_guard lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    append_to_file(line);
}

} // namespace

void log_line(std::string_view line) {
    write_line(stdout, line);
}

void log_error(std::string_view line) {
    write_line(stderr, line);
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
