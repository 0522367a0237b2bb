// A site's tree listing of 20 MB as the remote browser gets it: written by a child (cat), collected
// by the runner and parsed, against wc -l on the same file. Both are timed from the start of the
// child to the end of the work, as a user waits for them; the median of the rounds counts.
// Usage: bench_listing_from_child <folder for the listing> [rounds]   (default 9)
// The last line holds the figures as name=value.

#include "core/listing.hpp"
#include "platform/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LISTING_BYTES = 20 * 1000 * 1000;

// A web site's tree: folders of pages and images, each with a few subfolders, drawn as the CLI
// draws it.
void write_listing(const fs::path& file) {
    const std::string mid = "\u251c\u2500\u2500 ";
    const std::string last = "\u2514\u2500\u2500 ";
    const std::string bar = "\u2502   ";
    std::string text = "Files\n";
    for (int folder = 0; text.size() < LISTING_BYTES; ++folder) {
        text += mid + "section-" + std::to_string(folder) + "\n";
        for (int sub = 0; sub < 8; ++sub) {
            text += bar + mid + "part-" + std::to_string(sub) + "\n";
            for (int page = 0; page < 20; ++page) {
                text += bar + bar + (page == 19 ? last : mid) + "page-" + std::to_string(page) +
                        (page % 4 == 0 ? ".png\n" : ".html\n");
            }
        }
        text += mid + "index-" + std::to_string(folder) + ".html\n";
    }
    std::ofstream(file, std::ios::binary) << text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// wc -l on the file, its output to the null device.
double time_wc(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name = "wc";
    std::string lines = "-l";
    std::string path = file.string();
    char* argv[] = {name.data(), lines.data(), path.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawnp wc");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return elapsed;
}

double time_collect_and_parse(const fs::path& file, std::size_t& entries) {
    const auto start = Clock::now();
    const zv::platform::RunResult result = zv::platform::run_zv({"cat", file.string()});
    const zv::core::TreeListing listing = zv::core::parse_tree_listing(result.out, true);
    const double elapsed = seconds_since(start);
    if (result.exit_status != 0 || result.out.size() != fs::file_size(file)) {
        std::fprintf(stderr, "collect failed: status %d, %zu bytes\n", result.exit_status, result.out.size());
        std::exit(1);
    }
    entries = listing.folders.size() + listing.files.size();
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_listing_from_child <folder for the listing> [rounds]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    fs::create_directories(folder);
    const fs::path file = folder / "site-listing.txt";
    if (!fs::exists(file)) {
        write_listing(file);
    }
    std::vector<double> wc;
    std::vector<double> runner;
    std::size_t entries = 0;
    for (int round = 0; round < rounds; ++round) {
        wc.push_back(time_wc(file));
        runner.push_back(time_collect_and_parse(file, entries));
    }
    const double wc_median = median(wc);
    const double runner_median = median(runner);
    const double factor = runner_median / wc_median;
    std::printf("listing %ju bytes, %zu first-level entries, median of %d rounds\n",
                static_cast<std::uintmax_t>(fs::file_size(file)), entries, rounds);
    std::printf("wc -l:                          %.1f ms\n", wc_median * 1e3);
    std::printf("cat collected by run_zv, parsed: %.1f ms = %.2fx wc -l's time (target <= 15x: %s)\n",
                runner_median * 1e3, factor, factor <= 15 ? "met" : "missed");
    std::printf("figures: listing_factor=%.3f\n", factor);
    return 0;
}
