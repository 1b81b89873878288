/*
** Wire bytes as our modules' incoming entries read them: csmzip's deflate
** stream and csmseal's records ("mode=seal" and "mode=check"). For each
** input a server handle is opened through a real handshake with a client
** handle of the same module (their entries called directly, their outputs
** passed across), the client's outgoing makes 0 to 3 valid records of
** fixed texts, and those records, then the rest of the input, reach the
** server's incoming in reads of the size the input chooses. The first byte
** picks the module (bits 0-1) and the number of valid records (bits 2-3);
** the second the read size (1 + 16 x its value). The texts of the valid
** records must come out first, whole and in order; every output must be
** memory of the module (non-negative length, data when it has length).
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "asf/csm/csm.h"

namespace {

struct Module {
    CsmModuleOps ops;
    void *global = nullptr;
};

Module g_zip, g_seal;

void load(Module *m, const std::string &path, const char *options)
{
    CsmInitFunc init = nullptr;
    char msg[256];
    if (csm_module_load(path.c_str(), &init, msg, sizeof msg) != 0 || init == nullptr) abort();
    memset(&m->ops, 0, sizeof m->ops);
    CsmService svc;
    memset(&svc, 0, sizeof svc);
    int32_t flags = 0;
    CsmStatus st;
    memset(&st, 0, sizeof st);
    if (init(&m->global, &svc, &m->ops, options, &flags, &st) != 0) abort();
}

/* Never empty: the layer hands a chain no empty buffer. */
const char *kTexts[3] = {"the first text", "x", "a third text, longer, with repeats repeats repeats"};

bool valid_output(const CsmBuffer *out)
{
    return out == nullptr || (out->len >= 0 && (out->len == 0 || out->data != nullptr));
}

/* Runs the handshake between a client and a server handle; false when it
** did not end with both done. */
bool handshake(const Module &m, const char *options, void **client, void **server)
{
    CsmConnParams params;
    memset(&params, 0, sizeof params);
    CsmStatus cst, sst;
    memset(&cst, 0, sizeof cst);
    memset(&sst, 0, sizeof sst);
    CsmBuffer *to_server = nullptr, *to_client = nullptr;
    if (m.ops.client_open(client, m.global, &params, nullptr, &to_server, 0, options, &cst) != 0) return false;
    bool client_done = cst.state == CSM_ST_DONE, server_done = false;
    for (int step = 0; step < 8 && !(client_done && server_done); step++) {
        if (!server_done && to_server != nullptr) {
            CsmBuffer in = *to_server;
            to_server = nullptr;
            if (m.ops.server_open(server, m.global, &params, &in, &to_client, options, &sst) != 0) return false;
            if (!valid_output(to_client)) abort();
            server_done = sst.state == CSM_ST_DONE;
        } else if (!server_done) {
            if (m.ops.server_open(server, m.global, &params, nullptr, &to_client, options, &sst) != 0) return false;
            server_done = sst.state == CSM_ST_DONE;
        }
        if (!client_done && to_client != nullptr) {
            CsmBuffer in = *to_client;
            to_client = nullptr;
            if (m.ops.client_open(client, m.global, &params, &in, &to_server, 0, options, &cst) != 0) return false;
            if (!valid_output(to_server)) abort();
            client_done = cst.state == CSM_ST_DONE || cst.state == CSM_ST_MORE;
        }
    }
    return client_done && server_done;
}

void drop(const Module &m, void **handle)
{
    if (*handle == nullptr) return;
    CsmAbortReason r = {0, "fuzz"};
    CsmStatus st;
    memset(&st, 0, sizeof st);
    m.ops.abort(handle, &r, &st);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    std::string lib = fuzzutil::product_dir() + "/lib/";
    std::string secret = fuzzutil::temp_dir() + "/secret";
    const char text[] = "the secret of the records harness\n";
    if (!fuzzutil::write_file(secret, text, sizeof text - 1)) abort();
    load(&g_zip, lib + "csmzip.so", "level=6");
    load(&g_seal, lib + "csmseal.so", ("secret=" + secret).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 2 || size > 65536) return 0;
    int kind = data[0] & 3;
    int records = (data[0] >> 2) & 3;
    if (records > 3) records = 3;
    size_t piece = 1 + (size_t)data[1] * 16;
    const Module &m = kind == 0 ? g_zip : g_seal;
    const char *options = kind == 0 ? "" : kind == 1 ? "mode=seal" : "mode=check";
    void *client = nullptr, *server = nullptr;
    /* Two handles of ours with nothing between them must agree. */
    if (!handshake(m, options, &client, &server)) abort();
    std::string wire, expected;
    for (int i = 0; i < records; i++) {
        CsmBuffer in = {(uint8_t *)kTexts[i], (int32_t)strlen(kTexts[i])};
        CsmBuffer *out = nullptr;
        CsmStatus st;
        memset(&st, 0, sizeof st);
        if (m.ops.outgoing(client, &in, &out, &st) != 0 || !valid_output(out)) abort();
        if (out != nullptr) wire.append((const char *)out->data, (size_t)out->len);
        expected += kTexts[i];
    }
    size_t valid = wire.size();
    wire.append((const char *)data + 2, size - 2);
    /* An exact-size copy of each read. */
    std::string got;
    bool failed = false;
    for (size_t at = 0; at < wire.size() && !failed; at += piece) {
        size_t n = wire.size() - at < piece ? wire.size() - at : piece;
        auto *copy = (uint8_t *)malloc(n);
        if (copy == nullptr) break;
        memcpy(copy, wire.data() + at, n);
        CsmBuffer in = {copy, (int32_t)n};
        for (int calls = 0; calls < 100000; calls++) {
            CsmBuffer *out = nullptr;
            CsmStatus st;
            memset(&st, 0, sizeof st);
            if (m.ops.incoming(server, &in, &out, &st) != 0) {
                failed = true;
                if (memchr(st.msg, '\0', sizeof st.msg) == nullptr) abort();
                break;
            }
            if (!valid_output(out)) abort();
            if (out != nullptr && out->len > 0) got.append((const char *)out->data, (size_t)out->len);
            if (st.state != CSM_ST_MORE) break;
        }
        free(copy);
        /* The valid records were read whole before anything else. */
        if (failed && at + n <= valid) abort();
    }
    size_t common = got.size() < expected.size() ? got.size() : expected.size();
    if (got.compare(0, common, expected, 0, common) != 0) abort();
    if (!failed && got.size() < expected.size()) abort();
    if (!failed && valid == wire.size() && got != expected) abort();
    drop(m, &client);
    drop(m, &server);
    return 0;
}
