#include "uploads/multi_file_upload.hpp"

#include "cli/log.hpp"

namespace zv::uploads {

void browse_and_upload_multiple_files() { cli::log_line("[WARN] browse_and_upload_multiple_files is not built yet"); }
void _upload_multiple_files_worker(const QStringList&) {}

} // namespace zv::uploads
