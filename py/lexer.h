// The lexer: Python source bytes to tokens, one token per ov_lexer_to_next call.
//
// Input comes through an ov_reader_t one byte at a time with a three-character look-ahead;
// lines are joined inside brackets and after a backslash, the off-side rule yields INDENT and
// DEDENT tokens, adjacent string literals are joined into one token and f-strings are rewritten
// into a str.format call by injecting source text after the string. The lexer never raises a
// syntax error: bad input gives an error token kind (INVALID, DEDENT_MISMATCH,
// LONELY_STRING_OPEN, MALFORMED_FSTRING) that the parser reports. The one exception raised here
// is NotImplementedError for a \N{...} escape. The state and its buffers live on the collected
// heap; the parser frees the lexer it is given.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"
#include "genhdr/grammar.generated.h"  // ov_token_kind_t

struct ov_lexer_t {
    qstr source_name;       // file name shown in tracebacks
    ov_reader_t reader;
    uint32_t chr0;          // current character; 0 means end of input
    uint8_t chr1, chr2;     // look-ahead
    size_t line, column;    // position of chr0, both from 1
    ov_int_t emit_dent;     // pending INDENT (> 0) or DEDENT (< 0) tokens
    ov_int_t nested_bracket_level;
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;  // indentation stack; entry 0 is 0
    size_t tok_line, tok_column;
    ov_token_kind_t tok_kind;
    vstr_t vstr;            // token text: name, number characters or decoded literal
    vstr_t inject_chrs;     // text read ahead of the reader while inject_chrs_idx != 0
    size_t inject_chrs_idx;
    vstr_t fstring_args;    // the ".format(...)" text of the f-string being lexed
};

// Takes over reader (closed by ov_lexer_free) and lexes the first token. Source whose first
// token is indented starts with an INDENT token.
ov_lexer_t *ov_lexer_new(qstr source_name, ov_reader_t reader);
// A lexer over str[0..len); free_len as for ov_reader_new_mem.
ov_lexer_t *ov_lexer_new_from_str_len(qstr source_name, const char *str, size_t len,
                                      size_t free_len);
// Tolerates null. Closes the reader and frees every buffer.
void ov_lexer_free(ov_lexer_t *lex);
// Advances to the next token (tok_kind, tok_line, tok_column, vstr). END repeats at the end.
void ov_lexer_to_next(ov_lexer_t *lex);
