// Reads a tree listing from a file and parses it once, as the remote browser does with a child's
// output. Prints the entry counts and the time of the parse alone.
// Usage: bench_parse_listing <listing file>

#include "core/listing.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_parse_listing <listing file>\n";
        return 2;
    }
    // Mapped rather than copied, as wc reads it: the run measures the parse, not a copy.
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        std::cerr << "cannot map " << argv[1] << "\n";
        return 1;
    }
    const std::string_view text(static_cast<const char*>(mapped), size);

    const auto start = std::chrono::steady_clock::now();
    const zv::core::TreeListing listing = zv::core::parse_tree_listing(text, true);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("%zu bytes, %zu folders, %zu files, parse %.1f ms\n", text.size(), listing.folders.size(),
                listing.files.size(), elapsed.count());
    return 0;
}
