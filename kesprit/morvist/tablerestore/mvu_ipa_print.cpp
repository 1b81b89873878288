/*
** Debug dumps of the values a type change reads and writes (component
** "ipa"): the value as read from the old row, and the stored result read
** back from its bytes. The text of a value is bounded to a 64-byte area;
** the stored bytes are read with the bounded reader over the length given.
*/
#include <cstdio>
#include <cstring>

#include "genlib/rdatefmt.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Every text area in these dumps is this size, terminator included. value_text copies the full
// kText bytes on success, so a caller's buffer must not be smaller.
constexpr int32_t kText = 64;

/* The value's text into out (kText bytes). 0, or -1 for a type that has
** no text here (out then says so). */
int value_text(const rt_value_t *v, char *out, bool rdata)
{
    char work[128];
    // The zeros end any text copied in without a terminator, and leave an empty string for the
    // types that write nothing.
    memset(work, 0, sizeof work);
    int32_t t = v->type & 0xff;
    int32_t rc = 0;
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_NCHAR:
    case SQL_NVARCHAR:
    case SQL_LVARCHAR: {
        // Missing data or a length of zero or less prints as empty. A length of 200 is cut to 63,
        // which leaves room for the terminator.
        int32_t n = v->v.text.data != nullptr && v->v.text.length > 0 ? v->v.text.length : 0;
        if (n > kText - 1) n = kText - 1;
        if (n > 0) memcpy(work, v->v.text.data, (size_t)n);
        break;
    }
    case SQL_SMALLINT:
        snprintf(work, sizeof work, "%d", v->v.i32);
        break;
    case SQL_INTEGER:
    case SQL_SERIAL:
        if (rdata)
            snprintf(work, sizeof work, "%d", v->v.i32);
        else
            snprintf(work, sizeof work, "%ld", (long)v->v.i32);
        break;
    case SQL_FLOAT:
        snprintf(work, sizeof work, rdata ? "%lf\n" : "%lf", v->v.f64);
        break;
    case SQL_SMALLFLOAT:
        snprintf(work, sizeof work, rdata ? "%f\n" : "%f", (double)v->v.f32);
        break;
    case SQL_DECIMAL:
    case SQL_MONEY: {
        dec_t d;
        memcpy(&d, v->v.bytes, sizeof d);
        // Only PrintValue gets here with a negative indicator, as PrintRdataval prints NULL
        // itself. The digit count is checked before dec_to_text reads the number. A bad count
        // becomes the text and rc stays 0.
        if (v->indicator < 0)
            snprintf(work, sizeof work, "null");
        else if (d.ndigits < 0 || d.ndigits > 16)
            snprintf(work, sizeof work, "dec_ndgts is bad %d", d.ndigits);
        else if ((rc = dec_to_text(&d, work, kText - 1, -1)) == 0)
            arc_trim_trailing(work);
        break;
    }
    case SQL_DATE:
        rc = date_to_text(v->v.i32, work);
        break;
    case SQL_DATETIME:
    case SQL_INTERVAL: {
        dtime_t dt;
        // The qualifier travels in encoded_length, apart from the value bytes, and both are needed
        // to format the value. The INTERVAL call reuses dt through a cast, so it relies on
        // intrvl_t having the same layout.
        dt.dt_qualifier = v->encoded_length;
        memcpy(&dt.dt_value, v->v.bytes, sizeof dt.dt_value);
        rc = t == SQL_DATETIME ? dtime_to_text(&dt, work) : intv_to_text(reinterpret_cast<intrvl_t *>(&dt), work);
        break;
    }
    case SQL_INT8:
    case SQL_SERIAL8: {
        qrv_int8_t x;
        memcpy(&x, v->v.bytes, sizeof x);
        rc = int8_to_text(&x, work, 24);
        work[24] = '\0';
        break;
    }
    case SQL_BIGINT:
    case SQL_BIGSERIAL:
        if (long8_to_text(v->v.i64, work, 24, 10) != 0) {
            // Written straight to out, because the copy at the end would replace it with work.
            snprintf(out, kText, "bigint conv failed %d", -1);
            return 0;
        }
        work[24] = '\0';
        break;
    case SQL_BOOLEAN:
        snprintf(work, sizeof work, "%s",
                 v->v.text.data != nullptr && v->v.text.length > 0 && v->v.text.data[0] != 0 ? "t" : "f");
        break;
    case SQL_BYTE:
    case SQL_TEXT:
        break;
    default:
        if (rdata)
            snprintf(out, kText, "unknown type %d, v_type=%d", t, v->type);
        else
            snprintf(out, kText, "Invalid SQL data type %d", t);
        // The only failing return: -1 means an unknown type, while a failed conversion is
        // described in the text and returns 0.
        return -1;
    }
    if (rc != 0) {
        snprintf(out, kText, "dbg conv failed %d", rc);
        return 0;
    }
    // work can hold more than out. A FLOAT of 1e100 prints 108 characters and is cut to 63 here.
    work[kText - 1] = '\0';
    memcpy(out, work, kText);
    return 0;
}

} // namespace

int PrintRdataval(const rt_value_t *value)
{
    char text[kText];
    int rc = 0;
    // A NULL never reaches value_text, so it returns 0 even for an unknown type.
    if (value->indicator < 0)
        snprintf(text, sizeof text, "NULL");
    else
        rc = value_text(value, text, true);
    msg_write(DBG_LOW | DBG_IPA, "PrintRdata len(%d) type(%s) val[%s]", value->encoded_length,
              sql_type_name(value->type & 0xff), text);
    return rc;
}

int PrintValue(const uint8_t *stored, int32_t len, int32_t type, int32_t code)
{
    rt_value_t v;
    memset(&v, 0, sizeof v);
    char text[kText];
    int rc = 0;
    int32_t t = type & 0xff;
    // Collections and rows are refused before the reader runs, since a read would give them
    // storage that nothing here frees.
    if (t >= SQL_SET && t <= SQL_COLLECTION) {
        snprintf(text, sizeof text, "Invalid SQL data type %d", t);
        rc = -1;
    } else if (value_from_stored_bounded(stored, len, t, code, &v) != 0) {
        snprintf(text, sizeof text, "dbg conv failed %d", -1);
    } else {
        rc = value_text(&v, text, false);
    }
    // len shows the type's length code, blen the number of stored bytes given.
    msg_write(DBG_LOW | DBG_IPA, "PrintValue len(%d) type(%s) val[%s] blen(%d)", code, sql_type_name(t), text, len);
    return rc;
}
