# Fails when a built file names a folder of the machine it was built on: the source root,
# the build folder or the other folders given (a Qt of the build's own), anywhere in its
# text (the source files of log lines, debug information, run paths).
#   cmake -DLIBRARY=<file> -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> [-DOTHER_DIRS=<dir;...>]
#         -P check_build_paths.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required LIBRARY SOURCE_DIR BINARY_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "${required} not given")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no file ${LIBRARY}")
endif()
set(found "")
# Also without the root ("work/src" of /work/src): a path climbing out of the build folder
# with "../" names the folder as much as the absolute one does.
string(REGEX REPLACE "^([A-Za-z]:)?/+" "" source_below_root "${SOURCE_DIR}")
# A folder is named by its whole name: followed by a separator or the text's end, so that
# a sibling whose name only begins the same (/tmp/ci-c and /tmp/ci-cache-c) is no hit.
foreach(dir IN ITEMS "${SOURCE_DIR}" "${BINARY_DIR}" "${source_below_root}" ${OTHER_DIRS})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${dir}")
  file(STRINGS "${LIBRARY}" hits REGEX "${pattern}(/|\\\\|$)")
  list(APPEND found ${hits})
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(LENGTH found count)
  list(SUBLIST found 0 10 shown)
  list(JOIN shown "\n  " text)
  message(FATAL_ERROR "${LIBRARY} holds ${count} text(s) naming ${SOURCE_DIR}, ${BINARY_DIR} or ${OTHER_DIRS}, e.g.\n  ${text}")
endif()
if(OTHER_DIRS)
  message(STATUS "${LIBRARY}: no path of ${SOURCE_DIR}, ${BINARY_DIR} or ${OTHER_DIRS}")
else()
  message(STATUS "${LIBRARY}: no path of ${SOURCE_DIR} or ${BINARY_DIR}")
endif()
