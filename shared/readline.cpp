// The line editor. The buffer may already hold earlier lines of the statement; only the bytes
// from orig_line_len on are edited. The cursor is a byte position but always sits on a
// character boundary: moving and deleting take whole UTF-8 sequences, and screen movement is
// counted in characters.
#include "shared/readline.h"
#include "shared/repl.h"

#include <cstring>

#include "py/misc.h"
#include "py/ovstate.h"
#include "supervisor/serial.h"

namespace {

// A key sequence is followed one byte per call: ESC, then [ or O, then a letter, or after [ one
// digit and a closing ~. A byte that fits no step drops the state back to ESEQ_NONE and is itself
// discarded.
enum { ESEQ_NONE = 0, ESEQ_ESC = 1, ESEQ_ESC_BRACKET = 2, ESEQ_ESC_BRACKET_DIGIT = 3, ESEQ_ESC_O = 4 };
constexpr uint8_t AUTO_INDENT_ENABLED = 0x01;
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 0x02;

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;  // continuation bytes still expected for the character being typed
    char escape_seq_buf[1];
    // The line end last acted on. readline_init() does not reset it, so the LF of a CR LF pair is
    // still recognised when it arrives during the next line's edit.
    char last_nl;
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;
const ov_print_t *out_sink = nullptr;

void put(const char *s, size_t n) {
    if (n == 0) {
        return;
    }
    if (out_sink) {
        out_sink->print_strn(out_sink->data, s, n);
    } else {
        ov_hal_stdout_tx_strn(s, n);
    }
}
void put_str(const char *s) { put(s, strlen(s)); }

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

size_t chars_in(const char *s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        count += !is_cont(uint8_t(s[i]));
    }
    return count;
}

char *buf() { return vstr_str(rl.line); }
size_t len() { return vstr_len(rl.line); }

// Bytes of the character that ends at the cursor / starts at the cursor.
size_t char_before_cursor() {
    // Steps back over continuation bytes and then over the lead byte, but not past orig_line_len,
    // so the result is 0 at the start of the editable text. With the cursor behind a two-byte
    // character, p drops by 1 in the loop and by 1 after it, giving 2.
    size_t p = rl.cursor_pos;
    while (p > rl.orig_line_len && is_cont(uint8_t(buf()[p - 1]))) {
        p--;
    }
    if (p > rl.orig_line_len) {
        p--;
    }
    return rl.cursor_pos - p;
}
size_t char_at_cursor() {
    size_t p = rl.cursor_pos;
    if (p < len()) {
        p++;
    }
    while (p < len() && is_cont(uint8_t(buf()[p]))) {
        p++;
    }
    return p - rl.cursor_pos;
}

void move_cursor_back(size_t n_chars) {
    if (n_chars == 0) {
        return;
    }
    if (n_chars <= 4) {
        put("\b\b\b\b", n_chars);
    } else {
        char seq[16];
        size_t k = 0;
        seq[k++] = 27;
        seq[k++] = '[';
        char digits[10];
        size_t d = 0;
        for (size_t v = n_chars; v > 0; v /= 10) {
            digits[d++] = char('0' + v % 10);
        }
        while (d > 0) {
            seq[k++] = digits[--d];
        }
        seq[k++] = 'D';
        put(seq, k);
    }
}

// What a key asks of the screen, applied in this order: move back, redraw the rest of the
// line from the (new) cursor, then step forward over bytes.
struct redraw_t {
    size_t back_chars = 0;
    bool from_cursor = false;
    size_t forward_bytes = 0;
};

// old_chars is the character count before the key changed the buffer. On entry rl.cursor_pos must
// be where the screen cursor stands once back_chars has been applied; forward movement is added to
// it here, so key handlers must not add it themselves.
void apply_redraw(const redraw_t &r, size_t old_chars) {
    move_cursor_back(r.back_chars);
    if (r.from_cursor) {
        // The new text is shorter on screen, so redrawing alone would leave old characters behind
        // it.
        if (chars_in(buf(), len()) < old_chars) {
            put_str("\x1b[K");
        }
        put(buf() + rl.cursor_pos, len() - rl.cursor_pos);
        // Printing the tail leaves the screen cursor at the end of the line, so it is moved back
        // to the target. Inserting X after the a of abc prints Xbc, sets target to 2 and moves
        // back 2 characters.
        size_t target = rl.cursor_pos + r.forward_bytes;
        move_cursor_back(chars_in(buf() + target, len() - target));
        rl.cursor_pos = target;
    } else if (r.forward_bytes > 0) {
        put(buf() + rl.cursor_pos, r.forward_bytes);
        rl.cursor_pos += r.forward_bytes;
    }
}

void go_home(redraw_t *r) {
    r->back_chars = chars_in(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    rl.cursor_pos = rl.orig_line_len;
}

void go_end(redraw_t *r) { r->forward_bytes = len() - rl.cursor_pos; }

void delete_at_cursor(redraw_t *r) {
    size_t n = char_at_cursor();
    if (n > 0) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
        r->from_cursor = true;
    }
}

// Replaces the typed text with a history entry (or with nothing).
void show_history(const char *entry, redraw_t *r) {
    // Going home first counts the characters of the old text while they are still in the buffer;
    // after the cut they could not be measured.
    go_home(r);
    vstr_cut_tail_bytes(rl.line, len() - rl.orig_line_len);
    if (entry) {
        vstr_add_str(rl.line, entry);
    }
    r->from_cursor = true;
    r->forward_bytes = len() - rl.cursor_pos;
}

void insert_bytes(const char *s, size_t n, redraw_t *r) {
    // cursor_pos stays at the insertion point; apply_redraw() prints from there and then advances
    // it by n.
    memcpy(vstr_ins_blank_bytes(rl.line, rl.cursor_pos, n), s, n);
    r->from_cursor = true;
    r->forward_bytes = n;
}

bool is_space(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }

void complete(redraw_t *r) {
    const char *compl_str = nullptr;
    const ov_print_t *print = out_sink ? out_sink : &ov_plat_print;
    int n = ov_repl_autocomplete(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, print, &compl_str);
    if (n == OV_REPL_COMPLETE_LISTED) {
        // The printed list has pushed the edited line away, so the prompt and the text up to the
        // cursor are written again; from_cursor adds the rest.
        put_str(rl.prompt);
        put(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        r->from_cursor = true;
    } else if (n > 0) {
        insert_bytes(compl_str, size_t(n), r);
    }
}

int process_none(int c, redraw_t *r) {
    // readline_init() takes orig_line_len before it indents, so automatic indentation counts as
    // typed text: CTRL-D on an indented line falls to the switch and does nothing.
    bool nothing_typed = len() == rl.orig_line_len;
    if (c != '\r' && c != '\n') {
        rl.last_nl = 0;
    }
    if (c >= 1 && c <= 5 && nothing_typed) {
        return c;
    }
    switch (c) {
        case 1:
            go_home(r);
            return -1;
        case 3:
            return 3;
        case 5:
            go_end(r);
            return -1;
        case 2:
        case 4:
            return -1;
        case '\r':
        case '\n':
            // After CR, an LF is swallowed and last_nl cleared, so CR LF CR LF ends two lines. Two
            // equal bytes in a row, such as CR CR, also end two lines.
            if (rl.last_nl && c != rl.last_nl) {
                rl.last_nl = 0;  // the second byte of a CR LF or LF CR pair
                return -1;
            }
            rl.last_nl = char(c);
            put_str("\r\n");
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return 0;
        case 12:
            put_str("\x1b[;H\x1b[2J");
            put_str(rl.prompt);
            put(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            r->from_cursor = true;
            return -1;
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        case 8:
        case 127:
            if (rl.cursor_pos > rl.orig_line_len) {
                size_t typed = rl.cursor_pos - rl.orig_line_len;
                bool all_spaces = true;
                for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
                    all_spaces = all_spaces && buf()[i] == ' ';
                }
                // Inside leading spaces, backspace removes a whole indentation step: with 8 spaces
                // before the cursor it takes 4, with 3 it takes 1. Behind other text it takes one
                // character, however many bytes that is.
                size_t n = all_spaces && typed >= 4 ? 4 : char_before_cursor();
                r->back_chars = chars_in(buf() + rl.cursor_pos - n, n);
                rl.cursor_pos -= n;
                vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
                r->from_cursor = true;
            }
            return -1;
        default:
            break;
    }
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        if (c == 9) {
            rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
            return -1;
        }
        if (c == ' ') {
            // The automatic indentation turns into the one space typed.
            rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
            vstr_cut_tail_bytes(rl.line, 3);
            rl.cursor_pos -= 3;
            r->back_chars = 3;
            r->from_cursor = true;
            return -1;
        }
    }
    if (c == 9) {
        // The byte looked at may belong to an earlier line: on a fresh continuation line it is the
        // newline, which is_space() accepts, so Tab indents there. After text such as import
        // followed by a space, Tab likewise adds four spaces instead of completing.
        if (len() > 0 && rl.cursor_pos > 0 && is_space(uint8_t(buf()[rl.cursor_pos - 1]))) {
            insert_bytes("    ", 4, r);
        } else {
            complete(r);
        }
        return -1;
    }
    if (c >= 32 && c != 127) {
        char ch = char(c);
        insert_bytes(&ch, 1, r);
    }
    return -1;
}

// A byte of a multi-byte character: inserted at once, drawn when the character is complete.
void process_utf8(uint8_t c, redraw_t *r) {
    // Bytes are put in the buffer and cursor_pos moves on, but nothing is drawn, so the screen
    // cursor stays at the character's start until the last byte arrives.
    if (is_cont(c) && rl.utf8_cont_chars > 0) {
        vstr_ins_byte(rl.line, rl.cursor_pos, c);
        rl.cursor_pos++;
        if (--rl.utf8_cont_chars == 0) {
            // Finds the lead byte again and puts cursor_pos back on it, to match the screen
            // cursor; the redraw then prints the whole character. For E2 82 AC, start ends 3 bytes
            // back and n is 3.
            size_t start = rl.cursor_pos;
            while (start > rl.orig_line_len && is_cont(uint8_t(buf()[start - 1]))) {
                start--;
            }
            start--;
            size_t n = rl.cursor_pos - start;
            rl.cursor_pos = start;
            r->from_cursor = true;
            r->forward_bytes = n;
        }
        return;
    }
    rl.utf8_cont_chars = 0;
    // Continuation bytes to expect after a lead byte: one for C0-DF, two for E0-EF, three for
    // F0-F7. Other values, including a stray continuation byte, give 0.
    uint8_t need = c >= 0xC0 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF7 ? 3 : 0;
    if (need == 0) {
        char ch = char(c);
        insert_bytes(&ch, 1, r);  // not a lead byte of a known length: drawn as it is
        return;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos, c);
    rl.cursor_pos++;
    rl.utf8_cont_chars = need;
}

void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    size_t n_all = len();
    const char *b = buf();
    if (n_all < 2 || b[n_all - 1] != '\n') {
        return;
    }
    // [start, n_all - 1) is the last line.
    auto line_start = [&](size_t end) {
        size_t s = end;
        while (s > 0 && b[s - 1] != '\n') {
            s--;
        }
        return s;
    };
    auto all_spaces = [&](size_t s, size_t e) {
        for (size_t i = s; i < e; i++) {
            if (b[i] != ' ') {
                return false;
            }
        }
        return true;
    };
    size_t end = n_all - 1;
    size_t start = line_start(end);
    // Two blank lines in a row stop the indentation. An empty range counts as all spaces, so an
    // entirely empty line is blank too; start > 0 makes sure there is a line before this one.
    if (start > 0 && all_spaces(start, end)) {
        size_t prev_end = start - 1;
        if (all_spaces(line_start(prev_end), prev_end)) {
            return;
        }
    }
    size_t s = 0;
    while (start + s < end && b[start + s] == ' ') {
        s++;
    }
    // Whole steps of four, plus one after a colon: four spaces and if x: give 4 / 4 + 1 = 2 steps,
    // and six spaces without a colon give 1. Worked out before adding text, as b may no longer be
    // valid once the vstr grows.
    size_t levels = s / 4 + (b[n_all - 2] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; i++) {
        vstr_add_strn(rl.line, "    ", 4);
        put("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

}  // namespace

void readline_set_output(const ov_print_t *print) { out_sink = print; }

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    // Fixed before auto_indent() runs, so the indentation it adds can be edited and deleted.
    rl.orig_line_len = vstr_len(line);
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = rl.orig_line_len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    put_str(prompt);
    // An empty buffer means a new statement, which turns indentation on; for a continuation line
    // the state carries over.
    if (vstr_len(line) == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    auto_indent();
}

int readline_process_char(int c) {
    size_t old_chars = chars_in(buf(), len());
    redraw_t r;
    int result = -1;
    if (rl.escape_seq == ESEQ_NONE) {
        if (c >= 0x80) {
            rl.last_nl = 0;
            process_utf8(uint8_t(c), &r);
        } else {
            if (rl.utf8_cont_chars > 0) {
                rl.utf8_cont_chars = 0;  // an unfinished character is left as it came
            }
            result = process_none(c, &r);
        }
    } else if (rl.escape_seq == ESEQ_ESC) {
        rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        rl.escape_seq = ESEQ_NONE;
        if (c >= '0' && c <= '9') {
            rl.escape_seq_buf[0] = char(c);
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        } else if (c == 'A') {
            const char *older = rl.hist_cur + 1 < OV_READLINE_HIST_SIZE ? readline_history(size_t(rl.hist_cur + 1)) : nullptr;
            if (older) {
                rl.hist_cur++;
                show_history(older, &r);
            }
        } else if (c == 'B') {
            if (rl.hist_cur >= 0) {
                rl.hist_cur--;
                // Moving down past the newest entry gives an empty line; text typed before the
                // first Up is not brought back.
                show_history(rl.hist_cur >= 0 ? readline_history(size_t(rl.hist_cur)) : nullptr, &r);
            }
        } else if (c == 'C') {
            r.forward_bytes = char_at_cursor();
        } else if (c == 'D') {
            if (rl.cursor_pos > rl.orig_line_len) {
                rl.cursor_pos -= char_before_cursor();
                r.back_chars = 1;
            }
        } else if (c == 'F') {
            go_end(&r);
        } else if (c == 'H') {
            go_home(&r);
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        rl.escape_seq = ESEQ_NONE;
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                go_home(&r);
            } else if (d == '3') {
                delete_at_cursor(&r);
            } else if (d == '4' || d == '8') {
                go_end(&r);
            }
        }
    } else {  // ESEQ_ESC_O
        rl.escape_seq = ESEQ_NONE;
        if (c == 'F') {
            go_end(&r);
        } else if (c == 'H') {
            go_home(&r);
        }
    }
    if (result >= 0) {
        return result;
    }
    apply_redraw(r, old_chars);
    rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(ov_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}

void readline_init0(void) {
    memset(OV_STATE_VM(readline_hist), 0, sizeof(OV_STATE_VM(readline_hist)));
    rl.last_nl = 0;
}

const char *readline_history(size_t n) {
    return n < OV_READLINE_HIST_SIZE ? OV_STATE_VM(readline_hist)[n] : nullptr;
}

void readline_push_history(const char *line) {
    const char **hist = OV_STATE_VM(readline_hist);
    if (line[0] == '\0' || (hist[0] && strcmp(hist[0], line) == 0)) {
        return;
    }
    size_t n = strlen(line) + 1;
    // A copy is needed because the caller's buffer can go on changing. It is made before the
    // entries are shifted, so a failed allocation leaves the history as it was.
    char *copy = static_cast<char *>(m_malloc_maybe(n));
    if (!copy) {
        return;  // no room in the heap: the line is simply not remembered
    }
    memcpy(copy, line, n);
    memmove(hist + 1, hist, (OV_READLINE_HIST_SIZE - 1) * sizeof(hist[0]));
    hist[0] = copy;
}
