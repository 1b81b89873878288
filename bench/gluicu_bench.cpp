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
    long sink = 0;
    std::vector<double> tb, ti;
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
    }
    Stats b = stats_of(tb), c = stats_of(ti);
    printf("%-20s %8.1f / %6.1f %8.1f / %6.1f %17s %8.2fx\n", "collation compares", b.median * 1e3, b.min * 1e3,
           c.median * 1e3, c.min * 1e3, "", b.median / c.median);
    printf("(%zu compares per round; checksum %ld)\n", 20 * words.size() * words.size(), sink);
    ucol_close(coll);
    gl_lc_unload(loc);
    for (size_t i = 0; i < n_pairs; i++) {
        gl_cv_unload(own[i]);
        gl_cv_unload(bridge[i]);
    }
    gl_unload_glu();
    return 0;
}
