#pragma once

// The program's staging folders in the system's temporary folder: the copies of a batch of a
// folder upload, and the trigger files. Each is held while it is in use, so that the start-up
// cleanup of another instance, which removes those an earlier run left behind, never touches it.

#include "platform/atomic_file.hpp"

#include <cstdint>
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
    // Holds the folder just made; the reason when that failed.
    std::string hold();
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

// Removes the staging folders that runs killed or cut short left in temp_folder, whatever their
// age: named as this program's, folders and not links, this user's (POSIX; the temporary folder of
// Windows is the user's own), and not held by an instance that still runs.
platform::StaleCleanup remove_stale_staging_folders(const std::filesystem::path& temp_folder);

// The bytes this user may still write on the volume of a folder. What the program asks before it
// stages a batch; a test puts a full disk in its place. By default the system's figure, or no limit
// (logged) when the system gives none.
using FreeSpaceProbe = std::function<std::uintmax_t(const std::filesystem::path& folder)>;
FreeSpaceProbe& free_space_probe();

} // namespace zv::core
