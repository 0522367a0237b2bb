#pragma once

#include "core/remote_paths.hpp"

#include <QString>
#include <functional>
#include <vector>

class QDialog;

namespace zv::gui {

class MainWindow;

// Who opened the browser: the Browse button, the download or the deletion.
enum class BrowserMode { select, download, remove };

// The text of the browser's action button in that mode.
QString action_label(BrowserMode mode);

// The marked entries in marking order, each path from the root of the file area; "/" alone for
// the root ("Use root (/)"). In the select mode exactly one folder: the one marked, or the folder
// shown when none is; with several marked, the browser asks for one instead. In the download and
// delete modes at least one entry: with none marked, the browser says "Nothing selected" and stays
// open.
using BrowserCallback = std::function<void(const std::vector<core::RemoteItem>& items)>;

// Opens the modal remote browser over the window at the root, listed with the window's API key, and
// returns at once: the entries come when the listing ends (the dialog's property "loading" is true
// until then). While one is open, shows that one instead. The callback runs at most once, on the UI thread,
// before the dialog closes. Every name is shown as core::display_name shows it. A name that cannot be
// addressed exactly is marked and cannot be opened or marked; two names of a folder that differ
// only in letter case are both marked, and in the download and delete modes neither they nor
// anything below them can be marked.
QDialog* browse_remote_folders_multi(MainWindow& window, BrowserCallback callback,
                                     BrowserMode mode = BrowserMode::select);

// Closes the window's open browser, if any, as its Cancel does: its listing is cancelled and its
// result dropped, and its callback never runs.
void close_remote_browsers(MainWindow& window);

} // namespace zv::gui
