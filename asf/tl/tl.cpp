/*
** The transport layer. It picks the protocol-table row an address names,
** enters the driver through the row for initialisation, connect, listen and
** import, and passes every later operation of a connection to the vector
** the driver copied into the transport's driver connection. A slot that is
** empty (the driver does not offer it, or nothing was bound because the
** address was not one to resolve) is answered here with -25592 instead of
** being called.
*/
#include "asf/tl/tl_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oslib/os_const.h"
#include "oslib/os_thread.h"

namespace
{

/* The transport-layer record hung in the layer state. */
typedef struct TlGlobal {
    uint8_t flags; /* 0x40: protocol table loaded */
    uint8_t pad[3];
    const ProtocolRow *table;
} TlGlobal;

#define TL_TABLE_LOADED 0x40

/* The association and transport the status block names, or null with
** -25546 recorded. */
TlTransport *transport_of(AsfStatus *st)
{
    if (st == nullptr) return nullptr;
    asf_assoc *a = st->ascid;
    // The check is repeated for each operation because an association can lose its transport
    // between calls, as after tl_close. Callers return -1 on null without recording anything more.
    if (!asf_assoc_valid(a) || a->transport == nullptr) {
        asf_set_error(st, ASF_E_BADASSOC, 0, TL_SRC, __LINE__);
        return nullptr;
    }
    return a->transport;
}

// The line is the caller's, so the recorded error points at the operation that was refused and not
// at this helper.
int32_t empty_slot(AsfStatus *st, TlTransport *t, int32_t line)
{
    char what[64];
    snprintf(what, sizeof what, "%s: operation not offered",
             t->conn.protocol_name != nullptr ? t->conn.protocol_name : "unbound transport");
    return drv_not_supported(st, what, TL_SRC, line);
}

/* The name of a protocol choice (8 bytes, not always terminated). */
bool select_name_is(const AsfProtocolSelect &s, const char *name)
{
    // A name of 8 characters fills the field without a terminator, so the length is bounded.
    // Comparing lengths first keeps a name from matching one that merely begins with it.
    size_t n = strnlen(s.type, sizeof s.type);
    return strlen(name) == n && memcmp(s.type, name, n) == 0;
}

int32_t row_by_name(const char *name, size_t n)
{
    const ProtocolRow *rows = drv_protocol_table();
    // The table ends at a row with a null name. The index returned is what the transport keeps as
    // its row and what the hand-over record carries.
    for (int32_t i = 0; rows[i].name != nullptr; i++)
        if (strlen(rows[i].name) == n && memcmp(rows[i].name, name, n) == 0) return i;
    return -1;
}

/* Binds t to the row its address names; 0, or -1 with -25507. */
int32_t bind_row(AsfStatus *st, TlTransport *t, const DrvParams *params, int32_t *row)
{
    *row = tl_protocol_row(params->address.text);
    if (*row < 0) return asf_set_error(st, DRV_E_NOROW, 0, TL_SRC, __LINE__), -1;
    const ProtocolRow &r = drv_protocol_table()[*row];
    // The identity is written before the driver is entered, so a connection whose driver fails
    // still tells which protocol was tried.
    t->conn.protocol_id = r.protocol_id;
    t->conn.protocol_name = r.name;
    t->conn.driver_name = r.driver_name;
    return 0;
}

/* The common part of a mode-0 listen and a connect. */
int32_t open_transport(AsfStatus *st, DrvParams *params, bool listen)
{
    if (st == nullptr) return -1;
    if (asf_assoc_new_transport(st) != 0) return -1;
    TlTransport *t = st->ascid->transport;
    t->flags |= listen ? TL_LISTEN_SIDE : TL_CONNECT_SIDE;
    t->state = listen ? TL_ST_LISTENING : TL_ST_CONNECTING;
    // Without an address of kind 1 this succeeds with no driver bound: the state stays at
    // listening or connecting, the slots stay empty, and later operations are refused one by one.
    if (params == nullptr || params->address.kind != 1) return 0;
    int32_t row = -1;
    int32_t rc = bind_row(st, t, params, &row);
    if (rc == 0) {
        const ProtocolRow &r = drv_protocol_table()[row];
        rc = listen ? r.listen(&t->conn, params, 0, st) : r.connect(&t->conn, params, st);
    }
    // The failed transport stays on the association for inspection, so the caller still has to
    // close it. The row is recorded on success alone.
    if (rc != 0) {
        t->flags |= TL_FAILED;
        t->state = TL_ST_FAILED;
        return -1;
    }
    t->row = row;
    t->state = listen ? TL_ST_LISTENING : TL_ST_OPEN;
    return 0;
}

void put32(uint8_t *p, int32_t v)
{
    // Copied as bytes because the record may not be aligned for an int32_t. The byte order is the
    // machine's own, so both sides of a hand-over must share it.
    memcpy(p, &v, 4);
}
int32_t get32(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

int32_t tl_protocol_row(const char *address)
{
    if (address == nullptr) return -1;
    const char *bar = strrchr(address, '|');
    if (bar == nullptr) return -1;
    return row_by_name(bar + 1, strlen(bar + 1));
}

int32_t tl_connect(AsfStatus *st, DrvParams *params)
{
    return open_transport(st, params, false);
}

int32_t tl_listen(AsfStatus *st, DrvParams *params, int32_t mode)
{
    // Mode 0 must be handled before transport_of, since it makes the transport that the other
    // modes expect to find.
    if (mode == 0) return open_transport(st, params, true);
    if (mode != 1 && mode != 2) return 0;
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (mode == 1) {
        t->state = TL_ST_FAILED;
        if (t->conn.ops.close == nullptr) return empty_slot(st, t, __LINE__);
        // The driver closes the listening socket, but the transport and its vector stay on the
        // association, so that mode 2 can open the listener again.
        return t->conn.ops.close(&t->conn, 512, st);
    }
    t->state = TL_ST_LISTENING;
    if (t->conn.ops.listen == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.listen(&t->conn, params, 2, st);
}

int32_t tl_accept(AsfStatus *st, asf_assoc *newassoc, DrvPeerAddress **peer)
{
    TlTransport *lt = transport_of(st);
    if (lt == nullptr) return -1;
    if (lt->conn.ops.accept == nullptr) return empty_slot(st, lt, __LINE__);
    asf_assoc *listener = st->ascid;
    // asf_assoc_new_transport works on the association in the status block, so the block points at
    // the new one for a while. It must be set back on success and failure alike, or the caller's
    // next call would act on the wrong association.
    st->ascid = newassoc;
    int32_t rc = asf_assoc_new_transport(st);
    if (rc == 0) {
        TlTransport *nt = newassoc->transport;
        *nt = *lt;
        // The copy gives the new transport the listener's row, names and vector. The private block
        // still belongs to the listener, and keeping the pointer would let a close of the new
        // association reach the listener's socket.
        nt->conn.priv = nullptr;
        nt->state = TL_ST_ACCEPTING;
        rc = lt->conn.ops.accept(&lt->conn, newassoc, peer, st);
        nt->state = rc == 0 ? TL_ST_OPEN : TL_ST_FAILED;
    }
    st->ascid = listener;
    if (rc != 0) {
        // The failure is marked on the listener, but its state is left alone, so it can go on to
        // accept the next connection.
        lt->flags |= TL_FAILED;
        return -1;
    }
    return 0;
}

int32_t tl_send(AsfStatus *st, rscbufctl *buf)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (t->conn.ops.write == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.write(&t->conn, buf, st);
}

int32_t tl_receive(AsfStatus *st, rscbufctl **buf)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (t->conn.ops.read == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.read(&t->conn, buf, st);
}

int32_t tl_send_urgent(AsfStatus *st, rscbufctl *buf)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (t->conn.ops.write_urgent == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.write_urgent(&t->conn, buf, st);
}

int32_t tl_take_urgent(AsfStatus *st, rscbufctl **buf)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    // Counted before the slot is looked at, so refused and empty takes count as well.
    t->urgent_count++;
    if (t->conn.ops.take_urgent == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.take_urgent(&t->conn, buf, st);
}

int32_t tl_pack(AsfStatus *st, asf_pool *pool)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    int32_t off = 0;
    // Cleared so that the errno recorded below comes from this allocation and not from an earlier
    // call.
    errno = 0;
    auto *rec = (uint8_t *)asf_pool_alloc(pool, TL_PACK_SIZE, &off);
    if (rec == nullptr) return asf_set_error(st, -1, errno, TL_SRC, __LINE__), -1;
    // Seven 4-byte values at offsets 0 to 24; tl_unpack reads them at the same places, so both
    // must change together. Pointers are left out because they mean nothing in another process.
    put32(rec, t->flags);
    put32(rec + 4, t->state);
    put32(rec + 8, t->row);
    put32(rec + 12, (int32_t)t->conn.flags);
    put32(rec + 16, t->conn.protocol_id);
    put32(rec + 20, t->conn.bufsize);
    // Tells the receiver whether a driver block follows the record in the pool.
    put32(rec + 24, t->conn.priv != nullptr ? 1 : 0);
    if (t->conn.priv != nullptr) {
        if (t->conn.ops.export_conn == nullptr) return empty_slot(st, t, __LINE__);
        if (t->conn.ops.export_conn(&t->conn, pool, st) != 0) {
            if (st->asfcode == 0) asf_set_error(st, -1, errno, TL_SRC, __LINE__);
            return -1;
        }
    }
    // Set last, so the record carries the state from before the hand-over and a failed pack leaves
    // the transport as it was. From now on tl_close spares the connection.
    t->state = TL_ST_HANDED_OVER;
    return 0;
}

int32_t tl_unpack(AsfStatus *st, asf_pool *pool)
{
    if (st == nullptr) return -1;
    int32_t off = 0;
    errno = 0;
    // The pool lies over bytes that already hold a record, so the allocation yields the packed
    // fields and moves on to the driver block behind them.
    auto *rec = (const uint8_t *)asf_pool_alloc(pool, TL_PACK_SIZE, &off);
    if (rec == nullptr) return asf_set_error(st, -1, errno, TL_SRC, __LINE__), -1;
    int32_t flags = get32(rec), state = get32(rec + 4), row = get32(rec + 8);
    uint32_t dflags = (uint32_t)get32(rec + 12);
    int32_t proto = get32(rec + 16), bufsize = get32(rec + 20), had_priv = get32(rec + 24);
    /* The record comes from another process: nothing in it is used before
    ** it is known to name a row and a driver of this table. */
    if (row < 0 || row >= drv_protocol_count()) {
        snprintf(st->errstr, sizeof st->errstr, "hand-over row %d", row);
        return asf_set_error(st, DRV_E_NOROW, 0, TL_SRC, __LINE__), -1;
    }
    const ProtocolRow &r = drv_protocol_table()[row];
    // The row and the protocol number must agree. Row 2 is protocol 1, so row 2 with protocol 9 is
    // refused although both exist in the table.
    if (proto != r.protocol_id) {
        snprintf(st->errstr, sizeof st->errstr, "hand-over protocol %d", proto);
        return asf_set_error(st, DRV_E_BIND_OPS, 0, TL_SRC, __LINE__), -1;
    }
    if (bufsize < 1 || bufsize > DRV_BUFSIZE_MAX) {
        snprintf(st->errstr, sizeof st->errstr, "hand-over buffer size %d", bufsize);
        return asf_set_error(st, DRV_E_NOPROTO, 0, TL_SRC, __LINE__), -1;
    }
    // Made after the checks, so a refused record leaves no transport behind on the association.
    if (asf_assoc_new_transport(st) != 0) return -1;
    TlTransport *t = st->ascid->transport;
    t->state = TL_ST_REBUILDING;
    t->flags = flags;
    t->row = row;
    t->conn.flags = dflags;
    t->conn.protocol_id = proto;
    t->conn.bufsize = bufsize;
    t->state = state;
    t->conn.driver_name = r.driver_name;
    t->conn.protocol_name = r.name;
    // The import is entered through the table row because the new connection has no vector yet.
    // Without a private block nothing is imported and the slots stay empty.
    if (had_priv != 0 && r.import_conn(&t->conn, pool, st) != 0) {
        t->flags |= TL_FAILED;
        t->state = TL_ST_FAILED;
        return -1;
    }
    return 0;
}

int32_t tl_close(AsfStatus *st, int32_t code)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (t->state == TL_ST_HANDED_OVER) {
        t->flags |= TL_HANDED_OVER;
        // 0x100 is added whatever the caller's code, because the other process now uses the
        // connection: the driver lets go of its side but leaves the socket open.
        if (t->conn.priv != nullptr && t->conn.ops.close != nullptr)
            t->conn.ops.close(&t->conn, code | 0x100, st);
    } else {
        t->state = TL_ST_CLOSED;
        if (t->conn.ops.init != nullptr && t->conn.ops.close != nullptr)
            t->conn.ops.close(&t->conn, code, st);
    }
    // The transport is freed whatever the driver's close returned, so the result tells about the
    // freeing alone.
    return asf_assoc_free_transport(st->ascid);
}

int32_t tl_init(AsfStatus *st, AsfInitParams *init)
{
    if (st == nullptr || init == nullptr)
        return asf_set_error(st, DRV_E_NOPROTO, 0, TL_SRC, __LINE__), -1;
    asf_global *g = asf_global_get(0);
    // The global record is made once, and only on request by this flag; later calls find it in
    // place.
    if ((init->flags & 0x10) != 0 && g != nullptr && g->tl_record == nullptr) {
        auto *rec = (TlGlobal *)asf_calloc(nullptr, sizeof(TlGlobal));
        if (rec == nullptr || drv_global_init(0) != 0) {
            asf_free(nullptr, rec);
            return asf_set_error(st, ASF_E_NOMEM, OS_ENOMEM, TL_SRC, __LINE__), -1;
        }
        rec->table = drv_protocol_table();
        rec->flags |= TL_TABLE_LOADED;
        // Hung in last, so the layer state never shows a record without its table. On failure the
        // record is freed and a later call can try again.
        g->tl_record = rec;
    }
    if (init->nselect <= 0 || init->select == nullptr)
        return asf_set_error(st, DRV_E_NOPROTO, 0, TL_SRC, __LINE__), -1;
    const ProtocolRow *rows = drv_protocol_table();
    if (drv_init_is_all(init)) {
        for (int32_t i = 0; rows[i].name != nullptr; i++) {
            if (strcmp(rows[i].name, "sqlmux") == 0) continue;
            // The first failure ends the walk; rows initialised before it are not undone here.
            if (rows[i].init(st, init, rows[i].protocol_id, rows[i].name) != 0) return -1;
        }
        return 0;
    }
    for (int32_t k = 0; k < init->nselect; k++) {
        const AsfProtocolSelect &s = init->select[k];
        if (select_name_is(s, "sqlmux")) continue;
        int32_t i = row_by_name(s.type, strnlen(s.type, sizeof s.type));
        if (i < 0) {
            // The precision limits the output to the field, which may lack a terminator.
            snprintf(st->errstr, sizeof st->errstr, "%.*s", (int)sizeof s.type, s.type);
            return asf_set_error(st, DRV_E_NOROW, 0, TL_SRC, __LINE__), -1;
        }
        // A choice that is not enabled must still name a known row, but its driver is not
        // initialised.
        if (s.enable && rows[i].init(st, init, rows[i].protocol_id, rows[i].name) != 0) return -1;
    }
    return 0;
}

int32_t tl_exec_cleanup(AsfStatus *st, void *arg)
{
    const ProtocolRow *rows = drv_protocol_table();
    for (int32_t i = 0; rows[i].name != nullptr; i++) {
        if (strcmp(rows[i].name, "sqlmux") == 0) continue;
        // A row that fails to end stops the clean-up and leaves the global record in place.
        if (rows[i].term(st, arg) != 0) return -1;
    }
    asf_global *g = asf_global_get(0);
    if (g != nullptr && g->tl_record != nullptr) {
        asf_free(nullptr, g->tl_record);
        // Cleared so that a later tl_init sees no record and builds a new one.
        g->tl_record = nullptr;
    }
    return 0;
}

int32_t tl_release(AsfStatus *st, int32_t code)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (t->conn.ops.release == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.release(&t->conn, code, st);
}

int32_t tl_inquire(AsfStatus *st, DrvInquiry *inq)
{
    TlTransport *t = transport_of(st);
    if (t == nullptr) return -1;
    if (inq == nullptr) return asf_set_error(st, ASF_E_BADARG, 0, TL_SRC, __LINE__), -1;
    // Answered without the driver, so it works on an unbound transport too. When an answer is
    // given it must have room for two values.
    if (inq->code == TL_INQ_CLEAR) {
        if (inq->answer != nullptr) inq->answer[0] = inq->answer[1] = 0;
        return 0;
    }
    if (inq->code == TL_INQ_NONE) return 0;
    if (t->conn.ops.query == nullptr) return empty_slot(st, t, __LINE__);
    return t->conn.ops.query(&t->conn, inq, st);
}
