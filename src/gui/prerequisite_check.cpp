#include "gui/prerequisite_check.hpp"

#include "core/prerequisites.hpp"
#include "gui/dialogs.hpp"

namespace zv::gui {

bool ensure_node_and_zv_installed(Dialogs& dialogs) {
    const core::PrerequisiteResult result = core::check_prerequisites();
    if (!result.failure) {
        return true;
    }
    dialogs.show_error(QString::fromStdString(result.failure->title),
                       QString::fromStdString(result.failure->text));
    return false;
}

} // namespace zv::gui
