# The mingw-w64 toolchain together with the static Qt that scripts/windows-qt builds: its folder is
# ZV_QT_CACHE, else the same default as that script's.
if(NOT "$ENV{ZV_QT_CACHE}" STREQUAL "")
  set(ZV_QT_DIR "$ENV{ZV_QT_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZV_QT_DIR "$ENV{XDG_CACHE_HOME}/zorvane-file-manager/qt6-mingw")
else()
  set(ZV_QT_DIR "$ENV{HOME}/.cache/zorvane-file-manager/qt6-mingw")
endif()
if(NOT EXISTS "${ZV_QT_DIR}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Qt for mingw in ${ZV_QT_DIR}: run scripts/windows-qt first")
endif()

# Qt's own toolchain file finds that Qt and the distro's host tools (moc, rcc, uic) of the same
# version, and loads ours for the compilers.
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
include("${ZV_QT_DIR}/lib/cmake/Qt6/qt.toolchain.cmake")
