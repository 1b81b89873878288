/*
** The CSM configuration file as csm_cfg_parse and csm_config_check read it:
** the input is the file's text, handed over line by line as the file
** reader does (a line's length without its line end, the buffer holding at
** most 1023 characters of it). Every definition that comes out must have a
** terminated name of at most 31 characters and terminated texts.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>

#include "asf/csm/csm.h"

namespace {

struct Source {
    const uint8_t *p;
    size_t left;
};

int32_t read_line(void *h, char *buf, int32_t size)
{
    auto *s = (Source *)h;
    if (s->left == 0) return -1;
    const uint8_t *nl = (const uint8_t *)memchr(s->p, '\n', s->left);
    size_t n = nl != nullptr ? (size_t)(nl - s->p) : s->left;
    size_t keep = n < (size_t)size - 1 ? n : (size_t)size - 1;
    memcpy(buf, s->p, keep);
    buf[keep] = '\0';
    s->p += n + (nl != nullptr ? 1 : 0);
    s->left -= n + (nl != nullptr ? 1 : 0);
    return (int32_t)n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    CsmConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    csm_list_init(&cfg.defs);
    Source src = {data, size};
    CsmErrorBlock eb;
    memset(&eb, 0, sizeof eb);
    if (csm_cfg_parse(&cfg, read_line, &src, &eb) == 0) csm_config_check(&cfg, &eb);
    if (memchr(eb.msg, '\0', sizeof eb.msg) == nullptr) abort();
    for (CsmListNode *n = cfg.defs.first; n != nullptr; n = n->next) {
        auto *d = (CsmDefinition *)n->data;
        if (memchr(d->name, '\0', sizeof d->name) == nullptr) abort();
        if (d->library != nullptr && strlen(d->library) > CSM_STRING_MAX) abort();
    }
    /* Freed as the loader frees a configuration: the record goes too. */
    CsmConfig *own = (CsmConfig *)csm_calloc(sizeof(CsmConfig));
    if (own == nullptr) {
        csm_list_clear(&cfg.defs, CSM_KEEP);
        return 0;
    }
    *own = cfg;
    csm_config_free(&own, &eb);
    return 0;
}
