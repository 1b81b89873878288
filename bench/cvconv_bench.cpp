/*
** Speed of code-set conversion with the shipped conversion objects against
** the host's iconv and ICU's converters, on one large text per code set, in
** one run: ISO 8859-1 and code page 1252 to UTF-8 and back. Each engine
** converts the whole text in one call; the best of several rounds counts.
** The outputs of the three engines are compared before anything is timed.
**
**     cvconv_bench [MEGABYTES] [ROUNDS]     (default 64 and 5)
*/
#include <iconv.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"

namespace {

/* Words of Western European prose: mostly ASCII, with the accented letters
** of French, German, Spanish and Portuguese in ISO 8859-1. */
const char *const WORDS[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
    "database", "server", "restore", "archive", "conversion", "character", "locale", "page", "chunk",
    "caf\xE9", "na\xEFve", "r\xE9sum\xE9", "fa\xE7" "ade", "\xFC" "ber", "M\xFC" "nchen", "Stra\xDF" "e",
    "se\xF1or", "ma\xF1" "ana", "a\xE7\xE3o", "cora\xE7\xE3o", "\xE9t\xE9", "d\xE9j\xE0", "gr\xF6\xDF" "er",
    "K\xE4se", "\xC9" "cole", "pi\xF1" "a", "\xBF" "qu\xE9?", "\xA1" "ol\xE9!", "50\xB0", "\xA3" "10", "\xA9",
};
/* What code page 1252 adds: the euro sign, typographic quotes and dashes. */
const char *const WORDS_1252[] = {"\x80" "5", "\x93" "quoted\x94", "\x91" "single\x92", "a\x96" "b", "x\x97" "y",
                                  "etc\x85", "\x99", "\x8A" "koda", "\x9C" "uvre"};

std::string make_text(size_t size, bool cp1252)
{
    std::string text;
    text.reserve(size + 64);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const size_t nwords = sizeof WORDS / sizeof WORDS[0], n1252 = sizeof WORDS_1252 / sizeof WORDS_1252[0];
    size_t line = 0;
    while (text.size() < size) {
        uint32_t r = next();
        const char *w = cp1252 && r % 16 == 0 ? WORDS_1252[(r >> 4) % n1252] : WORDS[(r >> 4) % nwords];
        text += w;
        line += strlen(w) + 1;
        if (line > 72) {
            text += '\n';
            line = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    /* Do not end inside nothing: every byte of these code sets is whole. */
    return text;
}

double seconds_of(const std::function<void()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Engine {
    const char *name;
    std::function<size_t(const std::string &in, std::string &out)> run; /* bytes written, or SIZE_MAX */
};

size_t run_ours(CvoConverter *cv, const std::string &in, std::string &out)
{
    const char *ip = in.data();
    char *op = out.data();
    int32_t n = static_cast<int32_t>(in.size()), room = static_cast<int32_t>(out.size()), subst = 0;
    if (gl_miconv(cv, &ip, &n, &op, &room, &subst) != 0 || n != 0) return SIZE_MAX;
    return out.size() - static_cast<size_t>(room);
}

size_t run_iconv(iconv_t cd, const std::string &in, std::string &out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return SIZE_MAX;
    return out.size() - ol;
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

struct Pair {
    const char *label;
    const char *our_tgt, *our_src;   /* registry names */
    const char *host_tgt, *host_src; /* iconv names */
    const char *icu_tgt, *icu_src;   /* ICU names */
};

} // namespace

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 64;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (mb == 0 || mb > 500 || rounds < 1) {
        fprintf(stderr, "usage: cvconv_bench [MEGABYTES (1-500)] [ROUNDS]\n");
        return 2;
    }
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);

    const size_t size = mb << 20;
    std::string latin1 = make_text(size, false), cp1252 = make_text(size, true);
    size_t high = 0;
    for (unsigned char c : latin1) high += c >= 0x80;
    printf("text: %zu MB per code set, %.1f%% of the ISO 8859-1 bytes above 7F; best of %d rounds\n", mb,
           100.0 * static_cast<double>(high) / static_cast<double>(size), rounds);
    printf("%-18s %10s %10s %10s %9s %9s\n", "conversion", "ours MB/s", "iconv MB/s", "ICU MB/s", "vs iconv",
           "vs ICU");

    const Pair pairs[] = {
        {"8859-1 -> UTF-8", "utf8", "8859-1", "UTF-8", "ISO-8859-1", "UTF-8", "ISO-8859-1"},
        {"UTF-8 -> 8859-1", "8859-1", "utf8", "ISO-8859-1", "UTF-8", "ISO-8859-1", "UTF-8"},
        {"cp1252 -> UTF-8", "utf8", "cp1252", "UTF-8", "CP1252", "UTF-8", "windows-1252"},
        {"UTF-8 -> cp1252", "cp1252", "utf8", "CP1252", "UTF-8", "windows-1252", "UTF-8"},
    };
    std::string utf8_of_latin1, utf8_of_cp1252;
    int status = 0;
    for (const Pair &p : pairs) {
        bool from_utf8 = strcmp(p.our_src, "utf8") == 0;
        bool is1252 = strcmp(p.our_src, "cp1252") == 0 || strcmp(p.our_tgt, "cp1252") == 0;
        const std::string &in = from_utf8 ? (is1252 ? utf8_of_cp1252 : utf8_of_latin1) : (is1252 ? cp1252 : latin1);

        CvoConverter *cv = nullptr;
        if (gl_cv_load(&cv, p.our_tgt, p.our_src, nullptr, nullptr) != 1) {
            fprintf(stderr, "%s: no conversion object (error %d); is DIZUROZAVOR a built product?\n", p.label,
                    cv != nullptr ? cv->error : 0);
            return 1;
        }
        iconv_t cd = iconv_open(p.host_tgt, p.host_src);
        UErrorCode err = U_ZERO_ERROR;
        UConverter *to = ucnv_open(p.icu_tgt, &err), *from = ucnv_open(p.icu_src, &err);
        if (cd == reinterpret_cast<iconv_t>(-1) || U_FAILURE(err)) {
            fprintf(stderr, "%s: the host's iconv or ICU lacks a code set\n", p.label);
            return 1;
        }
        Engine engines[] = {
            {"ours", [&](const std::string &i, std::string &o) { return run_ours(cv, i, o); }},
            {"iconv", [&](const std::string &i, std::string &o) { return run_iconv(cd, i, o); }},
            {"ICU", [&](const std::string &i, std::string &o) { return run_icu(to, from, i, o); }},
        };
        std::string out(in.size() * 3, '\0'), first;
        double best[3];
        for (int e = 0; e < 3; e++) {
            size_t written = engines[e].run(in, out);
            if (written == SIZE_MAX) {
                fprintf(stderr, "%s: %s failed to convert the text\n", p.label, engines[e].name);
                return 1;
            }
            if (e == 0) {
                first.assign(out.data(), written);
            } else if (written != first.size() || memcmp(out.data(), first.data(), written) != 0) {
                fprintf(stderr, "%s: %s's output differs from ours\n", p.label, engines[e].name);
                status = 1;
            }
            best[e] = 1e30;
            for (int r = 0; r < rounds; r++) {
                double s = seconds_of([&] { engines[e].run(in, out); });
                if (s < best[e]) best[e] = s;
            }
        }
        if (!from_utf8) (is1252 ? utf8_of_cp1252 : utf8_of_latin1) = first;
        double mbs = static_cast<double>(in.size()) / (1 << 20);
        printf("%-18s %10.0f %10.0f %10.0f %8.2fx %8.2fx\n", p.label, mbs / best[0], mbs / best[1], mbs / best[2],
               best[1] / best[0], best[2] / best[0]);
        ucnv_close(to);
        ucnv_close(from);
        iconv_close(cd);
        gl_cv_unload(cv);
    }
    printf("(vs: the other engine's time divided by ours; above 1 means ours is faster)\n");
    return status;
}
