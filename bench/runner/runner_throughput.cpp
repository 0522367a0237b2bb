// How fast the runner takes in a large child output, and how much memory that costs.
//
// The producer is this program itself (--produce N writes N bytes to standard output, then the
// time of its last write to standard error). Reference: the same producer piped into
// cat > /dev/null, which is the pipe alone. Measured: popen_zv collecting the producer's output,
// once collected at once and once polled every 0.2 s as the uploads do, and the peak memory of a
// fresh process that does the polled run. Wall times depend on what else the machine runs, so the
// consumer's processor time is given too. A polled run sees the end of the child up to one poll
// interval late: that wait is reported apart from the runner's own time from the child's last
// write to the result ready.
//
// Usage: runner_throughput [MiB]   (default 200). The last line holds the figures as name=value.

#include "platform/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(5);
constexpr int ROUNDS = 5;

struct Timing {
    double wall = 0;      // from the start until everything was taken in
    double consumer = 0;  // processor time of the consumer alone: cat, or this process
    double poll_wait = 0; // polled: from the end of the run to the poll that saw it
    double collect = 0;   // polled: the runner's own time from the child's last write to the result
                          // ready, without that wait
    double own = 0;       // the wall time without the poll's wait
};

double now_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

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
    std::fprintf(stderr, "%.9f\n", now_seconds());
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
    const double wall = seconds_since(start);
    return {wall, cpu_seconds(cat_usage), 0, 0, wall};
}

// When a polled run's end could first have been seen, and when its poll saw it.
struct PollTimes {
    double ended = 0;
    double seen = 0;
};

// The run as the uploads do it: polled until the child and its output have ended, then collected.
// Meanwhile a watcher looks every WATCH_INTERVAL, to tell the poll's wait from the runner's own work.
// What it sees late counts as the runner's own time. A watcher that looks every millisecond takes
// a core from the producer and the reader on a 2-core machine: the consumer's processor time rose
// from 0.06 s to 0.5 s, and the figure measured the watcher.
zv::platform::RunResult runner_run(const std::string& self, unsigned long long size, bool polled,
                                   PollTimes& times) {
    auto child = zv::platform::popen_zv({self, "--produce", std::to_string(size)},
                                        zv::platform::upload_popen_options());
    if (polled) {
        std::thread watcher([&] {
            while (!child->finished()) {
                std::this_thread::sleep_for(WATCH_INTERVAL);
            }
            times.ended = now_seconds();
        });
        while (!child->finished()) {
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        times.seen = now_seconds();
        watcher.join();
    } else {
        times.seen = now_seconds();
        times.ended = times.seen;
    }
    return child->collect();
}

Timing runner_timing(const std::string& self, unsigned long long size, bool polled) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    PollTimes times;
    const zv::platform::RunResult result = runner_run(self, size, polled, times);
    const double ready = now_seconds();
    const double wall = seconds_since(start);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (result.exit_status != 0 || result.out.size() != size) {
        std::fprintf(stderr, "runner run failed: status %d, %zu bytes\n", result.exit_status,
                     result.out.size());
        std::exit(1);
    }
    const double last_write = std::strtod(result.err.c_str(), nullptr);
    const double poll_wait = times.seen - times.ended;
    const double collect = (times.ended - last_write) + (ready - times.seen);
    return {wall, cpu_seconds(after) - cpu_seconds(before), poll_wait, collect, wall - poll_wait};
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

// Runs in a fresh process, so that its peak resident size is the polled collect's alone.
int memory_probe(const std::string& self, unsigned long long size) {
    const long before = status_kib("VmRSS");
    PollTimes times;
    const zv::platform::RunResult result = runner_run(self, size, true, times);
    std::printf("%ld %ld %zu\n", before, status_kib("VmHWM"), result.out.size());
    return 0;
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
    return {field(&Timing::wall), field(&Timing::consumer), field(&Timing::poll_wait),
            field(&Timing::collect), field(&Timing::own)};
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
    std::vector<Timing> polled_runs;
    for (int round = 0; round < ROUNDS; ++round) {
        cat_runs.push_back(cat_pipeline(self, size));
        collect_runs.push_back(runner_timing(self, size, false));
        polled_runs.push_back(runner_timing(self, size, true));
    }
    const Timing cat = median(cat_runs);
    const Timing collect = median(collect_runs);
    const Timing polled = median(polled_runs);

    const zv::platform::RunResult probe =
        zv::platform::run_zv({self, "--memory-probe", std::to_string(size)});
    long start_kib = 0;
    long peak_kib = 0;
    std::sscanf(probe.out.c_str(), "%ld %ld", &start_kib, &peak_kib);
    const double peak_ratio = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(size);

    const double collect_ratio = cat.wall / collect.wall;
    const double processor_factor = collect.consumer / cat.consumer;
    // The polled run without the wait for the poll that sees the end: what the runner itself costs.
    const double polled_ratio = cat.wall / polled.own;
    std::printf("output %llu MiB, median of %d rounds: wall time, throughput | consumer's processor time\n",
                mib, ROUNDS);
    std::printf("producer | cat > /dev/null:  %.3f s %5.0f MB/s | %.3f s\n", cat.wall, megabytes / cat.wall,
                cat.consumer);
    std::printf("runner, collect at once:     %.3f s %5.0f MB/s | %.3f s | to cat: %.2f of its throughput, "
                "%.2fx its processor time\n",
                collect.wall, megabytes / collect.wall, collect.consumer, collect_ratio, processor_factor);
    std::printf("runner, polled every 0.2 s:  %.3f s %5.0f MB/s | %.3f s | from the child's last write to "
                "the result ready: %.1f ms of the runner's own, %.1f ms waiting for the poll that saw the "
                "end; without that wait %.2f of cat's throughput\n",
                polled.wall, megabytes / polled.wall, polled.consumer, polled.collect * 1e3,
                polled.poll_wait * 1e3, polled_ratio);
    std::printf("peak memory of a polled collect: %.0f MiB = %.2fx the output (%.0f MiB at start)\n",
                static_cast<double>(peak_kib) / 1024.0, peak_ratio, static_cast<double>(start_kib) / 1024.0);
    std::printf("targets: collect at once >= 0.70 of cat's throughput (%s) with <= 2x its processor time "
                "(%s); polled without the poll's wait >= 0.70 (%s); peak <= 2.5x the output (%s)\n",
                collect_ratio >= 0.7 ? "met" : "missed", processor_factor <= 2.0 ? "met" : "missed",
                polled_ratio >= 0.7 ? "met" : "missed", peak_ratio <= 2.5 ? "met" : "missed");
    std::printf("figures: collect_ratio=%.3f collect_processor_factor=%.3f polled_ratio=%.3f "
                "polled_poll_wait_ms=%.1f polled_collect_ms=%.1f peak_factor=%.3f\n",
                collect_ratio, processor_factor, polled_ratio, polled.poll_wait * 1e3, polled.collect * 1e3,
                peak_ratio);
    return 0;
}
