/*
** The transport layer's hand-over data, as a child process reads it from
** the pool its parent filled: the input is the pool (the transport record,
** then the driver's handle block) and a transport is rebuilt from it into
** a fresh association, then closed as handed over (code 0x100), so that a
** descriptor number taken from the input is never shut down or closed.
*/
#include "fuzz/fuzz_util.h"

#include <vector>

#include "asf/tl/tl_api.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 4096) return 0;
    /* The pool lies in memory the child owns, aligned as its own. */
    std::vector<uint32_t> area(size / 4 + 1, 0);
    memcpy(area.data(), data, size);
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
    if (a == nullptr) return 0;
    st.ascid = a;
    asf_pool *pool = asf_pool_new(0, nullptr, area.data(), (int32_t)size);
    if (pool != nullptr) {
        tl_unpack(&st, pool);
        if (a->transport != nullptr) {
            st.ascid = a;
            tl_close(&st, 0x100);
        }
        asf_pool_free(pool);
    }
    asf_assoc_destroy(a);
    return 0;
}
