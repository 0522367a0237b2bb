#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QDialog;

namespace zv::remote {

using BrowserCallback = std::function<void(const QStringList& paths)>;

// Opens the modal remote browser at the root and returns once the root is listed. The callback
// runs at most once, on the UI thread, before the dialog closes.
QDialog* browse_remote_folders_multi(BrowserCallback callback,
                                     const QString& action_label = QStringLiteral("Select"));

} // namespace zv::remote
