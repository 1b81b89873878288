/*
** Multibyte keyword trees on arbitrary keywords and input, in the shipped
** single-byte, UTF-8 and EUC-JP locales. Input: a byte that chooses the
** locale, then NUL-separated pieces: every piece but the last is a keyword
** (value: its position), the last is the text matched. The same keywords go
** into a wide tree too: each add must succeed or fail in both, and the two
** matches must agree on the value and on the length (the wide tree's
** characters counted in bytes). A match never claims more bytes than the
** text has.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_keytree.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"

constexpr int N_LOCALES = 3;
static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static const char *const names[N_LOCALES] = {"en_us.8859-1", "en_us.utf8", "ja_jp.ujis"};
    fuzzutil::use_product();
    for (int i = 0; i < N_LOCALES; i++) {
        if (gl_lc_load(&g_loc[i], names[i], nullptr, nullptr) != 0) {
            fprintf(stderr, "cannot load %s\n", names[i]);
            abort();
        }
    }
    return 0;
}

/* The text as wide characters up to its first undecodable byte, and where
** each one ends in bytes. */
static void widen(GlLocale *loc, const std::string &s, std::vector<gl_wchar_t> *chars,
                  std::vector<int32_t> *ends)
{
    size_t pos = 0;
    while (pos < s.size()) {
        gl_wchar_t wc = static_cast<uint8_t>(s[pos]);
        int32_t n = loc->single_byte ? 1 : gl_full_mbtowc(loc, &wc, s.c_str() + pos, 4);
        if (n <= 0) break;
        chars->push_back(wc);
        pos += static_cast<size_t>(n);
        ends->push_back(static_cast<int32_t>(pos));
    }
    chars->push_back(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 4096) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t nul = rest.find('\0', start);
        if (nul == std::string::npos) {
            pieces.push_back(rest.substr(start));
            break;
        }
        pieces.push_back(rest.substr(start, nul - start));
        start = nul + 1;
    }
    const std::string text = pieces.back();
    pieces.pop_back();

    GlMbKeyNode *mb = nullptr;
    GlKeyNode *wide = nullptr;
    for (size_t i = 0; i < pieces.size(); i++) {
        int32_t a = gl_mbkeytree_add(loc, &mb, pieces[i].c_str(), static_cast<int32_t>(i));
        int32_t b = gl_wkeytree_add(loc, &wide, pieces[i].c_str(), static_cast<int32_t>(i));
        if (a != b) abort();
    }

    int32_t mlen = -7, mval = -7;
    int32_t mrc = gl_mbkeytree_match(loc, mb, text.c_str(), &mlen, &mval);
    std::vector<gl_wchar_t> chars;
    std::vector<int32_t> ends;
    widen(loc, text, &chars, &ends);
    int32_t wlen = -7, wval = -7;
    int32_t wrc = gl_wkeytree_match(loc, wide, chars.data(), &wlen, &wval);
    if (mrc != wrc) abort();
    if (mrc == 0) {
        if (mlen < 0 || static_cast<size_t>(mlen) > text.size()) abort();
        int32_t wbytes = wlen == 0 ? 0 : ends.at(static_cast<size_t>(wlen) - 1);
        if (mval != wval || mlen != wbytes) abort();
    }
    gl_mbkeytree_free(loc, mb);
    gl_wkeytree_free(loc, wide);
    return 0;
}
