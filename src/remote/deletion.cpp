#include "remote/deletion.hpp"

#include "cli/log.hpp"

namespace zv::remote {

void select_folders_to_delete() { cli::log_line("[WARN] select_folders_to_delete is not built yet"); }
void delete_remote_folders(const QStringList&) {}

} // namespace zv::remote
