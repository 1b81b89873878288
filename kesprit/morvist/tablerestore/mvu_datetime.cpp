/*
** DATETIME routines and stopwatches of the table-level restore. The value
** arithmetic is the value library's; this file adds the engine's small
** wrappers and its messages. It distrusts stored bytes and qualifier words
** read from archives and logs: a loader reads exactly the length the word
** gives, and only after the value library accepts the word.
*/
#include "kesprit/morvist/tablerestore/mvu_datetime.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/types/rt_clock.h"
#include "sqlclient/types/rt_dtarith.h"
#include "sqlclient/types/rt_dtformat.h"

dtime_t *dt_malloc(void)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "dt_malloc( )");
    dtime_t *value = static_cast<dtime_t *>(calloc(1, sizeof(dtime_t)));
    if (value == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory %d", errno);
        return nullptr;
    }
    value->dt_qualifier = MVU_QUAL_YEAR_TO_SECOND;
    return value;
}

void dt_free(dtime_t *value)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "dt_free( %p )", static_cast<void *>(value));
    free(value);
}

int dt_copy(const dtime_t *src, dtime_t *dst)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "dt_copy( %p, %p )", static_cast<const void *>(src), static_cast<void *>(dst));
    if (src == nullptr || dst == nullptr) {
        MSGW(MSG_ERROR, "copying a variable with invalid ptr(%s)", dst == nullptr ? "dst" : "src");
        return -1;
    }
    memcpy(dst, src, sizeof(dtime_t));
    return 0;
}

int dt_compare(const dtime_t *a, const dtime_t *b)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "dt_compare( %p, %p )", static_cast<const void *>(a), static_cast<const void *>(b));
    if (a == nullptr || b == nullptr) return -2;
    if (a->dt_qualifier != b->dt_qualifier) return -2;
    return dec_compare(&a->dt_value, &b->dt_value);
}

int dt_cvasc(const char *text, dtime_t *value)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "dt_cvasc( %s )", text != nullptr ? text : "");
    if (value == nullptr) {
        MSGW(MSG_ERROR, "Destinaton object is NULL");
        return -2;
    }
    return dtime_from_text(text != nullptr ? text : "", value);
}

int mvu_dt_from_text(const char *text, dtime_t **out)
{
    *out = nullptr;
    dtime_t *value = dt_malloc();
    if (value == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate memory for datetime");
        return -1;
    }
    int rc = dt_cvasc(text, value);
    if (rc != 0) {
        MSGW(MSG_ERROR, "Unable to convert date %s error (%d)\n", text != nullptr ? text : "", rc);
        dt_free(value);
        return -1;
    }
    *out = value;
    return 0;
}

int32_t mvu_stored_length(int32_t word)
{
    int32_t digits = (word >> 8) & 0xff;
    return (digits + (word & 1) + 3) / 2;
}

/*
** The packed stored form of len bytes into out in one pass, the value that
** dec_load gives: an exponent byte (bit 0x80 set for a positive value,
** excess 64; a negative value's byte and digits are complemented) and
** base-100 digit bytes, each at most 99; 0 0 is NULL. Zero pairs at either
** end are dropped, the exponent following the leading ones. A field of more
** than 16 pairs (whose 17th rounds) goes to dec_load. 0, or -1 with out NULL
** where dec_load refuses the bytes or its result leaves the exponent range.
** This runs once per DECIMAL column of every restored row.
*/
static int load_packed(const uint8_t *bytes, int32_t len, dec_t *out)
{
    if (len < 2 || len > DEC_MAX_PAIRS + 1) {
        if (dec_load(bytes, len, out) == 0) return 0;
        dec_set_null(out);
        return -1;
    }
    const uint8_t head = bytes[0];
    const uint8_t *in = bytes + 1;
    const int32_t count = len - 1;
    if (head == 0 && in[0] == 0) {
        dec_set_null(out);
        return 0;
    }
    uint8_t pairs[DEC_MAX_PAIRS];
    bool bad = false;
    for (int32_t i = 0; i < count; i++) {
        bad |= in[i] > 99;
        pairs[i] = in[i];
    }
    if (bad) {
        dec_set_null(out);
        return -1;
    }
    int32_t end = count;
    while (end > 0 && pairs[end - 1] == 0) end--;
    int32_t sign = 1, exponent = (head & 0x7f) - 64;
    if ((head & 0x80) == 0) {
        /* Base-100 complement: the last pair in use from 100, the ones before
        ** it from 99; the zero pairs after it stay zero. */
        sign = 0;
        exponent = 63 - head;
        if (end > 0) {
            pairs[end - 1] = (uint8_t)(100 - pairs[end - 1]);
            for (int32_t i = 0; i < end - 1; i++) pairs[i] = (uint8_t)(99 - pairs[i]);
        }
    }
    int32_t first = 0;
    while (first < end && pairs[first] == 0) first++;
    if (first == end) {
        out->exponent = DEC_MIN_EXP;
        out->sign = 1;
        out->ndigits = 0;
        return 0;
    }
    exponent -= first;
    if (exponent < DEC_MIN_EXP) {
        dec_set_null(out);
        return -1;
    }
    memcpy(out->digits, pairs + first, (size_t)(end - first));
    out->ndigits = (int16_t)(end - first);
    out->sign = (int16_t)sign;
    out->exponent = (int16_t)exponent;
    return 0;
}

/* Loads length-checked packed digits into out; NULL and -1 on any refusal. */
static int load_stored(const uint8_t *bytes, int32_t word, dec_t *out)
{
    int32_t len = mvu_stored_length(word);
    if (len > MVU_STORED_MAX) {
        MSGW(MSG_ERROR, "Invalid len (%d)\n", len);
        dec_set_null(out);
        return -1;
    }
    if (bytes == nullptr) {
        dec_set_null(out);
        return -1;
    }
    return load_packed(bytes, len, out);
}

/* 1 when the value library accepts q for the type (10 DATETIME, 14
** INTERVAL). */
static int qualifier_accepted(int32_t type, int32_t q)
{
    char text[QUAL_TEXT_SIZE];
    return (q & 0xffff) == q && rt_qualifier_text(type, q, text) > 0;
}

int mvu_dtime_from_stored(const uint8_t *bytes, int32_t qualifier, dtime_t *value)
{
    if (value == nullptr) return -1;
    value->dt_qualifier = static_cast<int16_t>(qualifier);
    if (!qualifier_accepted(10, qualifier)) {
        dec_set_null(&value->dt_value);
        return -1;
    }
    return load_stored(bytes, qualifier, &value->dt_value);
}

int mvu_intv_from_stored(const uint8_t *bytes, int32_t qualifier, intrvl_t *value)
{
    if (value == nullptr) return -1;
    value->dt_qualifier = static_cast<int16_t>(qualifier);
    if (!qualifier_accepted(14, qualifier)) {
        dec_set_null(&value->dt_value);
        return -1;
    }
    return load_stored(bytes, qualifier, &value->dt_value);
}

int mvu_dec_from_stored(const uint8_t *bytes, int32_t precision_scale, dec_t *value)
{
    if (value == nullptr) return -1;
    int32_t precision = (precision_scale >> 8) & 0xff;
    int32_t scale = precision_scale & 0xff;
    /* A precision of 1 to 32 and a scale within it, or the floating
    ** DECIMAL(p)'s scale 255. */
    if ((precision_scale & 0xffff) != precision_scale || precision < 1 || precision > 32 ||
        (scale > precision && scale != DEC_FLOATING_SCALE)) {
        dec_set_null(value);
        return -1;
    }
    return load_stored(bytes, precision_scale, value);
}

int mvu_dt_set_current(dtime_t *value)
{
    if (value == nullptr) return 0;
    value->dt_qualifier = MVU_QUAL_YEAR_TO_F5;
    dtime_current(value);
    return 0;
}

int mvu_dt_extend(const dtime_t *src, dtime_t *tgt) { return dtime_extend(src, tgt); }

dtime_t *mvu_dt_set_qualifier(dtime_t *value, int32_t start, int32_t end)
{
    int32_t width = start == TU_YEAR ? 4 : 2;
    value->dt_qualifier = static_cast<int16_t>(((end - start + width) << 8) | (start << 4) | end);
    return value;
}

int mvu_dt_format(const dtime_t *value, char *buf, int32_t size, const char *format)
{
    if (buf == nullptr || size < 1) return -1;
    return dtime_to_formatted_text(value, buf, size - 1, format);
}

int mvu_dt_to_date(const dtime_t *value, int32_t *day)
{
    int32_t rc = dtime_to_date(&value->dt_value, value->dt_qualifier, day);
    if (rc < 0) {
        MSGW(MSG_ERROR, "Unable to convert datetime to date (%d)", rc);
        return -1;
    }
    return 0;
}

/* Reads the decimal number at *p (at least one digit, at most INT_MAX)
** into *out and steps past it; 0, or -1. */
static int read_number(const char **p, int *out)
{
    const char *s = *p;
    long long v = 0;
    if (*s < '0' || *s > '9') return -1;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > INT_MAX) return -1;
        s++;
    }
    *out = static_cast<int>(v);
    *p = s;
    return 0;
}

const char *mvu_strptime(const char *text, const char *format, struct tm *out)
{
    memset(out, 0, sizeof *out);
    out->tm_isdst = -1;
    const char *t = text;
    const char *f = format;
    while (*f != '\0' && *t != '\0') {
        if (*f != '%') {
            if (*f != *t) return nullptr;
            f++;
            t++;
            continue;
        }
        f++;
        int v = 0;
        switch (*f) {
        case 'Y':
            if (read_number(&t, &v) != 0) return nullptr;
            out->tm_year = v - 1900;
            break;
        case 'm':
            if (read_number(&t, &v) != 0) return nullptr;
            out->tm_mon = v - 1;
            break;
        case 'd':
        case 'e':
            if (read_number(&t, &v) != 0) return nullptr;
            out->tm_mday = v;
            break;
        case 'X':
            if (read_number(&t, &out->tm_hour) != 0 || *t != ':') return nullptr;
            t++;
            if (read_number(&t, &out->tm_min) != 0 || *t != ':') return nullptr;
            t++;
            if (read_number(&t, &out->tm_sec) != 0) return nullptr;
            break;
        default:
            return nullptr;
        }
        f++;
    }
    return *f == '\0' ? t : nullptr;
}

int dt_to_time_t(const dtime_t *value, int64_t *seconds)
{
    char text[DTIME_TEXT_SIZE];
    struct tm tm;
    if (value == nullptr || dtime_to_text(value, text) != 0) return -1;
    if (mvu_strptime(text, "%Y-%m-%d %X", &tm) == nullptr) return -1;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) {
        MSGW(MSG_ERROR, "mktime returns -1");
        return -1;
    }
    *seconds = static_cast<int64_t>(t);
    return 0;
}

/* ---- stopwatches ---- */

typedef struct mvu_timer_t {
    dtime_t start;
    dtime_t stop;
    intrvl_t elapsed;
} mvu_timer_t;

static mvu_timer_t mvu_timers[MVU_TIMER_SLOTS];

static bool slot_ok(int32_t slot) { return slot >= 0 && slot < MVU_TIMER_SLOTS; }

void mvu_timer_start(int32_t slot)
{
    if (!slot_ok(slot)) return;
    mvu_timer_t *t = &mvu_timers[slot];
    t->start.dt_qualifier = MVU_QUAL_YEAR_TO_F3;
    dtime_current(&t->start);
    t->stop = t->start;
}

void mvu_timer_stop(int32_t slot)
{
    if (!slot_ok(slot)) return;
    mvu_timer_t *t = &mvu_timers[slot];
    t->stop.dt_qualifier = MVU_QUAL_YEAR_TO_F3;
    dtime_current(&t->stop);
}

/* The fields of the slot's elapsed time: hours, minutes, seconds and
** thousandths (the days are dropped: a stopwatch shows the time of day
** part only). 0, or -1. */
static int timer_fields(int32_t slot, int32_t *h, int32_t *m, int32_t *s, int32_t *ms)
{
    if (!slot_ok(slot)) return -1;
    mvu_timer_t *t = &mvu_timers[slot];
    t->elapsed.dt_qualifier = MVU_QUAL_DAY4_TO_F3;
    if (dtime_subtract(&t->stop, &t->start, &t->elapsed) != 0) return -1;
    /* "dddd hh:mm:ss.fff", leading zeros kept. */
    char digits[INTV_TEXT_SIZE];
    if (rt_interval_digits_to_text(&t->elapsed.dt_value, MVU_QUAL_DAY4_TO_F3, digits) != 0) return -1;
    int32_t d = 0;
    if (sscanf(digits, "%d %d:%d:%d.%d", &d, h, m, s, ms) != 5) return -1;
    return 0;
}

int mvu_timer_format(int32_t slot, char *buf, int32_t size)
{
    int32_t h, m, s, ms;
    if (!slot_ok(slot) || buf == nullptr || size < 1) return -1;
    buf[0] = '\0';
    if (timer_fields(slot, &h, &m, &s, &ms) == 0)
        snprintf(buf, static_cast<size_t>(size), "%02d H %02d M %02d.%03d S", h, m, s, ms);
    return 0;
}

int mvu_timer_seconds(int32_t slot)
{
    int32_t h, m, s, ms;
    if (timer_fields(slot, &h, &m, &s, &ms) != 0) return -1;
    return s;
}

/* Moves the first '.' of text places to the right when that many
** characters follow it. */
static void move_point(char *text, int places)
{
    char *dot = strchr(text, '.');
    if (dot == nullptr || strnlen(dot + 1, static_cast<size_t>(places)) < static_cast<size_t>(places)) return;
    memmove(dot, dot + 1, static_cast<size_t>(places));
    dot[places] = '.';
}

void mvu_point_two_places(char *text) { move_point(text, 2); }

int mvu_timer_tenths(int32_t slot)
{
    int32_t h, m, s, ms;
    char text[80];
    if (timer_fields(slot, &h, &m, &s, &ms) != 0) return -1;
    snprintf(text, sizeof text, "%02d.%03d", s, ms);
    move_point(text, 1);
    return static_cast<int>(strtol(text, nullptr, 10));
}
