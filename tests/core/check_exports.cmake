# Fails unless the plug-in library exports the factory and nothing else.
#   cmake -DLIBRARY=<path> [-DOBJDUMP=<objdump>] [-DVERSION=<major.minor.patch>] -P check_exports.cmake
# ELF: the dynamic symbol table (the linker's own section markers and sanitizer runtime
# hooks aside). PE (a .dll, read with OBJDUMP): the export table holds exactly
# CreatePluginReplayInstance, undecorated, and the DLL imports only system DLLs,
# zelkutil.dll and Qt; and it carries its version information (saying VERSION, when given).
cmake_minimum_required(VERSION 3.25)
if(NOT LIBRARY)
  message(FATAL_ERROR "LIBRARY not given")
endif()
if(LIBRARY MATCHES "\\.[dD][lL][lL]$")
  include(${CMAKE_CURRENT_LIST_DIR}/check_exports_pe.cmake)
  return()
endif()
find_program(NM_TOOL NAMES nm REQUIRED)
execute_process(
  COMMAND ${NM_TOOL} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(factory_found FALSE)
set(unexpected "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  if(name STREQUAL "CreatePluginReplayInstance")
    set(factory_found TRUE)
  elseif(name MATCHES "^(_init|_fini|__bss_start|_edata|_end)$" OR name MATCHES "^__(asan|odr_asan|tsan|ubsan)")
    # linker and sanitizer runtime
  else()
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(NOT factory_found)
  message(FATAL_ERROR "CreatePluginReplayInstance is not exported by ${LIBRARY}")
endif()
if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "exported beyond the factory:\n  ${text}")
endif()
message(STATUS "only the factory is exported")
