// The child program of the runner's tests. Switches run in order:
//   --exit N           end with status N
//   --out N, --err N   write N bytes of printable text to standard output or error
//   --out-hex H, --err-hex H   write the bytes given in hexadecimal
//   --sleep MS         sleep
//   --grandchild FILE  start a copy of this program that sleeps ten minutes, holding both streams,
//                      and write its process id into FILE
//   --ignore-term      from here on ignore the polite stop (SIGTERM; Ctrl+C on Windows), and so
//                      do the grandchildren started later
//   --new-session      grandchildren started later leave the process group: setsid on POSIX; on
//                      Windows a detached process in a group of its own that tries to leave the job
//   --silent-grandchildren  grandchildren started later get the null device as standard output
//                      and error, so they do not hold this program's streams
//   --orphan-grandchildren  (POSIX) grandchildren started later are started by a copy of this
//                      program that ends at once, so their parent is gone
//   --cwd              write the working folder and a line end
//   --echo-args ...    write every later argument on a line of its own (UTF-8)
//
// As its first switch, --fake-cli makes it a stand-in for the CLI in the core tests (behind a `zv`
// wrapper script, or zv.cmd on Windows): every later argument is the CLI's. It appends the
// invocation to the file named by ZV_FAKE_LOG (one line: the working folder and each argument as x
// and its bytes in hexadecimal, separated by blanks) and answers by the first rule of the file named by
// ZV_FAKE_RULES whose match text occurs in an argument ("*" matches every invocation). A rule is a
// line of tab-separated fields: match, exit status, milliseconds to sleep first, standard output
// and standard error, the last two with the escapes \\ \n \r \t \xHH. Without a rule it exits 0 silently.
// When ZV_FAKE_KEEP names a folder, every argument that is an existing folder is first copied into
// it, as its next numbered subfolder (1, 2, ...), so a test sees what a folder held during the call.
// When ZV_FAKE_PIDS names a file, it appends a line "started {process id}" to it first and
// "ended {process id}" when it exits by itself, so a test can tell a call that was cut short.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
std::string to_utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

#endif

void write_bytes(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void write_pattern(std::FILE* stream, unsigned long long count) {
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
    }
    while (count > 0) {
        const std::size_t part = count < block.size() ? static_cast<std::size_t>(count) : block.size();
        std::fwrite(block.data(), 1, part, stream);
        count -= part;
    }
    std::fflush(stream);
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string current_folder() {
    const std::u8string folder = std::filesystem::current_path().u8string();
    return std::string(folder.begin(), folder.end());
}

// Written under a temporary name first, so a reader never sees half a number.
void write_pid_file(const std::string& path, long pid) {
    std::ofstream(path + ".tmp") << pid << '\n';
    std::filesystem::rename(path + ".tmp", path);
}

// How the grandchildren started from here on behave.
struct GrandchildMode {
    bool ignore_term = false;
    bool new_session = false;
    bool silent = false;
    bool orphan = false;
};

void ignore_polite_stop() {
#ifdef _WIN32
    SetConsoleCtrlHandler(nullptr, TRUE);
#else
    std::signal(SIGTERM, SIG_IGN);
#endif
}

// The grandchild sleeps ten minutes, far beyond the minute that a test gives a cancelled grandchild
// to end, so that a grandchild gone by then was ended by the cancel, not by its own end.
long start_grandchild(const GrandchildMode& mode) {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\"" + (mode.ignore_term ? L" --ignore-term" : L"") +
                           L" --sleep 600000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_device = INVALID_HANDLE_VALUE;
    if (mode.silent) {
        null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_device;
        startup.hStdOutput = null_device;
        startup.hStdError = null_device;
    }
    const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION info{};
    // Leaving the job is refused unless the job allows it; the detached start then goes on in it.
    bool started = mode.new_session &&
                   CreateProcessW(self, command.data(), nullptr, nullptr, TRUE,
                                  detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &info);
    if (!started) {
        started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE,
                                 mode.new_session ? detached : 0, nullptr, nullptr, &startup, &info);
    }
    if (null_device != INVALID_HANDLE_VALUE) {
        CloseHandle(null_device);
    }
    if (!started) {
        return -1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
#else
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return -1;
    }
    self[length] = '\0';
    char ignore_switch[] = "--ignore-term";
    char sleep_switch[] = "--sleep";
    char duration[] = "600000";
    std::vector<char*> argv{self};
    if (mode.ignore_term) {
        argv.push_back(ignore_switch);
    }
    argv.insert(argv.end(), {sleep_switch, duration, nullptr});
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (mode.new_session) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (mode.silent) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? static_cast<long>(pid) : -1;
#endif
}

#ifndef _WIN32
// Starts the grandchild from a forked copy that ends as soon as it has started it, and returns the
// grandchild's id once that copy has ended.
long start_orphan_grandchild(const GrandchildMode& mode, const std::string& pid_file) {
    const pid_t between = fork();
    if (between < 0) {
        return -1;
    }
    if (between == 0) {
        const long pid = start_grandchild(mode);
        if (pid >= 0) {
            write_pid_file(pid_file + ".orphan", pid);
        }
        _exit(pid >= 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(pid_file + ".orphan");
    long pid = -1;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> pid))) {
        return -1;
    }
    in.close();
    std::filesystem::remove(pid_file + ".orphan");
    return pid;
}
#endif

std::string environment(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    return value != nullptr ? to_utf8(value) : std::string();
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += DIGITS[static_cast<unsigned char>(c) >> 4];
        out += DIGITS[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        if (code == 'n') {
            out += '\n';
        } else if (code == 'r') {
            out += '\r';
        } else if (code == 't') {
            out += '\t';
        } else if (code == 'x' && i + 2 < text.size()) {
            out += from_hex(text.substr(i + 1, 2));
            i += 2;
        } else {
            out += code;
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, start)) {
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

long own_process_id() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

void note_process(const char* what) {
    const std::string pids = environment("ZV_FAKE_PIDS");
    if (!pids.empty()) {
        std::ofstream(path_of(pids), std::ios::binary | std::ios::app)
            << what << ' ' << own_process_id() << '\n';
    }
}

int fake_cli(const std::vector<std::string>& cli_args) {
    const std::string log = environment("ZV_FAKE_LOG");
    if (!log.empty()) {
        // Each field starts with an x, so that an empty argument is still a field.
        std::string line = 'x' + hex(current_folder());
        for (const std::string& arg : cli_args) {
            line += " x" + hex(arg);
        }
        std::ofstream(path_of(log), std::ios::binary | std::ios::app) << line << '\n';
    }
    const std::string keep = environment("ZV_FAKE_KEEP");
    if (!keep.empty()) {
        for (const std::string& arg : cli_args) {
            std::error_code not_a_folder;
            if (std::filesystem::is_directory(path_of(arg), not_a_folder)) {
                const auto kept = std::distance(std::filesystem::directory_iterator(path_of(keep)),
                                                std::filesystem::directory_iterator());
                std::filesystem::copy(path_of(arg), path_of(keep) / std::to_string(kept + 1),
                                      std::filesystem::copy_options::recursive);
            }
        }
    }
    std::ifstream rules(path_of(environment("ZV_FAKE_RULES")), std::ios::binary);
    std::string rule;
    while (std::getline(rules, rule)) {
        const std::vector<std::string> fields = split(rule, '\t');
        if (fields.size() != 5) {
            continue;
        }
        bool matches = fields[0] == "*";
        for (const std::string& arg : cli_args) {
            matches = matches || arg.find(fields[0]) != std::string::npos;
        }
        if (!matches) {
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(fields[2])));
        write_bytes(stdout, unescape(fields[3]));
        write_bytes(stderr, unescape(fields[4]));
        return std::atoi(fields[1].c_str());
    }
    return 0;
}

} // namespace

int run(const std::vector<std::string>& args) {
    if (args.size() > 1 && args[1] == "--fake-cli") {
        note_process("started");
        const int status = fake_cli(std::vector<std::string>(args.begin() + 2, args.end()));
        note_process("ended");
        return status;
    }
    GrandchildMode grandchild_mode;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const bool has_value = i + 1 < args.size();
        if (name == "--ignore-term") {
            ignore_polite_stop();
            grandchild_mode.ignore_term = true;
            continue;
        }
        if (name == "--new-session") {
            grandchild_mode.new_session = true;
            continue;
        }
        if (name == "--silent-grandchildren") {
            grandchild_mode.silent = true;
            continue;
        }
#ifndef _WIN32
        if (name == "--orphan-grandchildren") {
            grandchild_mode.orphan = true;
            continue;
        }
#endif
        if (name == "--echo-args") {
            for (std::size_t j = i + 1; j < args.size(); ++j) {
                write_bytes(stdout, args[j] + "\n");
            }
            break;
        }
        if (name == "--cwd") {
            write_bytes(stdout, current_folder() + "\n");
            continue;
        }
        if (!has_value) {
            std::fprintf(stderr, "zv-test-child: %s needs a value\n", name.c_str());
            return 125;
        }
        const std::string& value = args[++i];
        if (name == "--exit") {
            return std::atoi(value.c_str());
        } else if (name == "--out") {
            write_pattern(stdout, std::stoull(value));
        } else if (name == "--err") {
            write_pattern(stderr, std::stoull(value));
        } else if (name == "--out-hex") {
            write_bytes(stdout, from_hex(value));
        } else if (name == "--err-hex") {
            write_bytes(stderr, from_hex(value));
        } else if (name == "--sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(value)));
        } else if (name == "--grandchild") {
#ifdef _WIN32
            const long pid = start_grandchild(grandchild_mode);
#else
            const long pid = grandchild_mode.orphan ? start_orphan_grandchild(grandchild_mode, value)
                                                    : start_grandchild(grandchild_mode);
#endif
            if (pid < 0) {
                std::fprintf(stderr, "zv-test-child: cannot start the grandchild\n");
                return 124;
            }
            write_pid_file(value, pid);
        } else {
            std::fprintf(stderr, "zv-test-child: unknown switch %s\n", name.c_str());
            return 125;
        }
    }
    return 0;
}

#ifdef _WIN32
// The C runtime splits the wide command line as node.exe's does, and keeps what the code page
// cannot hold.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(to_utf8(argv[i]));
    }
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
