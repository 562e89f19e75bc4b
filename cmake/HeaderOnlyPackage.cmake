# Header-only libraries of the build machine for a cross build. The target platform has
# no packages of its own for them, and the build machine's whole include folder must not
# be seen by the cross compiler (its C library headers would shadow the target's), so
# an include folder in the build tree holds links to just the named header folders.
#   replay_header_only_package(<imported target> <header folder>... [PROBE <header>])
# Fails when a header folder is missing under /usr/include.
function(replay_header_only_package target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PROBE" "")
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${target}" folder_name)
  set(folder ${CMAKE_BINARY_DIR}/header-only/${folder_name})
  file(MAKE_DIRECTORY ${folder})
  foreach(dir IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(NOT IS_DIRECTORY /usr/include/${dir})
      message(FATAL_ERROR "${target}: /usr/include/${dir} is missing (install its Debian -dev package)")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${folder}/${dir} SYMBOLIC)
  endforeach()
  if(ARG_PROBE AND NOT EXISTS ${folder}/${ARG_PROBE})
    message(FATAL_ERROR "${target}: ${ARG_PROBE} not found under ${folder}")
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} INTERFACE ${folder})
endfunction()
