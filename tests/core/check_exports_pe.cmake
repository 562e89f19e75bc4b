# The PE half of check_exports.cmake (included by it, with LIBRARY and OBJDUMP set).
if(NOT OBJDUMP)
  message(FATAL_ERROR "OBJDUMP not given")
endif()
execute_process(
  COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE dump
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

# Exports: every entry of the address table (an export by ordinal only would show there
# alone) and every name of the name table.
set(section "")
set(addresses 0)
set(names "")
set(imports "")
set(version_resource FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table -- Ordinal Base")
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\]")
    math(EXPR addresses "${addresses} + 1")
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.*)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "DLL Name: (.*)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
  # RT_VERSION is resource type 16.
  if(line MATCHES "^0[0-9a-f]+ +Entry: ID: 0x0*10, ")
    set(version_resource TRUE)
  endif()
endforeach()

if(NOT names STREQUAL "CreatePluginReplayInstance" OR NOT addresses EQUAL 1)
  list(JOIN names "\n  " text)
  message(FATAL_ERROR "${LIBRARY} must export CreatePluginReplayInstance alone (undecorated); "
                      "it has ${addresses} export(s), named:\n  ${text}")
endif()

# The C and C++ runtimes are linked in; anything else would have to be shipped with the
# plug-in.
set(unexpected "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" name)
  if(name MATCHES "^(kernel32|msvcrt|ucrtbase|ws2_32|advapi32|user32|ntdll|zelkutil|qt6core)\\.dll$"
     OR name MATCHES "^api-ms-win-")
    continue()
  endif()
  list(APPEND unexpected "${dll}")
endforeach()
if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "${LIBRARY} imports what is neither the system, zelkutil.dll nor Qt:\n  ${text}")
endif()
if(NOT "zelkutil.dll" IN_LIST imports)
  message(FATAL_ERROR "${LIBRARY} does not import zelkutil.dll (imports: ${imports})")
endif()

# Version information, with the names hosts show (UTF-16 in the resource).
if(NOT version_resource)
  message(FATAL_ERROR "${LIBRARY} has no version resource")
endif()
file(READ ${LIBRARY} content HEX)
foreach(text "ProductName" "pluginreplay" "FileVersion" "1.0.0.0" "FileDescription")
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
  string(FIND "${content}" "${utf16}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY}'s version resource lacks \"${text}\"")
  endif()
endforeach()
message(STATUS "only the factory is exported; imports: ${imports}; version resource present")
