/*
** Message catalog files as the runtime reads them: the input, after a
** 4-byte number to look up, is written as the thread's forced catalog and
** searched for that number, for the numbers its own index names and for
** their neighbours. Every lookup must end with a known code and a
** terminated text inside the buffer; a text found must be exactly the file's
** bytes at the place its entry gives.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_msgcat.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_path = fuzzutil::temp_dir() + "/fuzz.qem";
    return 0;
}

static int32_t be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return n == 2 ? (int32_t)(int16_t)v : (int32_t)v;
}

static void probe(int32_t number, const uint8_t *file, size_t size)
{
    char buf[96];
    memset(buf, 'Z', sizeof buf);
    int32_t len = -1;
    int32_t rc = msg_get_text_api(number, buf, 64, &len, nullptr);
    /* -1 (32765 and 32766 themselves) leaves the buffer alone. */
    if (buf[64] != 'Z' || (rc != -1 && memchr(buf, '\0', 64) == nullptr)) abort();
    switch (rc) {
    case 0:
    case MSG_E_CUT:
    case MSG_E_NOTFOUND:
    case MSG_E_NOTCAT:
    case MSG_E_INDEX:
    case MSG_E_NOOPEN:
    case -1:
        break;
    default:
        if (rc < -23200 || rc > -23100) abort(); /* a locale failure is the only other */
    }
    if (rc != 0 || size < 4) return;
    /* Oracle: some entry of the index with this number names exactly the
    ** text given (a damaged index may hold the number twice). */
    int esize = file[1] == 0x69 ? 10 : 8;
    int32_t count = be(file + 2, 2);
    for (int32_t i = 0; i < count && 4 + (size_t)(i + 1) * esize <= size; i++) {
        const uint8_t *e = file + 4 + (size_t)i * esize;
        if (be(e, esize == 10 ? 4 : 2) != number) continue;
        uint32_t tl = (uint32_t)be(e + (esize == 10 ? 4 : 2), 2) & 0xFFFF;
        uint32_t off = (uint32_t)be(e + (esize == 10 ? 6 : 4), 4);
        size_t n = tl < 63 ? tl : 63;
        if ((size_t)off + tl <= size && (uint32_t)len == tl && memcmp(buf, file + off, n) == 0) return;
    }
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 4 || size > 65536) return 0;
    int32_t wanted = be(data, 4);
    const uint8_t *file = data + 4;
    size_t fsize = size - 4;
    if (!fuzzutil::write_file(g_path, file, fsize)) return 0;
    msg_catalog_close_api();
    if (msg_force_catalog(g_path.c_str()) != 0) return 0;
    probe(wanted, file, fsize);
    if (fsize >= 4) {
        int esize = file[1] == 0x69 ? 10 : 8;
        int32_t count = be(file + 2, 2);
        for (int32_t i = 0; i < count && i < 16 && 4 + (size_t)(i + 1) * esize <= fsize; i++) {
            int32_t n = be(file + 4 + (size_t)i * esize, esize == 10 ? 4 : 2);
            probe(n, file, fsize);
            if (n < INT32_MAX) probe(n + 1, file, fsize);
        }
    }
    msg_text_cached(wanted);
    msg_force_catalog(nullptr);
    msg_catalog_close_api();
    return 0;
}
