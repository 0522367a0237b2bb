#pragma once

#include <QApplication>
#include <QCursor>

namespace zv::gui {

// The wait cursor for the time a child blocks the UI thread, so the window does not look dead.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace zv::gui
