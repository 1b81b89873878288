/*
** Number text as programs and the wire hand it over: DECIMAL text (the
** thread's conventions and the built-in ones), SMALLINT, INTEGER, double
** and INT8 text, and DBDATE values. Input: the text itself. Every DECIMAL
** read must be valid and come back equal through fixed-point text; a
** double read must be finite; an INT8 read must stay in range and come
** back through its text; a DBDATE mask never exceeds 11 characters; the
** DECIMAL reader's plain-text shortcut gives what the general reader gives.
** Length-bounded readers get an exact-size copy without a terminator, so a
** read past the text is caught.
*/
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_numtext.h"

namespace {

/* A failed check names itself, so that a finding says which rule broke. */
void require_at(bool ok, const char *what, int line)
{
    if (ok) return;
    fprintf(stderr, "fuzz_dec_text.cpp:%d: check failed: %s\n", line, what);
    abort();
}
#define require(cond) require_at((cond), #cond, __LINE__)

void decimal(const char *exact, int32_t len, bool neutral)
{
    dec_t d;
    int32_t rc = neutral ? dec_from_text_neutral(exact, len, &d) : dec_from_text(exact, len, &d);
    require(dec_is_valid(&d) == 0);
    if (rc != 0 || d.sign == DEC_NULL_SIGN) return;
    char field[100];
    int32_t w = neutral ? dec_to_text_neutral(&d, field, 99, -1) : dec_to_text(&d, field, 99, -1);
    require(w == 0);
    dec_t back;
    require((neutral ? dec_from_text_neutral(field, 99, &back) : dec_from_text(field, 99, &back)) == 0);
    require(dec_compare(&d, &back) == 0);
    int32_t dp = 0, neg = 0;
    char buf[40];
    (void)dec_to_digits_buf(&d, 34, &dp, &neg, buf, sizeof buf);
    (void)dec_to_digits(&d, 20, &dp, &neg);
}

/* The plain-text shortcut and the general reader side by side: the same
** status and every byte of the value, under the fallback conventions and
** under ',' as the point with '.' as the separator. */
void shortcut_matches_general(const char *exact, int32_t len)
{
    static rt_conventions_t comma = [] {
        rt_conventions_t c = {};
        strcpy(c.decimal_point, ",");
        c.decimal_point_len = 1;
        strcpy(c.thousands_sep, ".");
        c.thousands_sep_len = 1;
        c.grouping[0] = 3;
        strcpy(c.negative_sign, "-");
        return c;
    }();
    const rt_conventions_t *each[] = {nullptr, &comma};
    for (const rt_conventions_t *conv : each) {
        dec_t fast, slow;
        memset(&fast, 0xa5, sizeof fast);
        memset(&slow, 0xa5, sizeof slow);
        int32_t rf = dec_parse_text(exact, len, &fast, conv);
        int32_t rs = dec_parse_text_general(exact, len, &slow, conv);
        require(rf == rs);
        require(memcmp(&fast, &slow, sizeof fast) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    char *exact = static_cast<char *>(malloc(size > 0 ? size : 1));
    memcpy(exact, data, size);
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();

    decimal(exact, (int32_t)size, false);
    decimal(exact, (int32_t)size, true);
    shortcut_matches_general(exact, (int32_t)size);

    int32_t s = 0;
    int64_t l = 0;
    if (text_to_short(t, &s) == 0) require(s >= -32768 && s <= 32767);
    if (text_to_long(t, &l) == 0) require(l >= -2147483648LL && l <= 2147483647LL);
    double x = 0;
    if (text_to_double_plain(t, &x) == 0) {
        uint8_t all[8];
        memset(all, 0xff, sizeof all);
        require(std::isfinite(x) || memcmp(&x, all, sizeof x) == 0);
    }

    int64_t v = 0;
    if (int8_parse_text(exact, (int32_t)size, &v) == 0 && v != INT8_LONG8_NULL) {
        char out[26];
        require(long8_to_text(v, out, 25, 10) == 0);
        int64_t back = 0;
        require(int8_parse_text(out, -1, &back) == 0 && back == v);
    }

    if (size <= 300 && memchr(t, '\0', size) == nullptr) {
        setenv("DBDATE", t, 1);
        dbdate_reset();
        char mask[12];
        memset(mask, 0, sizeof mask);
        if (dbdate_parse() == 0) {
            dbdate_mask(mask);
            require(strlen(mask) <= 11);
        }
        unsetenv("DBDATE");
    }
    free(exact);
    return 0;
}
