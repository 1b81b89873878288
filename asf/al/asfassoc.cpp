/*
** Associations: creation and destruction, the process-wide set of live
** associations that every handle is checked against before it is read,
** the connect and transport records hung on an association, its four
** parked buffers, and the kind-4 associations that hold one integer.
*/
#include "asf/al/al_internal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "asf/pfslsqi/pf_connrec.h"
#include "asf/tl/tl_transport.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"

/* The handle part and the body part are one allocation. */
typedef struct AlAssocAlloc {
    asf_assoc handle;
    AsfAssocBody body;
} AlAssocAlloc;

static_assert(offsetof(AlAssocAlloc, handle) == 0, "handle first");

/*
** Live associations. A handle that a caller keeps after its association was
** destroyed (or one that never named an association) is looked up here
** before any byte of it is read. Both the set and its lock live for the
** whole process, so that associations destroyed at exit still find them.
*/
static std::mutex &live_lock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

static std::unordered_set<const void *> &live_set()
{
    static auto *s = new std::unordered_set<const void *>;
    return *s;
}

/*
** Every request checks its handle several times over (the entry, the
** session and transport layers, the security module), so each thread keeps
** the few handles it found in the set. A removal from the set changes the
** generation, which empties every thread's cache at once; an addition
** changes nothing a cache holds.
*/
static std::atomic<uint64_t> live_removals{0};

namespace
{
struct LiveSeen {
    const void *assoc;
    uint64_t gen;
};
constexpr size_t kLiveSeen = 4;
thread_local LiveSeen t_live_seen[kLiveSeen];

LiveSeen &seen_entry(const void *a) { return t_live_seen[((uintptr_t)a >> 4) % kLiveSeen]; }
} // namespace

/* Whether a is in the set, under the lock; a found goes into the cache. */
[[gnu::noinline]] static bool live_has_locked(const asf_assoc *a)
{
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(live_lock());
        if (live_set().count(a) == 0) return false;
        gen = live_removals.load(std::memory_order_relaxed);
    }
    seen_entry(a) = LiveSeen{a, gen};
    return true;
}

/* Whether a is in the set: from the thread's cache while no association
** has been removed since it was found there, else under the lock. */
static inline bool live_has(const asf_assoc *a)
{
    const LiveSeen &e = seen_entry(a);
    if (e.assoc == a && e.gen == live_removals.load(std::memory_order_acquire)) return true;
    return live_has_locked(a);
}

static bool live_add(const asf_assoc *a)
{
    try {
        std::lock_guard<std::mutex> g(live_lock());
        live_set().insert(a);
        return true;
    } catch (...) {
        return false;
    }
}

/* Removes a from the set; true only for the one caller that removed it. */
static bool live_remove(const asf_assoc *a)
{
    std::lock_guard<std::mutex> g(live_lock());
    if (live_set().erase(a) != 1) return false;
    live_removals.fetch_add(1, std::memory_order_release);
    return true;
}

int32_t asf_assoc_valid(const asf_assoc *a)
{
    if (a == nullptr || a == (const asf_assoc *)~(uintptr_t)0) return 0;
    if (!live_has(a)) return 0;
    return a->magic == ASF_MAGIC_START && a->end_magic == ASF_MAGIC_END;
}

asf_assoc *al_body_assoc(AsfAssocBody *body)
{
    if (body == nullptr) return nullptr;
    return (asf_assoc *)((char *)body - offsetof(AlAssocAlloc, body));
}

void asf_identity_reset(ClientIdentity *id)
{
    if (id == nullptr) return;
    memset(id, 0, sizeof *id);
    id->pid = -1;
    id->word = -1;
    id->uid = -1;
    id->gid = -1;
}

void asf_identity_clear(void *ctx, ClientIdentity *id)
{
    if (id == nullptr) return;
    char **texts[] = {&id->host, &id->computer, &id->cwd, &id->text_a, &id->program, &id->reported_host};
    for (char **t : texts) {
        if (*t != nullptr) asf_free(ctx, *t);
        *t = nullptr;
    }
}

asf_assoc *asf_assoc_new(AsfStatus *status, int32_t kind, asf_link_status *link)
{
    auto *m = (AlAssocAlloc *)asf_calloc(nullptr, sizeof(AlAssocAlloc));
    if (m == nullptr) {
        asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
        return nullptr;
    }
    asf_assoc *a = &m->handle;
    if (asf_mutex_create(&a->mutex, "asf_assoc", 0) != 0) {
        asf_free(nullptr, m);
        asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
        return nullptr;
    }
    a->magic = ASF_MAGIC_START;
    a->end_magic = ASF_MAGIC_END;
    a->kind = kind;
    a->creq_mark = 0;
    a->link = link != nullptr ? link : &a->own_link;
    a->body = &m->body;
    a->body_size = (int32_t)sizeof(AsfAssocBody);
    a->header_room = 6;
    m->body.kind = kind;
    m->body.link = a->link;
    asf_identity_reset(&m->body.peer);
    m->body.login_ids[0] = -1;
    m->body.login_ids[1] = -1;
    if (!live_add(a)) {
        asf_mutex_free(a->mutex);
        asf_free(nullptr, m);
        asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
        return nullptr;
    }
    if (status != nullptr) {
        status->asfcode = 0;
        status->oserr = 0;
    }
    return a;
}

/* Frees the connect record and forgets its parts; 0 or -1 (none). */
static int32_t free_connect_record(asf_assoc *a)
{
    if (a->creq == nullptr) return -1;
    int32_t rc = asf_free(nullptr, a->creq);
    a->creq = nullptr;
    a->creq_size = 0;
    a->session = nullptr;
    a->session_size = 0;
    a->creq_mark = 0;
    return rc;
}

int32_t asf_assoc_destroy(asf_assoc *a)
{
    if (!asf_assoc_valid(a)) return -1;
    /* Only the caller that takes it out of the set frees it. */
    if (!live_remove(a)) return -1;
    int32_t rc = 0;
    if (a->creq != nullptr) rc = free_connect_record(a);
    a->kind = 0;
    a->magic = 0;
    a->end_magic = 0;
    if (asf_mutex_free(a->mutex) != 0 && rc == 0) rc = -1;
    if (asf_free(nullptr, a) != 0 && rc == 0) rc = -1;
    return rc;
}

int32_t asf_assoc_kind(asf_assoc *a, asf_link_status **link)
{
    if (!asf_assoc_valid(a)) return -1;
    if (link != nullptr) *link = a->link;
    return a->kind;
}

/* The session part follows the connect-request part, suitably aligned. */
static const size_t g_session_offset =
    (sizeof(PfConnectState) + alignof(SlSession) - 1) / alignof(SlSession) * alignof(SlSession);

int32_t asf_assoc_set_request(AsfStatus *status, int32_t replace, const char *family, const char *protocol)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
    /* The association keeps at most 7 characters of each and a NUL. */
    char fam[8] = {0}, prot[8] = {0};
    if (family != nullptr) strncpy(fam, family, sizeof fam - 1);
    if (protocol != nullptr) strncpy(prot, protocol, sizeof prot - 1);

    if (a->creq != nullptr) {
        if (!replace) return asf_set_error(status, -1, 0, ASF_SRC, __LINE__);
        if (memcmp(fam, a->family, 8) != 0 || memcmp(prot, a->protocol, 8) != 0) {
            if (free_connect_record(a) != 0) return asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
        }
    }
    if (a->creq == nullptr) {
        void *rec = asf_calloc(nullptr, g_session_offset + sizeof(SlSession));
        if (rec == nullptr) return asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
        a->creq = (PfConnectState *)rec;
        a->session = (SlSession *)((char *)rec + g_session_offset);
    }
    a->creq_size = (int32_t)sizeof(PfConnectState);
    a->session_size = (int32_t)sizeof(SlSession);
    a->transport = nullptr;
    a->transport_size = 0;
    a->recvbuf = nullptr;
    a->sendbuf = nullptr;
    a->oob_recvbuf = nullptr;
    a->oob_sendbuf = nullptr;
    a->creq->csm = nullptr;
    memcpy(a->family, fam, 8);
    memcpy(a->protocol, prot, 8);
    a->header_room = 6;
    a->creq_mark = 16;
    status->asfcode = 0;
    status->oserr = 0;
    return 0;
}

int32_t asf_assoc_free_request(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->creq == nullptr) return -1;
    int32_t rc = free_connect_record(a);
    memset(a->family, 0, sizeof a->family);
    memset(a->protocol, 0, sizeof a->protocol);
    return rc;
}

int32_t asf_assoc_new_transport(AsfStatus *status)
{
    if (status == nullptr) return -1;
    asf_assoc *a = status->ascid;
    if (!asf_assoc_valid(a)) return asf_set_error(status, ASF_E_BADASSOC, 0, ASF_SRC, __LINE__);
    auto *t = (TlTransport *)asf_calloc(nullptr, sizeof(TlTransport));
    if (t == nullptr) return asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
    a->transport = t;
    a->transport_size = (int32_t)sizeof(TlTransport);
    return 0;
}

int32_t asf_assoc_free_transport(asf_assoc *a)
{
    if (!asf_assoc_valid(a)) return -1;
    asf_free(nullptr, a->transport);
    a->transport = nullptr;
    a->transport_size = 0;
    return 0;
}

int32_t asf_assoc_share_transport(asf_assoc *first, asf_assoc *second)
{
    if (!asf_assoc_valid(first) || !asf_assoc_valid(second) || first->transport == nullptr) return -1;
    second->transport = first->transport;
    second->transport_size = first->transport_size;
    return 0;
}

/* The slot that flags choose, or null without a direction. */
static rscbufctl **buffer_slot(asf_assoc *a, int32_t flags)
{
    bool oob = (flags & ASF_BUF_OOB) != 0;
    if (flags & ASF_BUF_SEND) return oob ? &a->oob_sendbuf : &a->sendbuf;
    if (flags & ASF_BUF_RECV) return oob ? &a->oob_recvbuf : &a->recvbuf;
    return nullptr;
}

int32_t asf_assoc_put_buffer(asf_assoc *a, int32_t flags, rscbufctl *buf)
{
    if (!asf_assoc_valid(a) || buf == nullptr) return -1;
    rscbufctl **slot = buffer_slot(a, flags);
    if (slot == nullptr) return -1;
    if (flags & ASF_BUF_SEND) {
        buf->p = buf->buff + buf->p_offset;
        buf->size = buf->lbuff - buf->p_offset;
    }
    if (*slot != nullptr) return -1;
    *slot = buf;
    return 0;
}

int32_t asf_assoc_take_buffer(asf_assoc *a, int32_t flags, rscbufctl **buf)
{
    if (!asf_assoc_valid(a) || buf == nullptr) return -1;
    rscbufctl **slot = buffer_slot(a, flags);
    if (slot == nullptr || *slot == nullptr) return -1;
    *buf = *slot;
    if ((flags & ASF_BUF_PEEK) == 0) *slot = nullptr;
    return 0;
}

int32_t asf_assoc_pack_size(asf_assoc *a) { return asf_assoc_valid(a) ? 2056 : -1; }

asf_assoc *asf_raw_assoc_new(int32_t value)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_RAW, nullptr);
    if (a != nullptr) a->held = value;
    return a;
}

int32_t asf_raw_assoc_value(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->kind != ASF_KIND_RAW) return 0;
    return a->held;
}

int32_t asf_raw_assoc_destroy(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->kind != ASF_KIND_RAW) return -1;
    return asf_assoc_destroy(a);
}
