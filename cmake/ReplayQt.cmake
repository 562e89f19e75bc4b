# Qt Core, 6 or 5.15, as REPLAY_QT_VERSION says (empty: Qt 6 when it is there, else Qt 5).
# The plug-in uses only QObject, the meta-type registration and QDateTime, which both have.
# Sets REPLAY_QT_CORE to the imported target of the Qt found (Qt6::Core or Qt5::Core),
# which every target that links or names Qt Core uses.
if(REPLAY_QT_VERSION STREQUAL "")
  find_package(Qt6 QUIET COMPONENTS Core)
  if(Qt6_FOUND)
    set(replay_qt_major 6)
  else()
    find_package(Qt5 5.15 QUIET COMPONENTS Core)
    if(NOT Qt5_FOUND)
      message(FATAL_ERROR "Qt Core not found, neither Qt 6 nor Qt 5.15: install qt6-base-dev or qtbase5-dev, "
                          "or name the Qt's folder in CMAKE_PREFIX_PATH")
    endif()
    set(replay_qt_major 5)
  endif()
elseif(REPLAY_QT_VERSION STREQUAL "6")
  find_package(Qt6 REQUIRED COMPONENTS Core)
  set(replay_qt_major 6)
elseif(REPLAY_QT_VERSION STREQUAL "5")
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  set(replay_qt_major 5)
else()
  message(FATAL_ERROR "REPLAY_QT_VERSION is \"${REPLAY_QT_VERSION}\"; it takes 6, 5 or nothing (Qt 6 when found, else Qt 5)")
endif()
set(REPLAY_QT_CORE Qt${replay_qt_major}::Core)
message(STATUS "pluginreplay: Qt Core ${Qt${replay_qt_major}Core_VERSION} (${REPLAY_QT_CORE})")

# The Qt's own folder, which the maps of the build paths name (cmake/ReplayOptions.cmake):
# Qt's headers put their names in what includes them (assertions, debug information), and
# a Qt outside the system's folders lies in a folder of the build machine.
get_target_property(replay_qt_includes ${REPLAY_QT_CORE} INTERFACE_INCLUDE_DIRECTORIES)
list(GET replay_qt_includes 0 replay_qt_include)
string(REGEX REPLACE "/include(/.*)?$" "" REPLAY_QT_PREFIX "${replay_qt_include}")
