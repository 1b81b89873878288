/*
** The session layer's readers of outside bytes. The first input byte picks
** one:
**   even: a session header as it arrives from the wire. The rest of the
**         input is decoded whole and again in pieces whose sizes come from
**         the second byte; both must give the same header, and neither may
**         read past the input.
**   odd:  the session's part of a hand-over record followed by the
**         transport's, as a child reads them from its pool. The transport's
**         "driver record follows" word is cleared, so that no descriptor
**         number from the input is ever adopted; whatever is rebuilt is let
**         go as handed over.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <vector>

#include "asf/pfslsqi/asfslsqi.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_thread.h"

namespace
{

void header(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    uint8_t pieces = data[0];
    data++;
    size--;
    /* An exact-size copy, so that a read past the end is caught. */
    uint8_t *copy = (uint8_t *)malloc(size == 0 ? 1 : size);
    if (copy == nullptr) return;
    memcpy(copy, data, size);
    AsfStatus st;
    memset(&st, 0, sizeof st);
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = copy;
    b.size = (int32_t)size;
    SlHeader whole;
    memset(&whole, 0, sizeof whole);
    int32_t rw = sl_header(&st, 2, &b, &whole);

    SlHeader part;
    memset(&part, 0, sizeof part);
    size_t at = 0;
    int32_t rp = -1;
    for (int i = 0; at < size && part.count < 6; i++) {
        size_t n = (size_t)((pieces >> ((i % 4) * 2)) & 3) + 1;
        if (n > size - at) n = size - at;
        rscbufctl piece;
        memset(&piece, 0, sizeof piece);
        piece.p = piece.buff = copy + at;
        piece.size = (int32_t)n;
        rp = sl_header(&st, 2, &piece, &part);
        at += n - (size_t)piece.size;
        if (piece.size != 0 && rp != 0) abort();
    }
    if (rw != rp) abort();
    if (rw == 0 && (whole.length != part.length || whole.type != part.type ||
                    whole.flags != part.flags || whole.field != part.field))
        abort();
    free(copy);
}

void handover(const uint8_t *data, size_t size)
{
    if (size > 4096) return;
    std::vector<uint32_t> area(size / 4 + 8, 0);
    memcpy(area.data(), data, size);
    /* Bytes 24..27 of the transport record, after the session's 12. */
    if (size >= 12 + 28) memset((uint8_t *)area.data() + 12 + 24, 0, 4);
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
    if (a == nullptr) return;
    st.ascid = a;
    if (asf_assoc_set_request(&st, 0, "ol", "soctcp") == 0) {
        asf_pool *pool = asf_pool_new(0, nullptr, area.data(), (int32_t)size);
        if (pool != nullptr) {
            sl_unpack(&st, pool);
            asf_pool_free(pool);
        }
        st.ascid = a;
        if (a->transport != nullptr) tl_close(&st, 0x100);
        if (a->session != nullptr) {
            /* No release runs here: what the unpack made for the session
            ** (its shared record and its receive condition) is freed by
            ** hand. */
            sl_mux_free(a->session->mux);
            a->session->mux = nullptr;
            asf_cond_free(a->session->recv.cond);
            a->session->recv.cond = nullptr;
        }
    }
    asf_assoc_destroy(a);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1) return 0;
    if ((data[0] & 1) == 0)
        header(data + 1, size - 1);
    else
        handover(data + 1, size - 1);
    return 0;
}
