#pragma once

#include <QString>
#include <QStringList>

namespace zv::remote {

// "Download from remote host (Multi-Select)".
void select_folders_to_download();
// Starts the download worker.
void download_remote_folders(const QStringList& paths, const QString& local_dest);

} // namespace zv::remote
