#pragma once

#include <QStringList>

namespace zv::uploads {

// "Upload folder(s)": opens the local folder picker and returns at once.
void browse_local_folders_multi();
// Runs on a worker: uploads each folder in turn, silently, then reports once.
void upload_multiple_folders_sequential(const QStringList& folder_list);

} // namespace zv::uploads
