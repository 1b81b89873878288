/*
** The SQLI message stream of a connection: the byte stream over the
** connection layer's send and receive buffers that carries every message
** between client and server. Request writers put message codes and fields
** into the send buffer, which is handed to the layer whenever it is full
** or a request ends; reply readers take codes and fields from the receive
** buffer, which is refilled from the layer whenever it runs dry. While it
** waits the stream calls the connection's break callback, which may give
** the wait up.
**
** Wire forms: integers big-endian; floating-point values in the stream's
** data mode; every field group ends on an even byte count (padded and
** counted fields add a zero byte after an odd length). A lost connection
** reads as bytes 0xFF, so a 16-bit message code read after it is -1.
**
** Every operation takes the stream as its last argument and records its
** errors in the calling thread's sqlca. A stream is used only by the
** thread that has its connection current: nothing here locks.
*/
#ifndef SQLCLIENT_STMT_SQLI_STREAM_H
#define SQLCLIENT_STMT_SQLI_STREAM_H

#include <cstdint>
#include <cstring>

#include "asf/al/asfapi.h"

struct rt_connection_t;
struct rt_session_block_t;
struct rt_sql_state_t;
struct dec_t;
struct qrv_int8_t;
struct blob_desc_t;

typedef struct sqli_stream_t {
    int32_t recv_count;          /* bytes not yet read in the receive buffer */
    int32_t send_room;           /* bytes still free in the send buffer */
    uint8_t *recv_cursor;
    uint8_t *send_cursor;
    uint8_t *recv_data;
    uint8_t *recv_block_start;   /* what the last receive brought (trace) */
    uint8_t *send_data;
    uint8_t *send_start;         /* first byte not yet handed to the layer */
    AsfStatus status;            /* every request of the stream; ascid is the association */
    rscbufctl *send_buf;
    rscbufctl *recv_buf;
    struct rt_connection_t *conn;
    struct rt_session_block_t *trace_id;
    int16_t *pending;            /* the pending-reply mark of the thread holding the connection */
    int32_t data_mode;           /* 1: floats big-endian on the wire; 0, 2: host order */
    int32_t puts_refused;        /* 1 after a failed send, until sqli_stream_reset */
    asf_assoc *direct_refused;   /* the association that refused a receive into the caller's memory */
} sqli_stream_t;

/* The error a connection-layer status block leaves after a failed request.
** A layer failure never reads as success: asfcode as it stands when it is
** negative, else (0, 1 or a positive layer code such as 2, 6, 7, 8, 10, 128)
** SQLI_E_LAYER_FAILED. */
#define SQLI_E_LAYER_FAILED (-27001)
int32_t sqli_status_code(const AsfStatus *status);
/* Records sqli_status_code with the status block's oserr and error text in
** the calling thread's sqlca; returns the code recorded. Null status records
** SQLI_E_LAYER_FAILED without text. */
int32_t sqli_status_to_sqlca(const AsfStatus *status);

/* A status block for a request of the connection's own on assoc:
** synchronous, without time-out, everything else zero. */
void sqli_status_init(AsfStatus *status, asf_assoc *assoc);

/* A break callback that stored this cancel code ends the wait. */
#define SQLI_E_CANCELLED (-213)
/* The message code that ends a request, and that of a BYTE/TEXT piece. */
#define SQLI_CODE_END 12
#define SQLI_CODE_BLOB_PIECE 39
/* The longest stored DECIMAL field read: a DECIMAL(32) column's stored
** form, the sign and exponent byte and 17 digit bytes (DEC_STORED_MAX: 32
** digits that do not start on a pair's boundary take 17 pairs). What this
** client writes is at most 17 (a dec_t holds 16 pairs). */
#define SQLI_DECIMAL_MAX 18
/* A 16-bit length of 0xFFFF in a DECIMAL field: the value is NULL. */
#define SQLI_NULL_LENGTH 0xFFFF

/* ---- buffers and the connection layer ----
** Each is 0 or -1; on failure the layer's error is in the sqlca (except a
** send or receive that ran out of time, asfcode 6, which is not an error). */

/* Takes a send buffer from the layer (request 16): the send data, room and
** descriptor come from it. On failure they are cleared. */
int32_t sqli_get_send_buffer(sqli_stream_t *s);
/* Hands send start .. send cursor to the layer (request 6). After a partial
** send (asfcode 6) send start moves to where the unsent rest begins. */
int32_t sqli_send_buffer(sqli_stream_t *s);
/* Asks the layer for the next receive buffer (request 7): receive data and
** count come from it; cursor and block start are the caller's. */
int32_t sqli_receive(sqli_stream_t *s);
/* Gives the receive buffer back to the layer (request 17), when one is held. */
int32_t sqli_release_recv_buffer(sqli_stream_t *s);
/* Puts a freshly connected stream in its working state: synchronous
** requests without time-out, nothing received, one empty send buffer
** (taken when none is held; that request's result is returned). Also lifts
** the refusal of puts after a failed send. */
int32_t sqli_stream_reset(sqli_stream_t *s);

/* ---- sending ---- */

/* Copies n bytes into the send buffer, flushing whenever it is full:
** 0, or -1 when a flush failed or puts are refused (a send failed before:
** nothing is written until sqli_stream_reset). */
int32_t sqli_put_bytes(const void *bytes, int32_t n, sqli_stream_t *s);
int32_t sqli_put_raw(const void *bytes, int32_t n, sqli_stream_t *s);
/* n bytes and a zero byte when n is odd. */
int32_t sqli_put_padded(const void *bytes, int32_t n, sqli_stream_t *s);
/* A 16-bit length, the bytes, a zero byte when n is odd; -1 for n outside
** 0..65535 (nothing written). */
int32_t sqli_put_counted(const void *bytes, int32_t n, sqli_stream_t *s);
int32_t sqli_put_pad(sqli_stream_t *s);
int32_t sqli_put_byte(int32_t value, sqli_stream_t *s);
int32_t sqli_put_short(int32_t value, sqli_stream_t *s);
int32_t sqli_put_ushort(uint32_t value, sqli_stream_t *s);
int32_t sqli_put_long(int32_t value, sqli_stream_t *s);
int32_t sqli_put_long8(int64_t value, sqli_stream_t *s);
/* The 10-byte INT8 form: sign, low half, high half. */
int32_t sqli_put_int8(const struct qrv_int8_t *value, sqli_stream_t *s);
int32_t sqli_put_bigint(int64_t value, sqli_stream_t *s);
/* SMALLFLOAT (4 bytes) and FLOAT (8 bytes) in the stream's data mode. */
int32_t sqli_put_float(double value, sqli_stream_t *s);
int32_t sqli_put_double(double value, sqli_stream_t *s);
/* Counted stored form of ndigits + 1 bytes; -1 for a record whose digit
** count lies outside 0..16 (nothing written). */
int32_t sqli_put_decimal(const struct dec_t *value, sqli_stream_t *s);
/* The 56-byte BYTE/TEXT descriptor, big-endian. */
int32_t sqli_put_blobdesc(const struct blob_desc_t *desc, sqli_stream_t *s);
/* n bytes as BYTE/TEXT pieces of at most piece bytes (1..0x7fff): each the
** code SQLI_CODE_BLOB_PIECE, a 16-bit length, the bytes and a zero byte
** after an odd length. No empty piece (n of 0 puts nothing). The bytes are
** put as sqli_put_bytes would put them, a piece at a time, into the send
** buffer directly while it has room for a whole piece. 0 or -1 as
** sqli_put_bytes (-1 also for a piece size outside 1..0x7fff). */
int32_t sqli_put_blob_pieces(const void *bytes, int32_t n, int32_t piece, sqli_stream_t *s);
/* Hands the used part of the send buffer to the layer and takes a fresh
** one, calling the break callback around the wait: 0 or -1. */
int32_t sqli_flush(sqli_stream_t *s);
/* Ends a request: code 12, a flush, and state's pending-reply mark set.
** The flush's result. */
int32_t sqli_send_end(struct rt_sql_state_t *state, sqli_stream_t *s);
/* An empty hook after a request; no effect. */
void sqli_end_hook(sqli_stream_t *s);

/* ---- receiving ----
** A receive that fails (other than by running out of time) leaves 0xFF in
** the bytes not received, so numbers read after a lost connection are all
** ones (-1 signed); the error is in the sqlca. */

/* Copies n bytes from the stream, receiving as needed: 0, or -1 when the
** connection failed or the break callback cancelled (the rest is 0xFF). */
int32_t sqli_get_bytes(void *dst, int32_t n, sqli_stream_t *s);
/* sqli_get_bytes for a few bytes of a fixed count: copied straight from
** the receive buffer when it holds them (no receive needed), else through
** sqli_get_bytes. Same results. */
inline int32_t sqli_get_fixed(uint8_t *out, int32_t n, sqli_stream_t *s)
{
    if (s->recv_count >= n && s->recv_cursor != nullptr) {
        memcpy(out, s->recv_cursor, (size_t)n);
        s->recv_cursor += n;
        s->recv_count -= n;
        return 0;
    }
    return sqli_get_bytes(out, n, s);
}
int32_t sqli_get_raw(void *dst, int32_t n, sqli_stream_t *s);
/* n bytes and, when n is odd, the pad byte (dropped). */
int32_t sqli_get_padded(void *dst, int32_t n, sqli_stream_t *s);
/* sqli_get_padded for memory the caller will not read again soon (a large
** value received into a program's buffer): the bytes are stored around
** the processor's caches where it can. Same results. A run of these calls
** ends with sqli_bulk_end before the bytes are handed on. */
int32_t sqli_get_padded_bulk(void *dst, int32_t n, sqli_stream_t *s);
/* The size from which a program's buffer is worth receiving with
** sqli_get_padded_bulk: a value this large does not stay in the caches
** anyway, and storing it through them costs a read of every destination
** line first. (A buffer the runtime has just allocated is better stored
** through them: the system clears each new page through the caches as it
** is first touched.) */
#define SQLI_BULK_MIN (4 << 20)
/* Orders the stores of the sqli_get_padded_bulk calls before it before
** every later store (another thread that is told the bytes are there
** then finds them). */
void sqli_bulk_end();
/* sqli_get_bytes (sqli_get_padded_bulk's stores when around is set) for a
** large run of bytes: what the receive buffer holds is copied, and the
** rest, in runs of at least SQLI_DIRECT_MIN, is read by the connection
** straight into dst where it allows (a socket carrying the bytes
** unchanged; no trace, no break callback, no time-out), never more than n
** bytes: the pass through the layer's buffer is saved. The bytes and the
** results are sqli_get_bytes's. */
int32_t sqli_get_direct(void *dst, int32_t n, bool around, sqli_stream_t *s);
#define SQLI_DIRECT_MIN 4096
/* The BYTE/TEXT pieces that lie whole in the receive buffer, copied into
** dst (around the caches when around is set, as sqli_get_padded_bulk): the
** stream stands where a piece's 16-bit length comes next (its code
** SQLI_CODE_BLOB_PIECE read). Each piece taken is its length, above 0 and
** below 0x8000, its bytes, the pad after an odd length and the next code,
** which must be SQLI_CODE_BLOB_PIECE; all of them in the buffer and the
** bytes within the room left of room. Stops before the first piece that
** is not so (the empty piece, another code, a piece across the buffer's
** end) and leaves it to the field reads; never receives. The data bytes
** copied (0 when none); the stream then stands before the next length, as
** after reading the taken pieces one field at a time. */
int64_t sqli_get_blob_pieces(void *dst, int64_t room, bool around, sqli_stream_t *s);
/* A counted field into dst of cap bytes: its length (0..65535), or -1 when
** the field is longer than cap (it is read past, dst left alone) or the
** connection failed. */
int32_t sqli_get_counted(void *dst, int32_t cap, sqli_stream_t *s);
int32_t sqli_get_byte(sqli_stream_t *s);   /* -128..127 */
int32_t sqli_get_ubyte(sqli_stream_t *s);  /* 0..255 */
int32_t sqli_get_short(sqli_stream_t *s);  /* -32768..32767 */
int32_t sqli_get_ushort(sqli_stream_t *s); /* 0..65535 */
int32_t sqli_get_long(sqli_stream_t *s);
int64_t sqli_get_long8(sqli_stream_t *s);
/* 0 or -1, the value loaded from whatever bytes were read. */
int32_t sqli_get_int8(struct qrv_int8_t *out, sqli_stream_t *s);
int32_t sqli_get_bigint(int64_t *out, sqli_stream_t *s);
double sqli_get_float(sqli_stream_t *s);
double sqli_get_double(sqli_stream_t *s);
/* A counted DECIMAL. Length 0xFFFF (NULL): 0, out untouched. A length
** above 17 is read past, out untouched, result -1 (a protocol error for
** the reader). Otherwise the result of loading the stored form (0, or
** -1219 for a malformed one, out NULL). -1 when the connection failed. */
int32_t sqli_get_decimal(struct dec_t *out, sqli_stream_t *s);
int32_t sqli_get_blobdesc(struct blob_desc_t *out, sqli_stream_t *s);

/* Drop n bytes (rounded up to even), n 16-bit values, n INT8 values, one
** descriptor: 0, or -1 (negative count, failed connection). */
int32_t sqli_skip(int32_t n, sqli_stream_t *s);
int32_t sqli_skip_shorts(int32_t n, sqli_stream_t *s);
int32_t sqli_skip_int8s(int32_t n, sqli_stream_t *s);
int32_t sqli_skip_blobdesc(sqli_stream_t *s);
/* Drops n blocks of a BYTE/TEXT transfer (pieces of code 39 and an
** unsigned 16-bit length, a piece of length 0 ending a block): 0, or -1 at
** any other code where a piece should begin. */
int32_t sqli_skip_blocks(int32_t n, sqli_stream_t *s);

/* The next 16-bit value without consuming it; when fewer than two bytes
** are buffered one receive is tried without waiting (only when none is
** buffered: the layer refills the same buffer). The value, 0 when two
** bytes are not there yet, -1 on a connection error. */
int32_t sqli_peek_short(sqli_stream_t *s);
/* One receive without waiting: 0 (data or nothing yet) or -1. */
int32_t sqli_poll(sqli_stream_t *s);
/* Makes sure a receive buffer is present: with nothing buffered, one
** receive with the status block's time-out. len must be 0. 0 when bytes are
** buffered or the time-out ran out, -1 on error. */
int32_t sqli_fill(int32_t len, sqli_stream_t *s);

/* Calls the connection's break callback with state (1 wait begins, 2 a
** slice ran out, 0 wait over) when it has one and a reply is pending.
** *last holds the state of the previous call of the operation (-1 none):
** state 1 is passed only as its first call. Afterwards the status block's
** time-out is the connection's slice. The callback's result, or 0. */
int32_t sqli_progress(int32_t state, int32_t *last, sqli_stream_t *s);

#endif
