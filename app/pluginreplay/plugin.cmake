# The parameter records of the host's messages, a library of their own: the host
# simulator's report reads a message's parameters with the plug-in's own reader, so that
# their keys and conversions are said once.
add_library(replay_message_params STATIC ${CMAKE_CURRENT_LIST_DIR}/message_params.cpp)
target_include_directories(replay_message_params PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(replay_message_params PUBLIC nlohmann_json::nlohmann_json PRIVATE replay_options)

# The plug-in: the core as a static library (so tests can reach its parts directly),
# and the shared library the host loads, whose only export is the factory.
set(CMAKE_AUTOMOC ON)
# moc's files include the header through the include path, not by a path climbing out of
# the build folder that spells out where the sources lie (which the debug information keeps).
set(CMAKE_AUTOMOC_PATH_PREFIX ON)
add_library(pluginreplay_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin-replay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replay_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replay_logic.h
  ${CMAKE_CURRENT_LIST_DIR}/task_threads.cpp
)
# The flows come from the one build list (messages.cmake).
list(TRANSFORM REPLAY_FLOWS PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE replay_flow_sources)
list(TRANSFORM replay_flow_sources APPEND .cpp)
target_sources(pluginreplay_core PRIVATE ${replay_flow_sources})
# The plug-in pins its own module once started; each platform has its own way
# (port/platform.cmake).
target_sources(pluginreplay_core PRIVATE ${REPLAY_PORT_SOURCES})
if(REPLAY_PORT STREQUAL "posix")
  target_link_libraries(pluginreplay_core PRIVATE ${CMAKE_DL_LIBS})
endif()
target_include_directories(pluginreplay_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pluginreplay_core
  PUBLIC replay_host_api replay_message_params replay_protocol replay_json zelkutil ${REPLAY_QT_CORE} nlohmann_json::nlohmann_json
  PRIVATE replay_options)
set(CMAKE_AUTOMOC OFF)

# The whole core goes into the library: nothing references the factory from inside, so
# a plain static link would let the linker drop it.
add_library(pluginreplay SHARED ${CMAKE_CURRENT_LIST_DIR}/plugin_library.cpp)
# The load hook, and the version information hosts show in their plug-in lists.
target_sources(pluginreplay PRIVATE ${REPLAY_PORT_LIBRARY})
if(WIN32)
  enable_language(RC)
  # The resource compiler's includes are not tracked: a new version must rebuild it.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/port/version_win.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/generated/replay_version.h)
  # The host loads pluginreplay.dll, and the plug-in imports zelkutil.dll: no "lib".
  set_target_properties(pluginreplay PROPERTIES PREFIX "")
  # Qt beside the plug-in, where the loader looks for the plug-in's own imports.
  add_custom_command(TARGET pluginreplay POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${REPLAY_QT_CORE}> $<TARGET_FILE_DIR:pluginreplay>
    VERBATIM)
endif()
target_link_libraries(pluginreplay PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,pluginreplay_core>" replay_version replay_options)
# The build tree's library finds the utility library beside it by a relative run path,
# so that it names no folder of the build machine (tests/core/check_build_paths.cmake).
set_target_properties(pluginreplay PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
# Template instantiations and type information of the libraries we use would otherwise
# be exported too; the host needs the factory and nothing else.
if(REPLAY_PORT_EXPORT_MAP)
  target_link_options(pluginreplay PRIVATE -Wl,--version-script=${REPLAY_PORT_EXPORT_MAP})
  set_target_properties(pluginreplay PROPERTIES LINK_DEPENDS ${REPLAY_PORT_EXPORT_MAP})
endif()
