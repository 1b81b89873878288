/*
** The SQLI message stream: field forms over the connection layer's send
** and receive buffers, the send and receive calls with the break callback
** around their waits, and the report of a failed connection-layer request.
**
** The layer lends one send buffer and one receive buffer per association
** and refills the same receive buffer on every receive, so the stream never
** receives while unread bytes remain. Fixed-size fields go straight into or
** out of the buffers when they fit and through the byte copy loops only
** across a buffer boundary; a message larger than a buffer leaves in as
** many buffers as it needs and is never assembled whole.
**
** Every length read from the wire is taken as unsigned 16 bits and checked
** against the room it is copied into before anything is copied.
*/
#include "sqlclient/stmt/sqli_stream.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqlidebug.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"

// Picks the code reported for a failed request: a negative asfcode passes through, while a null
// block or a code of zero or more becomes SQLI_E_LAYER_FAILED, so a failure without a code of its
// own still has one to report.
int32_t sqli_status_code(const AsfStatus *status)
{
    if (status == nullptr || status->asfcode >= 0) return SQLI_E_LAYER_FAILED;
    return status->asfcode;
}

namespace
{

/* code with the status block's oserr and text (bounded by its buffer even
** if a handler left it unended) into the calling thread's sqlca. */
void record_with_status(int32_t code, const AsfStatus *status)
{
    // The copy is cut one byte short of the field so that the terminator fits. An empty text is
    // passed on as a null pointer, not as an empty string.
    char text[sizeof status->errstr];
    size_t n = strnlen(status->errstr, sizeof status->errstr - 1);
    memcpy(text, status->errstr, n);
    text[n] = '\0';
    rt_set_error_text_api(code, status->oserr, n > 0 ? text : nullptr);
}

} // namespace

// Prepares the block for requests on assoc. The time-out of -1 is the resting value here: the
// flush and read paths put it back when they finish, and sqli_get_direct takes its direct route
// only while it is in place.
void sqli_status_init(AsfStatus *status, asf_assoc *assoc)
{
    memset(status, 0, sizeof *status);
    status->flags = ASF_SYNC;
    status->timeout = -1;
    status->ascid = assoc;
}

int32_t sqli_status_to_sqlca(const AsfStatus *status)
{
    int32_t code = sqli_status_code(status);
    // Without a block there is neither an oserr nor a text to copy, so only the substitute code is
    // recorded.
    if (status == nullptr) {
        rt_set_error_text_api(code, 0, nullptr);
        return code;
    }
    record_with_status(code, status);
    return code;
}

namespace
{

typedef int32_t (*break_fn1)(int32_t state);
typedef int32_t (*break_fn2)(int32_t state, void *user_data);

// True only while the connection has a callback and the flag behind pending is nonzero. It is
// tested afresh at each use, so clearing that flag turns later waits back into unsliced ones.
bool has_callback(const sqli_stream_t *s)
{
    return s->conn != nullptr && s->conn->break_callback != nullptr && s->pending != nullptr &&
           *s->pending != 0;
}

/* The slice a connection with a break callback waits in: the time-out of
** the time-out list's entry for its user data, else its own. */
int32_t slice_of(const rt_connection_t *conn)
{
    // The first entry with the same user data wins. A match with a time-out of 0 still counts and
    // hides the connection's own break_timeout.
    for (const rt_timeout_entry_t *e = conn->timeouts; e != nullptr; e = e->next)
        if (e->user_data == conn->break_user_data) return e->timeout;
    return conn->break_timeout;
}

/* Loads a freshly received buffer as the bytes to read. */
void take_received(sqli_stream_t *s)
{
    // sqli_receive sets only recv_data and recv_count, so this must run after each successful one,
    // before any byte is read. Otherwise the cursor would still point where the previous buffer
    // ended.
    s->recv_cursor = s->recv_data;
    s->recv_block_start = s->recv_data;
    if (sqlidebug_mode.load(std::memory_order_relaxed) != 0)
        sqlidebug_trace_in(s->recv_count, s->recv_block_start, s->trace_id, s);
}

/* After a send failed for good: later puts would run past the buffer. */
void refuse_puts(sqli_stream_t *s)
{
    s->puts_refused = 1;
    s->send_room = s->send_cursor != nullptr && s->send_start != nullptr
                       ? (int32_t)(s->send_cursor - s->send_start)
                       : 0;
}

/* Fixed-size puts: straight into the buffer when the room allows. */
int32_t put_fixed(const uint8_t *bytes, int32_t n, sqli_stream_t *s)
{
    // A field is written here only if it fits whole. With 3 bytes of room a 4-byte field goes
    // through sqli_put_bytes, which stores 3 bytes, flushes, and puts the last one at the start of
    // the next buffer.
    if (s->puts_refused == 0 && s->send_room >= n && s->send_cursor != nullptr) {
        memcpy(s->send_cursor, bytes, (size_t)n);
        s->send_cursor += n;
        s->send_room -= n;
        return 0;
    }
    return sqli_put_bytes(bytes, n, s);
}

// Reads and writes of FLOAT and DOUBLE fields both take their byte order from data_mode here, so
// the two directions cannot differ within one mode.
int32_t float_order(const sqli_stream_t *s) { return s->data_mode == 1 ? FLOAT_ORDER_MSB_FIRST : 0; }

/* Drops n bytes exactly, in pieces of at most 128. */
int32_t drop(int64_t n, sqli_stream_t *s)
{
    // The bytes are read and thrown away, so a skip may cross any number of receive buffers: 300
    // bytes go as 128, 128 and 44. The count is 64 bits wide because callers multiply an element
    // count by an element size.
    uint8_t scratch[128];
    int32_t rc = 0;
    while (n > 0) {
        int32_t k = n < (int64_t)sizeof scratch ? (int32_t)n : (int32_t)sizeof scratch;
        if (sqli_get_bytes(scratch, k, s) != 0) {
            rc = -1;
            break;
        }
        n -= k;
    }
    return rc;
}

} // namespace

/* ================= the connection layer ================= */

int32_t sqli_get_send_buffer(sqli_stream_t *s)
{
    // Only send_buf, send_data and send_room are set. The caller must then move send_start and
    // send_cursor to send_data, as sqli_flush and sqli_stream_reset do, before anything is put.
    AsfRequest req;
    req_init(ASF_REQ_GETBUF, &req);
    int32_t rc = asf_request(&s->status, &req);
    rscbufctl *b = req.p.buffer.buf;
    if (rc == 0 && b != nullptr && b->p != nullptr && b->size > 0) {
        s->send_buf = b;
        s->send_data = b->p;
        s->send_room = b->size;
        return 0;
    }
    sqli_status_to_sqlca(&s->status);
    s->send_buf = nullptr;
    s->send_data = nullptr;
    s->send_room = 0;
    return -1;
}

// Makes one attempt to send the bytes from send_start to send_cursor. A time-out is left out of
// the sqlca because sqli_flush tries again; other failures are recorded there.
int32_t sqli_send_buffer(sqli_stream_t *s)
{
    if (s->send_buf == nullptr || s->send_start == nullptr || s->send_cursor < s->send_start) {
        s->status.asfcode = ASF_E_BADARG;
        s->status.oserr = 0;
        s->status.errstr[0] = '\0';
        sqli_status_to_sqlca(&s->status);
        return -1;
    }
    AsfRequest req;
    req_init(ASF_REQ_SEND, &req);
    req.p.data.value16 = -1;
    req.p.data.buf = s->send_buf;
    // Pointer and size are worked out anew on each call, which is what lets a retry continue. If
    // 1000 of 4096 bytes went before a time-out, send_start has moved on by 1000 and the next call
    // offers the remaining 3096.
    s->send_buf->p = s->send_start;
    s->send_buf->size = (int32_t)(s->send_cursor - s->send_start);
    if (asf_request(&s->status, &req) == 0) return 0;
    if (s->status.asfcode == ASF_TIMEOUT) {
        /* Part went: the unsent rest begins where the layer left the data. */
        if (s->send_buf->p >= s->send_start && s->send_buf->p <= s->send_cursor)
            s->send_start = s->send_buf->p;
    } else {
        sqli_status_to_sqlca(&s->status);
    }
    return -1;
}

// Makes one receive request and overwrites recv_data and recv_count, so it may be called only when
// no unread bytes remain. A time-out returns -1 but leaves the sqlca alone, since callers may
// simply wait again.
int32_t sqli_receive(sqli_stream_t *s)
{
    AsfRequest req;
    req_init(ASF_REQ_RECEIVE, &req);
    req.p.data.value16 = -1;
    int32_t rc = asf_request(&s->status, &req);
    rscbufctl *b = req.p.data.buf;
    if (rc == 0 && b != nullptr && b->p != nullptr && b->size > 0) {
        s->recv_buf = b;
        s->recv_data = b->p;
        s->recv_count = b->size;
        return 0;
    }
    /* Success without bytes would read as data that is not there. */
    if (rc == 0) s->status.asfcode = SQLI_E_LAYER_FAILED;
    if (s->status.asfcode != ASF_TIMEOUT) sqli_status_to_sqlca(&s->status);
    return -1;
}

int32_t sqli_release_recv_buffer(sqli_stream_t *s)
{
    if (s->recv_buf == nullptr) return 0;
    AsfRequest req;
    req_init(ASF_REQ_RELBUF, &req);
    req.p.buffer.buf = s->recv_buf;
    // The pointer is cleared before the request, so a release that fails is not tried a second
    // time on the same buffer.
    s->recv_buf = nullptr;
    if (asf_request(&s->status, &req) == 0) return 0;
    sqli_status_to_sqlca(&s->status);
    return -1;
}

// Returns the stream to an empty state and allows puts again after a failed send. A send buffer
// still held is reused from its start, which discards bytes that were put but not flushed.
int32_t sqli_stream_reset(sqli_stream_t *s)
{
    s->status.flags = ASF_SYNC;
    s->status.timeout = -1;
    s->recv_data = nullptr;
    s->recv_block_start = nullptr;
    s->recv_cursor = nullptr;
    s->recv_buf = nullptr;
    s->recv_count = 0;
    s->puts_refused = 0;
    int32_t rc = 0;
    if (s->send_buf == nullptr) {
        rc = sqli_get_send_buffer(s);
    } else {
        s->send_room = s->send_buf->size;
    }
    s->send_start = s->send_data;
    s->send_cursor = s->send_data;
    return rc;
}

/* ================= break callback ================= */

int32_t sqli_progress(int32_t state, int32_t *last, sqli_stream_t *s)
{
    if (!has_callback(s)) return 0;
    // The start of a wait is announced once per operation, while last is still -1. The callers'
    // loops can therefore pass state 1 on every turn; state 2 reports a slice that ran out, and
    // state 0 the end of a wait.
    if (state == 1 && *last != -1) return 0;
    *last = state;
    rt_connection_t *conn = s->conn;
    int32_t rc;
    if (conn->break_form != 0)
        rc = reinterpret_cast<break_fn2>(conn->break_callback)(state, conn->break_user_data);
    else
        rc = reinterpret_cast<break_fn1>(conn->break_callback)(state);
    // Set after the callback has run, so a slice that the callback changes applies to the very
    // next wait.
    s->status.timeout = slice_of(conn);
    return rc;
}

/* ================= sending ================= */

int32_t sqli_put_bytes(const void *bytes, int32_t n, sqli_stream_t *s)
{
    // Copies in chunks as large as the room allows. A buffer that becomes exactly full is not sent
    // here; the flush waits until another byte needs room, so the end of a message still has its
    // last bytes to send.
    if (s->puts_refused != 0 || n < 0 || (n > 0 && bytes == nullptr)) return -1;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        if (s->send_room <= 0 || s->send_cursor == nullptr) {
            if (sqli_flush(s) != 0) return -1;
            // A flush that succeeds must have brought a buffer with room. This second test keeps
            // the loop from spinning or copying through a null cursor.
            if (s->send_room <= 0 || s->send_cursor == nullptr) return -1;
        }
        int32_t k = n < s->send_room ? n : s->send_room;
        memcpy(s->send_cursor, from, (size_t)k);
        s->send_cursor += k;
        s->send_room -= k;
        from += k;
        n -= k;
    }
    return 0;
}

int32_t sqli_put_raw(const void *bytes, int32_t n, sqli_stream_t *s) { return sqli_put_bytes(bytes, n, s); }

int32_t sqli_put_pad(sqli_stream_t *s)
{
    static const uint8_t zero = 0;
    return put_fixed(&zero, 1, s);
}

int32_t sqli_put_padded(const void *bytes, int32_t n, sqli_stream_t *s)
{
    if (sqli_put_bytes(bytes, n, s) != 0) return -1;
    // An odd length is followed by one zero byte, so the next field starts at an even distance:
    // "abc" takes 4 bytes, "abcd" also 4. The pad is not part of any count written before it.
    return (n & 1) != 0 ? sqli_put_pad(s) : 0;
}

int32_t sqli_put_counted(const void *bytes, int32_t n, sqli_stream_t *s)
{
    // The range is checked before the count goes out, because a count without its bytes would put
    // the reader out of step. 65535 is the largest length that 16 bits can hold.
    if (n < 0 || n > 0xFFFF || s->puts_refused != 0) return -1;
    if (sqli_put_ushort((uint32_t)n, s) != 0) return -1;
    return sqli_put_padded(bytes, n, s);
}

int32_t sqli_put_byte(int32_t value, sqli_stream_t *s)
{
    uint8_t b = (uint8_t)value;
    return put_fixed(&b, 1, s);
}

int32_t sqli_put_short(int32_t value, sqli_stream_t *s)
{
    // High byte first, and only the low 16 bits are kept: -300 goes out as FE D4. Signed and
    // unsigned values share these bytes, which is why sqli_put_ushort can call this.
    uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    return put_fixed(b, 2, s);
}

int32_t sqli_put_ushort(uint32_t value, sqli_stream_t *s) { return sqli_put_short((int32_t)(value & 0xFFFF), s); }

int32_t sqli_put_long(int32_t value, sqli_stream_t *s)
{
    uint8_t b[4];
    st_int4_be(value, b);
    return put_fixed(b, 4, s);
}

// Uses the be2 eight-byte layout, which sqli_get_long8 reads back. sqli_put_bigint and
// sqli_get_bigint use a different pair of converters, so the two kinds must not be mixed on one
// field.
int32_t sqli_put_long8(int64_t value, sqli_stream_t *s)
{
    uint8_t b[8];
    st_long8_be2(value, b);
    return put_fixed(b, 8, s);
}

int32_t sqli_put_int8(const qrv_int8_t *value, sqli_stream_t *s)
{
    if (value == nullptr) return -1;
    uint8_t b[INT8_STORED_LEN];
    int8_store(value, b);
    return put_fixed(b, INT8_STORED_LEN, s);
}

int32_t sqli_put_bigint(int64_t value, sqli_stream_t *s)
{
    uint8_t b[8];
    st_long8_be(value, b);
    return put_fixed(b, 8, s);
}

int32_t sqli_put_float(double value, sqli_stream_t *s)
{
    uint8_t b[4];
    st_float_ord(value, b, float_order(s));
    return put_fixed(b, 4, s);
}

int32_t sqli_put_double(double value, sqli_stream_t *s)
{
    uint8_t b[8];
    st_double_ord(value, b, float_order(s));
    return put_fixed(b, 8, s);
}

int32_t sqli_put_decimal(const dec_t *value, sqli_stream_t *s)
{
    if (value == nullptr || value->ndigits < 0 || value->ndigits > DEC_MAX_PAIRS) return -1;
    uint8_t b[SQLI_DECIMAL_MAX];
    // One byte more than the digit pairs: three pairs make a count of 4 and no pad, two pairs a
    // count of 3 and a pad byte.
    int32_t n = value->ndigits + 1;
    if (dec_store(value, b, n) != 0) return -1; /* its form would read as NULL */
    return sqli_put_counted(b, n, s);
}

int32_t sqli_put_blobdesc(const blob_desc_t *desc, sqli_stream_t *s)
{
    if (desc == nullptr) return -1;
    uint8_t b[BLOB_DESC_WIRE_SIZE];
    blob_desc_encode(desc, b);
    return put_fixed(b, BLOB_DESC_WIRE_SIZE, s);
}

// Splits a value into pieces, each with its code, 16-bit length, bytes and pad. Ten bytes with
// piece 4 go as 4, 4 and 2. The empty piece that ends a value is not written, so the caller can
// add more data first and must close the value itself.
int32_t sqli_put_blob_pieces(const void *bytes, int32_t n, int32_t piece, sqli_stream_t *s)
{
    if (s->puts_refused != 0 || n < 0 || (n > 0 && bytes == nullptr) || piece < 1 || piece > 0x7fff) return -1;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        int32_t k = n < piece ? n : piece;
        // Code and length take 4 bytes, and an odd piece one more for its pad: k = 3 needs 8
        // bytes, k = 4 also 8.
        int32_t whole = 4 + k + (k & 1);
        uint8_t head[4] = {(uint8_t)(SQLI_CODE_BLOB_PIECE >> 8), (uint8_t)SQLI_CODE_BLOB_PIECE, (uint8_t)(k >> 8),
                           (uint8_t)k};
        if (s->send_cursor != nullptr && s->send_room >= whole) {
            /* the common case: the whole piece fits behind the cursor */
            uint8_t *at = s->send_cursor;
            memcpy(at, head, 4);
            memcpy(at + 4, from, (size_t)k);
            if ((k & 1) != 0) at[4 + k] = 0;
            s->send_cursor += whole;
            s->send_room -= whole;
        } else if (sqli_put_bytes(head, 4, s) != 0 || sqli_put_padded(from, k, s) != 0) {
            return -1;
        }
        from += k;
        n -= k;
    }
    return 0;
}

// Sends what has been put and fetches a fresh send buffer. A time-out only ends a slice: the
// callback is told and the unsent rest is tried again. The callback's cancel code is not looked at
// here, so a cancel takes effect in the read path only.
int32_t sqli_flush(sqli_stream_t *s)
{
    if (s->puts_refused != 0) return -1;
    if (sqlidebug_mode.load(std::memory_order_relaxed) != 0 && s->send_start != nullptr &&
        s->send_cursor > s->send_start)
        sqlidebug_trace_out(s->send_start, (int32_t)(s->send_cursor - s->send_start), s->trace_id, s);
    int32_t last = -1;
    sqli_progress(1, &last, s);
    int32_t rc;
    for (;;) {
        rc = sqli_send_buffer(s);
        if (rc == 0 || s->status.asfcode != ASF_TIMEOUT) break;
        sqli_progress(2, &last, s);
        // The handled time-out is cleared so that the next attempt starts without a leftover code.
        s->status.asfcode = 0;
    }
    if (rc == 0) {
        // After a successful send the old buffer is no longer written to; the cursors move to the
        // new one. If none can be had, puts are refused until sqli_stream_reset.
        rc = sqli_get_send_buffer(s);
        s->send_start = s->send_data;
        s->send_cursor = s->send_data;
        if (rc != 0) refuse_puts(s);
    } else {
        refuse_puts(s);
    }
    sqli_progress(0, &last, s);
    s->status.timeout = -1;
    return rc;
}

int32_t sqli_send_end(rt_sql_state_t *state, sqli_stream_t *s)
{
    int32_t rc = sqli_put_short(SQLI_CODE_END, s);
    if (rc == 0) rc = sqli_flush(s);
    // Set after the flush and whatever its outcome: from here on a reply is treated as
    // outstanding.
    if (state != nullptr) state->busy = 1;
    return rc;
}

void sqli_end_hook(sqli_stream_t *s) { (void)s; }

/* ================= receiving ================= */

namespace
{

/* Copies n bytes to memory that is not read again soon (the bytes of a
** large value on their way into the program's buffer): stored around the
** processor's caches where the processor can, so that the copy neither
** reads the destination first nor pushes other data out. */
void copy_around_cache(uint8_t *to, const uint8_t *from, size_t n)
{
#if defined(__SSE2__)
    // Bytes up to the next 16-byte boundary, which the streaming stores below require of their
    // destination: an address ending in 9 gives 7, an aligned one 0. The source may lie anywhere,
    // hence the unaligned loads.
    size_t head = (size_t)(-(uintptr_t)to & 15);
    // Without at least one full 64-byte block after the head, a plain copy does the whole job.
    if (n < head + 64) {
        memcpy(to, from, n);
        return;
    }
    memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 48), d);
    }
    memcpy(to, from, n);
#else
    memcpy(to, from, n);
#endif
}

/* sqli_get_bytes, the copy out of the receive buffer around the caches
** when around is set. */
int32_t get_into(void *dst, int32_t n, bool around, sqli_stream_t *s)
{
    if (n < 0 || (n > 0 && dst == nullptr)) return -1;
    uint8_t *to = static_cast<uint8_t *>(dst);
    int32_t last = -1;
    int32_t rc = 0;
    while (n > 0) {
        // A receive happens only once the buffer is used up, because the layer refills the same
        // memory and unread bytes would be lost.
        if (s->recv_count <= 0 || s->recv_cursor == nullptr) {
            sqli_progress(1, &last, s);
            if (sqli_receive(s) != 0) {
                if (s->status.asfcode == ASF_TIMEOUT) {
                    if (has_callback(s)) {
                        // Cleared just before the callback, so only a cancel requested during this
                        // very call ends the read, not one left from earlier.
                        s->conn->cancel_code = 0;
                        sqli_progress(2, &last, s);
                        if (s->conn->cancel_code == SQLI_E_CANCELLED) {
                            // What did not arrive is filled with FF, here and on other failures. A
                            // signed 16-bit field that is wholly missing then decodes as -1 and
                            // cannot pass for stale data.
                            memset(to, 0xFF, (size_t)n);
                            record_with_status(SQLI_E_CANCELLED, &s->status);
                            rc = -1;
                            break;
                        }
                    } else {
                        /* Nobody slices this wait: wait whole. */
                        s->status.timeout = -1;
                    }
                    s->status.asfcode = 0;
                    // Bytes already copied stay counted in to and n, so the next turn waits only
                    // for the rest.
                    continue;
                }
                memset(to, 0xFF, (size_t)n);
                sqli_progress(0, &last, s);
                rc = -1;
                break;
            }
            take_received(s);
            sqli_progress(0, &last, s);
        }
        int32_t k = n < s->recv_count ? n : s->recv_count;
        if (around)
            copy_around_cache(to, s->recv_cursor, (size_t)k);
        else
            memcpy(to, s->recv_cursor, (size_t)k);
        s->recv_cursor += k;
        s->recv_count -= k;
        to += k;
        n -= k;
    }
    // Undoes the slice that sqli_progress left in the status block, so requests made outside this
    // loop wait without a limit.
    s->status.timeout = -1;
    return rc;
}

} // namespace

int32_t sqli_get_bytes(void *dst, int32_t n, sqli_stream_t *s) { return get_into(dst, n, false, s); }

// Reads a large block with as few copies as possible: first what the receive buffer already holds,
// then straight into dst for as long as the conditions hold, and the remainder through the buffer
// again. The order matters, since buffered bytes come earlier in the stream.
int32_t sqli_get_direct(void *dst, int32_t n, bool around, sqli_stream_t *s)
{
    if (n < 0 || (n > 0 && dst == nullptr)) return -1;
    uint8_t *to = static_cast<uint8_t *>(dst);
    int32_t k = s->recv_count > 0 && s->recv_cursor != nullptr ? (n < s->recv_count ? n : s->recv_count) : 0;
    if (k > 0 && get_into(to, k, around, s) != 0) return -1;
    to += k;
    n -= k;
    // The direct route has no slices and no trace, so a break callback, a finite time-out or
    // active tracing rules it out. Remainders below SQLI_DIRECT_MIN go through the buffer.
    while (n >= SQLI_DIRECT_MIN && s->recv_count <= 0 && s->status.ascid != nullptr &&
           s->status.ascid != s->direct_refused && s->status.timeout == -1 && !has_callback(s) &&
           sqlidebug_mode.load(std::memory_order_relaxed) == 0) {
        rscbufctl b;
        asf_callers_buffer(&b, to, n);
        AsfRequest req;
        req_init(ASF_REQ_RECEIVE, &req);
        req.p.data.value16 = ASF_DATA_CALLERS;
        req.p.data.buf = &b;
        if (asf_request(&s->status, &req) != 0) {
            if (s->status.asfcode == ASF_E_BADARG) {
                /* not this association's kind: through the buffer from now on */
                s->direct_refused = s->status.ascid;
                s->status.asfcode = 0;
                break;
            }
            memset(to, 0xFF, (size_t)n);
            if (s->status.asfcode != ASF_TIMEOUT) sqli_status_to_sqlca(&s->status);
            s->status.timeout = -1;
            return -1;
        }
        // The layer must have filled the caller's own memory and no more than was offered;
        // anything else counts as a layer failure, as to and n could no longer be trusted.
        if (b.size <= 0 || b.size > n || b.p != to) {
            memset(to, 0xFF, (size_t)n);
            s->status.asfcode = SQLI_E_LAYER_FAILED;
            sqli_status_to_sqlca(&s->status);
            return -1;
        }
        to += b.size;
        n -= b.size;
    }
    return n > 0 ? get_into(to, n, around, s) : 0;
}

// Copies whole pieces that already lie in the receive buffer, without waiting. On entry the cursor
// stands at a piece's length, its code already read; on return it stands at the next piece's
// length. A return of 0 means nothing was consumed and the caller must read that piece field by
// field.
int64_t sqli_get_blob_pieces(void *dst, int64_t room, bool around, sqli_stream_t *s)
{
    if (dst == nullptr || room <= 0 || s->recv_cursor == nullptr || s->recv_count <= 0) return 0;
    uint8_t *to = static_cast<uint8_t *>(dst);
    uint8_t *p = s->recv_cursor;
    int32_t left = s->recv_count;
    int64_t got = 0;
    while (left >= 2) {
        int32_t d = (p[0] << 8) | p[1];
        // A piece of 3 bytes takes 2 + 3 + 1 + 2 = 8 bytes.
        int32_t whole = 2 + d + (d & 1) + 2; /* length, bytes, pad, next code */
        // The empty piece, a length with the top bit set, a piece larger than the remaining room
        // and one cut off by the buffer's end all stay unread for the slower path to judge.
        if (d == 0 || d >= 0x8000 || d > room - got || whole > left) break;
        const uint8_t *code = p + whole - 2;
        // If something other than a piece follows, this piece is left too, so the caller reads the
        // next code itself.
        if (((code[0] << 8) | code[1]) != SQLI_CODE_BLOB_PIECE) break;
        if (around)
            copy_around_cache(to, p + 2, (size_t)d);
        else
            memcpy(to, p + 2, (size_t)d);
        to += d;
        got += d;
        p += whole;
        left -= whole;
    }
    s->recv_cursor = p;
    s->recv_count = left;
    return got;
}

int32_t sqli_get_raw(void *dst, int32_t n, sqli_stream_t *s) { return sqli_get_bytes(dst, n, s); }

int32_t sqli_get_padded(void *dst, int32_t n, sqli_stream_t *s)
{
    int32_t rc = sqli_get_bytes(dst, n, s);
    if (rc == 0 && (n & 1) != 0) (void)sqli_get_ubyte(s);
    return rc;
}

// Same result as sqli_get_padded, but the bytes may be written with weakly ordered stores. Call
// sqli_bulk_end after the last such read, before another thread is told the data is ready.
int32_t sqli_get_padded_bulk(void *dst, int32_t n, sqli_stream_t *s)
{
    int32_t rc = get_into(dst, n, true, s);
    if (rc == 0 && (n & 1) != 0) (void)sqli_get_ubyte(s);
    return rc;
}

void sqli_bulk_end()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

int32_t sqli_get_counted(void *dst, int32_t cap, sqli_stream_t *s)
{
    uint8_t b[2];
    if (sqli_get_fixed(b, 2, s) != 0) return -1;
    int32_t n = (b[0] << 8) | b[1];
    if (cap < 0 || n > cap) {
        // An oversized field is still read to its end, pad included, so the next get starts at the
        // next field: with cap 256, a count of 301 drops 302 bytes.
        drop(n + (n & 1), s);
        return -1;
    }
    return sqli_get_padded(dst, n, s) == 0 ? n : -1;
}

int32_t sqli_get_byte(sqli_stream_t *s)
{
    uint8_t b;
    sqli_get_fixed(&b, 1, s);
    return (int8_t)b;
}

int32_t sqli_get_ubyte(sqli_stream_t *s)
{
    uint8_t b;
    sqli_get_fixed(&b, 1, s);
    return b;
}

int32_t sqli_get_short(sqli_stream_t *s)
{
    uint8_t b[2];
    sqli_get_fixed(b, 2, s);
    return (int16_t)((b[0] << 8) | b[1]);
}

int32_t sqli_get_ushort(sqli_stream_t *s)
{
    uint8_t b[2];
    sqli_get_fixed(b, 2, s);
    return (b[0] << 8) | b[1];
}

int32_t sqli_get_long(sqli_stream_t *s)
{
    uint8_t b[4];
    sqli_get_fixed(b, 4, s);
    return ld_int4_be(b);
}

int64_t sqli_get_long8(sqli_stream_t *s)
{
    uint8_t b[8];
    sqli_get_fixed(b, 8, s);
    return ld_long8_be2(b);
}

int32_t sqli_get_int8(qrv_int8_t *out, sqli_stream_t *s)
{
    uint8_t b[INT8_STORED_LEN];
    int32_t rc = sqli_get_fixed(b, INT8_STORED_LEN, s);
    if (out != nullptr) int8_load(b, out);
    return rc;
}

int32_t sqli_get_bigint(int64_t *out, sqli_stream_t *s)
{
    uint8_t b[8];
    int32_t rc = sqli_get_fixed(b, 8, s);
    if (out != nullptr) ld_long8_be(out, b);
    return rc;
}

double sqli_get_float(sqli_stream_t *s)
{
    uint8_t b[4];
    sqli_get_fixed(b, 4, s);
    return ld_float_ord(b, float_order(s));
}

double sqli_get_double(sqli_stream_t *s)
{
    uint8_t b[8];
    sqli_get_fixed(b, 8, s);
    return ld_double_ord(b, float_order(s));
}

static_assert(SQLI_DECIMAL_MAX == DEC_STORED_MAX, "a DECIMAL field is read up to the longest stored form");

int32_t sqli_get_decimal(dec_t *out, sqli_stream_t *s)
{
    uint8_t b[2];
    if (sqli_get_fixed(b, 2, s) != 0) return -1;
    int32_t n = (b[0] << 8) | b[1];
    // Tested before the size limit, so the NULL mark is not taken for a length. No bytes or pad
    // follow it.
    if (n == SQLI_NULL_LENGTH) return 0;
    if (n > SQLI_DECIMAL_MAX) {
        drop(n + (n & 1), s);
        return -1;
    }
    uint8_t stored[32];
    if (sqli_get_padded(stored, n, s) != 0) return -1;
    dec_t value;
    int32_t rc = dec_load(stored, n, &value);
    if (out != nullptr) *out = value;
    return rc;
}

int32_t sqli_get_blobdesc(blob_desc_t *out, sqli_stream_t *s)
{
    uint8_t b[BLOB_DESC_WIRE_SIZE];
    int32_t rc = sqli_get_fixed(b, BLOB_DESC_WIRE_SIZE, s);
    // Decoding is optional: with a null out the field is still consumed, so the stream stays in
    // step.
    if (out != nullptr) blob_desc_decode(out, b);
    return rc;
}

int32_t sqli_skip(int32_t n, sqli_stream_t *s)
{
    if (n < 0) return -1;
    return drop((int64_t)n + (n & 1), s);
}

int32_t sqli_skip_shorts(int32_t n, sqli_stream_t *s) { return n < 0 ? -1 : drop((int64_t)n * 2, s); }

int32_t sqli_skip_int8s(int32_t n, sqli_stream_t *s)
{
    return n < 0 ? -1 : drop((int64_t)n * INT8_STORED_LEN, s);
}

int32_t sqli_skip_blobdesc(sqli_stream_t *s) { return drop(BLOB_DESC_WIRE_SIZE, s); }

// Skips n whole values, each a run of pieces up to and including its empty piece. Any other code
// in between ends the skip with -1, with that code already consumed.
int32_t sqli_skip_blocks(int32_t n, sqli_stream_t *s)
{
    for (int32_t i = 0; i < n; i++) {
        for (;;) {
            if (sqli_get_short(s) != SQLI_CODE_BLOB_PIECE) return -1;
            uint8_t b[2];
            if (sqli_get_fixed(b, 2, s) != 0) return -1;
            int32_t len = (b[0] << 8) | b[1];
            if (len == 0) break;
            if (drop(len + (len & 1), s) != 0) return -1;
        }
    }
    return 0;
}

int32_t sqli_fill(int32_t len, sqli_stream_t *s)
{
    if (len != 0) return -1;
    // Unread bytes make this a success at once, since a receive now would overwrite them.
    if (s->recv_count > 0 && s->recv_cursor != nullptr) return 0;
    if (sqli_receive(s) != 0) {
        if (s->status.asfcode != ASF_TIMEOUT) return -1;
        s->status.asfcode = 0;
        // A time-out counts as success with nothing received; callers look at recv_count to tell
        // the difference.
        return 0;
    }
    take_received(s);
    return 0;
}

/* One receive without waiting, the status block's time-out kept. */
static int32_t fill_now(sqli_stream_t *s)
{
    int32_t saved = s->status.timeout;
    // A time-out of 0 turns the receive into a poll. The saved value goes back even after a
    // failure.
    s->status.timeout = 0;
    int32_t rc = sqli_fill(0, s);
    s->status.timeout = saved;
    return rc;
}

int32_t sqli_peek_short(sqli_stream_t *s)
{
    if (s->recv_count < 2 && fill_now(s) != 0) return -1;
    if (s->recv_count < 2 || s->recv_cursor == nullptr) return 0;
    // The first byte is taken as signed, so FF FE gives -256 + 254 = -2, as sqli_get_short would,
    // but the cursor does not move. The 0 above means that two bytes are not there yet.
    return (int8_t)s->recv_cursor[0] * 256 + s->recv_cursor[1];
}

int32_t sqli_poll(sqli_stream_t *s) { return fill_now(s); }
