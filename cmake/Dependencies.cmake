# nlohmann/json: the distro's CMake package adds -isystem /usr/include, which breaks the mingw
# cross build, so the cross build uses a bare copy of the headers (scripts/windows-check).
if(ZV_JSON_INCLUDE_DIR)
  add_library(zv_json INTERFACE)
  target_include_directories(zv_json SYSTEM INTERFACE ${ZV_JSON_INCLUDE_DIR})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(zv_json INTERFACE)
  target_link_libraries(zv_json INTERFACE nlohmann_json::nlohmann_json)
endif()

if(ZV_BUILD_TESTS)
  if(ZV_GTEST_SOURCE_DIR)
    # Cross builds compile GoogleTest from the distro's sources.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later define these names themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
