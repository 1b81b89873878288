/*
** Hand-over of associations to a child process. The parent's exec prepare
** packs the layer values and the one association of each list into flat
** pools (records copied as they lie, their pointer fields replaced by pool
** offsets), writes each pool into an anonymous pipe and names the pipe's
** read end in the environment (ASF_G, ASF_S, ASF_C, ASF_L); the child's
** initialise request reads the pipes back and rebuilds the associations.
**
** What the child reads came from another process and is distrusted whole:
** every offset, length and count is checked against the bytes that were
** read before anything is taken, every piece must start at the pool's
** used mark, and a failed rebuild frees everything it made. The parent
** refuses, before it drops anything, an association the child could not
** use, and publishes nothing unless every list packed.
*/
#include "asf/al/al_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "asf/csm/asf_csm.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_connect.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"
#include "platform/win_crt.h"
#include "platform/win_spawn.h"
#include "sqlclient/core/rt_env.h"

// The header goes through the pipe as raw bytes and comes back by memcpy, so its layout is a
// format shared by parent and child. The child also compares the stored size with
// AL_INHERITED_SIZE before it takes the header.
static_assert(sizeof(AsfInherited) == AL_INHERITED_SIZE, "AsfInherited size");
static_assert(offsetof(AsfInherited, u.a.link) == 24, "AsfInherited link bytes");
static_assert(offsetof(AsfInherited, u.g.value_d) == 24, "AsfInherited value D");

namespace
{

// Indexed by slot number, so the order G, C, S, L must stay in step with the AL_SLOT_ constants;
// g_slots below is indexed the same way.
const char *const k_names[4] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};
/* One static text per variable: "ASF_x=" and at most five digits. */
char g_slots[4][12];

// Returns -1 so that a caller can record and leave in one statement. The line is a parameter
// because __LINE__ in here would name this helper and not the place that failed.
int32_t fail(AsfStatus *status, int32_t code, int32_t line)
{
    asf_set_error(status, code, 0, ASF_SRC, line);
    return -1;
}

/* Overwrites a buffer that may have held a password, then frees it. */
void wipe_free(uint8_t *buf, size_t n)
{
    // A null buffer is accepted, so failure paths can call this whether or not the allocation was
    // reached.
    if (buf == nullptr) return;
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be freed.
    volatile uint8_t *v = buf;
    for (size_t i = 0; i < n; i++) v[i] = 0;
    asf_free(nullptr, buf);
}

// A kind other than client or server falls through to the listener slot, so the kind has to be
// checked before the call; the callers here either test it first or take it from a fixed table.
int32_t slot_of_kind(int32_t kind)
{
    return kind == ASF_KIND_CLIENT ? AL_SLOT_C : kind == ASF_KIND_SERVER ? AL_SLOT_S : AL_SLOT_L;
}

/* ---- packing helpers ---- */

void set_off(uint8_t *rec, size_t field, int64_t off)
{
    // The offset takes over the eight bytes of the record's pointer field. Copying it with memcpy
    // asks no alignment of the place in the pool.
    memcpy(rec + field, &off, 8);
}

// The reading side of set_off: yields the packed offset that stands where a pointer was, -1
// meaning null.
int64_t get_off(const uint8_t *rec, size_t field)
{
    int64_t v;
    memcpy(&v, rec + field, 8);
    return v;
}

/* Copies n bytes of rec into the pool; null when the pool is full. */
uint8_t *put_record(asf_pool *pool, const void *rec, int32_t n, int64_t *off)
{
    // The pool counts in 32 bits while records hold 64-bit offsets, so the result is widened on
    // its way out.
    int32_t o = -1;
    auto *at = (uint8_t *)asf_pool_alloc(pool, n, &o);
    *off = o;
    if (at == nullptr) return nullptr;
    memcpy(at, rec, (size_t)n);
    return at;
}

/* Packs a text field of rec (at field) and stores its offset there. */
bool put_text_field(asf_pool *pool, uint8_t *rec, size_t field, const char *text)
{
    // rec points into the pool and is patched after a further allocation from it. This works as
    // long as the pool's memory stays where it is, which holds for the fixed buffers the pools
    // here are made on.
    int64_t off = asf_pool_put_text(pool, text);
    if (off < 0) return false;
    set_off(rec, field, off);
    return true;
}

/* Packs n bytes and a NUL as one text (bytes may hold NULs of their own). */
int64_t put_bytes(asf_pool *pool, const uint8_t *bytes, int32_t n)
{
    // The upper limit keeps 4 + n + 1 within 32 bits: 0x7ffffff0 + 5 is 0x7ffffff5, still a
    // positive int32_t.
    if (n < 0 || n > 0x7ffffff0) return -1;
    int32_t o = -1;
    auto *at = (uint8_t *)asf_pool_alloc(pool, 4 + n + 1, &o);
    if (at == nullptr) return -1;
    // The length word counts the closing NUL. Three bytes store 4 and take 8 bytes of pool (4 + 3
    // + 1); no bytes at all store 1 and take 5.
    int32_t stored = n + 1;
    memcpy(at, &stored, 4);
    if (n > 0) memcpy(at + 4, bytes, (size_t)n);
    at[4 + n] = 0;
    return o;
}

/* Takes the n-byte record packed at off: -1 a null record (*at null, 0);
** else it must lie inside the pool (-25597) and start at the used mark
** (-406). */
int32_t take_record(asf_pool *pool, int64_t off, int32_t n, const uint8_t **at)
{
    *at = nullptr;
    // The null record is settled before the pool is looked at and leaves the used mark alone, as
    // packing one took no space.
    if (off == -1) return 0;
    if (pool == nullptr) return ASF_E_BADARG;
    // Worked out in 64 bits: when the pool is smaller than n the right side is negative, and each
    // offset that is not negative is refused.
    if (off < 0 || off > (int64_t)pool->size - n) return ASF_E_HANDOVER;
    // Pieces have to be taken in exactly the order they were packed. That rules out offsets which
    // overlap, repeat or point back at a piece already taken.
    if (off != pool->used) return ASF_E_NOMEM;
    *at = pool->base + off;
    // Allocating from the read pool serves only to move the used mark past the record. *at still
    // points into the pool, so it is good only until the buffer is freed.
    asf_pool_alloc(pool, n, nullptr);
    return 0;
}

/* Takes the text whose offset field lies at field of rec into *out. */
int32_t get_text_field(asf_pool *pool, const uint8_t *rec, size_t field, char **out)
{
    return asf_pool_get_text(pool, get_off(rec, field), out);
}

/* Takes a packed byte text of exactly n bytes and its NUL. */
int32_t get_bytes(asf_pool *pool, int64_t off, int32_t n, uint8_t **out)
{
    *out = nullptr;
    // Four bytes must remain for the length word before it can be read.
    if (off < 0 || off > (int64_t)pool->size - 4) return ASF_E_HANDOVER;
    if (off != pool->used) return ASF_E_NOMEM;
    int32_t stored;
    memcpy(&stored, pool->base + off, 4);
    // The length is known twice, from the entry's own field and from the length word, and both
    // must agree: n = 3 demands a stored 4. The fit is tested here too, before the NUL at off + 4
    // + n is read.
    if (n < 0 || (int64_t)stored != (int64_t)n + 1 ||
        (int64_t)stored > (int64_t)pool->size - off - 4)
        return ASF_E_HANDOVER;
    if (pool->base[off + 4 + n] != 0) return ASF_E_HANDOVER;
    auto *copy = (uint8_t *)asf_calloc(nullptr, (size_t)stored);
    if (copy == nullptr) return ASF_E_NOMEM;
    memcpy(copy, pool->base + off + 4, (size_t)stored);
    // The mark moves only after the copy exists; on success the caller owns that copy.
    asf_pool_alloc(pool, 4 + stored, nullptr);
    *out = copy;
    return 0;
}

/* A count read from the pool: not negative, and count elements of size
** bytes must fit in what is left of the pool. */
bool count_fits(const asf_pool *pool, int32_t count, int32_t size)
{
    // The product is taken in 64 bits. A count of 0x20000000 with size 8 is 0x100000000, which
    // would wrap to 0 in 32 bits and pass. Callers rely on this test before they multiply in 32
    // bits themselves.
    return count >= 0 && (int64_t)count * size <= (int64_t)pool->size - pool->used;
}

/* ---- the lower layers' states a pack changes ---- */

struct SavedStates {
    // Stays false until save_states has run, which makes restore_states do nothing for an
    // association whose states were not recorded.
    bool saved = false;
    int32_t creq = 0;
    int32_t session = 0;
    int32_t transport = 0;
};

// Must run before al_pack_assoc, since packing may change these states. A layer that is absent is
// noted as 0, and that 0 is not written back because restore_states tests the same pointers.
void save_states(asf_assoc *a, SavedStates *s)
{
    s->saved = true;
    s->creq = a->creq != nullptr ? a->creq->state : 0;
    s->session = a->session != nullptr ? a->session->state : 0;
    s->transport = a->transport != nullptr ? a->transport->state : 0;
}

/* A pack that is not followed by the drop leaves the association as it
** was: it keeps working in this process. */
void restore_states(asf_assoc *a, const SavedStates &s)
{
    // The association is checked again because a failed pack lies between saving and restoring.
    if (!s.saved || !asf_assoc_valid(a)) return;
    if (a->creq != nullptr) a->creq->state = s.creq;
    if (a->session != nullptr) a->session->state = s.session;
    if (a->transport != nullptr) a->transport->state = s.transport;
}

/* ---- pipes and variables ---- */

/* Writes length bytes into a new pipe; its read end in *fd. 0 or -25597. */
int32_t write_pipe(const uint8_t *bytes, int32_t length, int32_t *fd)
{
    *fd = -1;
    int fds[2] = {-1, -1};
    int rc;
    do {
        // errno is cleared before the call so that an EINTR left from earlier cannot make an
        // unrelated failure look like an interruption and repeat the loop for ever.
        errno = 0;
        // Binary mode matters: text mode translates line ends and would change the packed bytes.
        rc = _pipe(fds, 4096, _O_BINARY);
    } while (rc != 0 && errno == OS_EINTR);
    if (rc != 0) return ASF_E_HANDOVER;
    int32_t done = 0;
    // A write may take fewer bytes than asked. With 100 to send and 60 taken, the next round sends
    // 40 from byte 60. A length of 0 skips the loop and gives the reader an immediate end of file.
    while (done < length) {
        errno = 0;
        int n = _write(fds[1], bytes + done, (unsigned)(length - done));
        if (n < 0 && errno == OS_EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // The write end has to be closed here, since the reader goes on until end of file, and a pipe
    // reports that only when no write end is open.
    int crc;
    do {
        errno = 0;
        crc = _close(fds[1]);
    } while (crc != 0 && errno == OS_EINTR);
    /* The variable's slot holds at most five digits. */
    if (done != length || crc != 0 || fds[0] > AL_FD_MAX) {
        _close(fds[0]);
        return ASF_E_HANDOVER;
    }
    *fd = fds[0];
    return 0;
}

// A negative descriptor stands for none and is ignored, so cleanup can pass fields still at their
// initial -1.
void close_fd(int32_t fd)
{
    if (fd < 0) return;
    int rc;
    do {
        errno = 0;
        rc = _close(fd);
    } while (rc != 0 && errno == OS_EINTR);
}

/* Puts "NAME=fd" into the environment through the slot's static text. */
int32_t publish(int32_t slot, int32_t fd)
{
    // Each slot text has 12 bytes: six for "ASF_G=", five digits and the NUL. snprintf returns the
    // length it wanted, so 12 or more means the number was cut and must not be published.
    int n = snprintf(g_slots[slot], sizeof g_slots[slot], "%s=%d", k_names[slot], fd);
    if (n < 0 || n >= (int)sizeof g_slots[slot]) return ASF_E_HANDOVER;
    return _putenv(g_slots[slot]) == 0 ? 0 : ASF_E_HANDOVER;
}

// Setting a variable to an empty value with _putenv removes it. The text needs 7 of its 8 bytes,
// "ASF_G=" and the NUL.
void unpublish(int32_t slot)
{
    char text[8];
    snprintf(text, sizeof text, "%s=", k_names[slot]);
    _putenv(text);
}

/* ---- one packed association of the parent ---- */

struct Packed {
    // A null a after a successful pack_list means the list was empty, and the later steps pass
    // over the entry. bytes and fd belong to this record until they are wiped, closed or left open
    // for the child.
    asf_assoc *a = nullptr;
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    int32_t fd = -1;
    SavedStates states;
};

// Undoes one entry. Clearing bytes and fd makes a second call harmless, which happens when
// pack_list has released a failed entry and al_handover_prepare then releases all three. restore
// is false only where no states had been saved yet.
void packed_release(Packed *p, bool restore)
{
    if (restore) restore_states(p->a, p->states);
    wipe_free(p->bytes, AL_PACK_SIZE);
    p->bytes = nullptr;
    close_fd(p->fd);
    p->fd = -1;
}

/* The code a failed pack of the lower layers leaves: their own code where
** they recorded one; a refusal without a code (a driver whose connections
** cannot be carried) is -25597, the pool running out is -406. */
void settle_lower_code(AsfStatus *status)
{
    // The test for ENOMEM has to come first, as a bare -1 would otherwise end in the second
    // branch. So -1 with OS_ENOMEM becomes ASF_E_NOMEM, -1 or 0 with another oserr becomes
    // ASF_E_HANDOVER, and a different asfcode is left as the lower layer set it.
    if (status->asfcode == -25557 || (status->asfcode == -1 && status->oserr == OS_ENOMEM))
        asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
    else if (status->asfcode == 0 || status->asfcode == -1)
        asf_set_error(status, ASF_E_HANDOVER, status->oserr, ASF_SRC, __LINE__);
}

/* The header of a packed association: 28, its state, its link bytes. */
void write_header(const asf_assoc *a, uint8_t *hdr)
{
    AsfInherited h;
    // Clears padding and unset union bytes, so no stack contents go into the pipe. text_a and
    // text_b are not filled in afterwards, so the child reads them as empty texts.
    memset(&h, 0, sizeof h);
    h.size = AL_INHERITED_SIZE;
    h.value = a->body->state;
    if (a->link != nullptr) {
        h.u.a.link[0] = a->link->down;
        h.u.a.link[1] = a->link->oob;
    }
    memcpy(hdr, &h, sizeof h);
}

/* Checks and packs the one association of kind's list into p (nothing
** when the list is empty). Nothing is dropped or published here. */
int32_t pack_list(AsfStatus *status, int32_t kind, Packed *p)
{
    // Fills p in stages: find the single list member, make the buffer, write the header, then let
    // al_pack_assoc add the rest behind it. On failure p is released and the association has its
    // saved states back, so the caller may simply give up.
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    asf_assoc *a = kind == ASF_KIND_CLIENT ? g->clients : kind == ASF_KIND_SERVER ? g->servers : g->listeners;
    // An empty list is a success; p->a stays null to say so.
    if (a == nullptr) return 0;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    // One pipe carries one header and one association, so a list with a second member is refused
    // and not cut short.
    if (a->body->next != nullptr) return fail(status, ASF_E_MANYASSOC, __LINE__);
    p->bytes = (uint8_t *)asf_calloc(nullptr, AL_PACK_SIZE);
    if (p->bytes == nullptr) return fail(status, ASF_E_NOMEM, __LINE__);
    asf_pool *pool = asf_pool_new(0, nullptr, p->bytes, AL_PACK_SIZE);
    int32_t off = -1;
    // The header must be the first piece, because the child takes the first AL_INHERITED_SIZE
    // bytes as the header and starts unpacking behind them.
    auto *hdr = pool != nullptr ? (uint8_t *)asf_pool_alloc(pool, AL_INHERITED_SIZE, &off) : nullptr;
    if (hdr == nullptr) {
        asf_pool_free(pool);
        packed_release(p, false);
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    write_header(a, hdr);
    // al_pack_assoc takes its association from status->ascid, so that field changes here and the
    // caller has to reset it where this matters.
    status->ascid = a;
    save_states(a, &p->states);
    p->a = a;
    int32_t rc = al_pack_assoc(status, pool);
    // Read before the pool goes. Only the pool is given up here; the packed bytes stay in p->bytes
    // for write_pipe.
    p->length = pool->used;
    asf_pool_free(pool);
    if (rc != 0) {
        packed_release(p, true);
        // Makes the failed entry look like an empty one, so a later release does not touch the
        // association again.
        p->a = nullptr;
        return -1;
    }
    return 0;
}

/* Drops the parent's copy of a handed-over association: an abort of mode
** 0, which leaves the connection itself to the child. */
int32_t drop_handed(AsfStatus *status, asf_assoc *a)
{
    // The drop runs on a copy of the status, so the abort cannot overwrite the caller's ascid,
    // asyncfunc or texts. Only the two error codes are carried back, and only on failure.
    AsfRequest abort_req;
    req_init(ASF_REQ_ABORT, &abort_req);
    AsfStatus st = *status;
    st.ascid = a;
    st.asyncfunc = nullptr;
    // The abort entry may still name a status from an earlier request; it is cleared so that this
    // drop has no caller status to report to.
    a->body->pending[ASF_PEND_ABORT].caller_status = nullptr;
    int32_t rc = al_assoc_drop(&st, a->body, &abort_req);
    if (rc != 0) {
        status->asfcode = st.asfcode;
        status->oserr = st.oserr;
    }
    return rc;
}

/* The layer values of g as an ASF_G record. */
void global_record(const asf_global *g, AsfInherited *h)
{
    memset(h, 0, sizeof *h);
    h->size = AL_INHERITED_SIZE;
    h->value = g->value_a;
    h->u.g.value_a_init = g->value_a_init;
    h->u.g.handed_over = g->handed_over;
    h->u.g.value_b = g->value_b;
    h->u.g.value_c = g->value_c;
    h->u.g.value_d = g->value_d;
}

/* The decimal descriptor of a variable's value: digits only, at most
** AL_FD_MAX; -1 otherwise. */
int32_t parse_fd(const char *v)
{
    // The limit is tested after each digit, so n is at most AL_FD_MAX before it is multiplied and
    // a long row of digits cannot overflow. "007" gives 7; "12x", "-1" and an empty text give -1.
    int32_t n = 0;
    if (v == nullptr || *v == '\0') return -1;
    for (const char *p = v; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > AL_FD_MAX) return -1;
    }
    return n;
}

/* Reads fd to its end (at most cap bytes; one more counts as too much)
** and closes it. The count read, or -1 on a read failure or too much. */
int32_t read_all(int32_t fd, uint8_t *buf, int32_t cap)
{
    int32_t got = 0;
    bool bad = false;
    for (;;) {
        uint8_t extra;
        // Once the buffer is full the loop still reads one byte into extra, to tell an exact fit
        // from too much. With cap 100 and 100 bytes sent, that read returns 0 and the result is
        // 100; with 101 sent it returns 1 and the result is -1.
        uint8_t *at = got < cap ? buf + got : &extra;
        unsigned want = got < cap ? (unsigned)(cap - got) : 1u;
        errno = 0;
        int n = _read(fd, at, want);
        if (n < 0 && errno == OS_EINTR) continue;
        if (n < 0) {
            bad = true;
            break;
        }
        if (n == 0) break;
        if (got >= cap) {
            bad = true;
            break;
        }
        got += n;
    }
    // Reached on each way out of the loop, so the descriptor is used up whatever the result, and
    // callers must not close it again.
    close_fd(fd);
    return bad ? -1 : got;
}

/* Frees what a failed rebuild made and destroys the association. */
void discard_rebuilt(asf_assoc *a)
{
    if (!asf_assoc_valid(a)) return;
    AsfAssocBody *b = a->body;
    // A status of its own keeps the cleanup from overwriting the error that the failed rebuild
    // recorded for the caller.
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    st.ascid = a;
    // Which way the records go depends on how far the rebuild came. With a creq they are left to
    // the disconnect and the release of the request; without one nothing below the body exists yet
    // and they are freed here one by one.
    if (a->creq != nullptr) {
        al_do_disconnect(&st, b, ASF_REQ_ABORT, nullptr);
        // Tested again in case the disconnect has already let the request go.
        if (a->creq != nullptr) asf_assoc_free_request(a);
    } else {
        asf_service_free(nullptr, b->service);
        asf_payload_free(nullptr, b->payload);
        asf_env_free(nullptr, b->env);
        asf_identity_clear(nullptr, &b->peer);
    }
    // Cleared on both paths, so asf_assoc_destroy does not meet pointers to records that are
    // already gone.
    b->service = nullptr;
    b->payload = nullptr;
    b->env = nullptr;
    if (a->transport != nullptr) asf_assoc_free_transport(a);
    asf_assoc_destroy(a);
}

} // namespace

/* ================= texts ================= */

int64_t asf_pool_put_text(asf_pool *pool, const char *text)
{
    int32_t off = -1, len = 0;
    asf_pool_put_string(pool, text, &off, &len);
    // A length of -2 is taken as the failure mark beside a negative offset; both become -1, the
    // one value callers test for.
    return len == -2 || off < 0 ? -1 : off;
}

// Reads one text at the used mark and hands the caller its own copy. A null result with return
// value 0 is valid and means a null text, so callers must go by the return value and not by the
// pointer.
int32_t asf_pool_get_text(asf_pool *pool, int64_t offset, char **text)
{
    *text = nullptr;
    if (pool == nullptr) return ASF_E_BADARG;
    if (offset < 0 || offset > (int64_t)pool->size - 4) return ASF_E_HANDOVER;
    if (offset != pool->used) return ASF_E_NOMEM;
    int32_t stored;
    memcpy(&stored, pool->base + offset, 4);
    // Length 0 is the null text. An empty text has length 1 because the NUL is counted, so the two
    // stay apart. The mark still has to pass the length word, or the next piece would be refused.
    if (stored == 0) {
        asf_pool_alloc(pool, 4, nullptr);
        return 0;
    }
    // The subtraction cannot go below 0, since the offset was already held to size - 4.
    if (stored < 0 || stored > pool->size - (int32_t)offset - 4) return ASF_E_HANDOVER;
    // The last byte must be a NUL so that the copy can be used as a C string without reading past
    // its end.
    if (pool->base[offset + 4 + stored - 1] != 0) return ASF_E_HANDOVER;
    auto *copy = (char *)asf_calloc(nullptr, (size_t)stored);
    if (copy == nullptr) return ASF_E_NOMEM;
    memcpy(copy, pool->base + offset + 4, (size_t)stored);
    asf_pool_alloc(pool, 4 + stored, nullptr);
    *text = copy;
    return 0;
}

/* ================= records: packing ================= */

int32_t asf_pack_service(asf_pool *pool, const ServiceBlock *s, int64_t *off)
{
    *off = -1;
    if (pool == nullptr) return ASF_E_BADARG;
    // A null record packs as offset -1 and counts as success; the child gets a null pointer back.
    if (s == nullptr) return 0;
    // The raw copy brings this process's addresses with it, so each pointer field has to be
    // overwritten below. A pointer field added to ServiceBlock needs the same treatment here and
    // in asf_unpack_service.
    uint8_t *rec = put_record(pool, s, (int32_t)sizeof *s, off);
    if (rec == nullptr) return ASF_E_NOMEM;
    // These two fields do not travel; -1 takes the place of their addresses, and the child sets
    // both to null.
    set_off(rec, offsetof(ServiceBlock, pointer), -1);
    set_off(rec, offsetof(ServiceBlock, further), -1);
    // The order of the texts is part of the format. asf_unpack_service must take them in this same
    // order, because each one has to start at the used mark.
    if (!put_text_field(pool, rec, offsetof(ServiceBlock, user), s->user) ||
        !put_text_field(pool, rec, offsetof(ServiceBlock, password), s->password) ||
        !put_text_field(pool, rec, offsetof(ServiceBlock, protocol), s->protocol) ||
        !put_text_field(pool, rec, offsetof(ServiceBlock, client_version), s->client_version) ||
        !put_text_field(pool, rec, offsetof(ServiceBlock, service_text), s->service_text))
        return ASF_E_NOMEM;
    return 0;
}

int32_t asf_pack_reply(asf_pool *pool, const ConnectPayload *p, int64_t *off)
{
    *off = -1;
    if (pool == nullptr) return ASF_E_BADARG;
    if (p == nullptr) return 0;
    // A reply payload without a record is refused, as the sub-kind is read from it next.
    if (p->kind != PF_PAYLOAD_REPLY || p->record == nullptr) return ASF_E_BADARG;
    uint8_t *rec = put_record(pool, p, (int32_t)sizeof *p, off);
    if (rec == nullptr) return ASF_E_NOMEM;
    int64_t content = -1;
    int32_t subkind;
    // Both record types begin with a four-byte sub-kind, so it can be read before the type is
    // chosen. Whatever is not PF_REPLY_STATUS is packed as a TextList.
    memcpy(&subkind, p->record, 4);
    if (subkind == PF_REPLY_STATUS) {
        auto *rs = (const ReplyStatus *)p->record;
        if (rs->count < 0 || (rs->count > 0 && rs->entries == nullptr)) return ASF_E_BADARG;
        uint8_t *r = put_record(pool, rs, (int32_t)sizeof *rs, &content);
        if (r == nullptr) return ASF_E_NOMEM;
        int64_t arr = -1;
        uint8_t *entries = nullptr;
        // Layout in the pool: the record, the entry array, then the bytes of each entry in turn.
        // With no entries there is no array and its offset stays -1.
        if (rs->count > 0) {
            entries = put_record(pool, rs->entries, rs->count * (int32_t)sizeof(ReplyEntry), &arr);
            if (entries == nullptr) return ASF_E_NOMEM;
        }
        set_off(r, offsetof(ReplyStatus, entries), arr);
        for (int32_t i = 0; i < rs->count; i++) {
            const ReplyEntry &e = rs->entries[i];
            if (e.length < 0 || (e.length > 0 && e.bytes == nullptr)) return ASF_E_BADARG;
            int64_t b = put_bytes(pool, e.bytes, e.length);
            if (b < 0) return ASF_E_NOMEM;
            // Patches the pool's copy of entry i, where the raw array copy still holds this
            // process's address.
            set_off(entries + (size_t)i * sizeof(ReplyEntry), offsetof(ReplyEntry, bytes), b);
        }
    } else {
        auto *tl = (const TextList *)p->record;
        if (tl->count < 0 || (tl->count > 0 && tl->texts == nullptr)) return ASF_E_BADARG;
        uint8_t *r = put_record(pool, tl, (int32_t)sizeof *tl, &content);
        if (r == nullptr) return ASF_E_NOMEM;
        int64_t arr = -1;
        uint8_t *items = nullptr;
        if (tl->count > 0) {
            // Copying the pointers only reserves eight bytes for each text; every one is replaced
            // by its offset in the loop below.
            items = put_record(pool, tl->texts, tl->count * 8, &arr);
            if (items == nullptr) return ASF_E_NOMEM;
        }
        set_off(r, offsetof(TextList, texts), arr);
        for (int32_t i = 0; i < tl->count; i++)
            if (!put_text_field(pool, items, (size_t)i * 8, tl->texts[i])) return ASF_E_NOMEM;
    }
    set_off(rec, offsetof(ConnectPayload, record), content);
    return 0;
}

int32_t asf_pack_peer(asf_pool *pool, const ConnectPayload *p, int64_t *off)
{
    *off = -1;
    if (pool == nullptr) return ASF_E_BADARG;
    if (p == nullptr) return 0;
    if (p->kind != PF_PAYLOAD_OPEN) return ASF_E_BADARG;
    uint8_t *rec = put_record(pool, p, (int32_t)sizeof *p, off);
    if (rec == nullptr) return ASF_E_NOMEM;
    int64_t content = -1;
    // Unlike a reply, an open payload may have no record; its content offset then stays -1 and the
    // child leaves the record null.
    if (p->record != nullptr) {
        auto *o = (const OpenParams *)p->record;
        uint8_t *r = put_record(pool, o, (int32_t)sizeof *o, &content);
        if (r == nullptr) return ASF_E_NOMEM;
        if (!put_text_field(pool, r, offsetof(OpenParams, server), o->server) ||
            !put_text_field(pool, r, offsetof(OpenParams, database), o->database) ||
            !put_text_field(pool, r, offsetof(OpenParams, text3), o->text3) ||
            !put_text_field(pool, r, offsetof(OpenParams, text4), o->text4) ||
            !put_text_field(pool, r, offsetof(OpenParams, text5), o->text5) ||
            !put_text_field(pool, r, offsetof(OpenParams, text6), o->text6))
            return ASF_E_NOMEM;
    }
    set_off(rec, offsetof(ConnectPayload, record), content);
    return 0;
}

int32_t asf_pack_env(asf_pool *pool, const rt_connenv_t *env, int64_t *off)
{
    *off = -1;
    if (pool == nullptr) return ASF_E_BADARG;
    if (env == nullptr) return 0;
    if (env->count < 0 || (env->count > 0 && (env->names == nullptr || env->values == nullptr)))
        return ASF_E_BADARG;
    uint8_t *rec = put_record(pool, env, (int32_t)sizeof *env, off);
    if (rec == nullptr) return ASF_E_NOMEM;
    int64_t names = -1, values = -1;
    uint8_t *na = nullptr, *va = nullptr;
    if (env->count > 0) {
        // Both offset arrays come before the texts, which then alternate. Two pairs give names[2],
        // values[2], name 0, value 0, name 1, value 1, and asf_unpack_env reads in that order.
        na = put_record(pool, env->names, env->count * 8, &names);
        va = na != nullptr ? put_record(pool, env->values, env->count * 8, &values) : nullptr;
        if (va == nullptr) return ASF_E_NOMEM;
    }
    set_off(rec, offsetof(rt_connenv_t, names), names);
    set_off(rec, offsetof(rt_connenv_t, values), values);
    for (int32_t i = 0; i < env->count; i++)
        if (!put_text_field(pool, na, (size_t)i * 8, env->names[i]) ||
            !put_text_field(pool, va, (size_t)i * 8, env->values[i]))
            return ASF_E_NOMEM;
    return 0;
}

// Unlike the other packers this one refuses a null record, since the child insists on an identity.
// text_b is packed as a null text and not left out, because the child expects a text at that place
// in the order.
int32_t asf_pack_identity(asf_pool *pool, const ClientIdentity *id, int64_t *off)
{
    *off = -1;
    if (pool == nullptr || id == nullptr) return ASF_E_BADARG;
    uint8_t *rec = put_record(pool, id, (int32_t)sizeof *id, off);
    if (rec == nullptr) return ASF_E_NOMEM;
    set_off(rec, offsetof(ClientIdentity, node), -1);
    /* Further text B is not the record's own: it does not travel. */
    if (!put_text_field(pool, rec, offsetof(ClientIdentity, host), id->host) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, computer), id->computer) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, cwd), id->cwd) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, program), id->program) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, text_a), id->text_a) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, text_b), nullptr) ||
        !put_text_field(pool, rec, offsetof(ClientIdentity, reported_host), id->reported_host))
        return ASF_E_NOMEM;
    return 0;
}

// Writes a table of offsets first and then the records it names, filling in each offset once its
// record is packed. A client has two entries (16 bytes), service and reply; the other kinds have
// three (24 bytes), service, open payload and environment. A client's table[2] is not looked at,
// so its environment does not travel.
int32_t asf_pack_assoc(asf_pool *pool, int32_t kind, void *const *table)
{
    if (pool == nullptr || table == nullptr) return ASF_E_BADARG;
    if (kind != ASF_KIND_CLIENT && kind != ASF_KIND_SERVER && kind != ASF_KIND_LISTENER) return ASF_E_BADARG;
    int32_t n = kind == ASF_KIND_CLIENT ? 2 : 3;
    // The environment is packed last but checked first, so a bad one is refused before the pool is
    // touched.
    if (n == 3 && table[2] != nullptr) {
        auto *env = (const rt_connenv_t *)table[2];
        if (env->count < 0 || (env->count > 0 && (env->names == nullptr || env->values == nullptr)))
            return ASF_E_BADARG;
    }
    int32_t toff = -1;
    auto *t = (uint8_t *)asf_pool_alloc(pool, n * 8, &toff);
    if (t == nullptr) return ASF_E_NOMEM;
    int64_t off = -1;
    int32_t rc = asf_pack_service(pool, (const ServiceBlock *)table[0], &off);
    if (rc != 0) return rc;
    set_off(t, 0, off);
    rc = kind == ASF_KIND_CLIENT ? asf_pack_reply(pool, (const ConnectPayload *)table[1], &off)
                                 : asf_pack_peer(pool, (const ConnectPayload *)table[1], &off);
    if (rc != 0) return rc;
    set_off(t, 8, off);
    if (n == 3) {
        rc = asf_pack_env(pool, (const rt_connenv_t *)table[2], &off);
        if (rc != 0) return rc;
        set_off(t, 16, off);
    }
    return 0;
}

/* ================= records: unpacking ================= */

int32_t asf_unpack_service(asf_pool *pool, int64_t offset, ServiceBlock **out)
{
    *out = nullptr;
    const uint8_t *at = nullptr;
    int32_t rc = take_record(pool, offset, (int32_t)sizeof(ServiceBlock), &at);
    // Covers both a failure and a null record; for the latter rc is 0 and *out stays null.
    if (rc != 0 || at == nullptr) return rc;
    auto *s = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    if (s == nullptr) return ASF_E_NOMEM;
    memcpy(s, at, sizeof *s);
    // After the raw copy the pointer fields hold pool offsets. They must be null before the first
    // text is taken, or asf_service_free would treat offsets as addresses when a later text fails.
    s->client_version = s->service_text = s->protocol = s->user = s->password = s->further = nullptr;
    s->pointer = nullptr;
    // The fixed-size texts came as plain bytes, so their terminators are set here and not assumed.
    s->name[sizeof s->name - 1] = '\0';
    s->family.prefix[7] = '\0';
    s->family.type[7] = '\0';
    // The offsets are read from the pool's record at, since those in s have just been cleared.
    // Each text is stored as soon as it is taken, so asf_service_free finds whatever was made
    // before a failure.
    if ((rc = get_text_field(pool, at, offsetof(ServiceBlock, user), &s->user)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ServiceBlock, password), &s->password)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ServiceBlock, protocol), &s->protocol)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ServiceBlock, client_version), &s->client_version)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ServiceBlock, service_text), &s->service_text)) != 0) {
        asf_service_free(nullptr, s);
        return rc;
    }
    *out = s;
    return 0;
}

namespace
{

/* The payload record packed at offset, of kind (else -406), as a new
** payload without content in *p; a null record leaves *p null. */
int32_t take_payload(asf_pool *pool, int64_t offset, int16_t kind, const uint8_t **at, ConnectPayload **p,
                     ConnectPayload **out)
{
    *out = nullptr;
    *p = nullptr;
    int32_t rc = take_record(pool, offset, (int32_t)sizeof(ConnectPayload), at);
    if (rc != 0 || *at == nullptr) return rc;
    int16_t got;
    // The kind is read from the pool before anything is allocated. Nothing else of the packed
    // payload is copied, so the new one starts zeroed apart from its kind.
    memcpy(&got, *at + offsetof(ConnectPayload, kind), 2);
    if (got != kind) return ASF_E_NOMEM;
    *p = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    if (*p == nullptr) return ASF_E_NOMEM;
    (*p)->kind = kind;
    return 0;
}

} // namespace

int32_t asf_unpack_reply(asf_pool *pool, int64_t offset, ConnectPayload **out)
{
    const uint8_t *at = nullptr;
    ConnectPayload *p = nullptr;
    int32_t rc = take_payload(pool, offset, PF_PAYLOAD_REPLY, &at, &p, out);
    if (rc != 0 || p == nullptr) return rc;
    int64_t content = get_off(at, offsetof(ConnectPayload, record));
    const uint8_t *c = nullptr;
    /* Both records begin with the sub-kind; the smaller decides whether it
    ** can be read at all. */
    if (content != -1 && (content < 0 || content > (int64_t)pool->size - 4)) rc = ASF_E_HANDOVER;
    int32_t subkind = 0;
    // Only a look ahead that leaves the used mark alone. The take_record that follows checks the
    // full size of the chosen record and that it starts at the mark.
    if (rc == 0 && content != -1) memcpy(&subkind, pool->base + content, 4);
    if (rc == 0 && content != -1 && subkind == PF_REPLY_STATUS) {
        rc = take_record(pool, content, (int32_t)sizeof(ReplyStatus), &c);
        auto *rs = rc == 0 ? (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus)) : nullptr;
        if (rc == 0 && rs == nullptr) rc = ASF_E_NOMEM;
        if (rc == 0) {
            memcpy(rs, c, sizeof *rs);
            int32_t count = rs->count;
            // The array is cleared, the count set to 0 and the record hung on p before the next
            // step that can fail. From here asf_reply_free(p) can release a half-built reply at
            // any point.
            rs->entries = nullptr;
            rs->count = 0;
            p->record = rs;
            const uint8_t *ea = nullptr;
            int64_t arr = get_off(c, offsetof(ReplyStatus, entries));
            if (!count_fits(pool, count, (int32_t)sizeof(ReplyEntry)) || (count > 0 && arr == -1))
                rc = ASF_E_HANDOVER;
            else if (count > 0)
                rc = take_record(pool, arr, count * (int32_t)sizeof(ReplyEntry), &ea);
            if (rc == 0 && count > 0) {
                // count has passed count_fits by now, so neither this size nor the 32-bit product
                // given to take_record can overflow.
                rs->entries = (ReplyEntry *)asf_calloc(nullptr, (size_t)count * sizeof(ReplyEntry));
                if (rs->entries == nullptr) rc = ASF_E_NOMEM;
            }
            for (int32_t i = 0; rc == 0 && i < count; i++) {
                ReplyEntry e;
                memcpy(&e, ea + (size_t)i * sizeof e, sizeof e);
                int64_t b = get_off(ea + (size_t)i * sizeof e, offsetof(ReplyEntry, bytes));
                e.bytes = nullptr;
                rc = get_bytes(pool, b, e.length, &e.bytes);
                rs->entries[i] = e;
                // The count grows with the entries, so cleanup covers exactly those stored. An
                // entry whose bytes failed is stored as well, with a null pointer.
                rs->count = i + 1;
            }
        }
    } else if (rc == 0 && content != -1) {
        // Any sub-kind other than PF_REPLY_STATUS is read as a TextList, matching asf_pack_reply.
        // The steps are those of the branch above, with eight-byte offsets as elements.
        rc = take_record(pool, content, (int32_t)sizeof(TextList), &c);
        auto *tl = rc == 0 ? (TextList *)asf_calloc(nullptr, sizeof(TextList)) : nullptr;
        if (rc == 0 && tl == nullptr) rc = ASF_E_NOMEM;
        if (rc == 0) {
            memcpy(tl, c, sizeof *tl);
            int32_t count = tl->count;
            tl->texts = nullptr;
            tl->count = 0;
            p->record = tl;
            const uint8_t *items = nullptr;
            int64_t arr = get_off(c, offsetof(TextList, texts));
            if (!count_fits(pool, count, 8) || (count > 0 && arr == -1))
                rc = ASF_E_HANDOVER;
            else if (count > 0)
                rc = take_record(pool, arr, count * 8, &items);
            if (rc == 0 && count > 0) {
                tl->texts = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
                if (tl->texts == nullptr) rc = ASF_E_NOMEM;
            }
            for (int32_t i = 0; rc == 0 && i < count; i++) {
                rc = get_text_field(pool, items, (size_t)i * 8, &tl->texts[i]);
                tl->count = i + 1;
            }
        }
    }
    // One exit for all failures: p owns the record and what it holds, so freeing p is enough.
    if (rc != 0) {
        asf_reply_free(nullptr, p);
        return rc;
    }
    *out = p;
    return 0;
}

int32_t asf_unpack_peer(asf_pool *pool, int64_t offset, ConnectPayload **out)
{
    const uint8_t *at = nullptr;
    ConnectPayload *p = nullptr;
    int32_t rc = take_payload(pool, offset, PF_PAYLOAD_OPEN, &at, &p, out);
    if (rc != 0 || p == nullptr) return rc;
    const uint8_t *c = nullptr;
    // A content offset of -1 gives a null c with rc 0, and the payload is returned without a
    // record.
    rc = take_record(pool, get_off(at, offsetof(ConnectPayload, record)), (int32_t)sizeof(OpenParams), &c);
    if (rc == 0 && c != nullptr) {
        auto *o = (OpenParams *)asf_calloc(nullptr, sizeof(OpenParams));
        if (o == nullptr) {
            rc = ASF_E_NOMEM;
        } else {
            memcpy(o, c, sizeof *o);
            // Cleared before o is attached to p, so that asf_peer_free does not take pool offsets
            // for addresses if a text fails.
            o->server = o->database = o->text3 = o->text4 = o->text5 = o->text6 = nullptr;
            p->record = o;
            // The chain stops at the first text that fails, and rc keeps that text's code for the
            // cleanup below.
            if ((rc = get_text_field(pool, c, offsetof(OpenParams, server), &o->server)) == 0 &&
                (rc = get_text_field(pool, c, offsetof(OpenParams, database), &o->database)) == 0 &&
                (rc = get_text_field(pool, c, offsetof(OpenParams, text3), &o->text3)) == 0 &&
                (rc = get_text_field(pool, c, offsetof(OpenParams, text4), &o->text4)) == 0 &&
                (rc = get_text_field(pool, c, offsetof(OpenParams, text5), &o->text5)) == 0)
                rc = get_text_field(pool, c, offsetof(OpenParams, text6), &o->text6);
        }
    }
    if (rc != 0) {
        asf_peer_free(nullptr, p);
        return rc;
    }
    *out = p;
    return 0;
}

int32_t asf_unpack_env(asf_pool *pool, int64_t offset, rt_connenv_t **out)
{
    *out = nullptr;
    const uint8_t *at = nullptr;
    int32_t rc = take_record(pool, offset, (int32_t)sizeof(rt_connenv_t), &at);
    if (rc != 0 || at == nullptr) return rc;
    auto *env = (rt_connenv_t *)asf_calloc(nullptr, sizeof(rt_connenv_t));
    if (env == nullptr) return ASF_E_NOMEM;
    int32_t count;
    // Only the count is taken from the packed record; env itself stays zeroed, so asf_env_free can
    // be called on it before the arrays exist.
    memcpy(&count, at + offsetof(rt_connenv_t, count), 4);
    int64_t names = get_off(at, offsetof(rt_connenv_t, names));
    int64_t values = get_off(at, offsetof(rt_connenv_t, values));
    const uint8_t *na = nullptr, *va = nullptr;
    /* Two offset arrays and at least a length word per text. */
    if (!count_fits(pool, count, 24) || (count > 0 && (names == -1 || values == -1)))
        rc = ASF_E_HANDOVER;
    // The 24 bytes demanded above for a pair are two offsets of 8 and two length words of 4, so 10
    // pairs need 240 bytes left. After that test count * 8 cannot overflow.
    if (rc == 0 && count > 0) rc = take_record(pool, names, count * 8, &na);
    if (rc == 0 && count > 0) rc = take_record(pool, values, count * 8, &va);
    if (rc == 0 && count > 0) {
        env->names = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
        env->values = (char **)asf_calloc(nullptr, (size_t)count * sizeof(char *));
        if (env->names == nullptr || env->values == nullptr) rc = ASF_E_NOMEM;
    }
    for (int32_t i = 0; rc == 0 && i < count; i++) {
        // Raised before the pair is read, so a name whose value then fails is still freed; the
        // missing half is null from the calloc.
        env->count = i + 1;
        rc = get_text_field(pool, na, (size_t)i * 8, &env->names[i]);
        if (rc == 0) rc = get_text_field(pool, va, (size_t)i * 8, &env->values[i]);
    }
    if (rc != 0) {
        asf_env_free(nullptr, env);
        return rc;
    }
    env->count = count;
    *out = env;
    return 0;
}

int32_t asf_unpack_identity(asf_pool *pool, int64_t offset, ClientIdentity **out)
{
    *out = nullptr;
    const uint8_t *at = nullptr;
    int32_t rc = take_record(pool, offset, (int32_t)sizeof(ClientIdentity), &at);
    if (rc != 0) return rc;
    // A null record is acceptable for the other types but not here, as the parent packs an
    // identity with each association.
    if (at == nullptr) return ASF_E_HANDOVER;
    auto *id = (ClientIdentity *)asf_calloc(nullptr, sizeof(ClientIdentity));
    if (id == nullptr) return ASF_E_NOMEM;
    memcpy(id, at, sizeof *id);
    id->host = id->computer = id->cwd = id->program = id->text_a = id->text_b = id->reported_host = nullptr;
    id->node = nullptr;
    // text_b has to be taken although it is thrown away: without that the used mark would not
    // reach reported_host and the next text would be refused.
    char *b = nullptr;
    if ((rc = get_text_field(pool, at, offsetof(ClientIdentity, host), &id->host)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, computer), &id->computer)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, cwd), &id->cwd)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, program), &id->program)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, text_a), &id->text_a)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, text_b), &b)) != 0 ||
        (rc = get_text_field(pool, at, offsetof(ClientIdentity, reported_host), &id->reported_host)) != 0) {
        asf_free(nullptr, b);
        asf_identity_clear(nullptr, id);
        asf_free(nullptr, id);
        return rc;
    }
    /* Text B is not the record's own; the parent sends none. */
    asf_free(nullptr, b);
    *out = id;
    return 0;
}

int32_t asf_unpack_assoc(asf_pool *pool, int32_t kind, void **table)
{
    if (pool == nullptr || table == nullptr) return ASF_E_BADARG;
    if (kind != ASF_KIND_CLIENT && kind != ASF_KIND_SERVER && kind != ASF_KIND_LISTENER) return ASF_E_BADARG;
    int32_t n = kind == ASF_KIND_CLIENT ? 2 : 3;
    for (int32_t i = 0; i < n; i++) table[i] = nullptr;
    const uint8_t *t = nullptr;
    // The table has no offset of its own; it lies wherever the pool stands, so take_record has
    // only its size left to refuse.
    int32_t rc = take_record(pool, pool->used, n * 8, &t);
    if (rc != 0) return rc;
    int64_t offs[3];
    // For a client only two of the three offsets are filled, and offs[2] is not read.
    memcpy(offs, t, (size_t)n * 8);
    rc = asf_unpack_service(pool, offs[0], (ServiceBlock **)&table[0]);
    if (rc == 0)
        rc = kind == ASF_KIND_CLIENT ? asf_unpack_reply(pool, offs[1], (ConnectPayload **)&table[1])
                                     : asf_unpack_peer(pool, offs[1], (ConnectPayload **)&table[1]);
    if (rc == 0 && n == 3) rc = asf_unpack_env(pool, offs[2], (rt_connenv_t **)&table[2]);
    // All or nothing: on failure the records already made are freed and the table is null again,
    // so the caller owns nothing.
    if (rc != 0) {
        asf_service_free(nullptr, (ServiceBlock *)table[0]);
        asf_payload_free(nullptr, (ConnectPayload *)table[1]);
        if (n == 3) asf_env_free(nullptr, (rt_connenv_t *)table[2]);
        for (int32_t i = 0; i < n; i++) table[i] = nullptr;
    }
    return rc;
}

/* ================= association ================= */

int32_t al_pack_assoc(AsfStatus *status, asf_pool *pool)
{
    if (status == nullptr) return -1;
    if (pool == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    AsfAssocBody *b = a->body;
    /* A chain's modules keep their state in this process. */
    if (asf_csm_active(status) != 0) {
        snprintf(status->errstr, sizeof status->errstr, "%s", "an association with a CSM chain cannot be handed over");
        return fail(status, ASF_E_HANDOVER, __LINE__);
    }
    // The order of the table is fixed: service, payload, environment. al_unpack_assoc puts the
    // entries back by the same positions.
    void *table[3] = {b->service, b->payload, b->env};
    int32_t rc = asf_pack_assoc(pool, b->kind, table);
    if (rc != 0) return fail(status, rc, __LINE__);
    int64_t off;
    // The identity's offset is not stored anywhere. The child takes it at the used mark straight
    // after the table's records, so nothing may be packed in between.
    rc = asf_pack_identity(pool, &b->peer, &off);
    if (rc != 0) return fail(status, rc, __LINE__);
    // Both codes are cleared so that settle_lower_code can tell an error recorded by pf_pack from
    // one left earlier.
    status->asfcode = 0;
    status->oserr = 0;
    if (pf_pack(status, pool) != 0) {
        settle_lower_code(status);
        return -1;
    }
    return 0;
}

int32_t al_unpack_assoc(AsfStatus *status, asf_pool *pool)
{
    if (status == nullptr) return -1;
    if (pool == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    AsfAssocBody *b = a->body;
    void *table[3] = {nullptr, nullptr, nullptr};
    // The body's kind decides how many entries the table has and which payload is read, so it must
    // be set before this call.
    int32_t rc = asf_unpack_assoc(pool, b->kind, table);
    if (rc != 0) return fail(status, rc, __LINE__);
    // The body owns the records from here on. A later failure returns without freeing them; the
    // caller does that with discard_rebuilt.
    b->service = (ServiceBlock *)table[0];
    b->payload = (ConnectPayload *)table[1];
    b->env = (rt_connenv_t *)table[2];
    ClientIdentity *id = nullptr;
    rc = asf_unpack_identity(pool, pool->used, &id);
    if (rc != 0) return fail(status, rc, __LINE__);
    // Whatever peer held is released first, as the assignment below overwrites its pointers.
    asf_identity_clear(nullptr, &b->peer);
    b->peer = *id;
    // Frees the shell only. The texts went over to b->peer with the struct copy, so
    // asf_identity_clear here would destroy them.
    asf_free(nullptr, id);
    // Cleared so that the test below can see whether pf_unpack left a code; if not, ASF_E_HANDOVER
    // is recorded.
    status->asfcode = 0;
    if (pf_unpack(status, pool) != 0) {
        if (status->asfcode == 0 || status->asfcode == -1) asf_set_error(status, ASF_E_HANDOVER, 0, ASF_SRC, __LINE__);
        return -1;
    }
    return 0;
}

/* ================= parent ================= */

int32_t al_handover_write(int32_t slot, const uint8_t *bytes, int32_t length, char *name_or_text, AsfStatus *status)
{
    (void)name_or_text;
    if (slot < AL_SLOT_G || slot > AL_SLOT_NONE || bytes == nullptr || length < 0)
        return fail(status, ASF_E_BADARG, __LINE__);
    int32_t fd = -1;
    int32_t rc = write_pipe(bytes, length, &fd);
    if (rc != 0) return fail(status, rc, __LINE__);
    // Without a variable the read end is kept on the association and its number returned as text.
    // With no association either there is nobody to keep it, so it is closed and the call still
    // succeeds.
    if (slot == AL_SLOT_NONE) {
        asf_assoc *a = status->ascid;
        if (a == nullptr) {
            close_fd(fd);
            return 0;
        }
        if (!asf_assoc_valid(a)) {
            close_fd(fd);
            return fail(status, ASF_E_BADASSOC, __LINE__);
        }
        // A second export replaces the first, whose read end would otherwise stay open with
        // nothing referring to it.
        if (a->body->handover_valid == 1) close_fd(a->body->handover_fd);
        a->body->handover_fd = fd;
        a->body->handover_valid = 1;
        if (name_or_text != nullptr) snprintf(name_or_text, AL_FD_TEXT, "%d", fd);
        return 0;
    }
    // On success the read end is left open on purpose: the variable names it and the child
    // inherits it.
    rc = publish(slot, fd);
    if (rc != 0) {
        close_fd(fd);
        return fail(status, rc, __LINE__);
    }
    return 0;
}

int32_t al_handover_global(AsfStatus *status)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    AsfInherited h;
    global_record(g, &h);
    return al_handover_write(AL_SLOT_G, (const uint8_t *)&h, (int32_t)sizeof h, nullptr, status);
}

int32_t al_handover_assocs(int32_t kind, AsfStatus *status)
{
    if (kind != ASF_KIND_CLIENT && kind != ASF_KIND_SERVER && kind != ASF_KIND_LISTENER)
        return fail(status, ASF_E_BADARG, __LINE__);
    Packed p;
    if (pack_list(status, kind, &p) != 0) return -1;
    // Nothing in the list, so there is nothing to write or drop.
    if (p.a == nullptr) return 0;
    if (al_handover_write(slot_of_kind(kind), p.bytes, p.length, nullptr, status) != 0) {
        // al_handover_write closes its own pipe on failure, and p.fd is still -1, so this only
        // restores the states and wipes the buffer.
        packed_release(&p, true);
        return -1;
    }
    // The association is about to be dropped, so its states are not restored and packed_release is
    // not used.
    wipe_free(p.bytes, AL_PACK_SIZE);
    return drop_handed(status, p.a);
}

int32_t al_handover_prepare(AsfStatus *status)
{
    // Works in stages so that a failure can be undone: check all lists, pack them, write all
    // pipes, set the variables, and only then drop the associations. Up to the drop each step is
    // reversible; after it there is no way back.
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    /* Order of publication: layer values, server, client, listener. */
    static const int32_t kinds[3] = {ASF_KIND_SERVER, ASF_KIND_CLIENT, ASF_KIND_LISTENER};
    Packed packed[3];
    int32_t gfd = -1;
    // Notes which variables this call has set, so that undoing removes those and no others.
    bool set[4] = {false, false, false, false};
    int32_t rc = 0;
    /* Every list is checked before anything is packed. */
    for (int32_t kind : kinds) {
        asf_assoc *head = kind == ASF_KIND_CLIENT ? g->clients : kind == ASF_KIND_SERVER ? g->servers : g->listeners;
        if (head == nullptr) continue;
        if (!asf_assoc_valid(head)) return fail(status, ASF_E_BADASSOC, __LINE__);
        if (head->body->next != nullptr) return fail(status, ASF_E_MANYASSOC, __LINE__);
    }
    for (int32_t i = 0; i < 3 && rc == 0; i++)
        if (pack_list(status, kinds[i], &packed[i]) != 0) rc = -1;
    /* Then every pipe is written, then every variable set. */
    if (rc == 0) {
        AsfInherited h;
        global_record(g, &h);
        // code takes the first failure of the pipe and publish steps, and each later step tests
        // it. It is recorded once at the end, whereas a pack_list failure has already filled in
        // the status.
        int32_t code = write_pipe((const uint8_t *)&h, (int32_t)sizeof h, &gfd);
        for (int32_t i = 0; i < 3 && code == 0; i++)
            if (packed[i].a != nullptr) code = write_pipe(packed[i].bytes, packed[i].length, &packed[i].fd);
        if (code == 0) {
            code = publish(AL_SLOT_G, gfd);
            if (code == 0) set[AL_SLOT_G] = true;
        }
        for (int32_t i = 0; i < 3 && code == 0; i++) {
            if (packed[i].a == nullptr) continue;
            int32_t slot = slot_of_kind(kinds[i]);
            code = publish(slot, packed[i].fd);
            if (code == 0) set[slot] = true;
        }
        if (code != 0) rc = fail(status, code, __LINE__);
    }
    // Undo in full: variables removed, read ends closed, saved states put back and buffers wiped,
    // so the associations go on working here.
    if (rc != 0) {
        for (int32_t s = 0; s < 4; s++)
            if (set[s]) unpublish(s);
        close_fd(gfd);
        for (Packed &p : packed) packed_release(&p, true);
        status->ascid = nullptr;
        return -1;
    }
    /* Published: the parent's copies go; the read ends stay open for the
    ** child to inherit. */
    for (Packed &p : packed) {
        // packed_release would close the read end the child needs, so the buffer is wiped
        // directly.
        wipe_free(p.bytes, AL_PACK_SIZE);
        p.bytes = nullptr;
        // A failed drop does not stop the loop, so the other associations are still dropped and
        // the result is -1.
        if (p.a != nullptr && drop_handed(status, p.a) != 0) rc = -1;
    }
    status->ascid = nullptr;
    return rc;
}

// Hands over the association in status->ascid without the environment: the caller gets the
// descriptor number as text and has to pass it on. The association is not dropped here. The text
// is allocated on success, and *text is null on failures after the argument checks.
int32_t asf_assoc_export_child(AsfStatus *status, char **text)
{
    if (status == nullptr) return -1;
    if (text == nullptr) return fail(status, ASF_E_BADARG, __LINE__);
    *text = nullptr;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return fail(status, ASF_E_BADASSOC, __LINE__);
    int32_t kind = a->body->kind;
    if (kind != ASF_KIND_CLIENT && kind != ASF_KIND_SERVER && kind != ASF_KIND_LISTENER)
        return fail(status, ASF_E_BADARG, __LINE__);
    auto *out = (char *)asf_calloc(nullptr, AL_FD_TEXT);
    auto *bytes = (uint8_t *)asf_calloc(nullptr, AL_PACK_SIZE);
    asf_pool *pool = bytes != nullptr ? asf_pool_new(0, nullptr, bytes, AL_PACK_SIZE) : nullptr;
    // hdr is null if the buffer, the pool or the header allocation failed, so the test below needs
    // only out and hdr.
    auto *hdr = pool != nullptr ? (uint8_t *)asf_pool_alloc(pool, AL_INHERITED_SIZE, nullptr) : nullptr;
    int32_t rc = 0;
    SavedStates saved;
    if (out == nullptr || hdr == nullptr) {
        rc = fail(status, ASF_E_NOMEM, __LINE__);
    } else {
        write_header(a, hdr);
        save_states(a, &saved);
        rc = al_pack_assoc(status, pool);
        if (rc == 0) rc = al_handover_write(AL_SLOT_NONE, bytes, pool->used, out, status);
        // After a success the states are left as packing made them; they go back only when nothing
        // was handed over.
        if (rc != 0) restore_states(a, saved);
    }
    asf_pool_free(pool);
    wipe_free(bytes, AL_PACK_SIZE);
    if (rc != 0) {
        asf_free(nullptr, out);
        return -1;
    }
    *text = out;
    return 0;
}

/* ================= child ================= */

int32_t al_inherit_global(AsfStatus *status)
{
    const char *v = rt_getenv(k_names[AL_SLOT_G], -1);
    // No variable means that no parent handed anything over, which is not an error.
    if (v == nullptr || *v == '\0') return 0;
    // Parsed before unpublish, because v may point into the environment entry that is about to be
    // removed.
    int32_t fd = parse_fd(v);
    /* The descriptor is ours now; a grandchild must not read its number. */
    unpublish(AL_SLOT_G);
    if (fd < 0) return fail(status, ASF_E_HANDOVER, __LINE__);
    AsfInherited h;
    int32_t n = read_all(fd, (uint8_t *)&h, (int32_t)sizeof h);
    // The pipe must hold exactly one header: fewer bytes give a smaller n, more give -1, and both
    // are refused before a value is stored.
    if (n != (int32_t)sizeof h || h.size != AL_INHERITED_SIZE) return fail(status, ASF_E_HANDOVER, __LINE__);
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return fail(status, ASF_E_NOTINIT, __LINE__);
    g->value_a = h.value;
    g->value_a_init = h.u.g.value_a_init;
    g->handed_over = h.u.g.handed_over;
    g->value_b = h.u.g.value_b;
    g->value_c = h.u.g.value_c;
    return 0;
}

// Lets go of everything offered in the four variables without reading it. A value that is not a
// valid descriptor is still removed, but nothing is closed for it.
void al_inherit_abandon(void)
{
    for (int32_t slot : {AL_SLOT_G, AL_SLOT_C, AL_SLOT_S, AL_SLOT_L}) {
        const char *v = rt_getenv(k_names[slot], -1);
        if (v == nullptr || *v == '\0') continue;
        int32_t fd = parse_fd(v);
        unpublish(slot);
        if (fd >= 0) close_fd(fd);
    }
}

int32_t al_inherit_assocs(int32_t kind, AsfStatus *status, AsfInitParams *init)
{
    if (status == nullptr) return -1;
    if (kind != ASF_KIND_CLIENT && kind != ASF_KIND_SERVER && kind != ASF_KIND_LISTENER)
        return fail(status, ASF_E_BADARG, __LINE__);
    /* The init request's pairs: listener, server, client. */
    AsfInheritPair *pair = init != nullptr ? &init->inherit[kind == ASF_KIND_LISTENER ? 0 : kind == ASF_KIND_SERVER ? 1 : 2]
                                           : nullptr;
    // Without a link buffer to build on, the variable and its descriptor are left untouched, so
    // al_inherit_abandon can still find them.
    if (pair == nullptr || pair->link == nullptr) return 0;
    int32_t slot = slot_of_kind(kind);
    const char *v = rt_getenv(k_names[slot], -1);
    if (v == nullptr || *v == '\0') return 0;
    int32_t fd = parse_fd(v);
    unpublish(slot);
    if (fd < 0) return fail(status, ASF_E_HANDOVER, __LINE__);
    auto *bytes = (uint8_t *)asf_calloc(nullptr, AL_PACK_SIZE);
    if (bytes == nullptr) {
        close_fd(fd);
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    // read_all closes fd, so the failure paths from here on have only the buffer to free.
    int32_t n = read_all(fd, bytes, AL_PACK_SIZE);
    AsfInherited h;
    if (n >= (int32_t)sizeof h) memcpy(&h, bytes, sizeof h);
    /* The whole hand-over came in one pipe: a header of the right size
    ** and a state the dispatcher knows. */
    if (n < (int32_t)sizeof h || h.size != AL_INHERITED_SIZE || h.value < ASF_ST_NEW || h.value > ASF_ST_FAILED) {
        wipe_free(bytes, AL_PACK_SIZE);
        return fail(status, ASF_E_HANDOVER, __LINE__);
    }
    asf_assoc *a = asf_assoc_new(status, kind, pair->link);
    if (a == nullptr) {
        wipe_free(bytes, AL_PACK_SIZE);
        return fail(status, ASF_E_HANDOVER, __LINE__);
    }
    AsfAssocBody *b = a->body;
    // Set before al_unpack_assoc, which chooses the table's layout by it.
    b->kind = kind;
    b->prev = b->next = b->parent = b->children = nullptr;
    b->nchildren = 0;
    // The pool is given n, the bytes really read, and not AL_PACK_SIZE. All bounds checks in the
    // unpackers go by this size, so an offset into the unused rest of the buffer is refused.
    asf_pool *pool = asf_pool_new(0, nullptr, bytes, n);
    if (pool == nullptr || asf_pool_alloc(pool, AL_INHERITED_SIZE, nullptr) == nullptr) {
        asf_pool_free(pool);
        wipe_free(bytes, AL_PACK_SIZE);
        discard_rebuilt(a);
        return fail(status, ASF_E_NOMEM, __LINE__);
    }
    b->state = h.value;
    // Seven bytes and a forced NUL, so the text is terminated whatever the pipe held.
    memcpy(b->text_a, h.u.a.text_a, 7);
    b->text_a[7] = '\0';
    memcpy(b->text_b, h.u.a.text_b, 7);
    b->text_b[7] = '\0';
    a->link->down = h.u.a.link[0];
    a->link->oob = h.u.a.link[1];
    status->ascid = a;
    status->asyncfunc = nullptr;
    int32_t rc = al_unpack_assoc(status, pool);
    // Kept until now because take_record hands out pointers into this buffer. What the association
    // keeps of the service, payload, environment and identity are copies.
    asf_pool_free(pool);
    wipe_free(bytes, AL_PACK_SIZE);
    // al_unpack_assoc has already recorded the error, so the status is kept except for the
    // association that is about to be destroyed.
    if (rc != 0) {
        status->ascid = nullptr;
        discard_rebuilt(a);
        return -1;
    }
    asf_global *g = asf_global_get(0);
    asf_assoc **head = nullptr;
    int32_t *count = nullptr;
    if (g != nullptr) {
        head = kind == ASF_KIND_CLIENT ? &g->clients : kind == ASF_KIND_SERVER ? &g->servers : &g->listeners;
        count = kind == ASF_KIND_CLIENT ? &g->nclients : kind == ASF_KIND_SERVER ? &g->nservers : &g->nlisteners;
    }
    // Listing comes last, so the layer's lists do not show an association that is still being
    // rebuilt. Without the layer record there is no list to join, and the rebuilt association is
    // discarded.
    if (g == nullptr || al_list_insert(a, &b->next, g->mutex, head, count) != 0) {
        status->ascid = nullptr;
        discard_rebuilt(a);
        return fail(status, ASF_E_BADASSOC, __LINE__);
    }
    // The caller gets the handle only once the association is complete and listed; on failure
    // pair->handle is left as it was.
    pair->handle = a;
    return 0;
}
