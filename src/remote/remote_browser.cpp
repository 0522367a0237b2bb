/*
 * Logs a warning and returns null, without opening a dialog or running the callback.
 */
#include "remote/remote_browser.hpp"

#include "cli/log.hpp"

namespace zv::remote {

QDialog* browse_remote_folders_multi(BrowserCallback, const QString&) {
    cli::log_line("[WARN] browse_remote_folders_multi is not built yet");
    return nullptr;
}

} // namespace zv::remote
