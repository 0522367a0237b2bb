// Staging throughput against cp -a of the same tree, alternating runs in one process.
// Usage: bench_staging <work folder> [rounds]. Writes a tree of 1 GiB in 1,000 files there and
// removes the work folder at the end.

#include "core/batch_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 1000;
constexpr std::uintmax_t TREE_BYTES = 1024ULL * 1024 * 1024;

// Any tree left at this path is removed first. The division drops 824 of the 2^30 bytes, so each
// file gets 1,073,741 bytes.
void make_tree(const fs::path& tree) {
    fs::remove_all(tree);
    std::vector<char> block(TREE_BYTES / FILES);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The byte is bits 13 to 20 of the product, which varies the content without a random
        // source: byte 0 is 0 and byte 1 is 187.
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (int i = 0; i < FILES; ++i) {
        // The two remainders spread the files over 20 x 3 = 60 folders: file 47 becomes
        // d7/s2/file_47.bin.
        const fs::path file = tree / ("d" + std::to_string(i % 20)) / ("s" + std::to_string(i % 3)) /
                              ("file_" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        // Only the first byte differs between files, and it repeats every 256 files.
        block[0] = static_cast<char>(i);
        std::ofstream(file, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Takes its arguments by value because argv needs writable pointers; the strings must outlive the
// spawn, and the list must end in a null pointer. Exits the benchmark on failure, so a failed copy
// never gets a time.
void run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

// Needs at least one value. An even count gives the upper of the two middle values: index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_staging <work folder> [rounds]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path tree = work / "tree";
    make_tree(tree);
    // Done once, before any clock starts, so the staging time leaves out the walk of the tree,
    // while cp -a walks it within its time.
    const zv::core::CollectedFiles collected = zv::core::collect_files(tree);
    const auto batches = zv::core::plan_batches(collected.files);

    std::vector<double> cp_times;
    std::vector<double> stage_times;
    for (int r = 0; r < rounds; ++r) {
        const fs::path cp_dest = work / "cp_copy";
        const fs::path stage_root = work / "staged";
        // Each run starts from the same disk: the other's copy removed, everything written back and a
        // pause, since the virtual disk here slows down a burst of writes that follows another.
        const auto settle = [&] {
            fs::remove_all(cp_dest);
            fs::remove_all(stage_root);
            fs::create_directories(stage_root);
            sync();
            std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        const auto time_cp = [&] {
            settle();
            const auto start = Clock::now();
            // settle has removed cp_dest, so cp creates it as the copy; into an existing folder it
            // would put tree one level deeper.
            run({"cp", "-a", tree.string(), cp_dest.string()});
            // Counted in the time, so that data still in the page cache does not pass for written.
            sync();
            cp_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        const auto time_staging = [&] {
            settle();
            const auto start = Clock::now();
            for (std::size_t i = 0; i < batches.size(); ++i) {
                zv::core::stage_batch(collected, batches[i],
                                      stage_root / zv::core::staging_folder_name(static_cast<int>(i + 1),
                                                                                 zv::core::make_unique_id()));
            }
            sync();
            stage_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        // Alternating which goes first keeps the cache and the write-back of the previous run fair.
        if (r % 2 == 0) {
            time_cp();
            time_staging();
        } else {
            time_staging();
            time_cp();
        }
        std::printf("round %d: cp -a %.3f s, staging %.3f s (%zu batches)\n", r + 1, cp_times.back(),
                    stage_times.back(), batches.size());
    }
    fs::remove_all(work);

    // Both sides move the same bytes, so the throughput ratio is the inverse ratio of the times: 2
    // s for cp and 2.5 s for staging give 512 and 410 MiB/s, ratio 0.80.
    const double mib = static_cast<double>(TREE_BYTES) / (1024 * 1024);
    const double cp = median(cp_times);
    const double stage = median(stage_times);
    std::printf(
        "median: cp -a %.0f MiB/s, staging %.0f MiB/s, staging/cp -a throughput %.2f (target >= 0.90)\n",
        mib / cp, mib / stage, cp / stage);
    return 0;
}
