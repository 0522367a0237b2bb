#include "gui/prerequisite_check.hpp"

#include "core/prerequisites.hpp"
#include "gui/dialogs.hpp"
#include "platform/log.hpp"

namespace zv::gui {

bool ensure_node_and_zv_installed(Dialogs& dialogs) {
    const core::PrerequisiteResult result = core::check_prerequisites();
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
