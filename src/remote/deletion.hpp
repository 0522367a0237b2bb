#pragma once

#include <QString>
#include <QStringList>

namespace zv::remote {

// "Delete Folder(s) on Remote Host".
void select_folders_to_delete();
// The checks on the UI thread, then the deletion worker.
void delete_remote_folders(const QStringList& paths);

} // namespace zv::remote
