// Collect and plan of a folder, as batch mode does before its first batch. Prints the number of
// files and batches so that the work cannot be left out. Usage: bench_collect <folder>

#include "core/batch_plan.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_collect <folder>\n");
        return 2;
    }
    const zv::core::CollectedFiles collected = zv::core::collect_files(argv[1]);
    const auto batches = zv::core::plan_batches(collected.files);
    std::printf("%zu files, %zu batches\n", collected.files.size(), batches.size());
    return 0;
}
