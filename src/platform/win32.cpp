/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into readable text, and builds
 * security attributes that grant access to the current user alone. Failures in the strict
 * conversion and in the security setup are thrown as std::runtime_error, the latter with
 * error_text's wording.
 */
#include "win32.hpp"

#include <stdexcept>

namespace zv::platform::win32 {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call only measures. With the strict flag it returns 0 for malformed input, and
    // since the length is passed explicitly, no terminator is counted.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        throw std::runtime_error("A text is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::string error_text(DWORD error) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, which is why LocalFree must release it. Inserts such as %1
    // stay as they are, because no arguments are supplied.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? to_utf8(std::wstring_view(buffer, length)) : "";
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(error) : text;
}

OwnerOnlySecurity::OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw std::runtime_error("cannot read the current user: " + error_text(GetLastError()));
    DWORD size = 0;
    // Called without a buffer just to learn the size, so its failure is expected.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const BOOL read = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    // Saved before CloseHandle, which could overwrite the last error.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read)
        throw std::runtime_error("cannot read the current user: " + error_text(error));

    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID, so that is subtracted: a
    // 28-byte SID needs 8 + 12 + 28 - 4 = 44 bytes.
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) - sizeof(DWORD);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    // The descriptor stores a pointer to the ACL, not a copy, so acl_ must not be resized
    // afterwards and this object must outlive every use of its attributes. The protected flag
    // keeps entries of the parent folder from being inherited.
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        throw std::runtime_error("cannot build owner-only access: " + error_text(GetLastError()));
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

} // namespace zv::platform::win32
