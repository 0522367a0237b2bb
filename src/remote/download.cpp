#include "remote/download.hpp"

#include "cli/log.hpp"

namespace zv::remote {

void select_folders_to_download() { cli::log_line("[WARN] select_folders_to_download is not built yet"); }
void download_remote_folders(const QStringList&, const QString&) {}

} // namespace zv::remote
