# Install rules and packages. On Linux: the executable, a desktop entry, the icon and the
# documents in the usual places, packed as a .deb. On Windows: one folder holding the executable
# (with a shared Qt also the Qt libraries and plugins that windeployqt finds for it and the
# compiler's runtime), packed as a ZIP or as a per-user NSIS installer (packaging/NSIS.template.in).
include(GNUInstallDirs)

set(zv_packaging ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # A flat folder: Windows finds the DLLs beside the executable, and the ZIP opens onto it.
  set(zv_bin_dir .)
  set(zv_doc_dir .)
  configure_file(${zv_packaging}/zorvane-file-manager-version.h.in
                 ${PROJECT_BINARY_DIR}/packaging/zorvane-file-manager-version.h @ONLY)
  target_sources(zorvane-file-manager PRIVATE ${zv_packaging}/zorvane-file-manager.rc)
  # Source properties belong to a folder: this one is set where the executable's target lives.
  set_property(SOURCE ${zv_packaging}/zorvane-file-manager.rc TARGET_DIRECTORY zorvane-file-manager APPEND
               PROPERTY INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/packaging)
else()
  set(zv_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(zv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zorvane-file-manager)
endif()

install(TARGETS zorvane-file-manager RUNTIME DESTINATION ${zv_bin_dir})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${zv_doc_dir})

# A static Qt (the mingw cross build) is inside the executable already, and so is the compiler's
# runtime (-static): then the folder holds the executable and the documents alone.
get_target_property(zv_qt_core_type Qt6::Core TYPE)
if(WIN32 AND NOT zv_qt_core_type STREQUAL "STATIC_LIBRARY")
  find_program(ZV_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" REQUIRED)
  # Runs on the installed copy, so that every install, and so every CPack package, carries the
  # Qt libraries and plugins; the compiler's runtime comes from InstallRequiredSystemLibraries.
  install(CODE "
    execute_process(
      COMMAND \"${ZV_WINDEPLOYQT}\" --no-translations --no-compiler-runtime
              \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:zorvane-file-manager>\"
      COMMAND_ERROR_IS_FATAL ANY)")
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${zv_bin_dir})
  include(InstallRequiredSystemLibraries)
elseif(NOT WIN32)
  install(FILES ${zv_packaging}/zorvane-file-manager.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${zv_packaging}/zorvane-file-manager.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${zv_packaging}/zorvane-file-manager.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

set(CPACK_PACKAGE_NAME zorvane-file-manager)
set(CPACK_PACKAGE_VENDOR "Zorvane File Manager developers")
set(CPACK_PACKAGE_CONTACT "Zorvane File Manager developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File manager for web sites on the Zorvane platform")
set(CPACK_PACKAGE_DESCRIPTION [[Uploads local folders and files into a site's file area, browses the
remote tree, downloads and deletes, keeps the CLI's environments and sends
the hosting's trigger files. Every remote action runs the platform's zv CLI
(npm package @zorvane/cli), which the program installs with npm at its
first start when it is missing.]])
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Zorvane File Manager")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps turns the libraries the executable links (Qt 6 among them) into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommended, not required: the program runs without them and then explains what is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs, npm")

# The installer's script is our own template: per user, without administrator rights.
set(CPACK_MODULE_PATH ${zv_packaging})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ZorvaneFileManager)
set(CPACK_NSIS_PACKAGE_NAME "Zorvane File Manager")
set(CPACK_NSIS_INSTALLED_ICON_NAME zorvane-file-manager.exe)
set(CPACK_NSIS_MUI_ICON ${zv_packaging}/zorvane-file-manager.ico)
set(CPACK_NSIS_MUI_UNIICON ${zv_packaging}/zorvane-file-manager.ico)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
