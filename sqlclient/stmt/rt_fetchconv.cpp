/*
** Conversions and checks for fetched values (see rt_fetchconv.h).
**
** The value images come from the wire: an image whose header or data runs
** past the bytes of the row is refused (-1219) before anything is copied,
** and every copy into a receiver is bounded by the receiver's own size.
*/
#include "sqlclient/stmt/rt_fetchconv.h"

#include <cstdlib>
#include <cstring>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/stmt_scan.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_types.h"

#define E_NOMEM (-406)
#define IND_MAX 32767
#define NAME_MAX_LEN 128

static int16_t cut_indicator(int64_t n) { return (int16_t)(n > IND_MAX ? IND_MAX : n); }

/* ---- text conversion ---- */

int32_t rt_fetch_convert_text(CvoConverter *cv, const char *src, int32_t srclen, char *dst, int32_t dstsize,
                              int32_t *truncated, int32_t pad)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    if (truncated != nullptr) *truncated = 0;
    if (srclen < 0 || (srclen > 0 && src == nullptr)) srclen = 0;
    if (dst == nullptr || dstsize <= 0) {
        if (truncated != nullptr) *truncated = cut_indicator(srclen);
        return 0;
    }
    /* Without a pad byte a terminator always follows the text. */
    int32_t room = pad >= 0 ? dstsize : dstsize - 1;
    const char *in = src;
    int32_t inlen = srclen;
    char *out = dst;
    int32_t outroom = room;
    int32_t err = 0;
    if (cv == nullptr) {
        int32_t n = inlen < outroom ? inlen : outroom;
        if (n > 0) memcpy(out, in, (size_t)n);
        out += n;
        outroom -= n;
        inlen -= n;
        if (inlen > 0) err = GL_E2BIG;
    } else if (inlen > 0) {
        int32_t subst = 0;
        if (gl_miconv(cv, &in, &inlen, &out, &outroom, &subst) != 0) {
            const int32_t *cell = _gl_ext_errno(cv);
            err = cell != nullptr && *cell != 0 ? *cell : -1;
        }
    }
    int32_t produced = (int32_t)(out - dst);
    if (err == 0 || (err == GL_E2BIG && inlen > 0)) {
        if (pad >= 0)
            memset(out, pad, (size_t)(dstsize - produced));
        else
            *out = '\0';
        if (err == 0) return produced;
        if (truncated != nullptr) *truncated = cut_indicator(inlen);
        return dstsize;
    }
    int32_t code = (err == GL_EILSEQ || err == GL_EINVAL || err == GL_E2BIG) ? RT_E_CONV_INVALID : RT_E_CONV_OTHER;
    if (state->back != nullptr) rt_set_locale_error_state(code, state->back);
    rt_state_set_code(state, code);
    return -1;
}

/* ---- variable-length values ---- */

static bool lvarchar_host(int32_t h) { return h == 43 || h == 119; }

int32_t rt_unpack_varlen_value(int32_t host_type, const uint8_t *image, int32_t avail, int32_t *stored_len,
                               int16_t *indicator, sqlvar *recv, rt_sql_state_t *state)
{
    if (image == nullptr || avail < 5 || recv == nullptr) return RT_E_CUT_IMAGE;
    bool is_null = (image[0] & 0x01) != 0;
    int32_t n = (int32_t)(((uint32_t)image[1] << 24) | ((uint32_t)image[2] << 16) | ((uint32_t)image[3] << 8) | image[4]);
    if (n < 0 || (int64_t)n + 5 > avail) return RT_E_CUT_IMAGE;
    const char *data = reinterpret_cast<const char *>(image + 5);
    int16_t ind = is_null ? -1 : 0;
    if (stored_len != nullptr) *stored_len = n + 5;
    bool mark = state != nullptr && state->unpack_mark != 0;
    int32_t h = host_type;
    int32_t rc = 0;

    if (h == 41 || h == 120) {
        if (!is_null) {
            if (n > recv->sqllen) rc = RT_E_UDT_TOO_SMALL;
            else if (n > 0 && recv->sqlvalue != nullptr) memcpy(recv->sqlvalue, data, (size_t)n);
        }
    } else if (lvarchar_host(h) && (recv->sqlvflags & 0x80) == 0) {
        CvoConverter *cv = sqli_incoming_converter();
        int64_t needed = n;
        if (!is_null && cv != nullptr) needed = rt_cs_expanded_length(cv, n);
        if (mark && needed + 1 > recv->sqllen) {
            if (needed + 1 > INT32_MAX) return E_NOMEM;
            char *buf = static_cast<char *>(rt_buffer_ensure(recv->sqlvalue, recv->sqllen > 0 ? recv->sqllen : 0,
                                                             (int32_t)needed + 1));
            recv->sqlvalue = buf;
            if (buf == nullptr) {
                recv->sqllen = 0;
                return E_NOMEM;
            }
            recv->sqllen = (int32_t)needed + 1;
        }
        if (recv->sqllen <= 0 || recv->sqlvalue == nullptr) {
            /* No room even for a terminator: nothing is written. */
            if (!is_null) ind = cut_indicator(n);
        } else {
            char *dst = recv->sqlvalue;
            int32_t room = recv->sqllen - 1;
            memset(dst, 0, (size_t)recv->sqllen);
            if (is_null) {
                /* an empty text */
            } else if (room == 0) {
                if (n > 0) ind = cut_indicator(n);
            } else if (cv != nullptr) {
                int32_t cut = 0;
                int32_t w = rt_fetch_convert_text(cv, data, n, dst, recv->sqllen, &cut, -1);
                if (w < 0) return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : RT_E_CONV_OTHER;
                if (cut > 0) ind = cut_indicator(n);
                if (mark) recv->sqllen = (int32_t)strlen(dst) + 1;
            } else {
                int32_t take = n;
                if (n > room) {
                    ind = cut_indicator(n);
                    take = room;
                }
                if (sqli_dbapicode_active != 0)
                    sqli_dbapicode_from_db(data, dst, take);
                else
                    memcpy(dst, data, (size_t)take);
                dst[take] = '\0';
            }
        }
    } else if (h == 40 || h == 121 || h == 124 || lvarchar_host(h)) {
        rt_var_desc_t *d = reinterpret_cast<rt_var_desc_t *>(recv->sqlvalue);
        if (d == nullptr) return RT_E_UDT_TOO_SMALL;
        if (is_null) {
            d->flags |= RT_VARDESC_NULL;
        } else {
            d->flags &= ~RT_VARDESC_NULL;
            bool terminated = lvarchar_host(h) || h == 124;
            int64_t needed = (int64_t)n + (terminated ? 1 : 0);
            if (needed > d->capacity) {
                if (d->flags & RT_VARDESC_REALLOC) {
                    free(d->buffer);
                    d->buffer = static_cast<char *>(malloc((size_t)needed));
                    if (d->buffer == nullptr) {
                        d->capacity = 0;
                        d->used = 0;
                        return E_NOMEM;
                    }
                    d->capacity = (int32_t)needed;
                } else {
                    return RT_E_UDT_TOO_SMALL;
                }
            }
            if (n == 0) {
                d->flags |= RT_VARDESC_NULL;
            } else {
                memcpy(d->buffer, data, (size_t)n);
            }
            d->used = (int32_t)needed;
            if (terminated && d->buffer != nullptr) d->buffer[n] = '\0';
        }
    } else if (h == 45 || h == 122) {
        if (recv->sqlvalue != nullptr)
            recv->sqlvalue[0] = is_null ? (char)0xFF : (n > 0 ? data[0] : 0);
    }
    if (indicator != nullptr) *indicator = ind;
    return rc;
}

/* ---- receivers against the description sent ---- */

static bool simple_type(int32_t t)
{
    int32_t low = t & 0xFF;
    return (low < 19 || low == 42 || low == 51 || low == 52 || low == 53) && (t & 0x800) == 0;
}

static bool same_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

int32_t rt_recv_type_same(const sqlvar *recv, const sqlvar *copy, int32_t wire_type)
{
    if (recv == nullptr || copy == nullptr) return -1;
    if (wire_type != copy->sqltype) return -1;
    if (simple_type(wire_type)) return 0;
    return same_text(recv->sqlextowner, copy->sqlextowner) && same_text(recv->sqlextname, copy->sqlextname) ? 0 : -1;
}

int32_t rt_recv_check(const sqlvar *recv, const sqlvar *copy, int32_t wire_type, int32_t host_type,
                      rt_sql_state_t *state)
{
    bool ok = rt_recv_type_same(recv, copy, wire_type) == 0;
    if (ok) {
        bool mark = state != nullptr && state->unpack_mark != 0;
        int32_t low = wire_type & 0xFF;
        bool skip = ((host_type == 43 || host_type == 119 || host_type == 124) && mark) ||
                    ((host_type == 40 || host_type == 121) && recv->sqlvalue != nullptr &&
                     (reinterpret_cast<const rt_var_desc_t *>(recv->sqlvalue)->flags & RT_VARDESC_REALLOC)) ||
                    low == 11 || low == 12 || host_type == 113 || host_type == 116;
        if (!skip) {
            ok = recv->sqllen == copy->sqllen ||
                 ((copy->sqlvflags & 0x100) && recv->sqllen == copy->sqllen + 1) ||
                 ((low == 13 || low == 16) && copy->sqllen == 255 && recv->sqllen >= 256);
        }
    }
    if (ok) return 0;
    rt_state_set_code(state, RT_E_RECV_CHANGED);
    return -1;
}

/* ---- row and collection types ---- */

int32_t rt_rowdesc_compatible(coll_typeinfo_t *declared, const coll_typeinfo_t *received)
{
    if (declared == nullptr) return 0;
    if (received == nullptr || declared->ti_count != received->ti_count || declared->ti_count < 0) return RT_E_ROWTYPE;
    for (int32_t i = 0; i < declared->ti_count; i++) {
        coll_typeinfo_entry_t *d = &declared->ti_entries[i];
        const coll_typeinfo_entry_t *r = &received->ti_entries[i];
        int32_t rt = r->type, rl = rt & 0xFF, dl = d->type & 0xFF;
        bool distinct = (rt & 0x800) != 0;
        if (rl >= 19 && rl <= 23) {
            if (dl != rl) return RT_E_ROWTYPE;
        } else if (distinct) {
            d->type = r->type;
            d->length = r->length;
        } else if (rl == 5 || rl == 8 || rl == 10 || rl == 14) {
            if (dl != rl || d->length != r->length) return RT_E_ROWTYPE;
        } else if (rl == 40 || rl == 41 || rl == 43 || rl == 45) {
            if (dl != rl) return RT_E_ROWTYPE;
            if (d->length == 0) d->length = r->length;
            else if (rl == 41 && d->length != r->length) return RT_E_ROWTYPE;
        } else if (dl != rl || d->length != r->length) {
            return RT_E_ROWTYPE;
        }
        if (!distinct && d->xtype_nm_len != 0) {
            if (d->xtype_nm_len != r->xtype_nm_len || d->xtype_nm_len < 0 || d->xtype_nm_len > NAME_MAX_LEN)
                return RT_E_ROWTYPE;
            char a[NAME_MAX_LEN + 1], b[NAME_MAX_LEN + 1];
            memcpy(a, d->xtype_name, (size_t)d->xtype_nm_len);
            a[d->xtype_nm_len] = '\0';
            memcpy(b, r->xtype_name, (size_t)r->xtype_nm_len);
            b[r->xtype_nm_len] = '\0';
            if (stmt_word_compare(a, b, d->xtype_nm_len) != 0) return RT_E_ROWTYPE;
        }
        if (d->xtype_owner_len != 0) {
            if (d->xtype_owner_len != r->xtype_owner_len || d->xtype_owner_len < 0 || d->xtype_owner_len > NAME_MAX_LEN)
                return RT_E_ROWTYPE;
            if (memcmp(d->xtype_owner_name, r->xtype_owner_name, (size_t)d->xtype_owner_len) != 0) return RT_E_ROWTYPE;
        }
    }
    return 0;
}
