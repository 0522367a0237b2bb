#include "environments/environment_panel.hpp"

#include "cli/log.hpp"

namespace zv::environments {

void update_fields_from_env() { cli::log_line("[WARN] update_fields_from_env is not built yet"); }
void update_zvc_file() { cli::log_line("[WARN] update_zvc_file is not built yet"); }
std::pair<bool, QString> validate_connection() { return {false, QStringLiteral("Exception ❌")}; }
QString format_connection_error(const QString&, const QString&, const QString&) { return {}; }
void remove_current_environment() { cli::log_line("[WARN] remove_current_environment is not built yet"); }

} // namespace zv::environments
