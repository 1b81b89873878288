/*
** What a client or a listener receives when a session opens: the binary
** replies (envelopes 100 and 110) and the legacy reply record as the
** connect request reads them, the text-safe 'm' word, and the one-line text
** request. The first byte picks the reader, the second the open kind of
** the request being answered; the rest is handed over as an exact-size heap
** copy. Whatever decodes is encoded again (binary message, legacy record,
** text line) into bounded buffers, as a server answering it would.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "asf/pfslsqi/pf_request.h"
#include "fuzz/fuzz_connect.h"

static asf_assoc *g_client;
static ServerEntry g_entry;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_client = fuzzutil::assoc_with_entry(ASF_KIND_CLIENT, &g_entry);
    return 0;
}

/* Encodes what was decoded, as an answer would, into a bounded buffer
** with a guard area that must stay untouched. */
static void encode_again(int32_t open_kind, int32_t version, ServiceBlock *sb, ConnectPayload *pl,
                         rt_connenv_t *env, ClientIdentity *id)
{
    static fuzzutil::GuardedBuffer<2050> out;
    out.reset();
    AsfStatus st;
    memset(&st, 0, sizeof st);
    if (sb != nullptr) pf_binary_message(&st, PF_ENV_REQUEST, 0, out.fresh(), &version, &sb, &pl, &env, id);
    pf_reply_record(&st, open_kind, 1, out.fresh(), nullptr, nullptr, &pl, nullptr, nullptr, nullptr);
    if (sb != nullptr) pf_text_request(&st, 1, out.fresh(), &version, &sb, &pl, &env, id, nullptr);
    out.check();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 2 || size > 8192) return 0;
    int32_t reader = data[0] % 4;
    int32_t open_kind = data[1] % 13;
    size_t n = size - 2;
    /* The text reader needs its NUL inside the buffer, after the bytes. */
    auto *copy = (uint8_t *)malloc(n + (reader == 3 ? 1 : 0) + (n == 0 ? 1 : 0));
    if (copy == nullptr) return 0;
    memcpy(copy, data + 2, n);
    if (reader == 3) copy[n] = 0;

    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = copy;
    b.size = (int32_t)n;
    b.lbuff = (int32_t)n + (reader == 3 ? 1 : 0);

    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.ascid = g_client;
    int32_t version = 0;
    ServiceBlock *sb = nullptr;
    ConnectPayload *pl = nullptr;
    rt_connenv_t *env = nullptr;
    ClientIdentity id;
    memset(&id, 0, sizeof id);
    PeerFormats pf;
    memset(&pf, 0, sizeof pf);
    PfMRecord m;
    memset(&m, 0, sizeof m);
    m.identity = &id;
    int32_t rc = -1;
    int32_t form = 0;

    switch (reader) {
    case 0:
        rc = pf_reply_decode(&st, open_kind, &b, nullptr, &version, &sb, &pl, &env, &id, &pf);
        break;
    case 1:
        rc = pf_reply_record(&st, open_kind, 2, &b, &version, &sb, &pl, &env, &id, &pf);
        break;
    case 2:
        rc = pfutl_b64_request(&st, 2, &b, &form, &m, &version, &sb, &pl, &env, &id, &pf);
        break;
    default:
        rc = pf_text_request(&st, 2, &b, &version, &sb, &pl, &env, &id, &pf);
        break;
    }
    if (rc == 0) encode_again(open_kind, version, sb, pl, env, &id);

    pf_m_record_free(&m);
    asf_service_free(nullptr, sb);
    asf_payload_free(nullptr, pl);
    asf_env_free(nullptr, env);
    asf_identity_clear(nullptr, &id);
    free(copy);
    return 0;
}
