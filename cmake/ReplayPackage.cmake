# What a host takes: `cmake --install` lays it out, `cpack` packs it as
# pluginreplay-<version>-<system>-<arch>.zip with a .sha256 file beside it.
# Only the plug-in ships: the utility library and Qt Core are the host's own, and
# replay-host and the tests are this project's tools.
#   the plug-in library (pluginreplay.dll, libpluginreplay.so)
#   its PDB (Microsoft compiler)
#   README-host.txt: the version, what the plug-in needs from its host, the contract
#   include/host/*.h and include/port/*.h: the interfaces the plug-in and its host share
#     (host/ includes port/port.h, which chooses port_posix.h or port_win.h)
#   messages.md, scenario.md, scenario.schema.json: the messages a host sends and what
#     comes back, and the scenario format of replay-host (docs/)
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
# The contract is the README's section of that name, taken whole, so the text a host gets
# is the one the project keeps.
file(READ ${PROJECT_SOURCE_DIR}/README.md replay_readme)
string(FIND "${replay_readme}" "\n## What a host must guarantee\n" replay_contract_start)
if(replay_contract_start EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"What a host must guarantee\" for README-host.txt")
endif()
string(SUBSTRING "${replay_readme}" ${replay_contract_start} -1 replay_contract)
string(SUBSTRING "${replay_contract}" 1 -1 replay_contract)
string(FIND "${replay_contract}" "\n## " replay_contract_end)
string(SUBSTRING "${replay_contract}" 0 ${replay_contract_end} replay_contract)
string(REGEX REPLACE "^## What a host must guarantee\n\n" "" REPLAY_HOST_CONTRACT "${replay_contract}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-host.txt.in ${CMAKE_BINARY_DIR}/host-text/README-host.txt @ONLY)

# A host loads the plug-in and links against nothing of it: the import library of a DLL
# stays out (a component no install or package takes unless asked).
install(TARGETS pluginreplay
  RUNTIME DESTINATION . COMPONENT plugin
  LIBRARY DESTINATION . COMPONENT plugin
  ARCHIVE DESTINATION import-library COMPONENT import_library EXCLUDE_FROM_ALL)
if(MSVC)
  install(FILES $<TARGET_PDB_FILE:pluginreplay> DESTINATION . COMPONENT plugin)
endif()
install(FILES ${CMAKE_BINARY_DIR}/host-text/README-host.txt DESTINATION . COMPONENT plugin)
set(replay_plugin_dir ${PROJECT_SOURCE_DIR}/app/pluginreplay)
install(FILES ${replay_plugin_dir}/host/plugin.h ${replay_plugin_dir}/host/plugin_host.h
              ${replay_plugin_dir}/host/signal.h ${replay_plugin_dir}/host/zelkutil.h
        DESTINATION include/host COMPONENT plugin)
install(FILES ${replay_plugin_dir}/port/port.h ${replay_plugin_dir}/port/port_posix.h
              ${replay_plugin_dir}/port/port_win.h
        DESTINATION include/port COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/docs/messages.md ${PROJECT_SOURCE_DIR}/docs/scenario.md
              ${PROJECT_SOURCE_DIR}/docs/scenario.schema.json
        DESTINATION . COMPONENT plugin)

set(CPACK_PACKAGE_NAME pluginreplay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR pluginreplay)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Replay plug-in: living info, playback, heat curve and highlights")
set(CPACK_PACKAGE_FILE_NAME pluginreplay-${PROJECT_VERSION}-${REPLAY_PACKAGE_SYSTEM}-${REPLAY_PACKAGE_ARCH})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The GNU toolchains' symbols and debug sections stay in the build tree (the Microsoft
# compiler's go to the PDB, which ships).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
