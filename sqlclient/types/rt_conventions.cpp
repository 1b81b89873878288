/*
** The numeric and monetary conventions of a locale state: filled once from
** the client locale's localeconv data and DBMONEY (front symbol, decimal
** separator, back symbol), with the front and back currency symbols that
** amounts are written between. The first reader of a state loads it under
** one process-wide lock; the state's conventions state turns non-zero
** (release) only once the record and both symbols are complete, so readers
** that see it non-zero (acquire) read a finished record without a lock.
*/
#include "sqlclient/types/rt_conventions.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"

rt_conventions_t rt_default_conventions = {};
rt_conventions_t rt_default_builtin_conventions = {};

namespace {

/* Serialises loads: two threads that find the same state unloaded must not
** write its record at once. */
std::recursive_mutex g_load_lock;

/* Bytes of the character at s: 1 (0 for an empty or absent text) in a
** single-byte context, else the library's length within 4 bytes; -1 for a
** byte that starts no valid character. */
int32_t char_len(GlLocale *ctx, const char *s)
{
    if (s == nullptr || *s == '\0') return 0;
    if (ctx == nullptr || rt_context_single_byte(ctx)) return 1;
    return gl_full_mblen(ctx, s, 4);
}

/* The first character of text into field (at least 5 bytes), terminated. */
void first_char(GlLocale *ctx, char *field, const char *text)
{
    int32_t n = char_len(ctx, text);
    if (n < 0) n = 0;
    if (n > 4) n = 4;
    if (n > 0) memcpy(field, text, (size_t)n);
    field[n] = '\0';
}

/* At most size - 1 bytes of text into field, terminated; an absent text
** leaves the field as it is. */
void copy_cut(char *field, size_t size, const char *text)
{
    if (text == nullptr) return;
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

bool is_digit_char(GlLocale *ctx, const char *s)
{
    if (ctx == nullptr) return *s >= '0' && *s <= '9';
    return gl_mbclass(ctx, s, GL_CLASS_DIGIT) != 0;
}

/* Length of a field of the record (step 7 of a load): -1 when the first
** character is not valid. */
int32_t field_len(GlLocale *ctx, const char *field) { return char_len(ctx, field); }

void finish_lengths(GlLocale *ctx, rt_conventions_t *c)
{
    auto point = [&](char *field, int32_t *len, int32_t *width) {
        int32_t n = field_len(ctx, field);
        if (n < 1) {
            strcpy(field, ".");
            *len = 1;
            *width = 1;
        } else {
            *len = n;
            int32_t w = ctx != nullptr ? gl_mbwidth(ctx, field) : 1;
            *width = w > 0 ? w : 1;
        }
    };
    point(c->decimal_point, &c->decimal_point_len, &c->decimal_point_width);
    point(c->mon_decimal_point, &c->mon_decimal_point_len, &c->mon_decimal_point_width);
    auto optional = [&](char *field, int32_t *len, const char *fallback) {
        int32_t n = field_len(ctx, field);
        if (n < 0) {
            strcpy(field, fallback);
            n = (int32_t)strlen(fallback);
        }
        *len = n;
    };
    optional(c->thousands_sep, &c->thousands_sep_len, "");
    optional(c->mon_thousands_sep, &c->mon_thousands_sep_len, "");
    optional(c->positive_sign, &c->positive_sign_len, "+");
    optional(c->negative_sign, &c->negative_sign_len, "-");
    optional(c->locale_decimal_point, &c->locale_decimal_point_len, "");
}

/* The front symbol, separator and back symbol of a DBMONEY value. */
void parse_dbmoney(GlLocale *ctx, const char *value, rt_conventions_t *c, char *front, char *back)
{
    const char *p = value;
    int32_t n = 0, w = 0;
    bool separator = false;
    while (n < RT_DBMONEY_SYMBOL_MAX && *p != '\0') {
        if (*p == '.' || *p == ',') {
            c->mon_decimal_point[0] = *p;
            c->mon_decimal_point[1] = '\0';
            c->decimal_point[0] = *p;
            c->decimal_point[1] = '\0';
            p++;
            separator = true;
            break;
        }
        int32_t len = char_len(ctx, p);
        if (len <= 0) {
            /* Not a character: counted as one byte, not stored. */
            p++;
            n++;
            continue;
        }
        if (is_digit_char(ctx, p)) {
            front[w++] = '*';
            n++;
        } else {
            if (n + len <= RT_DBMONEY_SYMBOL_MAX) {
                memcpy(front + w, p, (size_t)len);
                w += len;
            }
            n += len;
        }
        p += len;
    }
    if (!separator && n == RT_DBMONEY_SYMBOL_MAX && *p != '\0') {
        int32_t len = char_len(ctx, p);
        if (len >= 1) {
            memcpy(c->mon_decimal_point, p, (size_t)len);
            c->mon_decimal_point[len] = '\0';
            memcpy(c->decimal_point, p, (size_t)len);
            c->decimal_point[len] = '\0';
            p += len;
        }
    }
    front[w] = '\0';

    n = 0;
    w = 0;
    while (n < RT_DBMONEY_SYMBOL_MAX && *p != '\0') {
        int32_t len = char_len(ctx, p);
        if (len <= 0) break;
        if (!is_digit_char(ctx, p)) {
            if (n + len <= RT_DBMONEY_SYMBOL_MAX) {
                memcpy(back + w, p, (size_t)len);
                w += len;
            }
            n += len;
        }
        p += len;
    }
    back[w] = '\0';
}

int32_t load_locked(rt_locale_state_t *st)
{
    rt_conventions_t *c = st->money.conventions;
    if (c == nullptr) return -1;
    GlLocale *ctx = rt_thread_locale()->context;
    char front[RT_CURRENCY_SIZE] = "", back[RT_CURRENCY_SIZE] = "";
    const char *value = rt_getenv("DBMONEY", 101);
    if (value == nullptr && strncmp(st->category[RT_CAT_CTYPE], "en_US", 5) == 0) {
        value = "$.";
        st->supplied |= 1 << RT_OVR_DBMONEY;
    }
    int8_t state;
    if (value != nullptr && *value != '\0') {
        char *&ovr = st->overrides[RT_OVR_DBMONEY];
        if (ovr == nullptr || strcmp(ovr, value) != 0) {
            /* A copy that cannot be had leaves the override unset. */
            char *copy = strdup(value);
            free(ovr);
            ovr = copy;
        }
        rt_conventions_load_locale();
        parse_dbmoney(ctx, value, c, front, back);
        c->p_cs_precedes = 0;
        if (front[0] != '\0') {
            c->p_cs_precedes = 1;
            strcpy(c->currency_symbol, front);
        }
        if (back[0] != '\0') strcpy(c->currency_symbol, back);
        const char *sep = strcmp(c->mon_decimal_point, ",") == 0 ? "." : ",";
        strcpy(c->mon_thousands_sep, sep);
        strcpy(c->thousands_sep, sep);
        state = RT_CONV_DBMONEY;
    } else {
        rt_conventions_load_locale();
        if (c->p_cs_precedes) strcpy(front, c->currency_symbol);
        else strcpy(back, c->currency_symbol);
        state = RT_CONV_LOCALE;
    }
    finish_lengths(ctx, c);
    memcpy(st->money.front_symbol, front, sizeof front);
    memcpy(st->money.back_symbol, back, sizeof back);
    dbmoney_reset(st->money.builtin_conventions);
    __atomic_store_n(&st->money.conventions_state, state, __ATOMIC_RELEASE);
    return 0;
}

} // namespace

int32_t rt_conventions_state(const rt_locale_state_t *st)
{
    return __atomic_load_n(&st->money.conventions_state, __ATOMIC_ACQUIRE);
}

int32_t dbmoney_load(void)
{
    if (!rt_library_initialised()) {
        int32_t rc = rt_library_init();
        if (rc != 0) return rc;
    }
    if (rt_locale_ready() != 0) return -1;
    return rt_conventions_load_setup();
}

int32_t rt_conventions_load_setup(void)
{
    rt_locale_state_t *st = rt_thread_locale_state();
    int32_t state = rt_conventions_state(st);
    if (state != RT_CONV_NOT_LOADED) return state;
    std::lock_guard<std::recursive_mutex> hold(g_load_lock);
    state = rt_conventions_state(st);
    if (state != RT_CONV_NOT_LOADED) return state;
    return load_locked(st);
}

rt_conventions_t *dbmoney_reset(rt_conventions_t *c)
{
    if (c == nullptr) return nullptr;
    strcpy(c->decimal_point, ".");
    strcpy(c->locale_decimal_point, ".");
    strcpy(c->mon_decimal_point, ".");
    strcpy(c->grouping, "3");
    strcpy(c->mon_grouping, "3");
    strcpy(c->positive_sign, "+");
    strcpy(c->negative_sign, "-");
    c->int_frac_digits = 0;
    c->frac_digits = 0;
    c->p_sep_by_space = 0;
    c->n_cs_precedes = 0;
    c->n_sep_by_space = 0;
    c->p_sign_posn = 0;
    c->n_sign_posn = 0;
    return c;
}

rt_conventions_t *rt_conventions_reset_current(void)
{
    return dbmoney_reset(rt_thread_locale_state()->money.conventions);
}

void rt_conventions_load_locale(void)
{
    GlLocale *ctx = rt_thread_locale()->context;
    rt_conventions_from_lconv(ctx != nullptr ? gl_localeconv(ctx) : nullptr);
}

void rt_conventions_from_lconv(const GlLconv *lc)
{
    rt_conventions_t *c = rt_thread_locale_state()->money.conventions;
    if (lc == nullptr || c == nullptr) return;
    GlLocale *ctx = rt_thread_locale()->context;
    first_char(ctx, c->decimal_point, lc->decimal_point);
    first_char(ctx, c->locale_decimal_point, lc->decimal_point);
    first_char(ctx, c->thousands_sep, lc->thousands_sep);
    /* Groupings longer than the field are cut. */
    copy_cut(c->grouping, sizeof c->grouping, lc->grouping);
    c->int_curr_symbol[0] = '\0';
    copy_cut(c->int_curr_symbol, sizeof c->int_curr_symbol, lc->int_curr_symbol);
    c->currency_symbol[0] = '\0';
    copy_cut(c->currency_symbol, sizeof c->currency_symbol, lc->currency_symbol);
    bool mdp = lc->mon_decimal_point != nullptr && lc->mon_decimal_point[0] != '\0';
    first_char(ctx, c->mon_decimal_point, mdp ? lc->mon_decimal_point : lc->decimal_point);
    bool mts = lc->mon_thousands_sep != nullptr && lc->mon_thousands_sep[0] != '\0';
    first_char(ctx, c->mon_thousands_sep, mts ? lc->mon_thousands_sep : lc->thousands_sep);
    copy_cut(c->mon_grouping, sizeof c->mon_grouping, lc->mon_grouping);
    first_char(ctx, c->positive_sign, lc->positive_sign);
    first_char(ctx, c->negative_sign, lc->negative_sign);
    c->int_frac_digits = (int8_t)lc->int_frac_digits;
    c->frac_digits = (int8_t)lc->frac_digits;
    c->p_cs_precedes = (int8_t)lc->p_cs_precedes;
    c->p_sep_by_space = (int8_t)lc->p_sep_by_space;
    c->n_cs_precedes = (int8_t)lc->n_cs_precedes;
    c->n_sep_by_space = (int8_t)lc->n_sep_by_space;
    c->p_sign_posn = (int8_t)lc->p_sign_posn;
    c->n_sign_posn = (int8_t)lc->n_sign_posn;
}

int32_t rt_money_frac_digits(void)
{
    if (rt_conventions_state(rt_thread_locale_state()) == RT_CONV_NOT_LOADED) dbmoney_load();
    const rt_conventions_t *c = rt_thread_locale_state()->money.conventions;
    if (c == nullptr) return 0;
    return c->frac_digits >= 32 ? 32 : c->frac_digits;
}

rt_conventions_t *rt_conventions_new(void)
{
    return static_cast<rt_conventions_t *>(calloc(1, sizeof(rt_conventions_t)));
}

void rt_conventions_free(rt_conventions_t *conv) { free(conv); }
