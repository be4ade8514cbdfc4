// Helpers shared by the big-integer tests: an owning wrapper and signed hex text.
#pragma once
#include <string>
#include <vector>

#include "py/mpz.h"

struct Mpz {
    mpz_t z;
    Mpz() { mpz_init_zero(&z); }
    explicit Mpz(ov_int_t v) { mpz_init_from_int(&z, v); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
    ~Mpz() { mpz_deinit(&z); }
    mpz_t *operator&() { return &z; }
};

// Signed text in a base ("-1f"), through the parser under test.
inline void mpz_from_text(mpz_t *z, const std::string &s, unsigned int base = 16) {
    bool neg = !s.empty() && s[0] == '-';
    const char *p = s.c_str() + (neg ? 1 : 0);
    size_t used = mpz_set_from_str(z, p, s.size() - (neg ? 1 : 0), neg, base);
    (void)used;
}

inline std::string mpz_text(const mpz_t *z, unsigned int base = 16, const char *prefix = nullptr,
    char comma = 0, char base_char = 'a') {
    std::vector<char> buf(ov_int_format_size(mpz_bit_length(z), base, prefix, comma));
    size_t n = mpz_as_str_inpl(z, base, prefix, base_char, comma, buf.data());
    return std::string(buf.data(), n);
}
