/*
** Speed of the ICU bridge over the real wrapper library against ICU called
** directly and the library's own conversion objects: a large text converted
** UTF-8 to and from ISO 8859-1 and Shift-JIS (one call for the whole text),
** and collation compares of a word list in en_US UTF-8 against
** ucol_strcollUTF8 on the same strings. Each side runs ROUNDS rounds; the
** median and minimum of each are printed with the ratios of the medians
** (bridge time / other time: below 1.5 meets the target against ICU).
**
**     gluicu_bench [MEGABYTES] [ROUNDS] [ONLY]     (default 16, 5, all)
**
** ONLY, when given, runs the rows whose label contains it ("8859",
** "Shift-JIS", "collation"), so that an instruction profile holds one.
**
** The wrapper and data are taken from $DIZUROZAVOR, or the build's product
** directory when it is unset.
*/
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "testsupport/trv_paths.h"

namespace {

/* Words in UTF-8: English and Western European, and Japanese. */
const char *const LATIN[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "database", "server", "restore",
    "archive", "conversion", "caf\xC3\xA9", "na\xC3\xAFve", "r\xC3\xA9sum\xC3\xA9", "\xC3\xBC" "ber",
    "Stra\xC3\x9F" "e", "se\xC3\xB1or", "a\xC3\xA7\xC3\xA3o", "d\xC3\xA9j\xC3\xA0", "K\xC3\xA4se", "\xC3\x89" "cole"};
const char *const JAPANESE[] = {
    "\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", "\xE3\x81\xAE",
    "\xE5\xBE\xA9\xE5\x85\x83", "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99", "server", "2024",
    "\xE6\x9D\xB1\xE4\xBA\xAC", "\xEF\xBD\xB6\xEF\xBE\x85"};

std::string make_text(size_t size, const char *const *words, size_t nwords)
{
    std::string text;
    text.reserve(size + 64);
    uint32_t seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 8) % nwords];
        text += (seed >> 20) % 12 == 0 ? '\n' : ' ';
    }
    return text;
}

double seconds_of(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t run_library(CvoConverter *cv, const std::string &in, std::string &out)
{
    const char *ip = in.data();
    char *op = out.data();
    int32_t n = static_cast<int32_t>(in.size()), room = static_cast<int32_t>(out.size()), subst = 0;
    if (gl_miconv(cv, &ip, &n, &op, &room, &subst) != 0 || n != 0) return SIZE_MAX;
    return out.size() - static_cast<size_t>(room);
}

size_t run_icu(UConverter *to, UConverter *from, const std::string &in, std::string &out)
{
    static UChar pivot[16384];
    UChar *ps = pivot, *pt = pivot;
    const char *ip = in.data();
    char *op = out.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &op, out.data() + out.size(), &ip, in.data() + in.size(), pivot, &ps, &pt,
                   pivot + sizeof pivot / sizeof pivot[0], true, true, &err);
    if (U_FAILURE(err) || ip != in.data() + in.size()) return SIZE_MAX;
    return static_cast<size_t>(op - out.data());
}

struct Stats {
    double median, min;
};

Stats stats_of(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front()};
}

/* The floor's check of a terminated text: its length when it is UTF-8,
** else -1, plainly (the C library's scan for the end, then ICU's own
** decoder over the bytes): the form for texts the window below does not
** take. */
int32_t floor_utf8_walk(const uint8_t *p)
{
    int32_t len = static_cast<int32_t>(strlen(reinterpret_cast<const char *>(p)));
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return -1;
    }
    return len;
}

/* The same check in the fewest steps a short text allows: sixteen bytes
** looked at as one vector (read only when they lie in the text's page),
** the terminator, the ASCII bytes, the two-byte leads and the
** continuation bytes found as bit masks, and the text valid when every
** lead is followed by one continuation and every continuation follows a
** lead; no branch depends on a byte. Longer texts and texts with other
** leads take the walk. */
int32_t floor_utf8_length(const char *s)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        uint32_t zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
        if (zero != 0) {
            uint32_t n = (uint32_t)__builtin_ctz(zero), in = (1u << n) - 1;
            uint32_t high = (uint32_t)_mm_movemask_epi8(v) & in;
            uint32_t cont = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8((char)0xC0)),
                                                                       _mm_set1_epi8((char)0x80))) & in;
            /* 0xC2 to 0xDF as signed bytes: -62 to -33. */
            uint32_t lead = (uint32_t)_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)),
                                                                      _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))) & in;
            if ((high & ~cont & ~lead) == 0) return (lead << 1) == cont ? (int32_t)n : -1;
        }
    }
#endif
    return floor_utf8_walk(p);
}

struct Pair {
    const char *label;
    const char *tgt, *src;         /* registry names */
    const char *icu_tgt, *icu_src; /* ICU names */
    bool japanese;
};

} // namespace

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 16;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const char *only = argc > 3 ? argv[3] : "";
    if (mb == 0 || mb > 256 || rounds < 3) {
        fprintf(stderr, "usage: gluicu_bench [MEGABYTES 1-256] [ROUNDS >= 3] [ONLY]\n");
        return 2;
    }
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    setenv("GL_USEGLU", "1", 1);

    const Pair pairs[] = {
        {"UTF-8 -> 8859-1", "8859-1", "utf8", "ISO-8859-1", "UTF-8", false},
        {"8859-1 -> UTF-8", "utf8", "8859-1", "UTF-8", "ISO-8859-1", false},
        {"UTF-8 -> Shift-JIS", "sjis", "utf8", "windows-31j", "UTF-8", true},
        {"Shift-JIS -> UTF-8", "utf8", "sjis", "UTF-8", "windows-31j", true},
    };
    const size_t n_pairs = sizeof pairs / sizeof pairs[0];

    /* The library's own objects first, while the bridge is still off. */
    std::vector<CvoConverter *> own(n_pairs), bridge(n_pairs);
    for (size_t i = 0; i < n_pairs; i++)
        if (gl_cv_load(&own[i], pairs[i].tgt, pairs[i].src, nullptr, nullptr) != 1) {
            fprintf(stderr, "no conversion object for %s\n", pairs[i].label);
            return 1;
        }
    int32_t cell = 0;
    gl_useglu(1);
    if (gl_init_glu(&cell) != 0 || !_gl_glu_on()) {
        fprintf(stderr, "the ICU bridge did not load (error %d)\n", cell);
        return 1;
    }
    for (size_t i = 0; i < n_pairs; i++)
        if (gl_cv_load(&bridge[i], pairs[i].tgt, pairs[i].src, nullptr, nullptr) != 1 || !bridge[i]->is_bridge) {
            fprintf(stderr, "the bridge does not convert %s\n", pairs[i].label);
            return 1;
        }

    const std::string latin = make_text(mb << 20, LATIN, sizeof LATIN / sizeof LATIN[0]);
    const std::string japanese = make_text(mb << 20, JAPANESE, sizeof JAPANESE / sizeof JAPANESE[0]);
    printf("text: %zu MB of UTF-8 per script; %d rounds; times in ms (median / min)\n\n", mb, rounds);
    printf("%-20s %17s %17s %17s %9s %9s\n", "conversion", "bridge", "ICU", "objects", "vs ICU", "vs obj");

    for (size_t i = 0; i < n_pairs; i++) {
        const Pair &p = pairs[i];
        if (strstr(p.label, only) == nullptr) continue;
        UErrorCode err = U_ZERO_ERROR;
        UConverter *to = ucnv_open(p.icu_tgt, &err), *from = ucnv_open(p.icu_src, &err);
        if (U_FAILURE(err)) return 1;
        /* The input in the source code set, made by the library's objects. */
        std::string utf8 = p.japanese ? japanese : latin, in;
        if (strcmp(p.src, "utf8") == 0) {
            in = utf8;
        } else {
            CvoConverter *make = nullptr;
            if (gl_cv_load(&make, p.src, "utf8", nullptr, nullptr) != 1) return 1;
            std::string out(utf8.size() * 2, '\0');
            size_t n = run_library(make, utf8, out);
            gl_cv_unload(make);
            if (n == SIZE_MAX) return 1;
            in.assign(out.data(), n);
        }
        std::string ob(in.size() * 4 + 16, '\0'), oi(ob.size(), '\0'), oo(ob.size(), '\0');
        size_t nb = run_library(bridge[i], in, ob), ni = run_icu(to, from, in, oi), no = run_library(own[i], in, oo);
        if (nb == SIZE_MAX || ni == SIZE_MAX || no == SIZE_MAX || nb != ni || nb != no ||
            memcmp(ob.data(), oi.data(), nb) != 0 || memcmp(ob.data(), oo.data(), nb) != 0) {
            fprintf(stderr, "%s: the outputs differ\n", p.label);
            return 1;
        }
        std::vector<double> tb, ti, to_;
        for (int r = 0; r < rounds; r++) {
            tb.push_back(seconds_of([&] { run_library(bridge[i], in, ob); }));
            ti.push_back(seconds_of([&] { run_icu(to, from, in, oi); }));
            to_.push_back(seconds_of([&] { run_library(own[i], in, oo); }));
        }
        Stats b = stats_of(tb), c = stats_of(ti), o = stats_of(to_);
        printf("%-20s %8.1f / %6.1f %8.1f / %6.1f %8.1f / %6.1f %8.2fx %8.2fx\n", p.label, b.median * 1e3,
               b.min * 1e3, c.median * 1e3, c.min * 1e3, o.median * 1e3, o.min * 1e3, b.median / c.median,
               b.median / o.median);
        ucnv_close(to);
        ucnv_close(from);
    }

    /* Collation: every pair of a word list in en_US UTF-8. */
    if (strstr("collation compares", only) == nullptr) {
        for (size_t i = 0; i < n_pairs; i++) {
            gl_cv_unload(own[i]);
            gl_cv_unload(bridge[i]);
        }
        gl_unload_glu();
        return 0;
    }
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return 1;
    char *text = gl_setlocale_4(loc, GL_ALL, "en_us\\e01c.lco");
    /* The context's compare method: the bridge's multibyte compare. */
    if (text == nullptr || loc->icu_coll != 1 || loc->coll == nullptr) {
        fprintf(stderr, "en_US UTF-8 is not served by the bridge\n");
        return 1;
    }
    gl_destroystring(text);
    UErrorCode err = U_ZERO_ERROR;
    UCollator *coll = ucol_open("en_US", &err);
    if (U_FAILURE(err)) return 1;
    std::vector<std::string> words;
    for (const char *w : LATIN) {
        words.push_back(w);
        words.push_back(std::string(w) + "s");
        std::string up(w);
        up[0] = static_cast<char>(up[0] >= 'a' && up[0] <= 'z' ? up[0] - 32 : up[0]);
        words.push_back(up);
    }
    long sink = 0, sink_floor = 0;
    std::vector<double> tb, ti, tf;
    for (int r = 0; r < rounds; r++) {
        tb.push_back(seconds_of([&] {
            for (int k = 0; k < 20; k++)
                for (const std::string &a : words)
                    for (const std::string &b : words) sink += loc->coll(loc, a.c_str(), b.c_str());
        }));
        ti.push_back(seconds_of([&] {
            for (int k = 0; k < 20; k++)
                for (const std::string &a : words)
                    for (const std::string &b : words) {
                        UErrorCode e = U_ZERO_ERROR;
                        sink += ucol_strcollUTF8(coll, a.c_str(), -1, b.c_str(), -1, &e);
                    }
        }));
        /* The floor of the bridge's compare: what any bridge must do on
        ** top of ICU's compare, the check that both texts are UTF-8 (the
        ** collator would read a bad sequence as U+FFFD, the library must
        ** report it), then the collator on the checked lengths; distinct
        ** texts that collate equal are ordered by their bytes. */
        tf.push_back(seconds_of([&] {
            for (int k = 0; k < 20; k++)
                for (const std::string &a : words)
                    for (const std::string &b : words) {
                        int32_t an = floor_utf8_length(a.c_str()), bn = floor_utf8_length(b.c_str());
                        if (an < 0 || bn < 0) continue;
                        UErrorCode e = U_ZERO_ERROR;
                        int32_t r = ucol_strcollUTF8(coll, a.c_str(), an, b.c_str(), bn, &e);
                        if (r == UCOL_EQUAL && a.c_str() != b.c_str()) {
                            int c = strcmp(a.c_str(), b.c_str());
                            r = c < 0 ? -1 : c > 0 ? 1 : 0;
                        }
                        sink_floor += r;
                    }
        }));
    }
    Stats b = stats_of(tb), c = stats_of(ti), f = stats_of(tf);
    printf("%-20s %8.1f / %6.1f %8.1f / %6.1f %17s %8.2fx\n", "collation compares", b.median * 1e3, b.min * 1e3,
           c.median * 1e3, c.min * 1e3, "", b.median / c.median);
    printf("%-20s %8.1f / %6.1f %8.1f / %6.1f %17s %8.2fx   (floor: the check, then ICU)\n", "collation floor",
           f.median * 1e3, f.min * 1e3, c.median * 1e3, c.min * 1e3, "", f.median / c.median);
    printf("(%zu compares per round; checksum %ld, floor %ld)\n", 20 * words.size() * words.size(), sink,
           sink_floor);
    ucol_close(coll);
    gl_lc_unload(loc);
    for (size_t i = 0; i < n_pairs; i++) {
        gl_cv_unload(own[i]);
        gl_cv_unload(bridge[i]);
    }
    gl_unload_glu();
    return 0;
}
