/*
** The numeric and monetary conventions of a locale state: decimal point,
** thousands separators, grouping, signs and currency symbols from the
** client locale's localeconv data, overridden by DBMONEY, together with
** the front and back currency symbols that amounts are written between.
** Loaded once per locale state; readers call dbmoney_load first, which
** costs one test once the record is complete.
*/
#ifndef SQLCLIENT_TYPES_RT_CONVENTIONS_H
#define SQLCLIENT_TYPES_RT_CONVENTIONS_H

#include <cstdint>

struct GlLconv;
struct rt_locale_state_t;

/* Longest front or back symbol DBMONEY gives, in bytes. */
#define RT_DBMONEY_SYMBOL_MAX 28
#define RT_GROUPING_SIZE 16
#define RT_CURRENCY_SIZE 65

typedef struct rt_conventions_t {
    char decimal_point[8];
    int32_t decimal_point_len;
    int32_t decimal_point_width;
    char thousands_sep[8];
    int32_t thousands_sep_len;
    char grouping[RT_GROUPING_SIZE];
    char int_curr_symbol[RT_CURRENCY_SIZE];
    char currency_symbol[RT_CURRENCY_SIZE];
    char mon_decimal_point[6];
    int32_t mon_decimal_point_len;
    int32_t mon_decimal_point_width;
    char mon_thousands_sep[8];
    int32_t mon_thousands_sep_len;
    char mon_grouping[RT_GROUPING_SIZE];
    char positive_sign[8];
    int32_t positive_sign_len;
    char negative_sign[8];
    int32_t negative_sign_len;
    int8_t int_frac_digits;
    int8_t frac_digits;
    int8_t p_cs_precedes;
    int8_t p_sep_by_space;
    int8_t n_cs_precedes;
    int8_t n_sep_by_space;
    int8_t p_sign_posn;
    int8_t n_sign_posn;
    char locale_decimal_point[8];
    int32_t locale_decimal_point_len;
} rt_conventions_t;

/* Conventions states of a locale state. */
#define RT_CONV_NOT_LOADED 0
#define RT_CONV_DBMONEY 1
#define RT_CONV_LOCALE 2

/* Loads the current locale state's conventions once. Returns the state (1
** or 2) when already loaded; 0 after a fresh load; -1
** when the locale cannot be readied; the library-initialisation code when
** that fails. The state turns non-zero only once the record and both
** symbols are complete, so a reader on another thread never sees a half
** record. */
int32_t dbmoney_load(void);
/* dbmoney_load without readying the state first: the locale set-up's own
** load, made before it marks the state ready. */
int32_t rt_conventions_load_setup(void);
/* Sets conv to the built-in conventions and returns it (null: nothing). */
rt_conventions_t *dbmoney_reset(rt_conventions_t *conv);
/* dbmoney_reset of the current state's record. */
rt_conventions_t *rt_conventions_reset_current(void);
/* Fills the current state's record from the client context's localeconv
** data; from lc (a null record changes nothing). */
void rt_conventions_load_locale(void);
void rt_conventions_from_lconv(const GlLconv *lc);
/* frac_digits of the current record, at most 32 (loaded first when not). */
int32_t rt_money_frac_digits(void);
/* The current state's conventions state (acquire load): 0, 1 or 2. */
int32_t rt_conventions_state(const rt_locale_state_t *st);

/* A new zero-filled record (null without memory) and its release; the two
** static records of the process's default locale state. */
rt_conventions_t *rt_conventions_new(void);
void rt_conventions_free(rt_conventions_t *conv);
extern rt_conventions_t rt_default_conventions;
extern rt_conventions_t rt_default_builtin_conventions;

#endif
