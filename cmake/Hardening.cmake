# Release builds carry checks that cost little at run time: _FORTIFY_SOURCE checks the sizes of the
# buffers the C library writes into, the stack protector catches an overwritten return address, and
# _GLIBCXX_ASSERTIONS checks indexes and preconditions in the standard library. (MSVC has its
# stack checks, /GS, on by default.)
if(NOT MSVC)
  add_compile_options("$<$<CONFIG:Release>:-fstack-protector-strong>")
  add_compile_definitions("$<$<CONFIG:Release>:_FORTIFY_SOURCE=2>" "$<$<CONFIG:Release>:_GLIBCXX_ASSERTIONS>")
  if(MINGW)
    # mingw-w64 keeps the checked functions of _FORTIFY_SOURCE in GCC's libssp.
    link_libraries("$<$<CONFIG:Release>:ssp>")
  endif()
endif()
