# Fails unless a release archive holds exactly what a host takes, of the given version.
#   cmake -DARCHIVE=<pluginreplay-<version>-<system>-<arch>.zip> -DVERSION=<version>
#         [-DOBJDUMP=<objdump>] [-DWITH_PDB=ON] [-DSOURCE_DIR=<dir> -DBINARY_DIR=<dir>
#         [-DOTHER_DIRS=<dir;...>]] -P check_package.cmake
# The archive's name carries VERSION; its SHA-256 file lies beside it and matches; its
# files are the plug-in library (with its PDB, WITH_PDB: the Microsoft compiler),
# README-host.txt, the host's interface headers under include/ and the message and
# scenario references, in one folder of the archive's name; the library exports the
# factory alone and says VERSION in its version resource (check_exports.cmake), and names
# no folder of the machine that built it (check_build_paths.cmake, given SOURCE_DIR and
# BINARY_DIR, and OTHER_DIRS); the text names the version, holds the contract and points to nothing the
# archive does not hold.
cmake_minimum_required(VERSION 3.25)
foreach(required ARCHIVE VERSION)
  if(NOT ${required})
    message(FATAL_ERROR "${required} not given")
  endif()
endforeach()
get_filename_component(archive_name "${ARCHIVE}" NAME)
if(NOT EXISTS "${ARCHIVE}")
  message(FATAL_ERROR "no archive ${ARCHIVE}")
endif()
if(NOT archive_name MATCHES "^pluginreplay-([0-9.]+)-([a-z]+)-([a-z0-9_]+)\\.zip$")
  message(FATAL_ERROR "${archive_name} is not named pluginreplay-<version>-<system>-<arch>.zip")
endif()
set(system ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${archive_name} is named for version ${CMAKE_MATCH_1}, not ${VERSION}")
endif()
string(REGEX REPLACE "\\.zip$" "" top "${archive_name}")

# The checksum file: "<sha256>  <file name>", as sha256sum -c reads it.
if(NOT EXISTS "${ARCHIVE}.sha256")
  message(FATAL_ERROR "no SHA-256 file beside ${archive_name}")
endif()
file(READ "${ARCHIVE}.sha256" checksum_line)
file(SHA256 "${ARCHIVE}" actual)
if(NOT checksum_line MATCHES "^${actual}  ${archive_name}\n?$")
  message(FATAL_ERROR "${archive_name}.sha256 says \"${checksum_line}\"; the archive's SHA-256 is ${actual}")
endif()

# The file list, exactly.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ARCHIVE}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${archive_name}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "(^$|/$)")
list(SORT entries)
set(shared ${top}/README-host.txt ${top}/messages.md ${top}/scenario.md ${top}/scenario.schema.json)
foreach(header plugin.h plugin_host.h signal.h zelkutil.h)
  list(APPEND shared ${top}/include/host/${header})
endforeach()
foreach(header port.h port_posix.h port_win.h)
  list(APPEND shared ${top}/include/port/${header})
endforeach()
if(system STREQUAL "windows")
  set(library pluginreplay.dll)
  set(expected ${shared} ${top}/pluginreplay.dll)
  if(WITH_PDB)
    list(APPEND expected ${top}/pluginreplay.pdb)
  endif()
else()
  set(library libpluginreplay.so)
  set(expected ${shared} ${top}/libpluginreplay.so)
endif()
list(SORT expected)
if(NOT entries STREQUAL expected)
  list(JOIN entries "\n  " have)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "${archive_name} holds\n  ${have}\nand should hold\n  ${want}")
endif()

# What the files say.
set(work "${ARCHIVE}.check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${archive_name}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=${work}/${top}/${library} -DOBJDUMP=${OBJDUMP} -DVERSION=${VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${archive_name}: ${library} fails the export and version check above")
endif()
if(SOURCE_DIR AND BINARY_DIR)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${work}/${top}/${library} -DSOURCE_DIR=${SOURCE_DIR} -DBINARY_DIR=${BINARY_DIR}
            "-DOTHER_DIRS=${OTHER_DIRS}" -P ${CMAKE_CURRENT_LIST_DIR}/check_build_paths.cmake
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${archive_name}: ${library} names a folder of the build machine (above)")
  endif()
endif()
file(STRINGS "${work}/${top}/README-host.txt" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^pluginreplay ${VERSION} ")
  message(FATAL_ERROR "${archive_name}: README-host.txt begins \"${first_line}\", not with the version ${VERSION}")
endif()
file(READ "${work}/${top}/README-host.txt" host_text)
if(NOT host_text MATCHES "What a host must guarantee \\(version ${VERSION}\\)\n\n- \\*\\*One thread")
  message(FATAL_ERROR "${archive_name}: README-host.txt does not hold the contract of version ${VERSION}")
endif()
if(host_text MATCHES "README\\.md|project's README")
  message(FATAL_ERROR "${archive_name}: README-host.txt points to the project's README, which the archive does not hold")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "${archive_name}: ${library}, README-host.txt, the host's headers and the references, version ${VERSION}, "
               "SHA-256 ${actual}")
