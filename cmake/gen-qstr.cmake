# Interned-string tables, generated from py/qstrdefs.txt at build time.
set(TW_QSTR_DEFS ${CMAKE_CURRENT_SOURCE_DIR}/py/qstrdefs.txt)
set(TW_QSTR_GEN ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_qstr.py)
set(TW_QSTR_HDR ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/qstrdefs.generated.h)
set(TW_QSTR_SRC ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/qstr_pools.generated.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/genhdr-root/genhdr)
add_custom_command(
  OUTPUT ${TW_QSTR_HDR} ${TW_QSTR_SRC}
  COMMAND /usr/bin/python3 ${TW_QSTR_GEN} ${TW_QSTR_DEFS} ${TW_QSTR_HDR} ${TW_QSTR_SRC}
  DEPENDS ${TW_QSTR_DEFS} ${TW_QSTR_GEN}
  COMMENT "Generating interned-string tables"
  VERBATIM)
add_custom_target(tw_gen_qstr DEPENDS ${TW_QSTR_HDR} ${TW_QSTR_SRC})
list(APPEND TW_GENERATED_SRC ${TW_QSTR_SRC})
list(APPEND TW_GENERATED_DEPS tw_gen_qstr)
# Also generate at configure time, so every target's first compile finds the header even when
# it is scheduled before the generator; the command above keeps it current afterwards.
if(NOT EXISTS ${TW_QSTR_HDR})
  execute_process(COMMAND /usr/bin/python3 ${TW_QSTR_GEN} ${TW_QSTR_DEFS} ${TW_QSTR_HDR} ${TW_QSTR_SRC}
                  RESULT_VARIABLE tw_qstr_rc)
  if(NOT tw_qstr_rc EQUAL 0)
    message(FATAL_ERROR "gen_qstr.py failed")
  endif()
endif()
