#include "gui/prerequisite_check.hpp"

#include "core/prerequisites.hpp"
#include "gui/dialogs.hpp"

#include <cstdio>
#include <cstdlib>

namespace zv::gui {

namespace {
std::function<void(int)> g_exit;
} // namespace

void ensure_node_and_zv_installed() {
    const core::PrerequisiteResult result = core::check_prerequisites();
    if (!result.failure) {
        return;
    }
    dialogs::show_error(QString::fromStdString(result.failure->title),
                        QString::fromStdString(result.failure->text));
    if (g_exit) {
        g_exit(1);
        return;
    }
    std::fflush(stdout);
    std::exit(1);
}

void set_prerequisite_exit(std::function<void(int status)> exit) {
    g_exit = std::move(exit);
}

} // namespace zv::gui
