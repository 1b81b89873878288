/*
** What a child reads from its parent's hand-over pipe: the packed records
** of an association and the layer values. The first byte picks the reader
** (0 ServiceBlock, 1 reply payload, 2 peer payload, 3 environment list,
** 4 identity, 5..7 the record table of a client, server or listener
** association, 8 the layer values through a real pipe named by ASF_G); the
** rest is the pool, as an exact-size heap copy so that a read past the
** bytes the child read is caught. Whatever is rebuilt is freed again.
*/
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "asf/al/al_internal.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"
#include "platform/win_crt.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("ASF_G");
    return 0;
}

static void layer_values(const uint8_t *data, size_t size)
{
    if (asf_global_get(0) == nullptr) {
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        AsfRequest r;
        req_init(ASF_REQ_INIT, &r);
        r.p.init.flags = 0x11;
        r.p.init.nselect = 1;
        r.p.init.select = &all;
        AsfStatus st;
        memset(&st, 0, sizeof st);
        st.flags = ASF_SYNC;
        if (asf_request(&st, &r) != 0) return;
    }
    int fds[2];
    if (_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return;
    size_t done = 0;
    while (done < size) {
        int n = _write(fds[1], data + done, (unsigned)(size - done));
        if (n <= 0) break;
        done += (size_t)n;
    }
    _close(fds[1]);
    setenv("ASF_G", std::to_string(fds[0]).c_str(), 1);
    AsfStatus st;
    memset(&st, 0, sizeof st);
    al_inherit_global(&st);
    /* The variable is gone and the descriptor closed whatever came. */
    if (getenv("ASF_G") != nullptr) abort();
    if (fcntl(fds[0], F_GETFD) != -1) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 4096) return 0;
    uint8_t pick = data[0] % 9;
    data++;
    size--;
    if (pick == 8) {
        layer_values(data, size);
        return 0;
    }
    auto *copy = (uint8_t *)malloc(size > 0 ? size : 1);
    if (size > 0) memcpy(copy, data, size);
    asf_pool *pool = asf_pool_new(0, nullptr, copy, (int32_t)size);
    if (pool == nullptr) {
        free(copy);
        return 0;
    }
    switch (pick) {
    case 0: {
        ServiceBlock *s = nullptr;
        asf_unpack_service(pool, 0, &s);
        asf_service_free(nullptr, s);
        break;
    }
    case 1: {
        ConnectPayload *p = nullptr;
        asf_unpack_reply(pool, 0, &p);
        asf_payload_free(nullptr, p);
        break;
    }
    case 2: {
        ConnectPayload *p = nullptr;
        asf_unpack_peer(pool, 0, &p);
        asf_payload_free(nullptr, p);
        break;
    }
    case 3: {
        rt_connenv_t *e = nullptr;
        asf_unpack_env(pool, 0, &e);
        asf_env_free(nullptr, e);
        break;
    }
    case 4: {
        ClientIdentity *id = nullptr;
        if (asf_unpack_identity(pool, 0, &id) == 0) {
            asf_identity_clear(nullptr, id);
            asf_free(nullptr, id);
        }
        break;
    }
    default: {
        int32_t kind = pick - 4; /* 1 client, 2 server, 3 listener */
        void *table[3] = {nullptr, nullptr, nullptr};
        if (asf_unpack_assoc(pool, kind, table) == 0) {
            asf_service_free(nullptr, (ServiceBlock *)table[0]);
            asf_payload_free(nullptr, (ConnectPayload *)table[1]);
            asf_env_free(nullptr, (rt_connenv_t *)table[2]);
        }
        break;
    }
    }
    /* The pool never runs past what was read. */
    if (pool->used < 0 || pool->used > pool->size) abort();
    asf_pool_free(pool);
    free(copy);
    return 0;
}
