// The main of every window test: one offscreen QApplication for the whole program, on one screen of
// the size its CMake target gives (ZV_TEST_SCREEN).

#include "gui/support/offscreen_screen.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    zv::test::use_offscreen_screen(QStringLiteral(ZV_TEST_SCREEN));
    QApplication app(argc, argv);
    // Tests close and destroy windows themselves; nothing should quit the application under them.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
