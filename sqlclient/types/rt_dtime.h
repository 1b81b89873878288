/*
** DATETIME and INTERVAL values: the qualifier (digit count << 8 | start
** field << 4 | end field), the field digits laid out as base-100 pairs
** inside a dec_t with the decimal point after the SECOND pair, the
** unformatted text form in and out ('2024-03-05 10:20:30.12', '  -5 03'),
** the field range check, the qualifier's names, EXTEND to another
** qualifier and the conversions between DATETIME and DATE.
**
** Every operation that lays a value out under a qualifier checks the
** qualifier first (-1268 in the thread's conversion status), so a
** qualifier read from a column description or a program record can never
** make it write outside its 16-pair area.
*/
#ifndef SQLCLIENT_TYPES_RT_DTIME_H
#define SQLCLIENT_TYPES_RT_DTIME_H

#include <cstdint>

#include "sqlclient/types/rt_dec.h"

struct rt_thread_block_t;

/* A DATETIME or an INTERVAL: the qualifier and the field digits. NULL when
** the decimal's sign is -1; an INTERVAL's sign is that of the span. */
typedef struct dtime_t {
    int16_t dt_qualifier;
    dec_t dt_value;
} dtime_t;
typedef struct intrvl_t {
    int16_t dt_qualifier;
    dec_t dt_value;
} intrvl_t;

/* Field codes. */
#define TU_YEAR 0
#define TU_MONTH 2
#define TU_DAY 4
#define TU_HOUR 6
#define TU_MINUTE 8
#define TU_SECOND 10
#define TU_FRAC 12 /* FRACTION as start field */
#define TU_F1 11
#define TU_F2 12
#define TU_F3 13
#define TU_F4 14
#define TU_F5 15
/* A qualifier from its digit count, start and end fields. */
#define TU_QUAL(digits, start, end) ((int32_t)(((digits) << 8) | ((start) << 4) | (end)))
#define TU_YEAR_TO_DAY 0x0804
#define TU_YEAR_TO_SECOND 0x0E0A
#define TU_YEAR_TO_F3 0x110D
#define TU_YEAR_TO_F5 0x130F

/* Pairs of the work area that every unpacked value fits in. */
#define DTIME_PAIRS 16

/* Errors. */
#define DT_E_FIRSTWIDTH (-1261)
#define DT_E_SEPARATOR (-1262)
#define DT_E_RANGE (-1263)
#define DT_E_EXTRA (-1264)
#define DT_E_BADQUAL (-1268)
#define DT_E_FRACFIRST (-1271)

/* Text buffers: an unformatted DATETIME text fits in 26 bytes; what the
** runtime's own callers pass for a DATETIME text is 81 bytes, enough for
** the GL_DATETIME form too. An INTERVAL text fits in 32 bytes, a qualifier
** text in 32. */
#define DTIME_TEXT_SIZE 81
#define INTV_TEXT_SIZE 32
#define QUAL_TEXT_SIZE 32

extern "C" {

/* Builds out from the qualifier's packed pairs (a FRACTION(1), (3) or (5)
** end has its last digit cleared first) and sign (1, 0). 0, -1268 (bad
** qualifier, out untouched) or dec_build's code. */
int32_t dtime_pack_digits(dec_t *out, int32_t q, const uint8_t *pairs, int32_t sign);
/* Lays in's digits out as the qualifier's pairs in pairs[DTIME_PAIRS]
** (zeros where the value has none; a value too large for q gives zeros).
** 0 or -1268 (nothing written). */
int32_t dtime_unpack_digits(const dec_t *in, int32_t q, uint8_t *pairs);

/* Unformatted text to field digits under q. datetime 1: DATETIME, 0:
** INTERVAL (no sign: see rt_interval_from_text). Empty or blank text gives
** NULL and 0. 0 or -1261 .. -1271, -1268, the century rule's code, or
** (USE_DTENV) the formatted parse's code. The _thread form takes the
** calling thread's state (-406 without one). */
int32_t rt_dtime_from_text(const char *text, dec_t *out, int32_t q, int32_t datetime, struct rt_thread_block_t *block);
int32_t rt_dtime_from_text_thread(const char *text, dec_t *out, int32_t q, int32_t datetime);
int32_t rt_datetime_from_text(const char *text, dec_t *out, int32_t q);
int32_t rt_datetime_from_text_state(const char *text, dec_t *out, int32_t q, struct rt_thread_block_t *block);
/* As rt_datetime_from_text with a two-digit year resolved by letter ('P',
** 'F', 'C', 'R'; anything else: the DBCENTURY letter) for this call only. */
int32_t rt_datetime_from_text_century(const char *text, dec_t *out, int32_t q, int32_t letter);
/* INTERVAL text with one optional '-' before it (a lone '-' is a negative
** zero). */
int32_t rt_interval_from_text(const char *text, dec_t *out, int32_t q);
/* Record forms: the record's qualifier; dtime_from_text readies the
** client locale first (its code on failure). */
int32_t dtime_from_text(const char *text, dtime_t *out);
int32_t dtime_from_text_ctx(const char *text, dtime_t *out, struct rt_thread_block_t *block);
int32_t dtime_from_text_century(const char *text, dtime_t *out, int32_t letter);
int32_t intv_from_text(const char *text, intrvl_t *out);

/* DATETIME text into buf (26 bytes; 81 when GL_DATETIME is set, which
** formats through the formatted-text writer). NULL gives "". 0, -1268 or
** the formatted writer's code. */
int32_t rt_dtime_to_text(const dec_t *value, int32_t q, char *buf);
/* INTERVAL digits and separators, leading zeros kept, no sign. */
int32_t rt_interval_digits_to_text(const dec_t *value, int32_t q, char *buf);
/* INTERVAL text: a leading blank, leading zeros blanked, the sign before
** the first digit. */
int32_t rt_interval_to_text(const dec_t *value, int32_t q, char *buf);
int32_t dtime_to_text(const dtime_t *value, char *buf);
int32_t intv_to_text(const intrvl_t *value, char *buf);

/* "year", "month", "day", "hour", "minute", "second"; "fraction" for any
** other code. */
const char *rt_qualifier_field_name(int32_t code);
/* 'day(5) to hour' for SQL type code (14: INTERVAL, else DATETIME) into buf
** (QUAL_TEXT_SIZE bytes), no NUL; the length, or 0 with -1268 in the
** conversion status for a qualifier that is not valid for the type. */
int32_t rt_qualifier_text(int32_t type, int32_t q, char *buf);

/* 0 when every field of value is in range for q, else -1263 (-1268 for a
** bad qualifier). */
int32_t rt_dtime_validate(const dec_t *value, int32_t q, int32_t datetime);

/* EXTEND: value under q_in to out under q_out; leading fields from the
** clock, a missing trailing day or month 1, finer fields dropped. 0 or the
** conversion status (-1268); -406 without thread state (public form). */
int32_t rt_dtime_extend(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out);
int32_t rt_dtime_extend_state(const dec_t *in, int32_t q_in, dec_t *out, int32_t q_out,
                              struct rt_thread_block_t *block);
int32_t dtime_extend(const dtime_t *in, dtime_t *out);

/* A DATETIME's DATE day number: 0, -1268, -1204..-1206, -406. */
int32_t dtime_to_date(const dec_t *value, int32_t q, int32_t *day);
/* A DATE as a DATETIME under q: 0, -1210, -1268; without thread state 0
** and nothing written. */
int32_t dtime_from_date(int32_t day, dec_t *out, int32_t q);
}

#endif
