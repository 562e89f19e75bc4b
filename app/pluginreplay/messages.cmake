# The one build list of the messages: the flows of the host messages and the message
# structs of the back-end functions, each by its file's name without extension.
#
#  - A flow is <name>.cpp in this folder, compiled into the core, and <name>.h beside it
#    when it has one (its call description, and a record of its own); replay_flows.h,
#    written from this list, includes every such header, for whoever walks every row's
#    record (the writer's tests, the fuzz targets, the messages' reference test).
#  - A back-end function's structs are protocol/<name>.h and protocol/<name>.cpp,
#    compiled into the protocol library; protocol/messages.h, written from this list,
#    includes every header, for whoever walks kServiceCalls (the simulated back-end, the
#    fuzz targets).
set(REPLAY_FLOWS
  barrage_soaring
  barrage_thermodynamic
  highlight_replay
  living_info
  realtime_playback
  replay_aggregation
)
set(REPLAY_CALL_MESSAGES
  anchor_trans_record_messages
  living_info_messages
  video_messages
)

# The two headers, rewritten only when the list changes, so that an unchanged list
# rebuilds nothing.
set(REPLAY_MESSAGES_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/messages)
set(replay_flow_includes "")
foreach(flow IN LISTS REPLAY_FLOWS)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${flow}.h)
    string(APPEND replay_flow_includes "#include \"${flow}.h\"\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${REPLAY_MESSAGES_INCLUDE_DIR}/replay_flows.h CONTENT
  "// Every flow's header, written by the build from REPLAY_FLOWS (app/pluginreplay/messages.cmake).\n#pragma once\n\n${replay_flow_includes}"
  @ONLY)
set(replay_call_includes "")
foreach(call IN LISTS REPLAY_CALL_MESSAGES)
  string(APPEND replay_call_includes "#include \"protocol/${call}.h\"\n")
endforeach()
file(CONFIGURE OUTPUT ${REPLAY_MESSAGES_INCLUDE_DIR}/protocol/messages.h CONTENT
  "// Every back-end function's message structs, written by the build from REPLAY_CALL_MESSAGES\n// (app/pluginreplay/messages.cmake), for code that walks all of them through kServiceCalls\n// of catalogue.h. A flow includes only the header of its own call.\n#pragma once\n\n${replay_call_includes}"
  @ONLY)
