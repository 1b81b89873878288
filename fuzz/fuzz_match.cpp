/*
** MATCHES and LIKE patterns as statements hand them over, against texts:
** the byte matcher on exact-size copies without terminators (so that a
** read past either is caught), the wide matcher on the same characters
** when they hold no NUL (the two must agree, side effects included), and
** the multibyte entry in the thread's locale. Input: one byte of switches
** (bit 0 LIKE, bit 1 the database-mode mark, bit 2 '^' as the escape),
** one byte giving the text's share of the rest, then text and pattern.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_match.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

struct Outcome {
    int32_t result, warning, status;
};

rt_thread_block_t *fresh(rt_thread_block_t *b)
{
    b->general->escape_warning = 0;
    rt_set_conv_error_state(0, b);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_library_init() == 0);
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    uint8_t flags = data[0];
    size_t rest = size - 2;
    size_t tn = rest > 0 ? data[1] % (rest + 1) : 0;
    const uint8_t *t = data + 2, *p = data + 2 + tn;
    size_t pn = rest - tn;
    bool like = flags & 1;
    char many = like ? '%' : '*', one = like ? '_' : '?', esc = flags & 4 ? '^' : '\\';
    rt_set_db_mode_global(flags & 2 ? 1 : 0);
    rt_thread_block_t *b = rt_thread_state();
    require(b != nullptr);

    auto *te = static_cast<char *>(malloc(tn > 0 ? tn : 1));
    auto *pe = static_cast<char *>(malloc(pn > 0 ? pn : 1));
    memcpy(te, t, tn);
    memcpy(pe, p, pn);
    int32_t r = wildcard_match(te, (int32_t)tn, pe, (int32_t)pn, many, one, esc, fresh(b));
    Outcome bytes{r, b->general->escape_warning, rt_get_conv_error_state(b)};
    require(r == 0 || r == 1);
    require(memcmp(te, t, tn) == 0 && memcmp(pe, p, pn) == 0);
    free(te);
    free(pe);

    if (memchr(t, 0, tn) == nullptr && memchr(p, 0, pn) == nullptr) {
        std::basic_string<gl_wchar_t> wt(t, t + tn), wp(p, p + pn);
        int32_t w = wildcard_match_wide(wt.c_str(), wp.c_str(), (uint8_t)many, (uint8_t)one, (uint8_t)esc, fresh(b));
        require(w == bytes.result);
        require(b->general->escape_warning == bytes.warning);
        require(rt_get_conv_error_state(b) == bytes.status);
        std::string mt(reinterpret_cast<const char *>(t), tn), mp(reinterpret_cast<const char *>(p), pn);
        int32_t m = wildcard_match_mb_st(mt.c_str(), mp.c_str(), (uint8_t)many, (uint8_t)one, b);
        require(m == -1 || m == 0 || m == 1);
    }
    rt_set_db_mode_global(0);
    return 0;
}
