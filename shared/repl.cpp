// Statement continuation and tab completion for the friendly prompt.
#include "shared/repl.h"

#include <cstring>

#include "py/ovstate.h"
#include "py/qstr.h"

namespace {

ov_repl_attr_lookup_t attr_lookup = nullptr;
const qstr *builtin_modules = nullptr;
size_t builtin_module_count = 0;

bool continues_identifier(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The character after the word decides: if( matches if, but iffy does not.
bool starts_with_word(const char *text, const char *word) {
    size_t n = strlen(word);
    return strncmp(text, word, n) == 0 && (text[n] == '\0' || !continues_identifier(uint8_t(text[n])));
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

ov_obj_t lookup(ov_obj_t obj, qstr name) {
    if (!attr_lookup) {
        return OV_NULL_OBJ;
    }
    // Looking a name up must not print warnings into the user's line.
    ov_uint_t saved = OV_STATE_THREAD(warnings_action);
    OV_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    ov_obj_t found = attr_lookup(obj, name);
    // Reached only if the hook returns normally, which is why the hook must not raise: warnings
    // would otherwise stay ignored.
    OV_STATE_THREAD(warnings_action) = saved;
    return found;
}

bool is_builtin_module(qstr q) {
    for (size_t i = 0; i < builtin_module_count; i++) {
        if (builtin_modules[i] == q) {
            return true;
        }
    }
    return false;
}

size_t qstr_count(void) {
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

struct completion_scan_t {
    ov_obj_t obj;
    bool modules;
    const char *word;
    size_t word_len;
};

bool is_candidate(const completion_scan_t &scan, qstr q, const char **text, size_t *text_len) {
    *text = reinterpret_cast<const char *>(qstr_data(q, text_len));
    // The prefix is compared first, so the attribute lookup runs just for names that already fit.
    if (*text_len < scan.word_len || memcmp(*text, scan.word, scan.word_len) != 0) {
        return false;
    }
    // With nothing typed, names starting with an underscore are left out; typing the underscore
    // brings them in.
    if (scan.word_len == 0 && (*text)[0] == '_') {
        return false;
    }
    return scan.modules ? is_builtin_module(q) : lookup(scan.obj, q) != OV_NULL_OBJ;
}

// Tests the range from first to last again instead of using a stored list, so printing the names
// needs no memory for them.
void print_candidates(const completion_scan_t &scan, qstr first, qstr last, const ov_print_t *print) {
    constexpr size_t WRAP = 64;
    constexpr size_t SLOT = 16;
    size_t line_len = WRAP;  // so that the first name starts a new line
    for (qstr q = first; q <= last; q++) {
        const char *text;
        size_t n;
        if (!is_candidate(scan, q, &text, &n)) {
            continue;
        }
        // The gap reaches the next multiple of 16. At column 5 it is 20 / 16 * 16 - 5 = 11; at
        // column 15 it is 1, too narrow, so 16 more is added and the name starts at column 32.
        size_t gap = (line_len + SLOT - 1) / SLOT * SLOT - line_len;
        if (gap < 2) {
            gap += SLOT;
        }
        if (line_len + gap + n > WRAP) {
            ov_print_str(print, "\n");
            line_len = n;
        } else {
            for (size_t i = 0; i < gap; i++) {
                ov_print_str(print, " ");
            }
            line_len += gap + n;
        }
        print->print_strn(print->data, text, n);
    }
    ov_print_str(print, "\n");
}

}  // namespace

void ov_repl_set_attr_lookup(ov_repl_attr_lookup_t lookup_fn) { attr_lookup = lookup_fn; }

// Keeps the pointer, not a copy, so the array must outlive its use here.
void ov_repl_set_builtin_modules(const qstr *names, size_t count) {
    builtin_modules = names;
    builtin_module_count = count;
}

bool ov_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    static const char *const compound[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    bool compound_statement = input[0] == '@';
    for (const char *word : compound) {
        compound_statement = compound_statement || starts_with_word(input, word);
    }
    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };
    int quote = Q_NONE;
    int paren = 0;
    int bracket = 0;
    int brace = 0;
    const char *i = input;
    for (; *i; i++) {
        char c = *i;
        if (c == '\'' || c == '"') {
            int one = c == '\'' ? Q_1_SINGLE : Q_1_DOUBLE;
            int three = c == '\'' ? Q_3_SINGLE : Q_3_DOUBLE;
            // Three equal quotes open or close a long string. An empty '' fails the third
            // comparison and is opened and closed as a short string instead. i[2] is read only if
            // i[1] matched, so the scan never passes the terminator.
            if ((quote == Q_NONE || quote == three) && i[1] == c && i[2] == c) {
                i += 2;
                quote = quote == Q_NONE ? three : Q_NONE;
            } else if (quote == Q_NONE || quote == one) {
                quote = quote == Q_NONE ? one : Q_NONE;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (quote != Q_NONE) {
                // Skips the escaped character, so the middle quote in 'it\'s' does not end the
                // string.
                i++;
            }
        } else if (quote == Q_NONE) {
            paren += c == '(' ? 1 : c == ')' ? -1 : 0;
            bracket += c == '[' ? 1 : c == ']' ? -1 : 0;
            brace += c == '{' ? 1 : c == '}' ? -1 : 0;
        }
    }
    char last = i[-1];
    if (quote == Q_3_SINGLE || quote == Q_3_DOUBLE) {
        return true;
    }
    if (quote == Q_NONE && (paren > 0 || bracket > 0 || brace > 0)) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    // A compound statement is finished by a newline at the very end of the text: if x:\n y goes
    // on, and the same text with \n added is complete.
    return compound_statement && last != '\n';
}

int ov_repl_autocomplete(const char *text, size_t len, const ov_print_t *print, const char **compl_str) {
    const char *top = text + len;
    const char *word = top;
    while (word > text && is_word_char(word[-1])) {
        word--;
    }
    const char *whole_word = word;
    completion_scan_t scan = {OV_NULL_OBJ, false, nullptr, 0};
    // Each dotted part before the last names an attribute of the object so far.
    for (;;) {
        const char *dot = word;
        while (dot < top && *dot != '.') {
            dot++;
        }
        if (dot == top) {
            break;
        }
        // A name that was never interned cannot be found as an attribute, so the search ends here.
        qstr q = qstr_find_strn(word, size_t(dot - word));
        if (q == 0) {
            return 0;
        }
        scan.obj = lookup(scan.obj, q);
        if (scan.obj == OV_NULL_OBJ) {
            return 0;
        }
        word = dot + 1;
    }
    scan.word = word;
    scan.word_len = size_t(top - word);
    scan.modules = len > 6 && memcmp(text, "import ", 7) == 0;

    size_t found = 0;
    qstr first = 0;
    qstr last = 0;
    const char *match = nullptr;
    size_t match_len = 0;
    size_t total = qstr_count();
    for (qstr q = 2; q < total; q++) {
        const char *cand;
        size_t n;
        if (!is_candidate(scan, q, &cand, &n)) {
            continue;
        }
        if (found == 0) {
            first = q;
            match = cand;
            match_len = n;
        } else {
            // Shrinks match_len to the prefix shared by the candidates so far. If ap is typed and
            // append and appendleft match, it ends at 6 and pend is inserted.
            size_t k = 0;
            while (k < match_len && k < n && match[k] == cand[k]) {
                k++;
            }
            match_len = k;
        }
        last = q;
        found++;
    }

    if (found == 0) {
        static const char import_kw[] = "import ";
        // Tried when no name fits and the text is nothing but the start of the keyword: im leaves
        // port plus a space, 7 - 2 = 5 bytes.
        if (whole_word == text && word == text && len >= 1 && len <= 6 && memcmp(text, import_kw, len) == 0) {
            *compl_str = import_kw + len;
            return int(7 - len);
        }
        return 0;
    }
    // A sole candidate that is already fully typed gives 0 here, so it is not listed. When several
    // share no more than what was typed, they are printed instead.
    if (found == 1 || match_len > scan.word_len) {
        *compl_str = match + scan.word_len;
        return int(match_len - scan.word_len);
    }
    print_candidates(scan, first, last, print);
    return OV_REPL_COMPLETE_LISTED;
}
