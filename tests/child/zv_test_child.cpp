// The child program of the runner's tests. Switches run in order:
//   --exit N           end with status N
//   --out N, --err N   write N bytes of printable text to standard output or error
//   --out-hex H, --err-hex H   write the bytes given in hexadecimal
//   --sleep MS         sleep
//   --grandchild FILE  start a copy of this program that sleeps a minute, holding both streams,
//                      and write its process id into FILE
//   --cwd              write the working folder and a line end
//   --echo-args ...    write every later argument on a line of its own (UTF-8)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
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

long start_grandchild() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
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
    char sleep_switch[] = "--sleep";
    char minute[] = "60000";
    char* argv[] = {self, sleep_switch, minute, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    return static_cast<long>(pid);
#endif
}

} // namespace

int run(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const bool has_value = i + 1 < args.size();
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
            const long pid = start_grandchild();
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
