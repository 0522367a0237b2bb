#include "gui/prerequisite_check.hpp"

#include "core/prerequisites.hpp"
#include "gui/dialogs.hpp"
#include "platform/log.hpp"

#include <QSysInfo>
#include <QtGlobal>
#include <string>

namespace zv::gui {

namespace {

// What a report of a problem needs first: which program, on which system, with which toolkit and CLI.
void log_start(const core::PrerequisiteResult& result) {
    platform::log_line(std::string("[START] Zorvane File Manager " ZV_PROGRAM_VERSION " on ") +
                       QSysInfo::prettyProductName().toStdString() + ", Qt " + qVersion() + ", " +
                       core::ZV_PACKAGE + " " + (result.failure ? "not ready" : result.cli_version));
}

} // namespace

bool ensure_node_and_zv_installed(Dialogs& dialogs) {
    const core::PrerequisiteResult result = core::check_prerequisites();
    log_start(result);
    if (!result.failure) {
        return true;
    }
    // On Windows there is no console: the log is what stays of the box once it is dismissed.
    platform::log_lines("[ERROR] " + result.failure->title + ":", result.failure->text);
    dialogs.show_error(QString::fromStdString(result.failure->title),
                       QString::fromStdString(result.failure->text));
    return false;
}

} // namespace zv::gui
