/*
** A connection's CSM text as csm_chain_new reads it (the csm option of a
** sqlhosts entry, which a user writes): names of definitions, each with an
** optional quoted option text, against a fixed configuration of csmzip
** (ZIP), a group of two (PAIR ZIP, ZIP), a definition whose library is not
** there (GONE) and an empty group body. The input is the text, cut at its
** first NUL. Every chain that comes out must hold HEAD, its modules and
** TAIL in order, each module's options terminated; a refusal leaves a
** terminated message; the chain is freed either way.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "asf/csm/csm.h"

namespace {

CsmConfig *g_cfg = nullptr;

struct Lines {
    std::string text;
    size_t at = 0;
};

void *open_lines(const char *path)
{
    auto *l = new Lines;
    l->text = path;
    return l;
}

int32_t read_line(void *h, char *buf, int32_t size)
{
    auto *l = (Lines *)h;
    if (l->at >= l->text.size()) return -1;
    size_t nl = l->text.find('\n', l->at);
    if (nl == std::string::npos) nl = l->text.size();
    size_t n = nl - l->at;
    size_t keep = n < (size_t)size - 1 ? n : (size_t)size - 1;
    memcpy(buf, l->text.data() + l->at, keep);
    buf[keep] = '\0';
    l->at = nl + 1;
    return (int32_t)n;
}

void close_lines(void *h)
{
    delete (Lines *)h;
}

int32_t io_write(void *, CsmBuffer *b)
{
    return b != nullptr ? b->len : -1;
}
int32_t io_read(void *, CsmBuffer **)
{
    return -1;
}
int32_t io_release(void *, CsmBuffer *b)
{
    if (b != nullptr) b->len = 0;
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    std::string lib = fuzzutil::product_dir() + "/lib/";
    /* The "path" handed to the source is the configuration's text. */
    std::string text = "ZIP(\"" + lib + "csmzip.so\", \"level=1\")\n"
                       "GONE(\"" + fuzzutil::temp_dir() + "/missing.so\")\n"
                       "PAIR ZIP, ZIP\n";
    CsmLineSource src = {open_lines, read_line, close_lines};
    CsmErrorBlock eb;
    memset(&eb, 0, sizeof eb);
    if (csm_config_load_from(&g_cfg, &src, text.c_str(), &eb) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 4096) return 0;
    std::string text((const char *)data, strnlen((const char *)data, size));
    const char *pos = text.c_str();
    CsmIoOps io = {nullptr, io_release, io_read, io_write};
    CsmErrorBlock eb;
    memset(&eb, 0, sizeof eb);
    CsmChain *chain = nullptr;
    int32_t rc = csm_chain_new(&chain, g_cfg, &io, &pos, 0, &eb);
    if (memchr(eb.msg, '\0', sizeof eb.msg) == nullptr) abort();
    fuzzutil::check_within(text.c_str(), text.size() + 1, pos);
    if (rc == 0) {
        if (chain == nullptr) abort();
        CsmListNode *n = chain->instances.first;
        if (n == nullptr || n->data != chain->head) abort();
        for (n = n->next; n != nullptr && n->next != nullptr; n = n->next) {
            auto *inst = (CsmInstance *)n->data;
            if (inst->kind != CSM_KIND_MODULE || inst->def == nullptr) abort();
            if (inst->options != nullptr && strlen(inst->options) > text.size()) abort();
        }
        if (n == nullptr || n->data != chain->tail) abort();
    }
    csm_chain_free(chain);
    return 0;
}
