/*
** Smart-large-object data transfer: request 97 (read and write, at the
** descriptor's position or at an offset) with its data pieces and its own
** reply, and the whole-object operations on top of it (an object into
** memory, an object made from memory, an object filled from a file).
**
** Distrusted: the server's reply. Its first code is checked (97 goes on, an
** error reply is read as one, anything else is a protocol error); a total
** above the length asked for, or a piece longer than the room left, is a
** protocol error before any byte of it is stored, so nothing is written
** past the caller's buffer; a negative total or piece is the server's
** failure code. The program's arguments are checked before anything is
** sent; a descriptor above 32,767 cannot travel in the request's 16 bits
** and is refused rather than cut into another object's number.
*/
#include "sqlclient/complex/rt_lo.h"

#include <cstdlib>
#include <cstring>

#include "oslib/os_file.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_lofile.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/stored_form.h"

namespace
{

constexpr int32_t kCodeTransfer = 97;
constexpr int32_t kCodeEnd = 12;
constexpr int32_t kCodeError = 13;
constexpr int32_t kCode99 = 99;
constexpr int32_t kPiece = 32000;
constexpr int32_t kMaxDescriptor = 32767;

thread_local int32_t last_write_count = 0;

int32_t sqlcode_of(rt_sql_state_t *state)
{
    return state != nullptr && state->sqlca != nullptr ? state->sqlca->sqlcode : 0;
}

void record(rt_sql_state_t *state, int32_t code)
{
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
}

sqli_stream_t *stream_of(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr ? c->stream : nullptr;
}

bool long_pieces(rt_sql_state_t *state)
{
    rt_connection_t *c = state != nullptr ? state->connection : nullptr;
    return c != nullptr && (c->caps[1] & 0x02) != 0;
}

/* The server refused: its code in sqlerrd[1], -9810. */
void refused(rt_sql_state_t *state, int32_t code)
{
    record(state, QRV_LO_E_REFUSED);
    if (state->sqlca != nullptr) state->sqlca->sqlerrd[1] = code;
}

/* The common start of a read or write: -1 without state, else 0 with the
** request put, or SQLCODE (> -1 never) after a refusal. *go says whether
** the request was put. */
int32_t start_transfer(rt_sql_state_t *state, int32_t op, int32_t fd, const void *buf, int32_t length,
                       const qrv_int8_t *offset, int32_t whence, int32_t *error, bool *go)
{
    *go = false;
    if (rt_clear_sqlca(state) != 0) {
        if (error != nullptr) *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    state->sqlca->sqlerrd[2] = 0;
    bool seek = op == 1 || op == 3;
    if (buf == nullptr || error == nullptr || fd < 0 || length < 0 || fd > kMaxDescriptor ||
        (seek && offset == nullptr)) {
        record(state, QRV_LO_E_ARG);
        if (error != nullptr) *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) {
        record(state, -1803);
        *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    rt_lo_put_transfer(state);
    sqli_put_short(op, s);
    sqli_put_short(fd, s);
    sqli_put_long(length, s);
    sqli_put_short(kPiece, s);
    if (seek) {
        sqli_put_int8(offset, s);
        sqli_put_short(whence, s);
    }
    *go = true;
    return 0;
}

int32_t read_reply(rt_sql_state_t *state, char *buf, int32_t length, bool around);

/* A read of request 97 into buf. own_buffer: buf is the runtime's own,
** just allocated (its pages are stored through the caches). */
int32_t do_read(rt_sql_state_t *state, int32_t op, int32_t fd, char *buf, int32_t length, qrv_int8_t *offset,
                int32_t whence, int32_t *error, bool own_buffer = false)
{
    bool go = false;
    int32_t rc = start_transfer(state, op, fd, buf, length, offset, whence, error, &go);
    if (!go) return rc;
    *error = 0;
    int32_t r = read_reply(state, buf, length, !own_buffer && length >= SQLI_BULK_MIN);
    *error = sqlcode_of(state);
    return r;
}

int32_t do_write(rt_sql_state_t *state, int32_t op, int32_t fd, const char *buf, int32_t length, qrv_int8_t *offset,
                 int32_t whence, int32_t *error)
{
    bool go = false;
    int32_t rc = start_transfer(state, op, fd, buf, length, offset, whence, error, &go);
    if (!go) return rc;
    return rt_lo_write_data(state, buf, length, error);
}

} // namespace

int32_t rt_lo_put_transfer(rt_sql_state_t *state)
{
    sqli_stream_t *s = stream_of(state);
    return s != nullptr ? sqli_put_short(kCodeTransfer, s) : -1;
}

namespace
{

/* rt_lo_read_reply; around: the pieces are stored around the processor's
** caches (a large program buffer). */
int32_t read_reply(rt_sql_state_t *state, char *buf, int32_t length, bool around)
{
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) return -1;
    sqli_send_end(state, s);
    int32_t code = sqli_get_short(s);
    if (code == kCodeError) {
        sqli_read_reply_end(code, state);
        state->busy = 0;
        return -1;
    }
    if (code != kCodeTransfer) {
        sqli_protocol_error(state, code);
        state->busy = 0;
        return -1;
    }
    sqli_get_short(s);
    int32_t total = sqli_get_long(s);
    int32_t result = 0;
    if (total < 0) {
        refused(state, sqli_get_short(s));
        result = -1;
    } else if (total > length) {
        sqli_protocol_error(state, kCodeTransfer);
        state->busy = 0;
        return -1;
    } else {
        bool wide = long_pieces(state);
        int32_t head = wide ? 4 : 2;
        int32_t count = 0;
        /* the length of the next piece when it came with the piece before */
        bool have_next = false;
        int32_t next = 0;
        for (;;) {
            int32_t p = have_next ? next : wide ? sqli_get_long(s) : sqli_get_short(s);
            have_next = false;
            if (p < 0) {
                refused(state, p);
                result = -1;
                break;
            }
            if (p == 0) break;
            if (p > total - count) {
                /* more than the server announced, or than the buffer holds */
                sqli_protocol_error(state, kCodeTransfer);
                state->busy = 0;
                return -1;
            }
            int32_t pad = p & 1;
            int32_t got;
            if (p >= SQLI_DIRECT_MIN && p < total - count && (int64_t)count + p + pad + head <= length) {
                /* A large piece that is not the last: it, its pad byte and
                ** the next piece's length are read in one run straight into
                ** the buffer (the bytes behind the piece are put back), so
                ** that the connection reads no byte of the next piece into
                ** its own buffer. */
                char *tail = buf + count + p;
                char kept[5];
                memcpy(kept, tail, (size_t)(pad + head));
                got = sqli_get_direct(buf + count, p + pad + head, around, s);
                if (got == 0) {
                    const auto *h = reinterpret_cast<const uint8_t *>(tail + pad);
                    next = wide ? ld_int4_be(h) : (int16_t)((h[0] << 8) | h[1]);
                    have_next = true;
                }
                memcpy(tail, kept, (size_t)(pad + head));
            } else {
                got = around ? sqli_get_padded_bulk(buf + count, p, s) : sqli_get_padded(buf + count, p, s);
            }
            if (got != 0) {
                if (around) sqli_bulk_end();
                state->busy = 0;
                return -1;
            }
            count += p;
            if (count == total) break;
        }
        if (around) sqli_bulk_end();
        if (result == 0) {
            result = count;
            rt_diag_record(state);
        }
    }
    int32_t end = sqli_get_short(s);
    if (end != kCodeEnd) {
        sqli_protocol_error(state, end);
        result = -1;
    }
    state->busy = 0;
    return result;
}

} // namespace

int32_t rt_lo_read_reply(rt_sql_state_t *state, char *buf, int32_t length)
{
    return read_reply(state, buf, length, length >= SQLI_BULK_MIN);
}

int32_t rt_lo_write_data(rt_sql_state_t *state, const char *data, int32_t length, int32_t *error)
{
    last_write_count = 0;
    sqli_stream_t *s = stream_of(state);
    if (s == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    int32_t off = 0;
    do {
        int32_t k = length - off < kPiece ? length - off : kPiece;
        sqli_put_short(k, s);
        if (k > 0) sqli_put_padded(data + off, k, s);
        off += k;
    } while (off < length);
    sqli_send_end(state, s);
    int32_t result = -1;
    int32_t code = sqli_get_short(s);
    if (code == kCodeError) {
        sqli_read_reply_end(code, state);
    } else if (code != kCodeTransfer) {
        sqli_protocol_error(state, code);
    } else {
        sqli_get_short(s);
        int32_t n = sqli_get_long(s);
        if (n < 0) {
            int32_t partial = -1;
            if (long_pieces(state)) {
                partial = sqli_get_long(s);
                last_write_count = partial;
            }
            refused(state, n);
            result = partial;
        } else {
            last_write_count = n;
            result = n;
        }
        int32_t end = sqli_get_short(s);
        if (end == kCode99) {
            sqli_read_reply99(state);
            int32_t next = sqli_get_short(s);
            if (next == kCodeError) {
                sqli_read_reply_end(next, state);
                result = -1;
            } else if (next != kCodeEnd) {
                sqli_protocol_error(state, next);
                result = -1;
            }
            /* 99 then 12: the count stands, the bytes are written */
        } else if (end != kCodeEnd) {
            sqli_protocol_error(state, end);
            result = -1;
        }
    }
    state->busy = 0;
    if (error != nullptr) *error = sqlcode_of(state);
    return result;
}

int32_t qrv_lo_read(int32_t fd, char *buf, int32_t length, int32_t *error)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return do_read(state, 0, fd, buf, length, nullptr, 0, error);
}

int32_t rt_lo_readwithseek(int32_t fd, char *buf, int32_t length, qrv_int8_t *offset, int32_t whence, int32_t *error,
                           rt_thread_block_t *block)
{
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return do_read(state, 1, fd, buf, length, offset, whence, error);
}

int32_t qrv_lo_readwithseek(int32_t fd, char *buf, int32_t length, qrv_int8_t *offset, int32_t whence,
                            int32_t *error)
{
    return rt_lo_readwithseek(fd, buf, length, offset, whence, error, rt_thread_state());
}

int32_t rt_lo_write(int32_t fd, const char *buf, int32_t length, int32_t *error, rt_thread_block_t *block)
{
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return do_write(state, 2, fd, buf, length, nullptr, 0, error);
}

int32_t qrv_lo_write(int32_t fd, const char *buf, int32_t length, int32_t *error)
{
    return rt_lo_write(fd, buf, length, error, rt_thread_state());
}

int32_t qrv_lo_writewithseek(int32_t fd, const char *buf, int32_t length, qrv_int8_t *offset, int32_t whence,
                             int32_t *error)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) {
        if (error != nullptr) *error = -1;
        return -1;
    }
    return do_write(state, 3, fd, buf, length, offset, whence, error);
}

int32_t qrv_lo_write_count(void)
{
    if (rt_sql_state() == nullptr) return -1;
    return last_write_count;
}

int32_t qrv_lo_to_buffer(void *handle, int32_t length, char **buf, int32_t *error)
{
    rt_thread_block_t *block = rt_thread_state();
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    int32_t scratch = 0;
    if (error == nullptr) error = &scratch;
    if (state == nullptr) {
        *error = -1;
        return -1;
    }
    if (rt_clear_sqlca(state) != 0) {
        *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    state->sqlca->sqlerrd[2] = 0;
    if (buf == nullptr) {
        record(state, QRV_LO_E_ARG);
        *error = -1;
        return -1;
    }
    int32_t oerr = 0;
    int32_t fd = rt_lo_open(handle, 4, &oerr, block);
    if (fd < 0) {
        *error = sqlcode_of(state);
        return -1;
    }
    if (length <= 0) {
        rt_lo_close(fd, block);
        record(state, QRV_LO_E_ARG);
        *error = -1;
        return -1;
    }
    char *fresh = static_cast<char *>(calloc(1, (size_t)length));
    if (fresh == nullptr) {
        rt_lo_close(fd, block);
        record(state, -406);
        *error = -1;
        return -1;
    }
    qrv_int8_t zero;
    int8_from_long(0, &zero);
    int32_t rerr = 0;
    int32_t r = do_read(state, 1, fd, fresh, length, &zero, 0, &rerr, true);
    int32_t read_code = sqlcode_of(state);
    int32_t c = rt_lo_close(fd, block);
    if (r >= 0 && rerr >= 0 && c == 0) {
        free(*buf);
        *buf = fresh;
        return 0;
    }
    free(fresh);
    if (read_code != 0 && c == 0) record(state, read_code);
    *error = sqlcode_of(state);
    return -1;
}

int32_t qrv_lo_from_buffer(void *handle, int32_t length, const char *data, int32_t *error)
{
    rt_thread_block_t *block = rt_thread_state();
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    int32_t scratch = 0;
    if (error == nullptr) error = &scratch;
    if (state == nullptr) {
        *error = -1;
        return -1;
    }
    if (rt_clear_sqlca(state) != 0) {
        *error = sqlcode_of(state);
        return sqlcode_of(state);
    }
    state->sqlca->sqlerrd[2] = 0;
    qrv_lo_create_spec_t *spec = nullptr;
    if (rt_lo_def_create_spec(&spec, block) != 0 || spec == nullptr) {
        *error = sqlcode_of(state);
        return -1;
    }
    int32_t cerr = 0;
    int32_t fd = rt_lo_create(spec, 8, handle, &cerr, block);
    qrv_lo_spec_free(spec);
    if (fd < 0) {
        *error = sqlcode_of(state);
        return -1;
    }
    int32_t werr = 0;
    int32_t w = rt_lo_write(fd, data, length, &werr, block);
    if (werr >= 0 && w == length) {
        int32_t c = rt_lo_close(fd, block);
        if (c == 0) return 0;
        *error = sqlcode_of(state);
        return -1;
    }
    int32_t code = sqlcode_of(state);
    rt_lo_close(fd, block);
    if (code != 0) record(state, code);
    *error = sqlcode_of(state);
    return -1;
}

int32_t qrv_lo_load_file(int32_t fd, const char *name, int32_t flags)
{
    rt_thread_block_t *block = rt_thread_state();
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (state == nullptr) return -1;
    if (rt_clear_sqlca(state) != 0) return sqlcode_of(state);
    state->sqlca->sqlerrd[2] = 0;
    if (name == nullptr || fd < 0) {
        record(state, QRV_LO_E_ARG);
        return sqlcode_of(state);
    }
    if ((flags & 0x10000000) != 0) {
        rt_lo_from_file(fd, name, flags, 0, -1, block);
        return sqlcode_of(state);
    }
    int file = os_file_open(name, sqli_lo_open_flags(0x50), 0);
    if (file < 0) {
        record(state, QRV_LO_E_NOFILE);
        return sqlcode_of(state);
    }
    char *piece = static_cast<char *>(malloc(kPiece));
    if (piece == nullptr) {
        os_file_close(file);
        record(state, -406);
        return sqlcode_of(state);
    }
    for (;;) {
        int32_t n = os_file_read(file, piece, kPiece);
        if (n < 0) {
            /* not the end of the file: the object would hold part of it */
            record(state, QRV_LO_E_FILEREAD);
            break;
        }
        if (n == 0) break;
        int32_t err = 0;
        int32_t w = rt_lo_write(fd, piece, n, &err, block);
        if (w < n) break;
    }
    free(piece);
    os_file_close(file);
    return sqlcode_of(state);
}
