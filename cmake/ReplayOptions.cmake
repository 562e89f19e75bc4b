# Warning and sanitizer flags, applied per target through replay_options: the one place
# that knows each compiler family's flags.
add_library(replay_options INTERFACE)
if(MSVC OR CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
  # Sources are UTF-8 (log texts and scenarios hold Chinese text); __cplusplus tells the
  # truth only with /Zc:__cplusplus.
  target_compile_options(replay_options INTERFACE /W4 /permissive- /utf-8 /EHsc /Zc:__cplusplus)
  set(replay_warnings_as_errors /WX)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  target_compile_options(replay_options INTERFACE -Wall -Wextra -Wpedantic)
  set(replay_warnings_as_errors -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14 writes DWARF 5 by default, which Debian 12's valgrind (3.19) cannot read:
    # the memcheck test of a Clang build needs DWARF 4.
    target_compile_options(replay_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)
  endif()
else()
  message(FATAL_ERROR "pluginreplay: no warning flags for the ${CMAKE_CXX_COMPILER_ID} compiler; "
                      "cmake/ReplayOptions.cmake knows GCC, Clang and MSVC")
endif()
if(REPLAY_WARNINGS_AS_ERRORS)
  target_compile_options(replay_options INTERFACE ${replay_warnings_as_errors})
endif()

if((REPLAY_SANITIZE OR REPLAY_TSAN) AND NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  message(FATAL_ERROR "REPLAY_SANITIZE and REPLAY_TSAN need GCC or Clang")
endif()
if(REPLAY_SANITIZE)
  target_compile_options(replay_options INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(replay_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
if(REPLAY_TSAN)
  target_compile_options(replay_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(replay_options INTERFACE -fsanitize=thread)
endif()

# The paths a built library carries: the source files its log lines name and its debug
# information. Given relative to the source root, with the build folder as "build", they
# say nothing of the machine or folder it was built in, and two builds of the same
# sources in different folders carry the same bytes.
# - Log lines: every compiler gets the source root as REPLAY_SOURCE_ROOT, which the log
#   site cuts from __FILE__ at compile time (app/pluginreplay/log.h), so that no flag of
#   a compiler's own is needed for them.
# - Debug information (and __FILE__ itself) with GCC and Clang: -ffile-prefix-map. GCC
#   takes the last map that matches and Clang the longest, so the build folder's map
#   comes after the source root's (the build folder usually lies inside it), and a Qt of
#   its own folder (REPLAY_QT_PREFIX, cmake/ReplayQt.cmake; the Windows lane's) is
#   "qt", last, as it may lie inside either. The
#   Microsoft compiler's PDB keeps its folders (/PDBALTPATH:%_PDB% would keep the PDB's
#   folder out of the DLL; not used here, as this project's MSVC build is not tried on
#   this machine).
#   replay_relative_source_paths(<target>...)
function(replay_relative_source_paths)
  foreach(target IN LISTS ARGN)
    target_compile_definitions(${target} PRIVATE "REPLAY_SOURCE_ROOT=\"${CMAKE_SOURCE_DIR}/\"")
    if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
      target_compile_options(${target} PRIVATE
        -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
        -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
      if(REPLAY_QT_PREFIX AND NOT REPLAY_QT_PREFIX MATCHES "^/usr(/|$)")
        target_compile_options(${target} PRIVATE -ffile-prefix-map=${REPLAY_QT_PREFIX}=qt)
      endif()
    endif()
  endforeach()
endfunction()
