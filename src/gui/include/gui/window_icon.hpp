#pragma once

#include <QIcon>

namespace zv::gui {

// The program's icon, from the same drawing that the desktop entry and the Windows executable use.
QIcon app_icon();

} // namespace zv::gui
