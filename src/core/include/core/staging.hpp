#pragma once

// The program's staging folders in the system's temporary folder: the copies of a batch of a
// folder upload, and the trigger files. Each is held while it is in use, so that the start-up
// cleanup of another instance, which removes those an earlier run left behind, never touches it.

#include "platform/atomic_file.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zv::core {

// A new folder in the system's temporary folder under the first name from next_name that is not
// taken yet, readable by its owner only, and held until this object goes (a lock on POSIX, a
// handle that refuses deletion by others on Windows). The folder stays unless remove() is called.
// Throws std::runtime_error naming the folder when it cannot be made.
class StagingFolder {
  public:
    explicit StagingFolder(const std::function<std::string()>& next_name);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder with everything in it; a failure is logged as "[WARN] Cannot remove ...".
    void remove();

  private:
    void release();

    std::filesystem::path path_;
#ifdef _WIN32
    void* hold_ = nullptr; // the folder's handle
#else
    int hold_ = -1; // the folder, opened and locked
#endif
};

// Whether a folder name is one this program gives its staging folders: "zv_tmp_batch_{n}_{id}",
// "zv_recycle_{id}", "zv_backup_{id}" or "zv_version_{id}", numbers in decimal.
bool is_staging_folder_name(std::string_view name);

// How old a staging folder must be before the start-up cleanup takes it for left behind.
inline constexpr std::chrono::hours STALE_STAGING_AGE{24};

// Removes the staging folders that runs killed or cut short left in temp_folder: named as this
// program's, folders and not links, this user's (POSIX; the temporary folder of Windows is the
// user's own), last changed at least min_age ago, and not held by an instance that still runs.
platform::StaleCleanup remove_stale_staging_folders(const std::filesystem::path& temp_folder,
                                                    std::chrono::seconds min_age = STALE_STAGING_AGE);

} // namespace zv::core
