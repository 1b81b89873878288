/*
** Number masks over arbitrary masks and values. Input: a byte choosing the
** conventions (the loaded ones; ',' point, '.' separator and DBMONEY-like
** symbols; a three-byte separator with 28-byte symbols; empty separators),
** a byte choosing the value's kind (DECIMAL, double, 32-bit integer,
** character text, MONEY), the value's text up to the first newline and the
** mask after it. The result goes into a heap buffer of exactly
** RT_NUMFMT_OUT_MAX + 1 bytes, so a byte past it is caught; a result must be
** terminated within it, a NULL must give one blank per mask byte, an error
** must leave the buffer alone, and with single-byte conventions the result
** is never longer than the mask.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_numfmt.h"
#include "sqlclient/types/rt_types.h"

namespace {

void require_at(bool ok, const char *what, int line)
{
    if (ok) return;
    fprintf(stderr, "fuzz_numfmt.cpp:%d: check failed: %s\n", line, what);
    abort();
}
#define require(cond) require_at((cond), #cond, __LINE__)

rt_conventions_t g_loaded;
char g_front[65], g_back[65];

void set_field(char *field, int32_t *len, const char *text)
{
    strcpy(field, text);
    *len = (int32_t)strlen(text);
}

/* Puts the chosen conventions in the thread's record; true when every
** separator and symbol is one byte at most. */
bool use_conventions(uint8_t which)
{
    rt_locale_state_t *st = rt_thread_locale_state();
    rt_conventions_t *c = st->money.conventions;
    *c = g_loaded;
    memcpy(st->money.front_symbol, g_front, sizeof g_front);
    memcpy(st->money.back_symbol, g_back, sizeof g_back);
    switch (which % 4) {
    case 1:
        set_field(c->decimal_point, &c->decimal_point_len, ",");
        set_field(c->thousands_sep, &c->thousands_sep_len, ".");
        set_field(c->mon_decimal_point, &c->mon_decimal_point_len, ",");
        set_field(c->mon_thousands_sep, &c->mon_thousands_sep_len, ".");
        strcpy(st->money.front_symbol, "DM");
        strcpy(st->money.back_symbol, "Euro");
        return false;
    case 2:
        set_field(c->thousands_sep, &c->thousands_sep_len, "\xE2\x80\xAF");
        set_field(c->mon_thousands_sep, &c->mon_thousands_sep_len, "\xE2\x80\xAF");
        set_field(c->mon_decimal_point, &c->mon_decimal_point_len, "\xC2\xB7");
        memset(st->money.front_symbol, 'F', 28);
        st->money.front_symbol[28] = '\0';
        memset(st->money.back_symbol, 'B', 28);
        st->money.back_symbol[28] = '\0';
        return false;
    case 3:
        c->decimal_point[0] = '\0';
        c->decimal_point_len = 0;
        c->thousands_sep[0] = '\0';
        c->thousands_sep_len = 0;
        c->mon_decimal_point[0] = '\0';
        c->mon_thousands_sep[0] = '\0';
        st->money.front_symbol[0] = '\0';
        st->money.back_symbol[0] = '\0';
        return true;
    default:
        return strlen(st->money.front_symbol) <= 1 && strlen(st->money.back_symbol) <= 1 &&
               c->decimal_point_len <= 1 && c->thousands_sep_len <= 1 && c->mon_decimal_point_len <= 1 &&
               c->mon_thousands_sep_len <= 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_locale_ready() == 0);
    require(dbmoney_load() >= 0);
    rt_locale_state_t *st = rt_thread_locale_state();
    require(st->money.conventions != nullptr);
    g_loaded = *st->money.conventions;
    memcpy(g_front, st->money.front_symbol, sizeof g_front);
    memcpy(g_back, st->money.back_symbol, sizeof g_back);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 512) return 0;
    bool single = use_conventions(data[0]);
    uint8_t kind = data[1] % 5;
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    rest = rest.substr(0, rest.find('\0'));
    size_t nl = rest.find('\n');
    std::string text = nl == std::string::npos ? rest : rest.substr(0, nl);
    std::string mask = nl == std::string::npos ? std::string("###.##") : rest.substr(nl + 1);

    rt_value_t v = {};
    int32_t rc = 0;
    dec_t d;
    double x = 0;
    int32_t l = 0;
    switch (kind) {
    case 0:
    case 4:
        if (dec_from_text_neutral(text.data(), (int32_t)text.size(), &d) != 0) return 0;
        rc = host_to_value(&d, kind == 0 ? HOST_DECIMAL : HOST_MONEY, &v, 0x10FF, nullptr);
        break;
    case 1:
        x = strtod(text.c_str(), nullptr);
        rc = host_to_value(&x, HOST_DOUBLE, &v, 0, nullptr);
        break;
    case 2:
        l = (int32_t)strtol(text.c_str(), nullptr, 10);
        rc = host_to_value(&l, HOST_INT, &v, 0, nullptr);
        break;
    default:
        rc = host_to_value(text.c_str(), HOST_STRING, &v, 0, nullptr);
        break;
    }
    if (rc != 0) return 0;

    char *buf = static_cast<char *>(malloc(RT_NUMFMT_OUT_MAX + 1));
    require(buf != nullptr);
    memset(buf, 'x', RT_NUMFMT_OUT_MAX + 1);
    rc = rt_format_number(&v, mask.c_str(), buf);
    if (rc == 0) {
        size_t n = strnlen(buf, RT_NUMFMT_OUT_MAX + 1);
        require(n <= RT_NUMFMT_OUT_MAX);
        require(mask.size() <= RT_NUMFMT_MASK_MAX);
        if (v.indicator < 0) require(n == mask.size() && strspn(buf, " ") == n);
        if (single) require(n <= mask.size());
    } else {
        require(rc < 0);
        require(buf[0] == 'x');
        if (mask.size() > RT_NUMFMT_MASK_MAX) require(rc == RT_NUMFMT_E_MASK);
    }
    free(buf);
    return 0;
}
