/*
** Raw connections: a plain byte stream to a host and service through the
** layer's own requests, with the family "raw" so that the connect binds a
** transport and nothing above it; plus a hex dump for traces, the
** connection directory of an entry and the socket selector.
**
** The caller's lengths and capacities are checked before any copy; bytes
** that arrived beyond a caller's capacity are kept for its next receive
** rather than lost when the layer's buffer is given back. A receive larger
** than the layer's buffer reads straight into the caller's memory, and its
** result is checked to lie within that memory before it is reported.
*/
#include "asf/al/asf_raw.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/tl/tl_transport.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"

namespace
{

/* A received buffer not yet delivered whole: the association's receive
** buffer stays lent until its last byte is taken. */
struct Leftover {
    rscbufctl *buf = nullptr;
    int32_t pos = 0;
};

std::mutex &g_left_lock = *new std::mutex;
std::map<asf_assoc *, Leftover> &g_left = *new std::map<asf_assoc *, Leftover>;
/* Associations that refused a receive into the caller's memory. */
std::set<asf_assoc *> &g_refused = *new std::set<asf_assoc *>;

AsfStatus raw_status(asf_assoc *a, int32_t timeout)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = timeout;
    st.ascid = a;
    return st;
}

int32_t raw_request(asf_assoc *a, AsfRequest *r, int32_t timeout, AsfStatus *out)
{
    AsfStatus st = raw_status(a, timeout);
    int32_t rc = asf_request(&st, r);
    if (out != nullptr) *out = st;
    return rc;
}

/* Leading optional sign and digits; false when there are none. */
bool leading_number(const char *p, int64_t *out)
{
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (n < INT64_MAX / 100) n = n * 10 + (*p - '0');
    *out = negative ? -n : n;
    return true;
}

/* Forgets the association's kept bytes (the layer takes its buffer back
** with the association). */
void forget(asf_assoc *a)
{
    std::lock_guard<std::mutex> g(g_left_lock);
    g_left.erase(a);
    g_refused.erase(a);
}

/* The heap link area of a raw association, freed once it is gone. */
asf_link_status *raw_link(asf_assoc *a)
{
    if (!asf_assoc_valid(a) || a->link == &a->own_link) return nullptr;
    return a->link;
}

} // namespace

int32_t asf_raw_timeout(void)
{
    const char *v = rt_getenv("VIZURURICONTIME", -1);
    int64_t n = 0;
    if (v == nullptr || !leading_number(v, &n) || n == 0) return 60000;
    if (n < 0) return -1;
    if (n > INT32_MAX / 1000) return INT32_MAX;
    return (int32_t)(n * 1000);
}

int32_t asf_use_sockets(void)
{
    return 1;
}

int32_t asf_raw_connect(const char *host, const char *service, const char *protocol, asf_assoc **handle)
{
    if (handle != nullptr) *handle = nullptr;
    if (host == nullptr || service == nullptr || protocol == nullptr || handle == nullptr) return ASF_E_BADARG;
    /* "@ext|raw<type>|host|service" at its exact length. */
    std::string target = std::string("@") + "ext" + "|" + "raw" + protocol + "|" + host + "|" + service;
    auto *link = (asf_link_status *)asf_calloc(nullptr, sizeof(asf_link_status));
    if (link == nullptr) return 2;

    ServiceBlock svc;
    memset(&svc, 0, sizeof svc);
    snprintf(svc.name, sizeof svc.name, "%s", "srvqrvn");
    char empty_version[1] = "", empty_text[1] = "", empty_protocol[1] = "";
    svc.client_version = empty_version;
    svc.service_text = empty_text;
    svc.protocol = empty_protocol;
    svc.family.version = -1;
    svc.family.word3 = -1;
    svc.user_kind = 0;
    rt_connenv_t env = {0, nullptr, nullptr};
    OpenParams open;
    memset(&open, 0, sizeof open);
    open.kind = PF_OPEN_P;
    open.flags = 1;
    ConnectPayload options = {PF_PAYLOAD_OPEN, &open};

    AsfRequest r;
    req_init(ASF_REQ_CONNECT, &r);
    r.p.connect.target.kind = NS_TARGET_TEXT;
    r.p.connect.target.text = target.data();
    r.p.connect.retry = 1;
    r.p.connect.link = link;
    r.p.connect.service = &svc;
    r.p.connect.env = &env;
    r.p.connect.options = &options;
    AsfStatus st = raw_status(nullptr, asf_raw_timeout());
    int32_t rc = asf_request(&st, &r);
    /* Replies of a raw connect belong to the association, which frees
    ** them; nothing of them is kept here. */
    if (rc == 0 && st.asfcode == 0 && asf_assoc_valid(r.p.connect.handle)) {
        *handle = r.p.connect.handle;
        return 0;
    }
    int32_t code = st.asfcode;
    if (code == ASF_REJECTED && asf_assoc_valid(st.ascid)) asf_raw_abort(st.ascid);
    if (!asf_assoc_valid(st.ascid) || st.ascid->link != link) asf_free(nullptr, link);
    /* A failed connect never reads as success. */
    return code != 0 ? code : -1;
}

int32_t asf_raw_connect_tcp(const char *host, const char *service, asf_assoc **handle)
{
    return asf_raw_connect(host, service, asf_use_sockets() ? "soctcp" : "tlitcp", handle);
}

int32_t asf_raw_abort(asf_assoc *a)
{
    if (a == nullptr) return 0;
    asf_link_status *link = raw_link(a);
    forget(a);
    AsfRequest r;
    req_init(ASF_REQ_ABORT, &r);
    int32_t rc = raw_request(a, &r, -1, nullptr);
    if (link != nullptr && !asf_assoc_valid(a)) asf_free(nullptr, link);
    return rc == 0 ? 0 : -1;
}

namespace
{

/* Sends length bytes (more than the send buffer's room) in one request: the
** association's parked send descriptor is pointed at the caller's bytes for
** the one send and reset afterwards, so the driver writes them straight from
** the caller's memory with as few system calls as the transport needs,
** instead of one send per buffer's room. 1 when it was not tried (no parked
** buffer, or the call fits the room), else 0 (sent) or -1. */
int32_t raw_send_direct(asf_assoc *a, const uint8_t *p, int32_t length)
{
    if (!asf_assoc_valid(a)) return 1;
    rscbufctl *b = a->sendbuf;
    if (b == nullptr || b->buff == nullptr || length <= b->lbuff - b->p_offset) return 1;
    b->type = -1;
    b->p = (uint8_t *)p;
    b->size = length;
    AsfRequest r;
    req_init(ASF_REQ_SEND, &r);
    r.p.data.buf = b;
    r.p.data.value16 = -1;
    int32_t rc = raw_request(a, &r, -1, nullptr);
    /* The drivers reset a send buffer after a write; never leave the
    ** caller's memory in the descriptor, whatever the outcome. */
    if (asf_assoc_valid(a) && a->sendbuf == b) {
        b->p = b->buff + b->p_offset;
        b->size = b->lbuff - b->p_offset;
    }
    return rc == 0 ? 0 : -1;
}

/* Receives straight into the caller's memory when nothing of an earlier
** receive is kept and the capacity is larger than the receive buffer the
** layer would lend: one receive request and one read of up to the whole
** capacity, where the lent buffer took one request, one read and one copy
** for each of its fills. The layer refuses it (ASF_E_BADARG, before a byte
** is read) on an association whose bytes do not arrive unchanged from a
** socket; then the association is remembered (the caller skips it from
** then on) and receives through the buffer. 1 when it was not tried, else
** the result of the receive (0, or -1 with *code written), *count the
** bytes read. */
int32_t raw_receive_direct(asf_assoc *a, uint8_t *out, int32_t capacity, int32_t *count, int32_t *code,
                           int32_t timeout)
{
    const rscbufctl *lent = a->recvbuf;
    if (lent == nullptr || capacity <= lent->lbuff) return 1;
    rscbufctl into;
    asf_callers_buffer(&into, out, capacity);
    AsfRequest r;
    req_init(ASF_REQ_RECEIVE, &r);
    r.p.data.value16 = ASF_DATA_CALLERS;
    r.p.data.buf = &into;
    AsfStatus st;
    if (raw_request(a, &r, timeout, &st) != 0) {
        if (st.asfcode == ASF_E_BADARG) {
            std::lock_guard<std::mutex> g(g_left_lock);
            g_refused.insert(a);
            return 1;
        }
        if (code != nullptr) *code = st.asfcode;
        return -1;
    }
    /* The read lands where it was asked and within the capacity, or the
    ** receive is no success. */
    if (into.p != out || into.size <= 0 || into.size > capacity) {
        if (code != nullptr) *code = ASF_E_BADARG;
        return -1;
    }
    if (count != nullptr) *count = into.size;
    return 0;
}

} // namespace

int32_t asf_raw_send(asf_assoc *a, const void *bytes, int32_t length)
{
    if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
    const auto *p = (const uint8_t *)bytes;
    int32_t direct = length > 0 ? raw_send_direct(a, p, length) : 1;
    if (direct != 1) return direct == 0 ? length : -1;
    int32_t total = 0;
    while (total < length) {
        AsfRequest r;
        req_init(ASF_REQ_GETBUF, &r);
        if (raw_request(a, &r, -1, nullptr) != 0) return -1;
        rscbufctl *b = r.p.buffer.buf;
        if (b == nullptr || b->p == nullptr || b->size <= 0) return -1;
        int32_t n = length - total < b->size ? length - total : b->size;
        memcpy(b->p, p + total, (size_t)n);
        b->size = n;
        req_init(ASF_REQ_SEND, &r);
        r.p.data.buf = b;
        r.p.data.value16 = -1;
        if (raw_request(a, &r, -1, nullptr) != 0) return -1;
        total += n;
    }
    return total;
}

int32_t asf_raw_receive(asf_assoc *a, void *buf, int32_t capacity, int32_t *count, int32_t *code, int32_t timeout)
{
    if (count != nullptr) *count = 0;
    if (!asf_assoc_valid(a) || a->transport == nullptr || a->transport->conn.priv == nullptr) return -1;
    if (capacity <= 0) return 0;
    if (buf == nullptr) return -1;
    auto *out = (uint8_t *)buf;
    rscbufctl *b = nullptr;
    int32_t pos = 0;
    bool refused = false;
    {
        std::lock_guard<std::mutex> g(g_left_lock);
        auto it = g_left.find(a);
        if (it != g_left.end()) {
            b = it->second.buf;
            pos = it->second.pos;
            g_left.erase(it);
        }
        refused = g_refused.count(a) != 0;
    }
    if (b == nullptr) {
        /* Kept bytes are delivered first; only with none may the read go
        ** straight into the caller's memory. */
        int32_t direct = refused ? 1 : raw_receive_direct(a, out, capacity, count, code, timeout);
        if (direct != 1) return direct;
        AsfRequest r;
        req_init(ASF_REQ_RECEIVE, &r);
        r.p.data.value16 = -1;
        AsfStatus st;
        if (raw_request(a, &r, timeout, &st) != 0 || r.p.data.buf == nullptr) {
            if (code != nullptr) *code = st.asfcode;
            return -1;
        }
        b = r.p.data.buf;
    }
    int32_t left = b->size - pos;
    int32_t n = left < capacity ? left : capacity;
    if (n > 0) memcpy(out, b->p + pos, (size_t)n);
    if (count != nullptr) *count = n;
    if (n < left) {
        std::lock_guard<std::mutex> g(g_left_lock);
        g_left[a] = Leftover{b, pos + n};
        return 0;
    }
    return asf_raw_release_buffer(a, b);
}

int32_t asf_raw_receive_wait(asf_assoc *a, void *buf, int32_t capacity, int32_t *count, int32_t *code)
{
    return asf_raw_receive(a, buf, capacity, count, code, -1);
}

int32_t asf_raw_release_buffer(asf_assoc *a, rscbufctl *buf)
{
    if (buf == nullptr) return 0;
    AsfRequest r;
    req_init(ASF_REQ_RELBUF, &r);
    r.p.buffer.buf = buf;
    return raw_request(a, &r, -1, nullptr) == 0 ? 0 : -1;
}

int32_t asf_raw_disconnect(asf_assoc *a)
{
    asf_link_status *link = raw_link(a);
    forget(a);
    AsfRequest r;
    req_init(ASF_REQ_DISCONNECT, &r);
    r.p.disconnect.value16 = 0;
    int32_t rc = raw_request(a, &r, -1, nullptr);
    if (rc != 0 && asf_assoc_valid(a)) {
        req_init(ASF_REQ_ABORT, &r);
        rc = raw_request(a, &r, -1, nullptr);
    }
    if (link != nullptr && !asf_assoc_valid(a)) asf_free(nullptr, link);
    return rc == 0 ? 0 : -1;
}

int32_t asf_hexdump(const void *address, int32_t offset, int32_t length)
{
    FILE *stream = stdout;
    if (length <= 0 || address == nullptr) return 0;
    const auto *p = (const uint8_t *)address;
    fprintf(stream, "%#llx\n", (unsigned long long)(uintptr_t)address);
    int32_t rows = 0;
    for (int32_t at = 0; at < length; at += 20, rows++) {
        fprintf(stream, "%4x: ", (unsigned)(offset + at));
        for (int32_t g = 0; g < 5; g++) {
            for (int32_t k = 0; k < 4; k++) {
                int32_t i = at + g * 4 + k;
                if (i < length)
                    fprintf(stream, p[i] > 15 ? "%X" : "0%X", p[i]);
                else
                    fputs("  ", stream);
            }
            fputc(' ', stream);
        }
        fputc(' ', stream);
        for (int32_t i = at; i < at + 20 && i < length; i++) fputc(p[i] >= 32 && p[i] <= 126 ? p[i] : '.', stream);
        fputc('\n', stream);
    }
    return rows;
}

char *asf_temp_dir(const DrvParams *params, char *out, size_t size)
{
    if (out == nullptr || size == 0) return nullptr;
    const char *cfd = params != nullptr && params->options != nullptr ? params->options->cfd : nullptr;
    int n;
    if (cfd != nullptr && cfd[0] == '/')
        n = snprintf(out, size, "%s", cfd);
    else if (cfd != nullptr)
        n = snprintf(out, size, "%s/%s", asf_install_dir(), cfd);
    else
        n = snprintf(out, size, "%s", "QRVNTMP");
    /* A path that does not fit is no path: never a cut one. */
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return nullptr;
    }
    return out;
}
