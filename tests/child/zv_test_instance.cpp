// A second instance of the program, as far as the tests of sharing need one: started twice at once,
// or killed while it holds a child. Modes:
//   environments ZVC PREFIX COUNT   saves the environments https://PREFIX-0 ... PREFIX-(COUNT-1)
//   settings FILE PREFIX COUNT      stores the settings keys PREFIX-0 ... PREFIX-(COUNT-1)
//   log FILE PREFIX COUNT MAX       writes COUNT entries into the log FILE rotated at MAX bytes;
//                                   entry i is "PREFIX i" with the lines "PREFIX i part 1" to
//                                   "PREFIX i part 3", the second of them 6000 bytes long in every
//                                   tenth entry
//   hold FILE                       writes its process id into FILE.holder, starts a copy of itself
//                                   through the runner in the mode held, then waits until it is killed
//   held FILE                       writes its process id into FILE and sleeps ten minutes
// The ids are written whole, by a rename.
// Exit status 0 when done, 1 on a failure (written to standard error), 2 on wrong arguments.

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

long own_id() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

void write_own_id(const std::filesystem::path& file) {
    const std::filesystem::path written = file.string() + ".new";
    std::ofstream(written) << own_id() << "\n";
    std::filesystem::rename(written, file);
}

std::string self_path() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).string();
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

int run(int argc, char** argv) {
    using namespace zv;
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "environments" || mode == "settings") && argc == 5) {
        const std::string path = argv[2];
        const std::string prefix = argv[3];
        const int count = std::stoi(argv[4]);
        core::Settings settings(path);
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + "-" + std::to_string(i);
            if (mode == "environments")
                core::upsert_environment(name, "user", "key", path);
            else
                settings.store({{name, "value"}});
        }
        return 0;
    }
    if (mode == "log" && argc == 6) {
        const std::string prefix = argv[3];
        const int count = std::stoi(argv[4]);
        platform::start_log_file(argv[2], std::stoull(argv[5]));
        for (int i = 0; i < count; ++i) {
            const std::string entry = prefix + " " + std::to_string(i);
            const std::string long_part = i % 10 == 0 ? " " + std::string(6000, 'x') : "";
            platform::log_lines(entry, entry + " part 1\n" + entry + " part 2" + long_part + "\n" + entry +
                                           " part 3\n");
        }
        return 0;
    }
    if (mode == "hold" && argc == 3) {
        write_own_id(std::string(argv[2]) + ".holder");
        const auto child = platform::popen_zv({self_path(), "held", argv[2]});
        child->collect();
        return 0;
    }
    if (mode == "held" && argc == 3) {
        write_own_id(argv[2]);
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of zv_test_instance.cpp\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
