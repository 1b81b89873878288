/*
** The SQL and host type tables: names, display widths, memory sizes,
** alignment, operation classes, the maps between SQL and host codes, the
** NULL patterns of program memory, the qualifier check of DATETIME and
** INTERVAL, and the USE_DTENV switch that the DATETIME width reads.
** Every table is constant; only the width rules of the locale-dependent
** types (DECIMAL, MONEY, DATE, DATETIME) read the thread's locale state.
*/
#include "sqlclient/types/rt_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_query.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_value_deps.h"

namespace {

/* Width kinds of the display width table: a fixed number, the declared
** length, or one of the rules. */
enum : int8_t { W_FIXED, W_LEN, W_DEC, W_MONEY, W_DATE, W_DTIME, W_INTV, W_VAR };

// One row answers three lookups: sql_type_name reads name, sql_type_width the width pair,
// sql_type_mem_size the size pair, and sql_type_align the last field. A kind decides whether the
// number beside it is used at all.
struct SqlTypeRow {
    const char *name;
    int8_t width_kind;
    int16_t width;     /* W_FIXED */
    int8_t size_kind;  /* 0 fixed, 1 n + 1, 2 n, 3 (n & 0xff) + 1 */
    int16_t size;
    int8_t align;      /* 0: the result is 0 */
};

// The row's position is its type code, so a row can't be inserted or dropped without shifting the
// codes after it. An empty name is also a signal: it makes sql_type_name_ext go on to the extended
// type id.
constexpr SqlTypeRow k_sql[SQL_TYPE_COUNT] = {
    /*  0 */ {"char", W_LEN, 0, 1, 0, 1},
    /*  1 */ {"smallint", W_FIXED, 6, 0, 2, 2},
    /*  2 */ {"integer", W_FIXED, 11, 0, 4, 4},
    /*  3 */ {"float", W_FIXED, 14, 0, 8, 8},
    /*  4 */ {"smallfloat", W_FIXED, 14, 0, 4, 4},
    /*  5 */ {"decimal", W_DEC, 0, 0, 22, 2},
    /*  6 */ {"serial", W_FIXED, 11, 0, 4, 4},
    /*  7 */ {"date", W_DATE, 0, 0, 4, 4},
    /*  8 */ {"money", W_MONEY, 0, 0, 22, 2},
    /*  9 */ {"", W_FIXED, 0, 0, 0, 1},
    /* 10 */ {"datetime", W_DTIME, 0, 0, 24, 2},
    /* 11 */ {"byte", W_LEN, 0, 0, 112, 8},
    /* 12 */ {"text", W_LEN, 0, 0, 112, 8},
    /* 13 */ {"varchar", W_VAR, 0, 3, 0, 1},
    /* 14 */ {"interval", W_INTV, 0, 0, 24, 2},
    /* 15 */ {"nchar", W_LEN, 0, 1, 0, 1},
    /* 16 */ {"nvarchar", W_VAR, 0, 3, 0, 1},
    /* 17 */ {"int8", W_FIXED, 20, 0, 12, 4},
    /* 18 */ {"serial8", W_FIXED, 20, 0, 12, 4},
    /* 19 */ {"set", W_LEN, 0, 0, 120, 8},
    /* 20 */ {"multiset", W_LEN, 0, 0, 120, 8},
    /* 21 */ {"list", W_LEN, 0, 0, 120, 8},
    /* 22 */ {"row", W_LEN, 0, 0, 120, 8},
    /* 23 */ {"collection", W_LEN, 0, 0, 120, 8},
    /* 24..39 */
    {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1},
    {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1},
    {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1},
    {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1}, {"", W_FIXED, 0, 0, 0, 1},
    /* 40 */ {"variable udt", W_LEN, 0, 2, 0, 0},
    /* 41 */ {"fixed udt", W_LEN, 0, 2, 0, 0},
    /* 42 */ {"", W_FIXED, 0, 0, 0, 1},
    /* 43 */ {"lvarchar", W_LEN, 0, 2, 0, 1},
    /* 44 */ {"send/receive", W_FIXED, 0, 0, 0, 1},
    /* 45 */ {"boolean", W_FIXED, 1, 0, 1, 1},
    /* 46 */ {"import/export", W_FIXED, 0, 0, 0, 1},
    /* 47 */ {"import/export binary", W_FIXED, 0, 0, 0, 1},
    /* 48 */ {"", W_FIXED, 0, 0, 0, 1},
    /* 49 */ {"dbsend/dbreceive", W_FIXED, 0, 0, 0, 1},
    /* 50 */ {"srvsend/srvreceive", W_FIXED, 0, 0, 0, 1},
    /* 51 */ {"", W_FIXED, 0, 0, 0, 1},
    /* 52 */ {"bigint", W_FIXED, 20, 0, 8, 8},
    /* 53 */ {"bigserial", W_FIXED, 20, 0, 8, 8},
};

struct HostTypeRow {
    int8_t size_kind; /* as SqlTypeRow */
    int16_t size;
    int8_t align;
};

// Indexed by code - HOST_FIRST. Collections and rows align to 1 here but to 8 under their SQL
// codes 19 to 23: offset 4 stays 4 for code 118 and becomes 8 for code 19. Code sets can't be
// mixed within one layout calculation.
constexpr HostTypeRow k_host[HOST_COUNT] = {
    /* 100 CHAR */ {1, 0, 1},       /* 101 SHORT */ {0, 2, 2},
    /* 102 INT */ {0, 4, 4},        /* 103 LONG */ {0, 8, 8},
    /* 104 FLOAT */ {0, 4, 4},      /* 105 DOUBLE */ {0, 8, 8},
    /* 106 */ {0, 0, 1},            /* 107 DECIMAL */ {0, 22, 2},
    /* 108 FIXCHAR */ {2, 0, 1},    /* 109 STRING */ {1, 0, 1},
    /* 110 DATE */ {0, 4, 4},       /* 111 MONEY */ {0, 22, 2},
    /* 112 DATETIME */ {0, 24, 2},  /* 113 LOCATOR */ {0, 112, 8},
    /* 114 VARCHAR */ {3, 0, 1},    /* 115 INTERVAL */ {0, 24, 2},
    /* 116 LOB_STRING */ {1, 0, 8}, /* 117 INT8 */ {0, 12, 4},
    /* 118 COLLECTION */ {0, 120, 1}, /* 119 LVARCHAR */ {2, 0, 1},
    /* 120 FIXBIN */ {2, 0, 0},     /* 121 VARBIN */ {2, 0, 0},
    /* 122 BOOLEAN */ {0, 1, 1},    /* 123 ROW */ {0, 120, 1},
    /* 124 LVARCHAR_PTR */ {2, 0, 1}, /* 125 BIGINT */ {0, 8, 8},
};

/* A length that no size answers (negative, or one whose terminator would
** pass INT32_MAX) gives 0, the table's "no size", which every caller
** refuses (-486 for a descriptor's value). */
int32_t sized(int8_t kind, int16_t size, int32_t n)
{
    switch (kind) {
    case 1: return n >= 0 && n < INT32_MAX ? n + 1 : 0;
    case 2: return n >= 0 ? n : 0;
    // Only the low byte counts as the maximum length, so this kind gives 1 to 256 and never the 0
    // that means no size. A length word of 0x0514 gives 0x14 + 1 = 21.
    case 3: return (n & 0xff) + 1;
    default: return size;
    }
}

/* Fields of a qualifier. */
inline int32_t q_digits(int32_t q) { return (q >> 8) & 0xff; }
// A qualifier packs the total digit count in bits 8 to 15, the start field in bits 4 to 7 and the
// end field in bits 0 to 3. YEAR TO SECOND is 0x0E0A: 14 digits, start 0, end 10.
inline int32_t q_start(int32_t q) { return (q >> 4) & 0xf; }
inline int32_t q_end(int32_t q) { return q & 0xf; }

/* Codes that name a field: YEAR 0 to SECOND 10 in steps of two, and the
** FRACTION codes 11 to 15. */
bool byte_run_is(const uint8_t *b, uint8_t v, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (b[i] != v) return false;
    return true;
}

// Callers pass a 4-bit field, so the first branch accepts 11 to 15. Below 11 an odd code falls
// between two fields and is refused.
bool names_field(int32_t code) { return code >= 11 ? code <= 15 : (code & 1) == 0; }

int32_t dtenv_of(rt_general_block_t *g)
{
    /* The block is the calling thread's own: no other thread writes it. */
    if ((g->flags & RT_GF_DTENV_READ) == 0) {
        const char *v = rt_getenv("USE_DTENV", 336);
        // The read bit is set whether or not the variable exists, so a missing variable is not
        // looked up again. A later change of the environment has no effect on a thread that has
        // already asked.
        g->flags |= RT_GF_DTENV_READ;
        if (v != nullptr && strcmp(v, "1") == 0) g->flags |= RT_GF_DTENV_ON;
    }
    return (g->flags & RT_GF_DTENV_ON) != 0 ? 1 : 0;
}

/* Display width of the qualifier rules I (interval, plus the sign) and Q
** (datetime); fields above 10 count as 12. */
int32_t qual_width(int32_t q, int32_t sign)
{
    // The digit count already includes the fraction digits, so the end is clamped to 12 to keep
    // the fraction's precision from adding separators. YEAR TO SECOND gives 14 + (10 - 0) / 2 = 19
    // columns. FRACTION TO FRACTION(3) has 3 digits, starts and ends at 12 and gives 3 + 1 + 0 =
    // 4, the extra column being the leading point.
    int32_t d = q_digits(q), f = q_start(q), e = q_end(q);
    if (f > 10) f = 12;
    if (e > 10) e = 12;
    return d + (f == 12 ? 1 : 0) + (e - f) / 2 + sign;
}

} // namespace

// Several SQL types share one host type, so a trip through both maps can lose the original: SERIAL
// 6 gives 102, and sql_type_from_ctype turns that into 2, INTEGER.
const int32_t sql_to_ctype_map[SQL_TYPE_COUNT] = {
    100, 101, 102, 105, 104, 107, 102, 110, 111, -1, 112, 113, 113, 114, 115, 100, 114, 117, 117, 118,
    118, 118, 123, 118, -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
    121, 120, 117, 119, 121, 122, -1,  -1,  -1,  -1,  -1,  -1,  125, 125,
};

// The entry for 102 holds 1, but sql_type_from_ctype answers 2 for that code before it reads the
// table. Code that indexes the map directly therefore gets a different result for 102.
const int16_t ctype_to_sql_map[HOST_COUNT] = {
    0, 1, 1, 2, 4, 3, -1, 5, 0, 0, 7, 8, 10, 11, 13, 14, 11, 17, 23, 43, 41, 40, 45, 22, 43, 52,
};

// The classes are single bits, so a caller can test a type against a mask of several. SMALLFLOAT
// carries the FLOAT bit as well as its own; 0 means the type belongs to no class.
const int32_t sql_type_op_class[SQL_TYPE_COUNT] = {
    OPC_CHAR, OPC_SMALLINT, OPC_INTEGER, OPC_FLOAT, OPC_FLOAT | OPC_SMALLFLOAT, OPC_DECIMAL, OPC_INTEGER,
    OPC_DATE, OPC_MONEY, 0, OPC_DATETIME, 0, 0, OPC_CHAR, OPC_INTERVAL, OPC_NCHAR, OPC_NCHAR, OPC_INT8,
    OPC_INT8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, OPC_BIGINT, OPC_BIGINT,
};

const char *sql_type_name(int32_t code)
{
    // The mask drops flag bits and makes the index non-negative: 0x102 finds "integer", and -1
    // becomes 255, which is past the table.
    int32_t t = code & 0xff;
    return t < SQL_TYPE_COUNT ? k_sql[t].name : "";
}

const char *sql_type_name_ext(int32_t code, int32_t xid)
{
    const char *name = sql_type_name(code);
    // The table's name wins, so xid is ignored for codes 40 and 41, which have names of their own.
    // It matters only for unnamed codes, such as 42, and those above 53.
    if (*name != '\0') return name;
    switch (xid & 0xff) {
    case 1: case 43: return "lvarchar";
    case 2: case 44: return "sendreceive";
    case 5: case 45: return "boolean";
    case 21: case 49: return "dbsendreceive";
    case 22: case 50: return "srvsendreceive";
    default: return "";
    }
}

// The match is exact after upper-casing: surrounding blanks or a suffix such as "(8,2)" give -1.
// The buffer must be writable, so a string literal can't be passed.
int32_t sql_type_from_name(char *name)
{
    /* Sorted by first letter so that the first letter picks where the
    ** comparisons start, as callers that look up many names expect. */
    static const struct { const char *name; int16_t code; } k_names[] = {
        {"BIGINT", 52}, {"BIGSERIAL", 53}, {"BOOLEAN", 45}, {"BYTE", 11},
        {"CHAR", 0}, {"CHARACTER", 0}, {"COLLECTION", 23},
        {"DATE", 7}, {"DATETIME", 10}, {"DECIMAL", 5},
        {"FLOAT", 3},
        {"INT", 2}, {"INT8", 17}, {"INTEGER", 2}, {"INTERVAL", 14},
        {"LIST", 21}, {"LVARCHAR", 43},
        {"MONEY", 8}, {"MULTISET", 20},
        {"NCHAR", 15}, {"NULL", 9}, {"NVARCHAR", 16},
        {"ROW", 22},
        {"SERIAL", 6}, {"SERIAL8", 18}, {"SET", 19}, {"SMALLFLOAT", 4}, {"SMALLINT", 1},
        {"TEXT", 12},
        {"VARCHAR", 13},
    };
    if (name == nullptr) return -1;
    // Only ASCII letters are changed, whatever the C locale. This happens before the search, so
    // the caller's text is altered even when the name turns out to be unknown.
    for (char *p = name; *p != '\0'; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    for (const auto &row : k_names) {
        // Rows of earlier letters are skipped and the first later letter ends the search, so a new
        // name must go into its letter's group; the order within a group doesn't matter. An empty
        // name stops at the first row and gives -1.
        if (row.name[0] < name[0]) continue;
        if (row.name[0] > name[0]) break;
        if (strcmp(row.name, name) == 0) return row.code;
    }
    return -1;
}

int32_t sql_date_text_width(void)
{
    // The locale must be ready before the format is looked up and before the thread's locale
    // context is used below.
    if (rt_locale_ready() != 0) return 0;
    char *format = nullptr;
    // The field order and era are outputs that date_format_in_force fills along with the format;
    // the width needs only the format.
    int32_t order[3] = {0, 0, 0};
    int32_t era = 0;
    if (date_format_in_force(&format, order, &era) != 0 || format == nullptr) return 0;
    int32_t w = gl_mbsfmtexpand(rt_thread_locale()->context, 1, format);
    return w > 0 ? w : 0;
}

int32_t sql_type_width(int32_t code, int32_t length)
{
    // This test comes before the table lookup, so even a fixed width such as INTEGER's 11 is
    // reported as 0 when the locale can't be readied.
    if (rt_locale_ready() != 0) return 0;
    int32_t t = code & 0xff;
    if (t >= SQL_TYPE_COUNT) return 0;
    const SqlTypeRow &row = k_sql[t];
    // For DECIMAL and MONEY the length word holds precision in the high byte and scale in the low
    // byte: (8,2) is 0x0802. The other types ignore these two values.
    int32_t p = (length >> 8) & 0xff, s = length & 0xff;
    switch (row.width_kind) {
    case W_LEN: return length;
    case W_VAR: return length > 254 ? 255 : (length & 0xff);
    case W_DEC: {
        dbmoney_load();
        const rt_conventions_t *c = rt_thread_locale_state()->money.conventions;
        int32_t w = c != nullptr ? c->decimal_point_width : 1;
        // A scale byte of 255 gets six extra columns instead of one: precision 16 with a one-byte
        // point gives 16 + 1 + 6 = 23.
        if (s == 255) return p + w + 6;
        // One column is for the sign, and one more for a leading zero when all digits are
        // decimals. (8,2) needs 8 + 1 + 1 = 10, as in -123456.78; (5,5) needs 5 + 1 + 1 + 1 = 8,
        // as in -0.12345.
        return p + w + 1 + (p == s ? 1 : 0);
    }
    case W_MONEY: {
        dbmoney_load();
        const rt_locale_state_t *st = rt_thread_locale_state();
        const rt_conventions_t *c = st->money.conventions;
        // MONEY uses the monetary decimal point, whose width can differ from the one DECIMAL uses.
        // Without conventions both fall back to one byte.
        int32_t w = c != nullptr ? c->mon_decimal_point_width : 1;
        int32_t front = (int32_t)strlen(st->money.front_symbol);
        int32_t back = (int32_t)strlen(st->money.back_symbol);
        // The currency symbols count in bytes, not characters. (8,2) with a one-byte front symbol
        // and no back symbol gives 8 + 1 + 1 + 0 + 1 = 11.
        return p + w + front + back + 1 + (p == s ? 1 : 0);
    }
    case W_DATE: return sql_date_text_width();
    case W_DTIME:
        // The order sets the precedence: the USE_DTENV format comes first, then a flat 80 if
        // GL_DATETIME is set to anything, even an empty text, and only then the qualifier.
        if (rt_use_dtenv()) return rt_dtime_format_width();
        if (rt_getenv("GL_DATETIME", 145) != nullptr) return 80;
        return qual_width(length, 0);
    case W_INTV: return qual_width(length, 1);
    default: return row.width;
    }
}

int32_t sql_type_mem_size(int32_t code, int32_t length)
{
    // Unlike the name and width lookups, this one doesn't mask the code, so flag bits must be
    // removed first: 0x102 is 258, fits neither range and gives 0.
    if (code >= 0 && code < SQL_TYPE_COUNT) return sized(k_sql[code].size_kind, k_sql[code].size, length);
    if (code >= HOST_FIRST && code <= HOST_LAST) {
        const HostTypeRow &h = k_host[code - HOST_FIRST];
        return sized(h.size_kind, h.size, length);
    }
    return 0;
}

int32_t sql_type_align(int32_t offset, int32_t code)
{
    int32_t a = 1;
    if (code >= 0 && code < SQL_TYPE_COUNT) a = k_sql[code].align;
    else if (code >= HOST_FIRST && code <= HOST_LAST) a = k_host[code - HOST_FIRST].align;
    // A zero alignment returns 0 rather than the offset, so a caller laying out fields must handle
    // those types itself. A code in neither range keeps the alignment of 1 and gets its offset
    // back unchanged.
    if (a == 0) return 0;
    // The mask works only for powers of two, which the tables' non-zero alignments are. Offset 13
    // at alignment 8 gives 20 & ~7 = 16.
    return (offset + a - 1) & ~(a - 1);
}

int32_t sql_type_from_ctype(int32_t code)
{
    if (code >= 0 && code < SQL_TYPE_COUNT) return code;
    if (code == HOST_INT) return SQL_INTEGER;
    if (code >= HOST_FIRST && code <= HOST_LAST) return ctype_to_sql_map[code - HOST_FIRST];
    return -1;
}

int32_t sql_type_to_ctype(int32_t code)
{
    // The conversion is not repeatable: SQL code 2 gives 102, and passing that result in again
    // gives 103, which stands for 8 bytes instead of 4.
    if (code == HOST_INT) return HOST_LONG;
    if (code >= 0 && code < SQL_TYPE_COUNT) return sql_to_ctype_map[code];
    return code;
}

namespace {

/* The host type whose pattern applies to code, and whether a HOST_LONG
** target is the 4-byte variable of an INTEGER or DATE. */
int32_t null_target(int32_t code, bool *four)
{
    // SQL codes are mapped first, so INTEGER, SERIAL and DATE arrive at the 4-byte form of
    // HOST_LONG, while a plain 103 keeps the 8-byte form. A SQL code without a host type becomes
    // -1 and reaches the callers' default case.
    int32_t h = code >= 0 && code < SQL_TYPE_COUNT ? sql_to_ctype_map[code] : code;
    *four = h == HOST_INT || h == HOST_DATE;
    if (h == HOST_INT || h == HOST_DATE) h = HOST_LONG;
    return h;
}

/* dtime_t and intrvl_t: the 16-bit qualifier, then the dec_t. */
constexpr size_t k_dtime_dec_offset = 2;

} // namespace

// Each pattern here must match what set_null_value writes, so the two switches have to change
// together. Numbers are read with memcpy because p need not be aligned for them.
int32_t is_null_value(int32_t code, const void *p)
{
    bool four = false;
    int32_t h = null_target(code, &four);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    int16_t s16;
    int32_t s32;
    int64_t s64;
    switch (h) {
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_LOB_STRING:
    case HOST_LVARCHAR:
        // An empty string and a NULL are the same pattern for character types, so program memory
        // can't tell them apart.
        return b[0] == 0 ? 1 : 0;
    case HOST_SHORT:
        memcpy(&s16, b, 2);
        return s16 == INT16_MIN ? 1 : 0;
    case HOST_LONG:
        if (four) {
            memcpy(&s32, b, 4);
            return s32 == INT32_MIN ? 1 : 0;
        }
        memcpy(&s64, b, 8);
        // The 8-byte long uses the 32-bit minimum, sign-extended, as its NULL: -2147483648.
        // HOST_BIGINT uses the 64-bit minimum instead, so that same number is an ordinary value
        // there.
        return s64 == (int64_t)INT32_MIN ? 1 : 0;
    // All bits set is a NaN, which compares unequal even to itself, so the bytes are compared
    // instead of the number.
    case HOST_FLOAT: return byte_run_is(b, 0xff, 4) ? 1 : 0;
    case HOST_DOUBLE: return byte_run_is(b, 0xff, 8) ? 1 : 0;
    case HOST_DECIMAL: case HOST_MONEY:
        return static_cast<const dec_t *>(p)->sign == DEC_NULL_SIGN ? 1 : 0;
    case HOST_DATETIME: case HOST_INTERVAL: {
        dec_t d;
        memcpy(&d, b + k_dtime_dec_offset, sizeof d);
        return d.sign == DEC_NULL_SIGN ? 1 : 0;
    }
    case HOST_LOCATOR:
        memcpy(&s32, b + RT_LOC_NULL_IND_OFFSET, 4);
        return s32 == -1 ? 1 : 0;
    case HOST_INT8:
        /* the sign word follows the two halves: a value whose low half
        ** starts with two zero bytes (0, 65536, ...) is not NULL */
        memcpy(&s16, b + offsetof(qrv_int8_t, sign), 2);
        return s16 == 0 ? 1 : 0;
    case HOST_COLLECTION: case HOST_ROW: {
        uint32_t f;
        memcpy(&f, b + RT_COLL_FLAGS_OFFSET, 4);
        return (f & RT_COLL_FLAG_NULL) != 0 ? 1 : 0;
    }
    case HOST_VARBIN: case HOST_LVARCHAR_PTR: {
        uint16_t f;
        memcpy(&f, b, 2);
        return (f & RT_VARBIN_FLAG_NULL) != 0 ? 1 : 0;
    }
    case HOST_BOOLEAN: return b[0] == 0xff ? 1 : 0;
    case HOST_BIGINT:
        memcpy(&s64, b, 8);
        return s64 == INT64_MIN ? 1 : 0;
    default: return 0; /* 106, HOST_FIXBIN, and codes outside 100..125 */
    }
}

int32_t set_null_value(int32_t code, void *p)
{
    bool four = false;
    int32_t h = null_target(code, &four);
    uint8_t *b = static_cast<uint8_t *>(p);
    switch (h) {
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_LOB_STRING:
    case HOST_LVARCHAR:
        // Only the first byte is written; the rest of the buffer keeps its old content.
        b[0] = 0;
        break;
    case HOST_SHORT: {
        int16_t v = INT16_MIN;
        memcpy(b, &v, 2);
        break;
    }
    case HOST_LONG:
        if (four) {
            int32_t v = INT32_MIN;
            memcpy(b, &v, 4);
        } else {
            int64_t v = INT32_MIN;
            memcpy(b, &v, 8);
        }
        break;
    case HOST_FLOAT: memset(b, 0xff, 4); break;
    case HOST_DOUBLE: memset(b, 0xff, 8); break;
    case HOST_DECIMAL: case HOST_MONEY: dec_set_null(static_cast<dec_t *>(p)); break;
    case HOST_DATETIME: case HOST_INTERVAL: {
        dec_t d;
        // The number is copied out, marked and copied back, so the qualifier in the first two
        // bytes survives and the variable keeps its declared fields.
        memcpy(&d, b + k_dtime_dec_offset, sizeof d);
        dec_set_null(&d);
        memcpy(b + k_dtime_dec_offset, &d, sizeof d);
        break;
    }
    case HOST_LOCATOR: {
        int32_t v = -1;
        memcpy(b + RT_LOC_NULL_IND_OFFSET, &v, 4);
        break;
    }
    case HOST_INT8: memset(b, 0, 12); break;
    case HOST_COLLECTION: case HOST_ROW: {
        uint32_t f;
        // The flag is added to the existing word so that other flags stay set. The descriptor must
        // therefore be initialised before this call.
        memcpy(&f, b + RT_COLL_FLAGS_OFFSET, 4);
        f |= RT_COLL_FLAG_NULL;
        memcpy(b + RT_COLL_FLAGS_OFFSET, &f, 4);
        break;
    }
    case HOST_VARBIN: case HOST_LVARCHAR_PTR: {
        uint16_t f;
        memcpy(&f, b, 2);
        f |= RT_VARBIN_FLAG_NULL;
        memcpy(b, &f, 2);
        break;
    }
    case HOST_BOOLEAN: b[0] = 0xff; break;
    case HOST_BIGINT: {
        int64_t v = INT64_MIN;
        memcpy(b, &v, 8);
        break;
    }
    // A code without a pattern writes nothing, and the function still returns 0, so the result
    // doesn't tell whether a NULL was stored.
    default: break;
    }
    return 0;
}

void value_init_null(rt_value_t *v, int32_t code)
{
    memset(v, 0, sizeof *v);
    v->type = (int16_t)(code & 0xff);
    v->indicator = -1;
    blob_desc_t d;
    memcpy(&d, v->v.bytes, sizeof d);
    // This flag is set for any type code, so the value bytes of a NULL INTEGER, for example, are
    // not all zero. The indicator of -1 is what marks NULL independently of type.
    d.f16b[3] |= BLOB_FLAG_NULL;
    memcpy(v->v.bytes, &d, sizeof d);
}

void value_init_null_collection(rt_value_t *v, int32_t code)
{
    memset(v, 0, sizeof *v);
    v->type = (int16_t)(code & 0xff);
    v->indicator = -1;
    uint32_t f = RT_COLL_FLAG_NULL;
    // The collection flag goes into the 32-bit word at offset 32, apart from the BYTE/TEXT flag at
    // offset 38, so the two initialisers are not interchangeable.
    memcpy(v->v.bytes + RT_COLL_FLAGS_OFFSET, &f, 4);
}

int32_t rt_qualifier_check(int32_t interval, int32_t qual)
{
    // The digits left for the first field are d + f - e, because each later field takes two digits
    // and two code steps. YEAR TO SECOND leaves 14 + 0 - 10 = 4, and YEAR TO FRACTION(3) leaves 17
    // + 0 - 13 = 4.
    int32_t d = q_digits(qual), f = q_start(qual), e = q_end(qual);
    bool ok;
    if (qual <= 0) ok = false;
    else if (interval && f <= 2 && e >= 4) ok = false;   /* mixes year-month and day-time */
    /* A start or end that names no field, or a first field of no digit,
    ** would send the DATETIME routines before their pair area. */
    else if (!names_field(f) || !names_field(e) || (f < 12 && d + f - e < 1)) ok = false;
    else if (e >= f && d <= 24) ok = true;
    else ok = f == 12 && e == 11;
    // The end may be below the start in one case only, start 12 with end 11, which is FRACTION TO
    // FRACTION(1). A valid qualifier leaves an earlier conversion error in place.
    if (ok) return 0;
    rt_set_conv_error(RT_E_BADQUAL);
    return RT_E_BADQUAL;
}

int32_t rt_use_dtenv_state(rt_thread_block_t *block)
{
    // Without thread state nothing is cached, so the variable is still read once the block exists.
    if (block == nullptr || block->general == nullptr) return 0;
    return dtenv_of(block->general);
}

int32_t rt_use_dtenv(void) { return rt_use_dtenv_state(rt_thread_state()); }
