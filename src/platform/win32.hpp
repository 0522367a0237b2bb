#pragma once

// Windows only: windows.h, and the conversions between the program's UTF-8 and the UTF-16 of the
// Windows API.

#include <string>
#include <string_view>
#include <windows.h>

namespace zv::platform::win32 {

// Throws std::runtime_error for text that is not valid UTF-8.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's description of an error code, without its closing full stop and line end.
std::string error_text(DWORD error);

} // namespace zv::platform::win32
