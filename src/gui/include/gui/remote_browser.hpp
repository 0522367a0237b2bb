#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;

namespace zv::gui {

class MainWindow;

// Who opened the browser: the Browse button, the download or the deletion.
enum class BrowserMode { select, download, remove };

// The text of the browser's action button in that mode.
QString action_label(BrowserMode mode);

using BrowserCallback = std::function<void(const QStringList& paths)>;

// Opens the modal remote browser over the window at the root, listed with the window's API key, and
// returns once the root is listed. The callback runs at most once, on the UI thread, before the
// dialog closes.
QDialog* browse_remote_folders_multi(MainWindow& window, BrowserCallback callback,
                                     BrowserMode mode = BrowserMode::select);

} // namespace zv::gui
