#pragma once

// The offscreen platform with one screen of a chosen size, so that a window test sees the screen
// that a user has.

#include <QString>

namespace zv::test {

// Makes the QApplication created next draw offscreen on one screen of size "WIDTHxHEIGHT", unless
// QT_QPA_PLATFORM asks for another platform than offscreen. Call it before the QApplication exists.
void use_offscreen_screen(const QString& size);

} // namespace zv::test
