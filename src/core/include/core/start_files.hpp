#pragma once

// The settings file and ~/.zvc as the program reads them once at start, before its window exists.

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"

#include <string>

namespace zv::core {

struct StartFiles {
    LoadedConfig settings;
    EnvironmentTable environments;
};

// Reads the settings file at settings_path and ~/.zvc, each once, neither above
// MAX_JSON_FILE_SIZE. Throws only what zvc_path() throws (no home folder). Meant for a thread of
// its own while the prerequisite check waits for its children.
StartFiles read_start_files(const std::string& settings_path);

} // namespace zv::core
