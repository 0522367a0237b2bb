// How fast the runner takes in a large child output, and how much memory that costs.
//
// The producer is this program itself (--produce N writes N bytes to standard output). Reference:
// the same producer piped into cat > /dev/null. Measured: popen_zv collecting the producer's
// output, once collected at once and once polled every 0.2 s as the uploads do, and the peak
// memory of a process that does the polled run.
//
// Usage: runner_throughput [MiB]   (default 200)

#include "cli/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);
constexpr int ROUNDS = 5;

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
double cat_pipeline(const std::string& self, unsigned long long size) {
    const auto start = Clock::now();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    posix_spawn_file_actions_t producer_actions;
    posix_spawn_file_actions_init(&producer_actions);
    posix_spawn_file_actions_adddup2(&producer_actions, fds[1], STDOUT_FILENO);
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
    ::waitpid(cat, &status, 0);
    return seconds_since(start);
}

zv::cli::RunResult runner_run(const std::string& self, unsigned long long size, bool polled) {
    auto child = zv::cli::popen_zv({self, "--produce", std::to_string(size)}, zv::cli::upload_popen_options());
    if (polled) {
        while (!child->poll()) {
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    }
    return child->collect();
}

double runner_seconds(const std::string& self, unsigned long long size, bool polled) {
    const auto start = Clock::now();
    const zv::cli::RunResult result = runner_run(self, size, polled);
    const double elapsed = seconds_since(start);
    if (result.exit_status != 0 || result.out.size() != size) {
        std::fprintf(stderr, "runner run failed: status %d, %zu bytes\n", result.exit_status, result.out.size());
        std::exit(1);
    }
    return elapsed;
}

// A line of /proc/self/status in KiB. Unlike getrusage's ru_maxrss, VmHWM starts afresh at exec,
// so the probe does not inherit the peak of the process that started it.
long status_kib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(field);
    while (status != nullptr && std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return value;
}

// Runs in a fresh process, so that its peak resident size is the polled collect's alone.
int memory_probe(const std::string& self, unsigned long long size) {
    const long before = status_kib("VmRSS");
    const zv::cli::RunResult result = runner_run(self, size, true);
    std::printf("%ld %ld %zu\n", before, status_kib("VmHWM"), result.out.size());
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    std::vector<double> cat_times;
    std::vector<double> collect_times;
    std::vector<double> polled_times;
    for (int round = 0; round < ROUNDS; ++round) {
        cat_times.push_back(cat_pipeline(self, size));
        collect_times.push_back(runner_seconds(self, size, false));
        polled_times.push_back(runner_seconds(self, size, true));
    }
    const double cat_time = median(cat_times);
    const double collect_time = median(collect_times);
    const double polled_time = median(polled_times);

    const zv::cli::RunResult probe = zv::cli::run_zv({self, "--memory-probe", std::to_string(size)});
    long before_kib = 0;
    long peak_kib = 0;
    std::sscanf(probe.out.c_str(), "%ld %ld", &before_kib, &peak_kib);
    const double peak_ratio = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(size);
    const double added_ratio = static_cast<double>(peak_kib - before_kib) * 1024.0 / static_cast<double>(size);

    std::printf("output: %llu MiB, median of %d rounds\n", mib, ROUNDS);
    std::printf("producer | cat > /dev/null:        %.3f s  %7.0f MB/s\n", cat_time, megabytes / cat_time);
    std::printf("runner, collect:                   %.3f s  %7.0f MB/s  ratio to cat %.2f\n", collect_time,
                megabytes / collect_time, cat_time / collect_time);
    std::printf("runner, polled every 0.2 s:        %.3f s  %7.0f MB/s  ratio to cat %.2f"
                " (includes up to 0.2 s until the poll that sees the end)\n",
                polled_time, megabytes / polled_time, cat_time / polled_time);
    std::printf("peak memory of a polled collect:   %.0f MiB = %.2fx the output (%.2fx above the %.0f MiB at start)\n",
                static_cast<double>(peak_kib) / 1024.0, peak_ratio, added_ratio,
                static_cast<double>(before_kib) / 1024.0);
    std::printf("targets: ratio >= 0.70 (collect: %s), peak <= 2.5x (%s)\n",
                cat_time / collect_time >= 0.7 ? "met" : "missed", peak_ratio <= 2.5 ? "met" : "missed");
    return 0;
}
