// How fast the runner takes in a large child output, and how much memory that costs.
//
// The producer is this program itself (--produce N writes N bytes to standard output). Reference:
// the same producer piped into cat > /dev/null, which is the pipe alone. Measured: run_zv
// collecting the producer's output, and the peak memory of a fresh process that does it. Wall
// times depend on what else the machine runs, so the consumer's processor time is given too.
// Beside them the floor of any collect that hands the output over as one string: the processor
// time of taking as much fresh memory and writing one byte to each of its pages. cat reuses one
// small buffer and pays none of it; on a virtual machine a page fault can cost more than the copy.
//
// Usage: runner_throughput [MiB]   (default 200). The last line holds the figures as name=value.

#include "platform/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 5;

struct Timing {
    double wall = 0;     // from the start until everything was taken in
    double consumer = 0; // processor time of the consumer alone: cat, or this process
};

std::string self_path() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        std::perror("readlink");
        std::exit(1);
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

int produce(unsigned long long count) {
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = (i % 80 == 79) ? '\n' : static_cast<char>('a' + i % 26);
    }
    while (count > 0) {
        const std::size_t part = std::min<unsigned long long>(count, block.size());
        std::size_t written = 0;
        while (written < part) {
            const ssize_t n = ::write(STDOUT_FILENO, block.data() + written, part - written);
            if (n <= 0) {
                return 1;
            }
            written += static_cast<std::size_t>(n);
        }
        count -= part;
    }
    return 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    return pid;
}

// producer | cat > /dev/null, built without a shell.
Timing cat_pipeline(const std::string& self, unsigned long long size) {
    const auto start = Clock::now();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    posix_spawn_file_actions_t producer_actions;
    posix_spawn_file_actions_init(&producer_actions);
    posix_spawn_file_actions_adddup2(&producer_actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&producer_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t producer = spawn({self, "--produce", std::to_string(size)}, &producer_actions);
    posix_spawn_file_actions_destroy(&producer_actions);

    posix_spawn_file_actions_t cat_actions;
    posix_spawn_file_actions_init(&cat_actions);
    posix_spawn_file_actions_adddup2(&cat_actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&cat_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t cat = spawn({"cat"}, &cat_actions);
    posix_spawn_file_actions_destroy(&cat_actions);
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ::waitpid(producer, &status, 0);
    rusage cat_usage{};
    ::wait4(cat, &status, 0, &cat_usage);
    return {seconds_since(start), cpu_seconds(cat_usage)};
}

zv::platform::RunResult runner_run(const std::string& self, unsigned long long size) {
    return zv::platform::run_zv({self, "--produce", std::to_string(size)});
}

Timing runner_timing(const std::string& self, unsigned long long size) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const zv::platform::RunResult result = runner_run(self, size);
    const double wall = seconds_since(start);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (result.exit_status != 0 || result.out.size() != size) {
        std::fprintf(stderr, "runner run failed: status %d, %zu bytes\n", result.exit_status,
                     result.out.size());
        std::exit(1);
    }
    return {wall, cpu_seconds(after) - cpu_seconds(before)};
}

// A field of /proc/self/status in KiB. Unlike getrusage's ru_maxrss, VmHWM starts afresh at exec,
// so the probe does not inherit the peak of the process that started it.
long status_kib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
        }
    }
    std::fclose(status);
    return value;
}

// Runs in a fresh process, so that its peak resident size is the collect's alone.
int memory_probe(const std::string& self, unsigned long long size) {
    const long before = status_kib("VmRSS");
    const zv::platform::RunResult result = runner_run(self, size);
    std::printf("%ld %ld %zu\n", before, status_kib("VmHWM"), result.out.size());
    return 0;
}

// Fresh memory of the output's size, each page written once.
Timing fresh_memory(unsigned long long size) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const auto memory = std::make_unique_for_overwrite<char[]>(size);
    volatile char* const pages = memory.get();
    const long page_size = ::sysconf(_SC_PAGESIZE);
    for (unsigned long long offset = 0; offset < size; offset += static_cast<unsigned long long>(page_size)) {
        pages[offset] = 1;
    }
    const double wall = seconds_since(start);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    return {wall, cpu_seconds(after) - cpu_seconds(before)};
}

Timing median(const std::vector<Timing>& runs) {
    const auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto field = [&](double Timing::*member) {
        std::vector<double> values;
        for (const auto& run : runs) {
            values.push_back(run.*member);
        }
        return middle(values);
    };
    return {field(&Timing::wall), field(&Timing::consumer)};
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = self_path();
    if (argc == 3 && std::string(argv[1]) == "--produce") {
        return produce(std::stoull(argv[2]));
    }
    if (argc == 3 && std::string(argv[1]) == "--memory-probe") {
        return memory_probe(self, std::stoull(argv[2]));
    }
    const unsigned long long mib = argc > 1 ? std::stoull(argv[1]) : 200;
    const unsigned long long size = mib * 1024 * 1024;
    const double megabytes = static_cast<double>(size) / 1e6;

    std::vector<Timing> cat_runs;
    std::vector<Timing> collect_runs;
    std::vector<Timing> memory_runs;
    for (int round = 0; round < ROUNDS; ++round) {
        cat_runs.push_back(cat_pipeline(self, size));
        collect_runs.push_back(runner_timing(self, size));
        memory_runs.push_back(fresh_memory(size));
    }
    const Timing cat = median(cat_runs);
    const Timing collect = median(collect_runs);
    const Timing memory = median(memory_runs);

    const zv::platform::RunResult probe =
        zv::platform::run_zv({self, "--memory-probe", std::to_string(size)});
    long start_kib = 0;
    long peak_kib = 0;
    std::sscanf(probe.out.c_str(), "%ld %ld", &start_kib, &peak_kib);
    const double peak_ratio = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(size);

    const double collect_ratio = cat.wall / collect.wall;
    const double processor_factor = collect.consumer / cat.consumer;
    const double floor_factor = memory.consumer / cat.consumer;
    std::printf("output %llu MiB, median of %d rounds: wall time, throughput | consumer's processor time\n",
                mib, ROUNDS);
    std::printf("producer | cat > /dev/null:  %.3f s %5.0f MB/s | %.3f s\n", cat.wall, megabytes / cat.wall,
                cat.consumer);
    std::printf("run_zv collecting it:        %.3f s %5.0f MB/s | %.3f s | to cat: %.2f of its throughput, "
                "%.2fx its processor time\n",
                collect.wall, megabytes / collect.wall, collect.consumer, collect_ratio, processor_factor);
    std::printf(
        "fresh memory of that size, each page written once: %.3f s | %.3f s | %.2fx cat's processor time\n",
        memory.wall, memory.consumer, floor_factor);
    std::printf("peak memory of a collect: %.0f MiB = %.2fx the output (%.0f MiB at start)\n",
                static_cast<double>(peak_kib) / 1024.0, peak_ratio, static_cast<double>(start_kib) / 1024.0);
    std::printf("targets: >= 0.2 of cat's throughput (%s), <= 4x its processor time (%s), peak <= 2.5x the "
                "output (%s)\n",
                collect_ratio >= 0.2 ? "met" : "missed", processor_factor <= 4.0 ? "met" : "missed",
                peak_ratio <= 2.5 ? "met" : "missed");
    std::printf("figures: collect_ratio=%.3f collect_processor_factor=%.3f peak_factor=%.3f "
                "fresh_memory_processor_factor=%.3f\n",
                collect_ratio, processor_factor, peak_ratio, floor_factor);
    return 0;
}
