#pragma once

// Paths travel as UTF-8 texts in argument vectors and as QStrings in the window; the file system
// functions want std::filesystem::path, which on Windows does not read UTF-8 from std::string.

#include <QString>
#include <filesystem>
#include <string>

namespace zv::uploads {

inline std::filesystem::path to_fs_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

inline std::string to_utf8(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string()).toStdString();
}

} // namespace zv::uploads
