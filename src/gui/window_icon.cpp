#include "gui/window_icon.hpp"

#include <QString>

// The resource lives in a static library, so nothing would pull its object file into the executable
// without this reference; Q_INIT_RESOURCE must stand outside any namespace.
static void register_icon_resource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace zv::gui {

QIcon app_icon() {
    register_icon_resource();
    return QIcon(QStringLiteral(":/icons/zorvane-file-manager.png"));
}

} // namespace zv::gui
