/*
 * Reads the settings, then the environments at zvc_path(), into one StartFiles value.
 */
#include "core/start_files.hpp"

namespace zv::core {

StartFiles read_start_files(const std::string& settings_path) {
    StartFiles files;
    files.settings = load_config_checked(settings_path);
    files.environments = load_available_environments(zvc_path());
    return files;
}

} // namespace zv::core
