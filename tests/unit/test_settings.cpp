// The /settings.toml scanner on a real drive: the TOML subset, escapes, typed lookups, the
// console report of malformed values, and the bounded safe-mode delay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ports/zephyr/sim/sim.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"
#include "supervisor/serial.h"
#include "supervisor/settings.h"

namespace {

// Runs the settings reader against a file system on simulated flash, backed by a temporary file
// that is new for each test. The settings helper writes /settings.toml, after which the typed
// getters are called and their error code, output value and console text are checked. Console text
// is collected between capture and printed, in a buffer that belongs to the fixture. The getters
// share one rule that several tests rely on: a failed lookup leaves the caller's number untouched,
// so a default can be stored there beforehand.
class Settings : public ::testing::Test {
  protected:
    std::string path;
    boot_report_t console;  // captures what the lookups print

    void SetUp() override {
        // mkstemp overwrites the X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/tw-settings-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        // Only the unique name is wanted: the file is removed again so that the simulator starts
        // from a path with nothing behind it.
        unlink(tmpl);
        path = tmpl;
        ASSERT_TRUE(sim_flash_use_file(path.c_str()));
        supervisor_flash_power_loss();
        // The new drive holds no file system yet. With true as the first argument this succeeds,
        // whereas a blank drive opened with false fails, as a later test shows.
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        // A failed assertion can leave a test while capture is still on, and the console buffer
        // dies with the fixture, so recording is stopped here even if printed already did so.
        boot_report_stop();
        supervisor_flash_power_loss();
        unlink(path.c_str());
    }
    void settings(const std::string &text) {
        // An ASSERT inside a helper returns from the helper alone; the calling test carries on
        // after the failure.
        ASSERT_TRUE(filesystem_write_file("/settings.toml", text.data(), text.size()));
    }
    // Reading ends the capture, so a test that wants more output must call capture again, which
    // starts from an empty buffer.
    std::string printed() {
        boot_report_stop();
        return std::string(console.data, console.len);
    }
    void capture() { boot_report_start(&console); }
};

struct raw_case {
    const char *file;
    const char *key;
    settings_err_t err;
    const char *value;  // with its length taken from value_len when non-zero
    size_t value_len;
    bool quoted;
};

TEST_F(Settings, ScannerTable) {
    // Unquoted values end at '#' or the line end and lose trailing blanks, and single quotes are
    // ordinary characters. The first match wins, and keys after a table header are not seen. The
    // digits of an escape are read as a number, so "0x41" gives A and " +42" gives B, while "-001"
    // falls outside the Unicode range and "00g1" is malformed. An unknown escape such as \q yields
    // the character without its backslash.
    const raw_case cases[] = {
        {"K = \"a#b\"   # note\n", "K", SETTINGS_OK, "a#b", 0, true},
        {"K = a#b\n", "K", SETTINGS_OK, "a", 0, false},
        {"K = bare words \t\r\nL = 2\n", "K", SETTINGS_OK, "bare words", 0, false},
        {"K = 'single'\n", "K", SETTINGS_OK, "'single'", 0, false},
        {"K = \"open\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"K = \"open", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"K =\nL = 1\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, false},
        {"K = ", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, false},
        {"K = \"x\" y\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"K = \"\\u00e9\"\n", "K", SETTINGS_OK, "\xC3\xA9", 0, true},
        {"K = \"\\U0001F600!\"\n", "K", SETTINGS_OK, "\xF0\x9F\x98\x80!", 0, true},
        {"K = \"\\u0x41\\u +42\"\n", "K", SETTINGS_OK, "AB", 0, true},
        {"K = \"\\u0000\"\n", "K", SETTINGS_OK, "\0", 1, true},
        {"K = \"\\U00110000\"\n", "K", SETTINGS_ERR_UNICODE, nullptr, 0, true},
        {"K = \"\\u-001\"\n", "K", SETTINGS_ERR_UNICODE, nullptr, 0, true},
        {"K = \"\\ud800\"\n", "K", SETTINGS_ERR_UNICODE, nullptr, 0, true},
        {"K = \"\\uDFFF\"\n", "K", SETTINGS_ERR_UNICODE, nullptr, 0, true},
        {"K = \"\\u00g1\"\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"K = \"\\u12\"\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"K = \"\\b\\f\\n\\r\\t\\v\\\"\\\\\\q\"\n", "K", SETTINGS_OK, "\b\f\n\r\t\v\"\\q", 0, true},
        {"K = \"a\\\nb\"\n", "K", SETTINGS_ERR_BAD_VALUE, nullptr, 0, true},
        {"[table]\nK = 1\n", "K", SETTINGS_ERR_NOT_FOUND, nullptr, 0, false},
        {"K = 1\n[table]\nK = 2\n", "K", SETTINGS_OK, "1", 0, false},
        {"K = first\nK = second\n", "K", SETTINGS_OK, "first", 0, false},
        {"KEYS = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, nullptr, 0, false},
        {"KEY", "KEY", SETTINGS_ERR_NOT_FOUND, nullptr, 0, false},
        {"# KEY = 1\n\n   KEY   =   2   \n", "KEY", SETTINGS_OK, "2", 0, false},
        {"X = \"KEY = 1\"\nKEY=3", "KEY", SETTINGS_OK, "3", 0, false},
    };
    for (const auto &c : cases) {
        settings(c.file);
        char buf[64];
        vstr_t v;
        vstr_init_fixed_buf(&v, sizeof(buf), buf);
        // Starts as the opposite of the expected flag, so a lookup that forgets to set it fails
        // the check below.
        bool quoted = !c.quoted;
        settings_err_t err = settings_get_vstr(c.key, &v, &quoted);
        EXPECT_EQ(err, c.err) << c.file;
        if (c.value && err == SETTINGS_OK) {
            // strlen would report 0 for the value that is a single NUL byte, so that row carries
            // its length explicitly.
            size_t n = c.value_len ? c.value_len : strlen(c.value);
            EXPECT_EQ(std::string(v.buf, v.len), std::string(c.value, n)) << c.file;
            EXPECT_EQ(quoted, c.quoted) << c.file;
        }
    }
}

TEST_F(Settings, FixedBufferCountsWhatDoesNotFit) {
    settings("K = \"0123456789\"\n");
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    // The raw lookup reports success although only 4 of the 10 bytes were stored. The length keeps
    // counting, so a caller must compare it with the buffer size before reading that many bytes.
    ASSERT_EQ(settings_get_raw_vstr("K", &v), SETTINGS_OK);
    EXPECT_EQ(v.len, 10u);
    EXPECT_EQ(std::string(buf, 4), "0123");

    char s[11];
    // Unlike the raw lookup, this one needs room for the whole value and its terminator, and a
    // buffer one byte short is an error.
    EXPECT_EQ(settings_get_str("K", s, 10), SETTINGS_ERR_LENGTH);  // 10 bytes + NUL
    ASSERT_EQ(settings_get_str("K", s, 11), SETTINGS_OK);
    EXPECT_STREQ(s, "0123456789");
}

struct int_case {
    const char *value;
    settings_err_t err;
    int32_t result;
};

TEST_F(Settings, IntegersKeepTheDefaultUnlessValid) {
    // The prefix selects the base, so 010 is octal 8 and 08 is malformed because 8 is not an octal
    // digit. Values beyond 32 bits are clamped to the nearest limit and still count as valid. A
    // quoted number is rejected.
    const int_case cases[] = {
        {"42", SETTINGS_OK, 42},          {"-7", SETTINGS_OK, -7},
        {"0x10", SETTINGS_OK, 16},        {"0X1f", SETTINGS_OK, 31},
        {"010", SETTINGS_OK, 8},          {"+0", SETTINGS_OK, 0},
        {"99999999999", SETTINGS_OK, INT32_MAX}, {"-99999999999", SETTINGS_OK, INT32_MIN},
        {"08", SETTINGS_ERR_BAD_VALUE, 0}, {"12abc", SETTINGS_ERR_BAD_VALUE, 0},
        {"0x", SETTINGS_ERR_BAD_VALUE, 0}, {"yes", SETTINGS_ERR_BAD_VALUE, 0},
        {"\"4096\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"000000000000001", SETTINGS_OK, 1},                      // 15 characters
        {"0000000000000001", SETTINGS_ERR_LENGTH, 0},             // 16: never an integer
    };
    for (const auto &c : cases) {
        settings(std::string("N = ") + c.value + "\n");
        // An arbitrary default that matches no row's result, so an unwanted write on failure shows
        // up.
        int32_t n = 12345;
        EXPECT_EQ(settings_get_int("N", &n), c.err) << c.value;
        EXPECT_EQ(n, c.err == SETTINGS_OK ? c.result : 12345) << c.value;
    }
    // Only the bare words true and false are accepted. L is 16 characters long, so it fails on
    // length before its content matters, like the 16-digit integer above.
    settings("T = true\nF = false\nY = yes\nQ = \"true\"\nL = truetruetruetrue\n");
    bool b = false;
    ASSERT_EQ(settings_get_bool("T", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    ASSERT_EQ(settings_get_bool("F", &b), SETTINGS_OK);
    EXPECT_FALSE(b);
    EXPECT_EQ(settings_get_bool("Y", &b), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_bool("Q", &b), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_bool("L", &b), SETTINGS_ERR_LENGTH);
}

TEST_F(Settings, Floats) {
    settings("A = 1.5\nB = -inf\nC = nan\nD = -nan\nE = 2e3\nF = 1e\nG = \"1.0\"\nH = infinity\nI = .25\n");
    float f = 0;
    ASSERT_EQ(settings_get_float("A", &f), SETTINGS_OK);
    EXPECT_EQ(f, 1.5f);
    ASSERT_EQ(settings_get_float("B", &f), SETTINGS_OK);
    EXPECT_TRUE(std::isinf(f) && f < 0);
    ASSERT_EQ(settings_get_float("C", &f), SETTINGS_OK);
    // NaN compares unequal to everything, itself included, so its kind and its sign bit are tested
    // separately.
    EXPECT_TRUE(std::isnan(f) && !std::signbit(f));
    ASSERT_EQ(settings_get_float("D", &f), SETTINGS_OK);
    EXPECT_TRUE(std::isnan(f) && std::signbit(f));
    ASSERT_EQ(settings_get_float("E", &f), SETTINGS_OK);
    EXPECT_EQ(f, 2000.0f);
    ASSERT_EQ(settings_get_float("I", &f), SETTINGS_OK);
    EXPECT_EQ(f, 0.25f);
    // The three failing lookups below must all leave this value alone: an exponent without digits,
    // a quoted number, and the long spelling of inf.
    f = 9;
    EXPECT_EQ(settings_get_float("F", &f), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_float("G", &f), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_float("H", &f), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(f, 9.0f);
}

TEST_F(Settings, MalformedValuesAreReportedAbsentOnesAreNot) {
    // The three lines fail in different ways: a quoted integer, a code point above the Unicode
    // range, and a 20-digit number, which is too long to be read and so is not clamped.
    settings("TARNWICK_PYSTACK_SIZE = \"4096\"\nU = \"\\U00110000\"\nL = 12345678901234567890\n");
    int32_t n = 2048;
    capture();
    EXPECT_EQ(settings_get_int("TARNWICK_PYSTACK_SIZE", &n), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(n, 2048);
    char s[8];
    EXPECT_EQ(settings_get_str("U", s, sizeof(s)), SETTINGS_ERR_UNICODE);
    EXPECT_EQ(settings_get_int("L", &n), SETTINGS_ERR_LENGTH);
    // A missing key is an ordinary case in which the default applies, so the expected text below
    // holds three reports for four lookups.
    EXPECT_EQ(settings_get_int("MISSING", &n), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(printed(),
              "An error occurred while retrieving 'TARNWICK_PYSTACK_SIZE':\r\nInvalid format\r\n"
              "An error occurred while retrieving 'U':\r\nInvalid unicode escape\r\n"
              "An error occurred while retrieving 'L':\r\nInternal error\r\n");

    // No file, then no drive: both are "cannot open", silently.
    fat_volume_t *fs = &filesystem_tarnwick()->fatfs;
    ASSERT_EQ(f_unlink(fs, "/settings.toml"), FR_OK);
    capture();
    EXPECT_EQ(settings_get_int("TARNWICK_PYSTACK_SIZE", &n), SETTINGS_ERR_OPEN);
    supervisor_flash_power_loss();
    ASSERT_TRUE(sim_flash_use_file((path + ".blank").c_str()));
    // The blank file has no file system and this call may not create one, so the lookup that
    // follows runs without a drive.
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_EQ(settings_get_int("TARNWICK_PYSTACK_SIZE", &n), SETTINGS_ERR_OPEN);
    EXPECT_EQ(printed(), "");
    // TearDown removes only the main backing file, so the second one is deleted here.
    unlink((path + ".blank").c_str());
}

TEST_F(Settings, SafeModeDelayIsBounded) {
    // The setting is in seconds and the result in milliseconds. A missing, malformed or NaN value
    // gives the default of 1000, and a negative one gives 0. Large values stop at 4294967000,
    // which is 4294967 whole seconds, the most that fits in 32 bits of milliseconds (4294967295).
    const struct {
        const char *file;
        uint32_t ms;
    } cases[] = {
        {"", 1000},
        {"TARNWICK_SAFE_MODE_DELAY = 2.5\n", 2500},
        {"TARNWICK_SAFE_MODE_DELAY = 0\n", 0},
        {"TARNWICK_SAFE_MODE_DELAY = -3\n", 0},
        {"TARNWICK_SAFE_MODE_DELAY = nan\n", 1000},
        {"TARNWICK_SAFE_MODE_DELAY = 1e30\n", 4294967000u},
        {"TARNWICK_SAFE_MODE_DELAY = inf\n", 4294967000u},
        {"TARNWICK_SAFE_MODE_DELAY = soon\n", 1000},
    };
    for (const auto &c : cases) {
        settings(c.file);
        EXPECT_EQ(settings_safe_mode_delay_ms(), c.ms) << c.file;
    }
}

}  // namespace
