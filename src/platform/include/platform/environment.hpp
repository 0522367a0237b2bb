#pragma once

// The process environment as UTF-8 texts, on every platform.

#include <optional>
#include <string>

namespace zv::platform {

#ifdef _WIN32
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

// Nothing when the variable is not set.
std::optional<std::string> environment_variable(const char* name);
// For this process and every child it starts afterwards.
void set_environment_variable(const char* name, const std::string& value);

// The user's home folder (HOME, or USERPROFILE on Windows). Throws std::runtime_error when unset.
std::string home_folder();

} // namespace zv::platform
