# zv_warnings(target): the warning level of every target of the program and its tests; with
# ZV_WERROR (the dev preset) a warning fails the build.
option(ZV_WERROR "Treat compiler warnings as errors" OFF)

function(zv_warnings target)
  if(MSVC)
    # The sources are UTF-8 and hold non-ASCII texts.
    target_compile_options(${target} PRIVATE /W4 /utf-8)
    if(ZV_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast
                                             -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2)
    if(ZV_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
