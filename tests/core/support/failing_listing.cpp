/*
 * Recognises the chosen folders by device and inode, since readdir is given an open DIR and no
 * path. The constructor fills a global list, the replaced readdir asks fails_now at each call, and
 * the destructor empties the list. List and limit are shared, so only one FailingListing may live
 * at a time.
 */
#include "core/support/failing_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace zv::test {

namespace {

struct Folder {
    dev_t device;
    ino_t inode;
    int calls;
};

std::mutex g_lock;
std::vector<Folder> g_folders;
int g_entries_before_failure = 0;

// Whether this call of readdir on dir is one that fails.
bool fails_now(DIR* dir) {
    struct stat st {};
    const std::lock_guard lock(g_lock);
    if (g_folders.empty() || ::fstat(::dirfd(dir), &st) != 0) {
        return false;
    }
    for (Folder& folder : g_folders) {
        if (folder.device == st.st_dev && folder.inode == st.st_ino) {
            // With a limit of 2, calls 1 and 2 pass and the third and later ones fail. The count
            // belongs to the folder, so opening it again does not restart it.
            return ++folder.calls > g_entries_before_failure;
        }
    }
    return false;
}

} // namespace

FailingListing::FailingListing(const std::vector<std::filesystem::path>& folders,
                               int entries_before_failure) {
    const std::lock_guard lock(g_lock);
    for (const std::filesystem::path& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            throw std::runtime_error("no such folder: " + folder.string());
        }
        g_folders.push_back({st.st_dev, st.st_ino, 0});
    }
    g_entries_before_failure = entries_before_failure;
}

FailingListing::~FailingListing() {
    const std::lock_guard lock(g_lock);
    g_folders.clear();
}

} // namespace zv::test

extern "C" dirent* readdir(DIR* dir) {
    using Readdir = dirent* (*)(DIR*);
    // RTLD_NEXT skips this definition; calling readdir by name would recurse.
    static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    if (zv::test::fails_now(dir)) {
        errno = EIO;
        return nullptr;
    }
    return next(dir);
}
