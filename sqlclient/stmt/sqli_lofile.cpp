/*
** Client file transfer for large objects (reply 98): open, close, send and
** receive a file of the client machine for a large-object routine that
** runs on the server, each answered and ended with message 12.
**
** Distrusted: every field the server sends. The request is served only
** while the thread runs a large-object operation that names a client file
** (the program asked for a file to be read or written); anywhere else the
** fields are read and answered with client error -408 and no file is
** touched. A name longer than 499 bytes is read past and refused; the
** permission mode is masked to 0777 (no set-id or sticky bits on a file of
** the client); the piece size P is a limit, never an allocation size
** (pieces of at most 32,767 or 1 MiB bytes); a negative piece length is a
** protocol error; after a failed write the remaining pieces are read and
** dropped so that the stream stays in step. An open while a file is open
** closes the earlier file first; the operation closes a file left open.
*/
#include "sqlclient/stmt/sqli_lofile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "oslib/os_const.h"
#include "oslib/os_file.h"
#include "platform/win_crt.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_int8.h"

namespace
{

constexpr int32_t kCodeEnd = 12;
constexpr int32_t kCodeError = 13;
constexpr int32_t kOpen = 0, kClose = 1, kSend = 2, kReceive = 3;
constexpr int32_t kNoFile = 9;
constexpr int32_t kMalformed = -408;
constexpr int32_t kNoMemory = -406;
constexpr int32_t kInt32Range = -1215;
/* The pieces of operation 3 gathered before a write to the file. */
constexpr int32_t kWriteBehind = 256 * 1024;

/* The thread's open file of the exchange. */
struct FileState {
    int32_t fd = -1;
    char name[SQLI_LO_NAME_MAX + 1] = {0};
    int64_t offset = 0;
    int32_t offset32 = 0;
    bool pipe = false;
};
thread_local FileState file_state;

int32_t os_errno() { return errno != 0 ? errno : OS_EIO; }

void close_file()
{
    if (file_state.fd >= 0) os_file_close(file_state.fd);
    file_state.fd = -1;
    file_state.pipe = false;
}

/* Ends the answer: message 12, sent. */
int32_t end_answer(sqli_stream_t *s)
{
    sqli_put_short(kCodeEnd, s);
    return sqli_flush(s);
}

int32_t answer(rt_sql_state_t *state, sqli_stream_t *s, int32_t error)
{
    if (error != 0) sqli_put_client_error(state, error);
    return end_answer(s);
}

int64_t get_wide(rt_sql_state_t *state, sqli_stream_t *s, bool int8_form, int32_t *conv)
{
    if (!int8_form) return sqli_get_long(s);
    qrv_int8_t v;
    memset(&v, 0, sizeof v);
    sqli_get_int8(&v, s);
    int64_t out = 0;
    int32_t rc = int8_to_long8(&v, &out);
    if (rc != 0 && conv != nullptr) *conv = rc;
    (void)state;
    return out;
}

void put_wide(sqli_stream_t *s, bool int8_form, int64_t v)
{
    if (!int8_form) {
        sqli_put_long((int32_t)v, s);
        return;
    }
    qrv_int8_t x;
    int8_from_long8(v, &x);
    sqli_put_int8(&x, s);
}

/* Operation 0. */
int32_t do_open(rt_sql_state_t *state, sqli_stream_t *s, bool allowed)
{
    int32_t n = sqli_get_ushort(s);
    bool too_long = n > SQLI_LO_NAME_MAX;
    char name[SQLI_LO_NAME_MAX + 1];
    if (too_long) {
        if (sqli_skip(n, s) != 0) return -1;
    } else if (sqli_get_padded(name, n, s) != 0) {
        return -1;
    }
    int32_t mode = sqli_get_long(s);
    int32_t flags = sqli_get_long(s);
    int32_t conv = 0;
    int64_t offset = get_wide(state, s, rt_state_cap(state, 1, 0x02), &conv);
    int32_t code = sqli_get_short(s);
    if (code != kCodeEnd || too_long || !allowed) return answer(state, s, kMalformed);
    name[n] = '\0';
    close_file();
    memcpy(file_state.name, name, (size_t)n + 1);
    errno = 0;
    int fd = os_file_open(name, sqli_lo_open_flags(flags), mode & 0777);
    if (fd < 0) return answer(state, s, os_errno());
    errno = 0;
    int64_t at = _lseeki64(fd, 0, OS_SEEK_CUR);
    if (at < 0 && errno != OS_ESPIPE) {
        int32_t e = os_errno();
        os_file_close(fd);
        return answer(state, s, e);
    }
    file_state.fd = fd;
    file_state.pipe = at < 0;
    if (!file_state.pipe) {
        if (conv != 0) return answer(state, s, conv);
        file_state.offset = offset;
        file_state.offset32 = (int32_t)offset;
        errno = 0;
        if (_lseeki64(fd, offset, OS_SEEK_SET) < 0) return answer(state, s, os_errno());
    }
    return end_answer(s);
}

/* Operation 1. */
int32_t do_close(rt_sql_state_t *state, sqli_stream_t *s, bool allowed)
{
    int32_t code = sqli_get_short(s);
    if (code != kCodeEnd || !allowed) return answer(state, s, kMalformed);
    close_file();
    return end_answer(s);
}

/* The kilobytes between two looks at the server's next code (0: never). */
int64_t flow_step()
{
    const char *v = rt_getenv("QRV_LOB_XFERSIZE", -1);
    int64_t k = 1024;
    if (v != nullptr) {
        char *end = nullptr;
        long long x = strtoll(v, &end, 10);
        if (end != v && x >= 0 && (x & 0x200000) == 0) k = x;
    }
    return k * 1024;
}

/* Sends one 106 piece. */
void put_piece(rt_sql_state_t *state, sqli_stream_t *s, const char *bytes, int32_t n)
{
    sqli_put_short(SQLI_LO_SEND, s);
    if (rt_state_cap(state, 1, 0x02)) sqli_put_long(n, s);
    else sqli_put_short(n, s);
    if (n > 0) sqli_put_padded(bytes, n, s);
}

/* Operation 2. */
int32_t do_send(rt_sql_state_t *state, sqli_stream_t *s, bool allowed)
{
    bool wide = rt_state_cap(state, 1, 0x02);
    bool int8_len = rt_state_cap(state, 5, 0x20);
    int32_t p = wide ? sqli_get_long(s) : sqli_get_short(s);
    int32_t conv = 0;
    int64_t want = get_wide(state, s, int8_len, &conv);
    int32_t code = sqli_get_short(s);
    if (code != kCodeEnd || !allowed) return answer(state, s, kMalformed);
    if (file_state.fd < 0) return answer(state, s, kNoFile);
    if (p <= 0 || conv != 0) return answer(state, s, kMalformed);
    int32_t piece = wide ? SQLI_LO_PIECE_LONG : SQLI_LO_PIECE_SHORT;
    if (p < piece) piece = p;
    char *buf = static_cast<char *>(malloc((size_t)piece));
    if (buf == nullptr) return answer(state, s, kMalformed);
    int32_t error = 0;
    int fd = file_state.fd;
    if (file_state.pipe) {
        sqli_put_short(SQLI_LO_SEND, s);
        put_wide(s, int8_len, -1);
        for (;;) {
            errno = 0;
            int32_t r = os_file_read(fd, buf, (uint32_t)piece);
            if (r < 0) {
                error = os_errno();
                break;
            }
            put_piece(state, s, buf, r);
            if (r == 0) break;
        }
    } else {
        errno = 0;
        int64_t cur = _lseeki64(fd, 0, OS_SEEK_CUR);
        int64_t end = cur >= 0 ? _lseeki64(fd, 0, OS_SEEK_END) : -1;
        if (cur < 0 || end < 0 || _lseeki64(fd, cur, OS_SEEK_SET) < 0) {
            free(buf);
            return answer(state, s, os_errno());
        }
        int64_t left = end - cur;
        int64_t len = (want != -1 && want >= 0 && left >= want) ? want : left;
        if (!int8_len && len > INT32_MAX) {
            free(buf);
            return answer(state, s, kInt32Range);
        }
        sqli_put_short(SQLI_LO_SEND, s);
        put_wide(s, int8_len, len);
        int64_t step = flow_step();
        int64_t next_look = step;
        int64_t sent = 0;
        while (sent < len) {
            int32_t k = len - sent < piece ? (int32_t)(len - sent) : piece;
            errno = 0;
            int32_t r = os_file_read(fd, buf, (uint32_t)k);
            if (r < 1) {
                if (r < 0) error = os_errno();
                break;
            }
            put_piece(state, s, buf, r);
            sent += r;
            if (step > 0 && sent >= next_look) {
                next_look = sent - (sent % step) + step;
                sqli_flush(s);
                if (sqli_peek_short(s) != 0) break;
            }
        }
    }
    free(buf);
    return answer(state, s, error);
}

/* Operation 3. The pieces are gathered in a buffer of kWriteBehind bytes
** and written when the next piece does not fit and at the end: writes of
** whole pages, eight times fewer (a write per 32,000-byte piece ends inside
** a page nearly every time, and the next one writes that page again). A
** failed write is answered as before, after the rest of the pieces has
** been read and dropped. */
int32_t do_receive(rt_sql_state_t *state, sqli_stream_t *s, bool allowed)
{
    static_assert(kWriteBehind > 0x7FFF, "a piece (16-bit length) always fits the empty buffer");
    int32_t error = !allowed ? kMalformed : file_state.fd < 0 ? kNoFile : 0;
    char *buf = error == 0 ? static_cast<char *>(malloc((size_t)kWriteBehind)) : nullptr;
    if (error == 0 && buf == nullptr) error = kNoMemory;
    int32_t fill = 0;
    auto write_out = [&] {
        if (error == 0 && fill > 0) {
            errno = 0;
            int32_t w = os_file_write(file_state.fd, buf, (uint32_t)fill);
            if (w != fill) error = w < 0 ? os_errno() : OS_ENOSPC;
        }
        fill = 0;
    };
    int32_t code;
    for (;;) {
        code = sqli_get_short(s);
        if (code != SQLI_LO_RECEIVE) break;
        int32_t n = sqli_get_short(s);
        if (n < 0) {
            free(buf);
            sqli_protocol_error(state, SQLI_REPLY_FILE_REQUEST);
            return -1;
        }
        if (n > kWriteBehind - fill) write_out();
        if (error != 0) {
            /* the rest of the pieces are read and dropped */
            if (sqli_skip(n, s) != 0) break;
            continue;
        }
        if (sqli_get_padded(buf + fill, n, s) != 0) break;
        fill += n;
    }
    write_out();
    free(buf);
    if (code == kCodeError) {
        int32_t server = sqli_get_short(s);
        if (error == 0) error = server;
    } else if (code != kCodeEnd) {
        sqli_protocol_error(state, code);
        return -1;
    }
    if (error != 0) return answer(state, s, error);
    errno = 0;
    int64_t cur = _lseeki64(file_state.fd, 0, OS_SEEK_CUR);
    int64_t size = cur >= 0 ? _lseeki64(file_state.fd, 0, OS_SEEK_END) : -1;
    if (size < 0 || _lseeki64(file_state.fd, cur, OS_SEEK_SET) < 0) return answer(state, s, os_errno());
    bool wide = rt_state_cap(state, 1, 0x02);
    if (!wide && size > INT32_MAX) return answer(state, s, kInt32Range);
    sqli_put_short(SQLI_LO_RECEIVE, s);
    put_wide(s, wide, size);
    return end_answer(s);
}

} // namespace

int32_t sqli_lo_open_flags(int32_t wire)
{
    int32_t f;
    if ((wire & 0x10) != 0 || (wire & 0x28) == 0) f = OS_O_RDONLY;
    else if ((wire & 0x20) != 0) f = OS_O_WRONLY | OS_O_CREAT;
    else f = OS_O_RDWR | OS_O_CREAT;
    if ((wire & 0x02) != 0) f |= OS_O_APPEND | OS_O_CREAT;
    if ((wire & 0x04) != 0) f |= OS_O_TRUNC | OS_O_CREAT;
    if ((wire & 0x01) != 0) f |= OS_O_EXCL | OS_O_CREAT;
    f |= (wire & 0x80) != 0 ? OS_O_TEXT : OS_O_BINARY;
    return f;
}

int32_t sqli_put_client_error(rt_sql_state_t *state, int32_t error)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    sqli_put_short(kCodeError, s);
    sqli_put_short(error, s);
    sqli_put_short(0, s);
    if (rt_state_cap(state, 7, SQLI_CAP7_LONG_LENGTH)) sqli_put_long(0, s);
    else sqli_put_short(0, s);
    return sqli_put_short(0, s);
}

void sqli_lo_file_close(void) { close_file(); }

int32_t sqli_read_lo_file_request(rt_sql_state_t *state)
{
    sqli_stream_t *s = sqli_state_stream(state);
    if (s == nullptr) return -1;
    bool allowed = rt_lo_file_operation_active() != 0;
    int32_t op = sqli_get_short(s);
    int32_t rc;
    switch (op) {
    case kOpen: rc = do_open(state, s, allowed); break;
    case kClose: rc = do_close(state, s, allowed); break;
    case kSend: rc = do_send(state, s, allowed); break;
    case kReceive: rc = do_receive(state, s, allowed); break;
    default: rc = end_answer(s); break;
    }
    return rc < 0 ? -1 : 0;
}

int32_t sqli_read_lo_file_request_api(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return sqli_read_lo_file_request(state);
}
