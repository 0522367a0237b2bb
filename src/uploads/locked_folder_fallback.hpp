#pragma once

// When items of a folder are in use, its first-level subfolders are sent one by one to the
// folder's own target, past failures, and summed up at the end.

#include <QString>
#include <string>

namespace zv::uploads {

void upload_subfolders_when_locked(const QString& local_root, const std::string& remote_target,
                                   const std::string& api_key, bool silent = false);

} // namespace zv::uploads
