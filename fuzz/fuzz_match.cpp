/*
** MATCHES and LIKE patterns as statements hand them over, against texts:
** the byte matcher on exact-size copies without terminators (so that a
** read past either is caught), the wide matcher on the same characters
** when they hold no NUL (the two must agree, side effects included), the
** multibyte entry in the thread's locale, and the compiled matcher,
** untranslated and translated, with its shortcuts and through its general
** path alone (the two must agree, status included). Input: one byte of
** switches (bit 0 LIKE, bit 1 the database-mode mark, bit 2 '^' as the
** escape, bits 3 and 4 the trie: the locale's, one of single characters,
** one with a sequence of two), one byte giving the text's share of the
** rest, then text and pattern.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_pattern.h"
#include "sqlclient/types/rt_pattern_internal.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

struct Outcome {
    int32_t result, warning, status;
};

/* The tries the compiled matcher translates through: ignored '#' and, in
** the second, ignored blank; 'q' as 'Q', 'Q' as "qq"; 'ch' as 'c'. */
char k_hash[] = "#", k_blank[] = " ", k_q[] = "q", k_Q[] = "Q", k_qq[] = "qq", k_ch[] = "ch", k_c[] = "c";
char *k_ignore1[] = {k_hash, nullptr};
char *k_ignore2[] = {k_hash, k_blank, nullptr};
GlEquivPair k_single[] = {{k_q, k_Q}, {nullptr, nullptr}};
GlEquivPair k_single2[] = {{k_Q, k_qq}, {nullptr, nullptr}};
GlEquivPair k_pairs[] = {{k_ch, k_c}, {k_q, k_Q}, {nullptr, nullptr}};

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

    if (memchr(p, 0, pn) == nullptr) {
        /* A ready trie stays ready through a build (a translating compile
        ** readies it); a reset afterwards brings back the locale's own. */
        int trie = (flags >> 3) & 3;
        if (trie != 0) {
            gl_wchar_t ready[] = {'a', 0};
            pattern_free(pattern_compile_st(ready, '%', '_', '\\', 1, b));
        }
        if (trie == 1) require(equiv_trie_build_st(k_ignore1, k_single, b) == 1);
        if (trie == 2) require(equiv_trie_build_st(k_ignore2, k_single2, b) == 1);
        if (trie == 3) require(equiv_trie_build_st(k_ignore1, k_pairs, b) == 1);
        for (int32_t translate = 0; translate < 2; translate++) {
            std::basic_string<gl_wchar_t> wp(p, p + pn);
            rt_pattern_node_t *list = pattern_compile_st(wp.data(), (uint8_t)many, (uint8_t)one, (uint8_t)esc,
                                                         translate, fresh(b));
            if (list == nullptr) continue;
            auto *tc = static_cast<char *>(malloc(tn > 0 ? tn : 1));
            memcpy(tc, t, tn);
            int32_t fast = pattern_match_st(tc, (int32_t)tn, list, translate, fresh(b));
            int32_t fast_status = rt_get_conv_error_state(b);
            rt_pattern_set_general(true);
            int32_t general = pattern_match_st(tc, (int32_t)tn, list, translate, fresh(b));
            int32_t general_status = rt_get_conv_error_state(b);
            rt_pattern_set_general(false);
            require(fast == general && fast_status == general_status);
            free(tc);
            pattern_free(list);
        }
        if (trie != 0) rt_coll_trie_reset();
    }
    rt_set_db_mode_global(0);
    return 0;
}
