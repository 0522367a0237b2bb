/*
 * Reads and sets environment variables as UTF-8 text on Windows and as plain bytes elsewhere, and
 * finds the home folder through them.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include "win32.hpp"
#endif

namespace zv::platform {

#ifdef _WIN32

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = win32::to_wide(name);
    // With no buffer the call returns the size including the terminator, and 0 for a missing
    // variable. For abc that is 4, and the second call then returns the length 3; a variable that
    // is set but empty gives 1, then 0.
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    return win32::to_utf8(std::wstring_view(value.data(), length));
}

// An empty value removes the variable here, whereas the POSIX version keeps it, set to an empty
// string.
void set_environment_variable(const char* name, const std::string& value) {
    // _wputenv_s keeps the C runtime's copy in step with the process's, which children inherit.
    _wputenv_s(win32::to_wide(name).c_str(), win32::to_wide(value).c_str());
}

#else

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied, because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}

void set_environment_variable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

#endif

std::string home_folder() {
#ifdef _WIN32
    constexpr const char* variable = "USERPROFILE";
#else
    constexpr const char* variable = "HOME";
#endif
    auto home = environment_variable(variable);
    // An empty value counts as missing, since paths built on it would not lie in any home folder.
    if (!home || home->empty()) {
        throw std::runtime_error(std::string("The home folder is unknown: ") + variable + " is not set");
    }
    return *home;
}

} // namespace zv::platform
