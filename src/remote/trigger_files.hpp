#pragma once

#include <QString>

namespace zv::remote {

void create_recycle_file();
void create_database_backup();
// level is the ring button's text, "R0" to "R4".
void create_and_upload_changeversion(const QString& level);

} // namespace zv::remote
