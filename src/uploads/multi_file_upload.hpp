#pragma once

#include <QStringList>

namespace zv::uploads {

// "Upload files": the file chooser, then a worker that imports the files one by one.
void browse_and_upload_multiple_files();
void _upload_multiple_files_worker(const QStringList& file_list);

} // namespace zv::uploads
