#include "uploads/multi_folder_upload.hpp"

#include "cli/log.hpp"

namespace zv::uploads {

void browse_local_folders_multi() { cli::log_line("[WARN] browse_local_folders_multi is not built yet"); }
void upload_multiple_folders_sequential(const QStringList&) {}

} // namespace zv::uploads
