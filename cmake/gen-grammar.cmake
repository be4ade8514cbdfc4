# Token kinds and the parser's rule tables, generated from py/grammar.txt at build time.
set(TW_GRAMMAR_DEF ${CMAKE_CURRENT_SOURCE_DIR}/py/grammar.txt)
set(TW_GRAMMAR_GEN ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_grammar.py)
set(TW_GRAMMAR_HDR ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/grammar.generated.h)
set(TW_GRAMMAR_TABLES ${CMAKE_BINARY_DIR}/genhdr-root/genhdr/grammar_tables.generated.h)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/genhdr-root/genhdr)
add_custom_command(
  OUTPUT ${TW_GRAMMAR_HDR} ${TW_GRAMMAR_TABLES}
  COMMAND /usr/bin/python3 ${TW_GRAMMAR_GEN} ${TW_GRAMMAR_DEF} ${TW_GRAMMAR_HDR} ${TW_GRAMMAR_TABLES}
  DEPENDS ${TW_GRAMMAR_DEF} ${TW_GRAMMAR_GEN}
  COMMENT "Generating grammar tables"
  VERBATIM)
add_custom_target(tw_gen_grammar DEPENDS ${TW_GRAMMAR_HDR} ${TW_GRAMMAR_TABLES})
list(APPEND TW_GENERATED_DEPS tw_gen_grammar)
# Also at configure time, so that targets compiled before the generator runs find the header.
if(NOT EXISTS ${TW_GRAMMAR_HDR} OR NOT EXISTS ${TW_GRAMMAR_TABLES})
  execute_process(COMMAND /usr/bin/python3 ${TW_GRAMMAR_GEN} ${TW_GRAMMAR_DEF} ${TW_GRAMMAR_HDR} ${TW_GRAMMAR_TABLES}
                  RESULT_VARIABLE tw_grammar_rc)
  if(NOT tw_grammar_rc EQUAL 0)
    message(FATAL_ERROR "gen_grammar.py failed")
  endif()
endif()
