/*
** The client runtime's clock. Every reading of the current time goes
** through rt_dtime_now: a thread may fix its current time to a value of
** its own (rt_set_fixed_now), or move its clock with DBTODAY, which is
** evaluated once per thread as an offset from the real clock, so that the
** moved clock keeps running. Today's DATE follows the moved clock. The
** century of a two-digit year follows the process-wide DBCENTURY letter,
** read once; the choice itself is the locale library's.
**
** When local time cannot be had (the conversion fails or the time mutex
** cannot be taken) the readings give a NULL DATETIME rather than a value
** made of unset fields.
*/
#include "sqlclient/types/rt_clock.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "locale/core/gl_ext.h"
#include "locale/format/gl_timeinfo.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_localtime.h"
#include "sqlclient/types/rt_types.h"

namespace {

constexpr uint32_t CLOCK_FLAGS = RT_GF_DBTODAY_2 | RT_GF_DBTODAY_CLOCK | RT_GF_DBTODAY_8;

std::atomic<char> g_century_letter{0};

const dec_t *fixed_now(const rt_general_block_t *g)
{
    const dec_t *p;
    memcpy(&p, g->work_a + RT_WORK_FIXED_NOW, sizeof p);
    return p;
}

intrvl_t offset_get(const rt_general_block_t *g)
{
    intrvl_t v;
    memcpy(&v, g->work_a + RT_WORK_DBTODAY_OFFSET, sizeof v);
    return v;
}

static_assert(RT_WORK_FIXED_NOW + sizeof(void *) <= RT_WORK_DBTODAY_OFFSET, "clock cells overlap");
static_assert(RT_WORK_DBTODAY_OFFSET + sizeof(intrvl_t) <= sizeof(rt_general_block_t::work_a),
              "the offset fits the work area");

/* The pairs of a local time laid out from YEAR to SECOND; null when the
** time cannot be converted. */
uint8_t *local_pairs(int64_t t, uint8_t pairs[DTIME_PAIRS])
{
    struct tm tmv;
    if (rt_localtime(&t, &tmv) == nullptr) return nullptr;
    memset(pairs, 0, DTIME_PAIRS);
    pairs[0] = (uint8_t)(tmv.tm_year / 100 + 19);
    pairs[1] = (uint8_t)(tmv.tm_year % 100);
    pairs[2] = (uint8_t)(tmv.tm_mon + 1);
    pairs[3] = (uint8_t)tmv.tm_mday;
    pairs[4] = (uint8_t)tmv.tm_hour;
    pairs[5] = (uint8_t)tmv.tm_min;
    /* A leap second reads as the last second of its minute: DATETIME has
    ** no 60. */
    pairs[6] = (uint8_t)(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
    return pairs;
}

} // namespace

void rt_dtime_now_state(dec_t *out, rt_thread_block_t *block)
{
    if (out == nullptr || block == nullptr || block->general == nullptr) return;
    rt_general_block_t *g = block->general;
    if ((g->flags & CLOCK_FLAGS) == 0) rt_dbtoday_setup_state(block);
    if (const dec_t *fixed = fixed_now(g)) {
        dec_copy(fixed, out);
        return;
    }
    rt_timeb_t tb;
    uint8_t pairs[DTIME_PAIRS];
    if (rt_ftime(&tb) != 0 || local_pairs(tb.time, pairs) == nullptr) {
        dec_set_null(out);
        return;
    }
    pairs[7] = (uint8_t)(tb.millitm / 10);
    pairs[8] = (uint8_t)(tb.millitm % 10 * 10);
    dtime_pack_digits(out, TU_YEAR_TO_F5, pairs, 1);
    if (g->flags & RT_GF_DBTODAY_CLOCK) {
        intrvl_t off = offset_get(g);
        dec_t moved;
        if (rt_dtime_add_interval(out, TU_YEAR_TO_F5, &off.dt_value, off.dt_qualifier, &moved) == 0)
            dec_copy(&moved, out);
    }
}

void rt_dtime_now(dec_t *out) { rt_dtime_now_state(out, rt_thread_state()); }

void rt_set_fixed_now_state(const dec_t *now, rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return;
    memcpy(block->general->work_a + RT_WORK_FIXED_NOW, &now, sizeof now);
}

void rt_set_fixed_now(const dec_t *now) { rt_set_fixed_now_state(now, rt_thread_state()); }

int32_t dtime_current(dtime_t *value)
{
    if (rt_qualifier_check(0, value->dt_qualifier) != 0) {
        value->dt_qualifier = TU_YEAR_TO_F3;
        rt_set_conv_error(0);
    }
    dtime_t now;
    now.dt_qualifier = TU_YEAR_TO_F5;
    dec_set_null(&now.dt_value);
    rt_dtime_now(&now.dt_value);
    return dtime_extend(&now, value);
}

rt_general_block_t *rt_dbtoday_setup_state(rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return nullptr;
    rt_general_block_t *g = block->general;
    g->flags &= ~CLOCK_FLAGS;
    const char *text = rt_getenv("DBTODAY", -1);
    if (text == nullptr) {
        g->flags |= RT_GF_DBTODAY_8;
        return g;
    }
    /* While set, a reading of the clock (the century rule of a two-digit
    ** year asks for today) neither evaluates again nor applies an offset. */
    g->flags |= RT_GF_DBTODAY_2;
    uint32_t result = RT_GF_DBTODAY_8;
    dtime_t wanted;
    wanted.dt_qualifier = TU_YEAR_TO_SECOND;
    if (dtime_from_text_ctx(text, &wanted, block) == 0 && wanted.dt_value.sign != DEC_NULL_SIGN) {
        dtime_t now;
        now.dt_qualifier = TU_YEAR_TO_SECOND;
        intrvl_t off;
        off.dt_qualifier = TU_DAY9_TO_SECOND;
        if (dtime_current(&now) == 0 && dtime_subtract(&wanted, &now, &off) == 0) {
            memcpy(g->work_a + RT_WORK_DBTODAY_OFFSET, &off, sizeof off);
            result = RT_GF_DBTODAY_CLOCK;
        }
    }
    g->flags = (g->flags & ~RT_GF_DBTODAY_2) | result;
    return g;
}

rt_general_block_t *rt_dbtoday_setup(void) { return rt_dbtoday_setup_state(rt_thread_state()); }

void rt_today_refresh_state(rt_thread_block_t *block)
{
    if (block == nullptr || block->general == nullptr) return;
    dtime_t now;
    now.dt_qualifier = TU_YEAR_TO_DAY;
    int32_t day = DATE_NULL;
    char text[12];
    if (dtime_current(&now) != 0 || dtime_to_formatted_text(&now, text, sizeof text, "%iY/%m/%d") != 0 ||
        date_from_text_mask(&day, "yyyy/mm/dd", text) != 0)
        day = DATE_NULL;
    memcpy(block->general->work_a + RT_WORK_TODAY, &day, sizeof day);
    memcpy(block->general->work_a + RT_WORK_DBTODAY, &day, sizeof day);
}

void rt_today_refresh(void) { rt_today_refresh_state(rt_thread_state()); }

int32_t rt_dtime_from_time(int64_t t, int32_t q, dec_t *out)
{
    if (((q >> 4) & 0xF) != TU_YEAR || rt_qualifier_check(0, q) != 0) return DT_E_BADQUAL;
    uint8_t pairs[DTIME_PAIRS];
    if (local_pairs(t, pairs) == nullptr) {
        dec_set_null(out);
        return 0;
    }
    return dtime_pack_digits(out, q, pairs, 1);
}

void rt_dbcentury(void)
{
    if (g_century_letter.load(std::memory_order_relaxed) != 0) return;
    const char *v = rt_getenv("DBCENTURY", -1);
    char letter = 'R';
    if (v != nullptr && v[0] != '\0' && v[1] == '\0' && strchr("PFCR", v[0]) != nullptr) letter = v[0];
    g_century_letter.store(letter, std::memory_order_relaxed);
}

int32_t rt_dbcentury_letter(void)
{
    rt_dbcentury();
    return g_century_letter.load(std::memory_order_relaxed);
}

int32_t rt_century_of_letter(int32_t month, int32_t day, int32_t year, int32_t letter)
{
    if (letter == 0) letter = rt_dbcentury_letter();
    GlLocale *ctx = rt_thread_locale()->context;
    int32_t c = gl_getcenturyloc(ctx, month, day, year, letter, 0);
    if (c >= 0) return c;
    switch (*_gl_ext_errno(ctx)) {
    case 27: return DATE_E_DAY;
    case 30: return DATE_E_MONTH;
    case 31: return DATE_E_YEAR;
    default: return -1218;
    }
}

int32_t rt_century_of(int32_t month, int32_t day, int32_t year)
{
    return rt_century_of_letter(month, day, year, 0);
}
