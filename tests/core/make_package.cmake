# Makes the release archive of a build with cpack, in a folder of its own, and checks it
# (check_package.cmake).
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<dir> -DOUT_DIR=<dir> -DVERSION=<v>
#         -DOBJDUMP=<objdump> [-DSOURCE_DIR=<dir>] -P make_package.cmake
# With SOURCE_DIR the archive's library must name neither it nor the build folder.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT_DIR}
                WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB archives ${OUT_DIR}/*.zip)
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} archives in ${OUT_DIR}, not one:\n${output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${archives} -DVERSION=${VERSION} -DOBJDUMP=${OBJDUMP}
          -DSOURCE_DIR=${SOURCE_DIR} -DBINARY_DIR=${BUILD_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_package.cmake
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the archive fails its check (above)")
endif()
