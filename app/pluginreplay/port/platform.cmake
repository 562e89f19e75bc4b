# The platforms the plug-in has a port for, and the files of each half (port/port.h lists
# what a platform provides). Included by the top level before anything is looked for, so
# an unsupported platform stops the configure here instead of building a library with
# another export surface.
#   REPLAY_PORT              win | posix
#   REPLAY_PORT_SOURCES      compiled into the core: the module pin
#   REPLAY_PORT_JSON_SOURCES compiled into the JSON text library: the large-page advice and
#                            the pages of the kept text blocks
#   REPLAY_PORT_LIBRARY      compiled into the shared library only: the load hook and the
#                            version resource (Windows)
#   REPLAY_PORT_EXPORT_MAP   the linker's export list (ELF); empty where the export
#                            macro alone decides (Windows)
set(replay_port_dir ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(REPLAY_PORT win)
  set(REPLAY_PORT_SOURCES ${replay_port_dir}/module_pin_win.cpp)
  set(REPLAY_PORT_JSON_SOURCES ${replay_port_dir}/large_pages_win.cpp ${replay_port_dir}/page_memory_win.cpp)
  set(REPLAY_PORT_LIBRARY ${replay_port_dir}/load_hook_win.cpp ${replay_port_dir}/version_win.rc)
  set(REPLAY_PORT_EXPORT_MAP "")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # ELF with a GNU-style linker (the version script), dlopen's RTLD_NODELETE, and a
  # wide printf whose "%s" takes a narrow string (glibc).
  set(REPLAY_PORT posix)
  set(REPLAY_PORT_SOURCES ${replay_port_dir}/module_pin_posix.cpp)
  set(REPLAY_PORT_JSON_SOURCES ${replay_port_dir}/large_pages_posix.cpp ${replay_port_dir}/page_memory_posix.cpp)
  set(REPLAY_PORT_LIBRARY "")
  set(REPLAY_PORT_EXPORT_MAP ${replay_port_dir}/exports.map)
else()
  message(FATAL_ERROR "pluginreplay has no port for ${CMAKE_SYSTEM_NAME}: the plug-in library must export "
                      "CreatePluginReplayInstance alone, pin itself, and know its byte order and log \"%s\" form "
                      "there. Ports exist for Linux and Windows; app/pluginreplay/port/port.h lists what a new "
                      "one provides, and app/pluginreplay/port/platform.cmake names its files.")
endif()
