#pragma once

// Listings that break off, as on a failing disk or network share: while a FailingListing lives,
// readdir fails with EIO in the chosen folders after the given number of entries ("." and ".."
// count). Every other listing passes through. POSIX only: it replaces readdir in the test program,
// for the walks and for std::filesystem inside libstdc++ alike.

#include <filesystem>
#include <vector>

namespace zv::test {

class FailingListing {
  public:
    FailingListing(const std::vector<std::filesystem::path>& folders, int entries_before_failure);
    ~FailingListing();
    FailingListing(const FailingListing&) = delete;
    FailingListing& operator=(const FailingListing&) = delete;
};

} // namespace zv::test
