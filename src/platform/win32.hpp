#pragma once

// Windows only: windows.h, and the conversions between the program's UTF-8 and the UTF-16 of the
// Windows API.

#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace zv::platform::win32 {

// Throws std::runtime_error for text that is not valid UTF-8.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's description of an error code, without its closing full stop and line end.
std::string error_text(DWORD error);

// A protected DACL with one entry, full access for the current user: the Windows form of 0600.
// Given to CreateFileW or CreateDirectoryW, it is what a new file or folder gets.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity(); // throws std::runtime_error
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace zv::platform::win32
