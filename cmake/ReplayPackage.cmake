# What a host takes: `cmake --install` lays it out, `cpack` packs it as
# pluginreplay-<version>-<system>-<arch>.zip with a .sha256 file beside it.
# Only the plug-in ships: the utility library and Qt Core are the host's own, and
# replay-host and the tests are this project's tools.
#   the plug-in library (pluginreplay.dll, libpluginreplay.so)
#   its PDB (Microsoft compiler)
#   README-host.txt: the version, what the plug-in needs from its host, the contract
if(WIN32)
  set(REPLAY_PACKAGE_SYSTEM windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(REPLAY_PACKAGE_SYSTEM linux)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" REPLAY_PACKAGE_SYSTEM)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  set(REPLAY_PACKAGE_ARCH x64)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" REPLAY_PACKAGE_ARCH)
endif()

set(REPLAY_QT_MAJOR ${replay_qt_major})
set(REPLAY_QT_CORE_VERSION ${Qt${replay_qt_major}Core_VERSION})
set(REPLAY_PLUGIN_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}pluginreplay${CMAKE_SHARED_LIBRARY_SUFFIX})
if(WIN32)
  set(REPLAY_PLUGIN_FILE_NAME pluginreplay${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
set(REPLAY_PACKAGE_PDB_LINE "")
if(MSVC)
  set(REPLAY_PACKAGE_PDB_LINE "  pluginreplay.pdb\n      its debug information, for the host's crash reports\n")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-host.txt.in ${CMAKE_BINARY_DIR}/package/README-host.txt @ONLY)

# The plug-in by file, not install(TARGETS): a host loads it, it links against nothing
# of it, so no import library goes along.
install(FILES $<TARGET_FILE:pluginreplay> DESTINATION . COMPONENT plugin)
if(MSVC)
  install(FILES $<TARGET_PDB_FILE:pluginreplay> DESTINATION . COMPONENT plugin)
endif()
install(FILES ${CMAKE_BINARY_DIR}/package/README-host.txt DESTINATION . COMPONENT plugin)

set(CPACK_PACKAGE_NAME pluginreplay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR pluginreplay)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Replay plug-in: living info, playback, heat curve and highlights")
set(CPACK_PACKAGE_FILE_NAME pluginreplay-${PROJECT_VERSION}-${REPLAY_PACKAGE_SYSTEM}-${REPLAY_PACKAGE_ARCH})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
