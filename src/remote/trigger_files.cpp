#include "remote/trigger_files.hpp"

#include "cli/log.hpp"

namespace zv::remote {

void create_recycle_file() { cli::log_line("[WARN] create_recycle_file is not built yet"); }
void create_database_backup() { cli::log_line("[WARN] create_database_backup is not built yet"); }
void create_and_upload_changeversion(const QString&) {
    cli::log_line("[WARN] create_and_upload_changeversion is not built yet");
}

} // namespace zv::remote
