# Compressed message texts, generated from supervisor/messages.txt at build time.
set(TW_MSG_LIST ${CMAKE_CURRENT_SOURCE_DIR}/supervisor/messages.txt)
set(TW_MSG_GEN ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_messages.py)
set(TW_MSG_HDR ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/messages.h)
set(TW_MSG_SRC ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/messages_data.generated.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/genhdr-root/genhdr)
set(TW_MSG_CMD /usr/bin/python3 ${TW_MSG_GEN} ${TW_MSG_LIST} --header ${TW_MSG_HDR} --source ${TW_MSG_SRC})
add_custom_command(
  OUTPUT ${TW_MSG_HDR} ${TW_MSG_SRC}
  COMMAND ${TW_MSG_CMD}
  DEPENDS ${TW_MSG_LIST} ${TW_MSG_GEN}
  COMMENT "Compressing message texts"
  VERBATIM)
add_custom_target(tw_gen_messages DEPENDS ${TW_MSG_HDR} ${TW_MSG_SRC})
list(APPEND TW_GENERATED_SRC ${TW_MSG_SRC})
list(APPEND TW_GENERATED_DEPS tw_gen_messages)
# Also generate at configure time, so the first compile of any target finds the header.
if(NOT EXISTS ${TW_MSG_HDR})
  execute_process(COMMAND ${TW_MSG_CMD} RESULT_VARIABLE tw_msg_rc)
  if(NOT tw_msg_rc EQUAL 0)
    message(FATAL_ERROR "gen_messages.py failed")
  endif()
endif()
