/*
** What a listener reads on an accepted connection before it answers: the
** packets of a connect request as pf_receive_request takes them ('u'
** records naming the client's host, then a binary or text request), with
** the peer's host name derived and overridden as there. The first byte
** picks the peer record (its kind and text); the rest is a sequence of
** packets, each a 16-bit big-endian length and that many bytes, handed
** over one by one as exact-size heap copies with the NUL a received packet
** carries. A decoded request is answered into bounded buffers (binary
** reply, legacy reply record) as a server would.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_request.h"
#include "fuzz/fuzz_connect.h"

static asf_assoc *g_server;
static ServerEntry g_entry;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_server = fuzzutil::assoc_with_entry(ASF_KIND_SERVER, &g_entry);
    return 0;
}

/* Answers the request into a bounded buffer whose guard must stay whole. */
static void answer(int32_t open_kind, int32_t version, ServiceBlock *sb, ClientIdentity *id)
{
    static fuzzutil::GuardedBuffer<2056> out;
    out.reset();
    AsfStatus st;
    memset(&st, 0, sizeof st);
    ReplyStatus rs;
    memset(&rs, 0, sizeof rs);
    rs.subkind = PF_REPLY_STATUS;
    rs.error = -951;
    ConnectPayload reply = {PF_PAYLOAD_REPLY, &rs};
    ConnectPayload *pl = &reply;
    pf_binary_message(&st, PF_ENV_REQUEST, 0, out.fresh(), &version, &sb, &pl, nullptr, id);
    pf_reply_record(&st, open_kind, 1, out.fresh(), &version, &sb, &pl, nullptr, id, nullptr);
    out.check();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 16384) return 0;
    static const char *const texts[] = {"peerhost|1526|soctcp", "|second|soctcp", "", "||x"};
    char peer_text[32];
    strcpy(peer_text, texts[(data[0] >> 1) % 4]);
    DrvPeerAddress peer = {(data[0] & 1) ? 8 : 2, peer_text, nullptr};

    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.ascid = g_server;
    ClientIdentity id;
    memset(&id, 0, sizeof id);
    PeerFormats formats;
    memset(&formats, 0, sizeof formats);
    int32_t version = 0;
    ServiceBlock *sb = nullptr;
    ConnectPayload *pl = nullptr;
    rt_connenv_t *env = nullptr;
    char *reported = nullptr;

    size_t at = 1;
    /* As many packets as the reader takes before it refuses. */
    for (int packets = 0; packets <= PF_HOST_RECORDS_MAX && size - at >= 2; packets++) {
        size_t n = (size_t)data[at] << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        auto *copy = (uint8_t *)malloc(n + 1);
        if (copy == nullptr) break;
        memcpy(copy, data + at, n);
        copy[n] = 0;
        at += n;
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = copy;
        b.size = (int32_t)n;
        b.lbuff = (int32_t)n + 1;
        int32_t kind = pf_accept_packet(&st, &b, true, &reported, &version, &sb, &pl, &env, &id, &formats);
        free(copy);
        if (kind == PF_PACKET_HOST) continue;
        if (kind == PF_PACKET_REQUEST && pf_peer_host(&st, &peer, &id) == 0) {
            if (reported != nullptr && reported[0] != '\0') {
                asf_free(nullptr, id.reported_host);
                id.reported_host = id.host;
                id.host = reported;
                reported = nullptr;
            }
            int32_t open_kind = pl != nullptr && pl->kind == PF_PAYLOAD_OPEN && pl->record != nullptr
                                    ? ((OpenParams *)pl->record)->kind
                                    : -1;
            if (sb != nullptr) answer(open_kind, version, sb, &id);
        }
        break;
    }

    asf_free(nullptr, reported);
    asf_service_free(nullptr, sb);
    asf_payload_free(nullptr, pl);
    asf_env_free(nullptr, env);
    asf_identity_clear(nullptr, &id);
    asf_free(nullptr, id.reported_host);
    return 0;
}
