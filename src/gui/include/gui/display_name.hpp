#pragma once

// The one rule for showing a name, for the window's own texts.

#include "core/names.hpp"

#include <QString>

namespace zv::gui {

// A remote or local name, or a path of such names, as the user is to read it: core::display_name.
inline QString display_name(const QString& name) {
    return QString::fromStdString(core::display_name(name.toStdString()));
}

} // namespace zv::gui
