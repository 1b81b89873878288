/*
** External output files of the table-level restore: a command whose target
** is a file gets one record per restored row, raw (the column images as
** they lie in the archived row, then the row's BYTE/TEXT data) or delimited
** text (one line per row), collected in the handle's output buffer and
** written out when it fills and at the close.
**
** The row image comes from an archive: every column, its length word and
** its opaque padding must lie inside the row, and a VARCHAR count must fit
** its column, else the row fails with "Corrupt column information". BYTE
** and TEXT locators are not trusted beyond their buffers. A record is
** written whole or not at all: while a row is being appended only the rows
** before it are written out, and a failing row is taken back out of the
** buffer. No byte is lost or written twice: a write-out that fails keeps
** the bytes not yet written, and an append that cannot make room fails.
*/
#include "kesprit/morvist/tablerestore/mvu_external.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_floattext.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

namespace {

constexpr uint32_t kOther = DBG_OTHER | DBG_LOW;
constexpr uint32_t kOther3 = DBG_OTHER | DBG_HIGH;
constexpr int32_t kFirstBuffer = 1048576;
constexpr int16_t kPartnumColumn = -1;
constexpr int16_t kRowidColumn = -2;

char g_delimiter = '|';

/* The client locale's decimal point is ".": DECIMAL texts are written
** without the formatter (looked at with the delimiter, at every open). */
bool g_plain_point = false;

/* The row being appended (its first byte's offset in the buffer of
** g_row_handle), so that a write-out leaves it in the buffer and a failure
** takes it back. */
mvu_handle_t *g_row_handle = nullptr;
int32_t g_row_start = 0;

/* A BYTE/TEXT value written after the row (16 bytes a value). */
struct pending_blob {
    int32_t colno;
    int32_t size;
    const char *buf;
};
struct pending_list {
    pending_blob *items = nullptr;
    int32_t count = 0;
    int32_t room = 0;
};
pending_list g_raw_pending, g_raw2_pending;

int32_t type_code(int16_t type) { return type < 0 ? type : (type & 0xff); }

const char *type_text(int16_t type)
{
    if (type == kPartnumColumn) return "PARTNUM";
    if (type == kRowidColumn) return "ROWID";
    const char *n = sql_type_name(type & 0xff);
    return n != nullptr && *n ? n : "UNKNOWN";
}

void be32(uint8_t *p, int32_t v)
{
    p[0] = (uint8_t)((uint32_t)v >> 24);
    p[1] = (uint8_t)((uint32_t)v >> 16);
    p[2] = (uint8_t)((uint32_t)v >> 8);
    p[3] = (uint8_t)v;
}

int32_t pending_bytes(const mvu_handle_t *h) { return h->ah_outbuf == nullptr ? 0 : (int32_t)(h->ah_outpos - h->ah_outbuf); }

void begin_row(mvu_handle_t *h)
{
    g_row_handle = h;
    g_row_start = pending_bytes(h);
}

/* Ends the row: kept (ok) or taken back out of the buffer. */
int end_row(mvu_handle_t *h, bool ok)
{
    if (!ok && h->ah_outbuf != nullptr && g_row_handle == h) {
        h->ah_outpos = h->ah_outbuf + g_row_start;
        h->ah_outleft = h->ah_outbufsize - g_row_start;
    }
    g_row_handle = nullptr;
    return ok ? 0 : -1;
}

/* Room for n more bytes (more than n when strict): 0 / -1. */
int room_for(mvu_handle_t *h, int32_t n, bool strict)
{
    if (h->ah_outbuf != nullptr && (strict ? h->ah_outleft > n : h->ah_outleft >= n)) return 0;
    if (size_buffer(h, strict ? n + 1 : n) != 0) {
        MVU_DBG(kOther, "move_to_buffer() FUNCFAIL");
        return -1;
    }
    return 0;
}

void put(mvu_handle_t *h, const void *p, int32_t n)
{
    memcpy(h->ah_outpos, p, (size_t)n);
    h->ah_outpos += n;
    h->ah_outleft -= n;
}

void put_byte(mvu_handle_t *h, uint8_t b)
{
    *h->ah_outpos++ = b;
    h->ah_outleft--;
}

bool needs_escape(char c, char delimiter) { return c == delimiter || c == '\\' || c == '\n'; }

/* The list's room for count values: 0 / -1. */
int pending_room(pending_list *l, int32_t count)
{
    if (count <= l->room) return 0;
    void *p = realloc(l->items, (size_t)count * sizeof(pending_blob));
    if (p == nullptr) {
        msg_write(MSG_ERROR, "Failed to allocate %d bytes of memory", (int)(16 * count));
        return -1;
    }
    l->items = static_cast<pending_blob *>(p);
    l->room = count;
    return 0;
}

/* The BYTE/TEXT value at SQLDA index idx: 1 NULL, 0 a value (data, size),
** -1 a locator whose size passes its buffer. */
int blob_value(mvu_handle_t *h, int32_t idx, const char **data, int32_t *size)
{
    const loc_t *loc = reinterpret_cast<const loc_t *>(mvu_get_sqldata(h, idx));
    if (loc == nullptr) return -1;
    if (loc->null_ind == -1) return 1;
    int32_t n = loc->value_size;
    if (n < 0 || (n > 0 && (loc->mem_buffer == nullptr || n > loc->mem_size))) return -1;
    *data = loc->mem_buffer;
    *size = n;
    return 0;
}

/* One column of a raw record from its bytes in the row (len bytes): 0,
** -1 (reported), -2 (an append failed). */
int raw_column_bytes(mvu_handle_t *h, const mvu_column_t *c, const uint8_t *bytes, int32_t len, int32_t idx,
               pending_list *list)
{
    int32_t code = type_code(c->type);
    if (code == SQL_BYTE || code == SQL_TEXT) {
        const char *data = nullptr;
        int32_t size = 0;
        int kind = blob_value(h, idx, &data, &size);
        if (kind < 0) {
            msg_write(MSG_ERROR, "Corrupt column information");
            return -1;
        }
        uint8_t word[4];
        be32(word, kind == 1 ? -1 : size);
        if (move_bytes_to_buffer(h, word, 4) != 0) return -2;
        if (kind == 0) {
            if (pending_room(list, h->ah_blobcount > list->count ? h->ah_blobcount : list->count + 1) != 0) return -1;
            list->items[list->count++] = pending_blob{c->number, size, data};
        }
        return 0;
    }
    if (code == SQL_VARCHAR || code == SQL_NVARCHAR) {
        int32_t max = c->length & 0xff;
        int32_t l = bytes[0];
        if (l > max || l + 1 > len) {
            msg_write(MSG_ERROR, "Corrupt column information");
            return -1;
        }
        if (move_bytes_to_buffer(h, bytes, l + 1) != 0 || move_zeros_to_buffer(h, max - l) != 0) return -2;
        return 0;
    }
    return move_bytes_to_buffer(h, bytes, len) != 0 ? -2 : 0;
}

/* raw_column_bytes, with "Failed to write column %s" for a failed append:
** 0 / -1. */
int raw_column(mvu_handle_t *h, const mvu_column_t *c, const uint8_t *bytes, int32_t len, int32_t idx,
               pending_list *list)
{
    int rc = raw_column_bytes(h, c, bytes, len, idx, list);
    if (rc == -2) msg_write(MSG_ERROR, "Failed to write column %s", c->name);
    return rc == 0 ? 0 : -1;
}

/* Ends a raw row: its BYTE/TEXT data, the count and the trace; the row
** kept or taken back. */
int end_raw_row(mvu_handle_t *h, const pending_list *list, bool ok, const char *name)
{
    for (int32_t i = 0; ok && i < list->count; i++) {
        if (move_bytes_to_buffer(h, list->items[i].buf, list->items[i].size) != 0) {
            msg_write(MSG_ERROR, "Failed to write blob data");
            ok = false;
        }
    }
    if (ok) {
        h->ah_rows_delivered += 1;
        MVU_DBG(kOther3, "%s() FUNCSUCC", name);
    } else {
        MVU_DBG(kOther, "%s() FUNCFAIL", name);
    }
    return end_row(h, ok);
}

/* Length of column c at offset pos of the row, inside the row: the length,
** or -1 with "Corrupt column information". */
int32_t column_in_row(const mvu_column_t *c, const mvu_tuple_t *row, int32_t pos, uint32_t *nominal)
{
    int32_t left = row->length - pos;
    int32_t len = left < 0 ? -1 : raw_column_length(c->type, c->length, row->data + pos, left, nominal);
    if (len < 0 || len > left) {
        msg_write(MSG_ERROR, "Corrupt column information");
        return -1;
    }
    return len;
}

template <class T> T load(const char *data)
{
    T v;
    memcpy(&v, data, sizeof v);
    return v;
}

/* x in decimal digits, NUL-ended, into buf (12 bytes at least): the
** "%d" of an INTEGER without the formatter. */
void decimal_text(int32_t x, char *buf)
{
    char rev[12];
    int32_t k = 0;
    uint32_t u = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
    do {
        rev[k++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (x < 0) rev[k++] = '-';
    for (int32_t i = 0; i < k; i++) buf[i] = rev[k - 1 - i];
    buf[k] = 0;
}

/* The text of a delimited value into buf (1024 bytes): its length limit
** and trim flag, or -1 (reported). */
int delim_text(mvu_handle_t *h, int32_t idx, const mvu_column_t *src, int32_t dst_colno, const mvu_tuple_t *row,
               char *buf, int32_t *limit, bool *trim)
{
    const char *data = mvu_get_sqldata(h, idx);
    const sqlvar *var = &h->ah_sqlda->sqlvarp[idx];
    int32_t area = sql_type_mem_size(var->sqltype & 0xff, var->sqllen);
    int32_t rc = 0, width = 0;
    const char *failed = "";
    *trim = true;
    buf[0] = 0;
    switch (type_code(src->type)) {
    case SQL_CHAR: case SQL_NCHAR:
    case SQL_VARCHAR: case SQL_NVARCHAR: case SQL_LVARCHAR: {
        int32_t code = type_code(src->type);
        *trim = code == SQL_CHAR || code == SQL_NCHAR;
        *limit = (uint16_t)src->length + 2;
        if (code == SQL_VARCHAR || code == SQL_NVARCHAR) *limit = (src->length & 0xff) + 2;
        if (area > 0 && *limit > area) *limit = area;
        return 1; /* the value itself */
    }
    case SQL_SMALLINT:
        decimal_text(load<int16_t>(data), buf);
        *limit = 8;
        break;
    case SQL_INTEGER: case SQL_SERIAL: case kPartnumColumn: case kRowidColumn:
        decimal_text(load<int32_t>(data), buf);
        *limit = 12;
        break;
    case SQL_FLOAT:
        if (double_to_text(load<double>(data), buf, 1024, 1) == nullptr) buf[0] = 0;
        *limit = 32;
        break;
    case SQL_SMALLFLOAT:
        snprintf(buf, 1024, "%f", (double)load<float>(data));
        *limit = 32;
        break;
    case SQL_DECIMAL: case SQL_MONEY: {
        dec_t v = load<dec_t>(data);
        if (mvu_decimal_text(&v, buf) < 0) {
            rc = qrv_dec_to_text(&v, buf, 200, -1);
            width = 200;
            failed = "Decimal conversion failed %d";
        }
        *limit = 64;
        break;
    }
    case SQL_DATE:
        rc = qrv_date_to_text(load<int32_t>(data), buf);
        failed = "Date conversion failed %d";
        *limit = 32;
        break;
    case SQL_DATETIME: {
        dtime_t v = load<dtime_t>(data);
        rc = qrv_dtime_to_text(&v, buf);
        failed = "Date conversion failed %d";
        *limit = 64;
        break;
    }
    case SQL_INTERVAL: {
        intrvl_t v = load<intrvl_t>(data);
        rc = qrv_intv_to_text(&v, buf);
        failed = "Date conversion failed %d";
        *limit = 64;
        break;
    }
    case SQL_INT8: case SQL_SERIAL8: {
        qrv_int8_t v = load<qrv_int8_t>(data);
        rc = int8_to_text(&v, buf, 40);
        width = 40;
        failed = "int8 conversion failed %d";
        *limit = 32;
        break;
    }
    case SQL_BIGINT: case SQL_BIGSERIAL:
        rc = long8_to_text(load<int64_t>(data), buf, 40, 10);
        width = 40;
        failed = "bigint conversion failed %d";
        *limit = 32;
        break;
    case SQL_UDTFIXED:
        snprintf(buf, 1024, "sb%d_%d_%d", (int)dst_colno, (int)row->ptnum, (int)row->rowid);
        *limit = (int32_t)strlen(buf);
        break;
    case SQL_BOOLEAN:
        snprintf(buf, 1024, "%s", data[0] != 0 ? "t" : "f");
        *limit = 64;
        break;
    default:
        msg_write(MSG_ERROR, "Invalid SQL data type %d", (int)src->type);
        return -1;
    }
    if (rc != 0) {
        msg_write(MSG_ERROR, failed, (int)rc);
        return -1;
    }
    /* The fixed-width conversions write no NUL. */
    if (width > 0) buf[width] = 0;
    return 0;
}

/* Whether the client locale writes 0.5 as "0.5": only then is the direct
** DECIMAL text the formatter's. */
bool point_is_plain(void)
{
    dec_t half{};
    half.exponent = 0;
    half.sign = 1;
    half.ndigits = 1;
    half.digits[0] = 50;
    char probe[9];
    if (qrv_dec_to_text(&half, probe, 8, -1) != 0) return false;
    probe[8] = 0;
    return strcmp(probe, "0.5     ") == 0;
}

} // namespace

int32_t mvu_decimal_text(const dec_t *v, char *buf)
{
    if (!g_plain_point || (v->sign != 0 && v->sign != 1) || v->ndigits <= 0 || v->ndigits > DEC_MAX_PAIRS ||
        v->exponent < DEC_MIN_EXP || v->exponent > DEC_MAX_EXP || v->digits[0] == 0 || v->digits[v->ndigits - 1] == 0)
        return -1;
    /* The significant digits, without the first pair's leading zero; dp
    ** of them stand before the point (none or fewer: zeros after it). */
    char digits[2 * DEC_MAX_PAIRS];
    int32_t n = 0;
    for (int32_t i = 0; i < v->ndigits; i++) {
        uint8_t pair = v->digits[i];
        if (pair > 99) return -1;
        if (i > 0 || pair >= 10) digits[n++] = (char)('0' + pair / 10);
        digits[n++] = (char)('0' + pair % 10);
    }
    int32_t dp = 2 * v->exponent - (v->digits[0] < 10 ? 1 : 0);
    /* The value's own places, at least one (the formatter's rule). */
    int32_t places = (v->ndigits - v->exponent) * 2;
    if (v->digits[v->ndigits - 1] % 10 == 0) places--;
    if (places < 1) places = 1;
    char *p = buf;
    if (v->sign == 0) *p++ = '-';
    if (dp > 0) {
        for (int32_t i = 0; i < dp; i++) *p++ = i < n ? digits[i] : '0';
    } else {
        *p++ = '0';
    }
    *p++ = '.';
    int32_t written = 0;
    for (; dp < 0 && written < places && written < -dp; written++) *p++ = '0';
    for (int32_t i = dp > 0 ? dp : 0; written < places; i++, written++) *p++ = i < n ? digits[i] : '0';
    *p = 0;
    return (int32_t)(p - buf);
}

void mvu_set_delimiter(void)
{
    const char *d = getenv("DBDELIMITER");
    g_delimiter = d != nullptr && d[0] != 0 ? d[0] : '|';
    g_plain_point = point_is_plain();
}

int flush_buffer(mvu_handle_t *h)
{
    int32_t pending = pending_bytes(h);
    int32_t upto = g_row_handle == h ? g_row_start : pending;
    int32_t done = 0;
    int rc = 0;
    while (done < upto) {
        int32_t n;
        do {
            n = NT_write(h->ah_outfd, h->ah_outbuf + done, (uint32_t)(upto - done));
        } while (n < 0 && errno == OS_EINTR);
        if (n <= 0) {
            /* The write's own error (a write that takes nothing is a full
            ** file system); never "error 0". */
            int err = n < 0 ? errno : OS_ENOSPC;
            if (err == 0) err = OS_EIO;
            const char *why = strerror(err);
            msg_write(MSG_ERROR, "Failed to write data error %d (%s)", err, why != nullptr ? why : "unknown error");
            rc = -1;
            break;
        }
        done += n;
    }
    if (done > 0) {
        memmove(h->ah_outbuf, h->ah_outbuf + done, (size_t)(pending - done));
        h->ah_outpos = h->ah_outbuf + (pending - done);
        h->ah_outleft = h->ah_outbufsize - (pending - done);
        if (g_row_handle == h) g_row_start -= done;
    }
    if (rc == 0) MVU_DBG(kOther3, "flush_buffer( len %d ) FUNCSUCC", (int)done);
    return rc;
}

int size_buffer(mvu_handle_t *h, int32_t n)
{
    if (h->ah_outbuf != nullptr) {
        if (flush_buffer(h) != 0) return -1;
        if (h->ah_outleft > n) return 0;
    }
    int32_t pending = pending_bytes(h);
    int64_t want = (int64_t)h->ah_outbufsize + kFirstBuffer;
    if (want < (int64_t)pending + n + 1) want = (int64_t)pending + n + 1;
    if (want > INT32_MAX) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    uint8_t *p = static_cast<uint8_t *>(realloc(h->ah_outbuf, (size_t)want));
    if (p == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    h->ah_outbuf = p;
    h->ah_outbufsize = (int32_t)want;
    h->ah_outpos = p + pending;
    h->ah_outleft = (int32_t)want - pending;
    MVU_DBG(kOther3, "size_buffer() FUNCSUCC");
    return 0;
}

int move_string_to_buffer(mvu_handle_t *h, const char *text, int32_t n, char delimiter, int trim)
{
    if (n < 0) n = 0;
    if (room_for(h, n > 1 ? 2 * n + 1 : 3, false) != 0) return -1;
    const void *nul = n > 0 ? memchr(text, 0, (size_t)n) : nullptr;
    int32_t len = nul != nullptr ? (int32_t)(static_cast<const char *>(nul) - text) : n;
    /* Written through a local pointer (the room was made above): one
    ** store per byte, the handle's position updated once. */
    uint8_t *o = h->ah_outpos;
    if (trim) {
        while (len > 0 && text[len - 1] == ' ') len--;
        if (len == 0) *o++ = ' ';
    } else if (len == 0) {
        *o++ = '\\';
        *o++ = ' ';
    }
    for (int32_t i = 0; i < len; i++) {
        char c = text[i];
        if (needs_escape(c, delimiter)) *o++ = '\\';
        *o++ = (uint8_t)c;
    }
    *o++ = (uint8_t)delimiter;
    h->ah_outleft -= (int32_t)(o - h->ah_outpos);
    h->ah_outpos = o;
    return 0;
}

int move_text_to_buffer(mvu_handle_t *h, const char *bytes, char delimiter, int32_t n)
{
    if (n < 0 || room_for(h, 2 * n + 1, false) != 0) return -1;
    for (int32_t i = 0; i < n; i++) {
        if (needs_escape(bytes[i], delimiter)) put_byte(h, '\\');
        put_byte(h, (uint8_t)bytes[i]);
    }
    put_byte(h, (uint8_t)delimiter);
    return 0;
}

int move_hex_to_buffer(mvu_handle_t *h, const char *bytes, char delimiter, int32_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    if (n < 0 || room_for(h, 2 * n + 1, false) != 0) return -1;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = (uint8_t)bytes[i];
        put_byte(h, (uint8_t)digits[b >> 4]);
        put_byte(h, (uint8_t)digits[b & 0xF]);
    }
    put_byte(h, (uint8_t)delimiter);
    return 0;
}

int move_char_to_buffer(mvu_handle_t *h, char c)
{
    if (room_for(h, 1, true) != 0) return -1;
    put_byte(h, (uint8_t)c);
    return 0;
}

int move_newline_to_buffer(mvu_handle_t *h) { return move_char_to_buffer(h, '\n'); }

int move_bytes_to_buffer(mvu_handle_t *h, const void *bytes, int32_t n)
{
    if (n < 0 || room_for(h, n, false) != 0) return -1;
    if (n > 0) put(h, bytes, n);
    return 0;
}

int move_zeros_to_buffer(mvu_handle_t *h, int32_t n)
{
    if (n < 0 || room_for(h, n, false) != 0) return -1;
    memset(h->ah_outpos, 0, (size_t)n);
    h->ah_outpos += n;
    h->ah_outleft -= n;
    return 0;
}

int32_t raw_column_length(int16_t type, int16_t length, const uint8_t *bytes, int32_t left, uint32_t *nominal)
{
    int32_t len;
    uint32_t step;
    switch (type_code(type)) {
    case SQL_BYTE: case SQL_TEXT:
        len = MVU_BLOB_DESC_SIZE;
        step = MVU_BLOB_DESC_SIZE;
        break;
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL:
        len = (((uint16_t)length >> 8 & 0xff) + (length & 1) + 3) / 2;
        step = (uint32_t)len;
        break;
    case SQL_VARCHAR: case SQL_NVARCHAR:
        if (left < 1) return -1;
        len = bytes[0] + 1;
        step = (uint32_t)(length & 0xff) + 1;
        break;
    case SQL_BOOLEAN:
        len = 2;
        step = 2;
        break;
    case SQL_LVARCHAR:
        if (left < 2) return -1;
        len = (bytes[0] << 8 | bytes[1]) + 2;
        step = (uint32_t)len;
        break;
    case SQL_UDTFIXED: {
        mvu_udt_desc_t udt{};
        udt.type = SQL_UDTFIXED;
        udt.alignment = 4;
        len = mvu_udt_align_pad(&udt, *nominal) + MVU_SBLOB_HANDLE_SIZE;
        step = (uint32_t)len;
        break;
    }
    default:
        len = length < 0 ? 0 : (uint16_t)length;
        step = (uint32_t)len;
        break;
    }
    *nominal += step;
    return len;
}

int DebugOpen(int32_t *fd, const char *path)
{
    int64_t f;
    do {
        f = arc_open(path, OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC, 0664);
    } while (f < 0 && errno == OS_EINTR);
    *fd = f < 0 ? -1 : (int32_t)f;
    return f < 0 ? -1 : 0;
}

int RawOpen(mvu_handle_t *h, mvu_command_t *command)
{
    const char *path = command != nullptr && command->external != nullptr ? command->external->file : nullptr;
    if (path == nullptr) path = h->ah_external.file;
    MVU_DBG(kOther, "RawOpen() - %s", path != nullptr ? path : "");
    int64_t fd = -1;
    if (path != nullptr) {
        /* A regular file is truncated: the reader of the file must not take
        ** an older, longer output's records for restored rows. */
        do {
            fd = arc_open(path, OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC, 0664);
        } while (fd < 0 && errno == OS_EINTR);
    }
    if (fd < 0) {
        msg_write(MSG_ERROR, "Cannot open file %s errno %d", path != nullptr ? path : "", errno);
        h->ah_outfd = -1;
        MVU_DBG(kOther, "RawOpen() FUNCFAIL");
        return -1;
    }
    h->ah_outfd = (int32_t)fd;
    MVU_DBG(kOther, "RawOpen() FUNCSUCC");
    return 0;
}

int RawClose(mvu_handle_t *h)
{
    MVU_DBG(kOther, "RawClose()");
    int rc = 0;
    if (h->ah_outfd >= 0) {
        if (flush_buffer(h) != 0) rc = 1;
        if (NT_close(h->ah_outfd) != 0) rc = 1;
        h->ah_outfd = -1;
    }
    free(h->ah_outbuf);
    h->ah_outbuf = h->ah_outpos = nullptr;
    h->ah_outbufsize = h->ah_outleft = 0;
    return rc;
}

int MVU_ExternalOpen(mvu_handle_t *h, mvu_command_t *command)
{
    MVU_DBG(kOther, "MVU_ExternalOpen()");
    if (MVU_SQLCreateExternal(h) != 0) {
        MVU_DBG(kOther, "MVU_ExternalOpen() FUNCFAIL");
        return -1;
    }
    mvu_set_delimiter();
    if (h->ah_dsttab != nullptr && (h->ah_dsttab->kind & MVU_TAB_EXTERNAL) &&
        (h->ah_external.format & (MVU_TAB_DELIMITED | MVU_TAB_RAW)))
        return RawOpen(h, command);
    msg_write(MSG_ERROR, "Invalid format");
    return -1;
}

int MVU_ExternalClose(mvu_handle_t *h)
{
    MVU_DBG(kOther, "MVU_ExternalClose()");
    if (h->ah_dsttab != nullptr && (h->ah_dsttab->kind & MVU_TAB_EXTERNAL) &&
        (h->ah_external.format & (MVU_TAB_DELIMITED | MVU_TAB_RAW)))
        return RawClose(h);
    msg_write(MSG_ERROR, "Invalid format");
    return -1;
}

int mvu_external_write(mvu_handle_t *h, mvu_tuple_t *row)
{
    if (h->ah_dsttab == nullptr || !(h->ah_dsttab->kind & MVU_TAB_EXTERNAL)) {
        msg_write(MSG_ERROR, "Invalid format");
        return -1;
    }
    if (h->ah_external.format & MVU_TAB_RAW)
        return (h->ah_dsttab->attributes & MVU_ATTR_ORDER_DIFFERS) ? RawWrite2(h, row) : RawWrite(h, row);
    if (h->ah_external.format & MVU_TAB_DELIMITED) return DelimWrite(h, row);
    msg_write(MSG_ERROR, "Invalid format");
    return -1;
}

int RawWrite(mvu_handle_t *h, mvu_tuple_t *row)
{
    pending_list *list = &g_raw_pending;
    list->count = 0;
    begin_row(h);
    bool ok = true;
    int32_t pos = 0, k = 0, j = 1;
    uint32_t nominal = 0;
    const mvu_column_t *c = h->ah_srctab->columns;
    for (; ok && j <= h->ah_srctab->column_count; j++, c = c->next) {
        if (c == nullptr || c->number != j) {
            msg_write(MSG_ERROR, "Dictionary corrupted");
            ok = false;
            break;
        }
        int32_t start = pos;
        int32_t len = column_in_row(c, row, pos, &nominal);
        if (len < 0) {
            ok = false;
            break;
        }
        MVU_DBG(kOther, "Column %s start %d  type %s len %d len %d", c->name, (int)start, type_text(c->type), (int)len,
                (int)c->length);
        if (k < h->ah_colmapsize && (uint32_t)c->number == h->ah_colmap[k].src_colno) {
            ok = raw_column(h, c, row->data + pos, len, k, list) == 0;
            k++;
        }
        pos += len;
    }
    return end_raw_row(h, list, ok, "RawWrite");
}

int RawWrite2(mvu_handle_t *h, mvu_tuple_t *row)
{
    pending_list *list = &g_raw2_pending;
    list->count = 0;
    begin_row(h);
    bool ok = true;
    const mvu_column_t *prev = nullptr;
    int32_t prevpos = 0, prevlen = 0;
    uint32_t nominal = 0;
    for (int32_t j = 0; ok && j < h->ah_colmapsize; j++) {
        const mvu_column_t *c = h->ah_dstmap_src != nullptr ? h->ah_dstmap_src[j] : nullptr;
        if (c == nullptr) {
            msg_write(MSG_ERROR, "Corrupt column information");
            ok = false;
            break;
        }
        int32_t pos;
        if (prev != nullptr && prev->next == c) {
            pos = prevpos + prevlen;
        } else {
            /* Walk the row again from its start up to the column. */
            pos = 0;
            nominal = 0;
            const mvu_column_t *w = h->ah_srctab->columns;
            for (; w != nullptr && w != c; w = w->next) {
                int32_t l = column_in_row(w, row, pos, &nominal);
                if (l < 0) break;
                pos += l;
            }
            if (w != c) {
                if (w == nullptr) msg_write(MSG_ERROR, "Corrupt column information");
                ok = false;
                break;
            }
        }
        int32_t len = column_in_row(c, row, pos, &nominal);
        if (len < 0) {
            ok = false;
            break;
        }
        ok = raw_column(h, c, row->data + pos, len, h->ah_dstmap_sqlda[j], list) == 0;
        prev = c;
        prevpos = pos;
        prevlen = len;
    }
    return end_raw_row(h, list, ok, "RawWrite2");
}

int DelimWrite(mvu_handle_t *h, mvu_tuple_t *row)
{
    MVU_DBG(kOther, "DelimWrite");
    begin_row(h);
    bool ok = true;
    int32_t i = 0;
    char buf[1024];
    for (const mvu_column_t *c = h->ah_dsttab->columns; ok && c != nullptr; c = c->next) {
        if (!(i < h->ah_colmapsize && (uint32_t)c->number == h->ah_dstmap[i].dst_colno)) {
            ok = move_char_to_buffer(h, g_delimiter) == 0;
            continue;
        }
        int32_t idx = h->ah_dstmap_sqlda[i];
        const mvu_column_t *src = h->ah_dstmap_src[i];
        MVU_DBG(kOther, "DelimWrite(%d:%s) colno=%d len(%d) type(%s)", (int)i, src->name, (int)c->number,
                (int)src->length, type_text(src->type));
        i++;
        int32_t code = type_code(src->type);
        const int16_t *ind = mvu_get_sqlind(h, idx);
        if (code == SQL_BYTE || code == SQL_TEXT) {
            const char *data = nullptr;
            int32_t size = 0;
            int kind = blob_value(h, idx, &data, &size);
            if (kind < 0) {
                msg_write(MSG_ERROR, "Corrupt column information");
                ok = false;
            } else if (kind == 1 || (ind != nullptr && *ind == -1)) {
                ok = move_char_to_buffer(h, g_delimiter) == 0;
            } else if (code == SQL_BYTE) {
                ok = move_hex_to_buffer(h, data, g_delimiter, size) == 0;
            } else {
                ok = move_text_to_buffer(h, data, g_delimiter, size) == 0;
            }
            continue;
        }
        if (ind != nullptr && *ind == -1) {
            ok = move_char_to_buffer(h, g_delimiter) == 0;
            continue;
        }
        int32_t limit = 0;
        bool trim = true;
        int rc = delim_text(h, idx, src, c->number, row, buf, &limit, &trim);
        if (rc < 0) {
            ok = false;
        } else {
            const char *text = rc == 1 ? mvu_get_sqldata(h, idx) : buf;
            ok = move_string_to_buffer(h, text, limit, g_delimiter, trim) == 0;
        }
    }
    if (ok) ok = move_newline_to_buffer(h) == 0;
    if (ok) {
        h->ah_rows_delivered += 1;
        MVU_DBG(kOther, "DelimWrite() FUNCSUCC");
    } else {
        MVU_DBG(kOther, "DelimWrite() FUNCFAIL");
    }
    return end_row(h, ok);
}
