/*
** Speed of the locale library's string families against the C library's
** byte and wide string functions on the same texts: compare, character
** search, span and substring search over a text of MEGABYTES MB of Western
** European prose in the shipped 8859-1 and UTF-8 locales, and the wide
** compare and substring search over the text's wide characters. Each
** round times every pair of calls (the two sides alternating, several
** calls per timing); the median and the minimum over the rounds are
** printed for each side with the ratios (ours / theirs: above 1 means
** ours is slower). Results are checked to agree before anything is timed.
**
**     mbstr_bench [MEGABYTES] [ROUNDS]     (default 1 and 5, at least 3 rounds)
*/
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_string.h"

namespace {

const char *const WORDS[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
    "database", "server", "restore", "archive", "conversion", "character", "locale", "page", "chunk",
    "caf\xE9", "na\xEFve", "r\xE9sum\xE9", "fa\xE7" "ade", "\xFC" "ber", "M\xFC" "nchen", "Stra\xDF" "e",
    "se\xF1or", "ma\xF1" "ana", "a\xE7\xE3o", "cora\xE7\xE3o", "\xE9t\xE9", "d\xE9j\xE0", "K\xE4se",
};

/* The end marker: its characters occur nowhere else in the text. */
const char END[] = "~#~";

/* Prose of about size bytes in 8859-1, ending with the marker. */
std::string make_text(size_t size)
{
    std::string text;
    uint32_t seed = 12345;
    const size_t nwords = sizeof WORDS / sizeof WORDS[0];
    while (text.size() + sizeof END < size) {
        seed = seed * 1103515245u + 12345u;
        text += WORDS[(seed >> 8) % nwords];
        text += (seed >> 20) % 13 == 0 ? ".\n" : " ";
    }
    return text + END;
}

std::string to_utf8(const std::string &latin)
{
    std::string out;
    for (unsigned char c : latin) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

GlLocale *load(const char *file)
{
    std::string path = std::string(getenv("DIZUROZAVOR") != nullptr ? getenv("DIZUROZAVOR") : TRV_PRODUCT_DIR) +
                       "/roz/lc11/" + file;
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return nullptr;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        gl_free_locale(loc);
        return nullptr;
    }
    int32_t r = gl_read_locale_object(f, loc);
    fclose(f);
    if (r != 0 || gl_finish_locale(loc) != 0) {
        fprintf(stderr, "cannot load %s\n", path.c_str());
        gl_free_locale(loc);
        return nullptr;
    }
    return loc;
}

double seconds(const std::function<void()> &fn, int calls)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

volatile long sink;

struct Pair {
    std::string label;
    std::function<long()> ours, theirs;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const std::vector<Pair> &pairs, int rounds)
{
    for (const auto &p : pairs) {
        long a = p.ours(), b = p.theirs();
        if (a != b) {
            fprintf(stderr, "%s: results differ (%ld, %ld)\n", p.label.c_str(), a, b);
            exit(1);
        }
    }
    printf("%-26s %11s %11s %11s %11s %8s %8s\n", "", "ours med", "ours min", "libc med", "libc min",
           "ratio md", "ratio mn");
    for (const auto &p : pairs) {
        /* Enough calls per timing for about 20 ms of the C library's side. */
        double once = std::max(seconds([&] { sink = p.theirs(); }, 1), 1e-7);
        int calls = std::max(1, std::min(1000, static_cast<int>(0.02 / once)));
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; r++) {
            theirs.push_back(seconds([&] { sink = p.theirs(); }, calls));
            ours.push_back(seconds([&] { sink = p.ours(); }, calls));
        }
        double om = median(ours), tm = median(theirs);
        double on = *std::min_element(ours.begin(), ours.end()), tn = *std::min_element(theirs.begin(), theirs.end());
        printf("%-26s %9.1fus %9.1fus %9.1fus %9.1fus %8.2f %8.2f\n", p.label.c_str(), om * 1e6, on * 1e6,
               tm * 1e6, tn * 1e6, om / tm, on / tn);
    }
}

long offset(const void *base, const void *p, size_t unit = 1)
{
    return p == nullptr ? -1 : static_cast<long>((static_cast<const char *>(p) - static_cast<const char *>(base)) / unit);
}

int sign(long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* The multibyte pairs of one context over text (its last character
** differs in the copy). */
std::vector<Pair> mb_pairs(const char *name, GlLocale *loc, const std::string &text, const std::string &copy,
                           const std::string &set)
{
    const char *t = text.c_str(), *c = copy.c_str(), *s = set.c_str();
    /* The last word and the marker: a space starts a character in both
    ** code sets. */
    std::string needle = text.substr(text.rfind(' '));
    std::string p = name;
    return {
        {p + " mbscmp/strcmp", [=] { return long{gl_full_mbscmp(loc, t, c)}; }, [=] { return long{sign(strcmp(t, c))}; }},
        {p + " mbschr/strchr", [=] { return offset(t, gl_full_mbschr(loc, t, "#")); },
         [=] { return offset(t, strchr(t, '#')); }},
        {p + " mbsspn/strspn", [=] { return long{gl_full_mbsspn(loc, t, s)}; },
         [=] { return static_cast<long>(strspn(t, s)); }},
        {p + " mbsmbs/strstr", [=] { return offset(t, gl_full_mbsmbs(loc, t, needle.c_str())); },
         [=] { return offset(t, strstr(t, needle.c_str())); }},
    };
}

} // namespace

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (mb == 0 || mb > 64 || rounds < 3) {
        fprintf(stderr, "usage: mbstr_bench [MEGABYTES 1..64] [ROUNDS >= 3]\n");
        return 2;
    }
    GlLocale *latin = load("en_us/0333.lco");
    GlLocale *utf8 = load("en_us/e01c.lco");
    if (latin == nullptr || utf8 == nullptr) return 1;

    std::string text = make_text(mb << 20);
    std::string copy = text;
    copy.back() = '!';
    std::string utext = to_utf8(text), ucopy = to_utf8(copy);
    /* The span's set: every character of the text but the marker's. */
    std::set<unsigned char> present(text.begin(), text.end() - (sizeof END - 1));
    std::string set;
    for (unsigned char ch : present)
        if (ch != '~' && ch != '#') set += static_cast<char>(ch);
    std::string uset = to_utf8(set);

    printf("text: %zu bytes in 8859-1, %zu in UTF-8; %d rounds, median and minimum per call\n", text.size(),
           utext.size(), rounds);
    std::vector<Pair> pairs = mb_pairs("8859-1", latin, text, copy, set);
    std::vector<Pair> upairs = mb_pairs("UTF-8", utf8, utext, ucopy, uset);
    /* strspn counts bytes, ours characters: compare the stopping points. */
    const char *ut = utext.c_str();
    const char *us = uset.c_str();
    upairs[2].ours = [=] { return long{gl_full_mbsspn(utf8, ut, us)}; };
    long chars_before = 0;
    size_t span_bytes = utext.size() - (sizeof END - 1);
    for (size_t i = 0; i < span_bytes; i++)
        chars_before += (static_cast<unsigned char>(utext[i]) & 0xC0) != 0x80;
    upairs[2].theirs = [=] {
        long b = static_cast<long>(strspn(ut, us));
        return b == static_cast<long>(span_bytes) ? chars_before : -1;
    };
    pairs.insert(pairs.end(), upairs.begin(), upairs.end());

    /* Wide: the text's characters (8859-1 bytes are their own code points). */
    std::vector<gl_wchar_t> wide(text.begin(), text.end()), wcopy(copy.begin(), copy.end());
    for (auto *w : {&wide, &wcopy}) {
        for (auto &ch : *w)
            ch &= 0xFF;
        w->push_back(0);
    }
    std::vector<gl_wchar_t> wneedle(wide.end() - 11, wide.end());
    const gl_wchar_t *w = wide.data(), *wc = wcopy.data(), *wn = wneedle.data();
    auto as_w = [](const gl_wchar_t *p) { return reinterpret_cast<const wchar_t *>(p); };
    pairs.push_back({"wide wcscmp/wcscmp", [=] { return long{gl_wcscmp(w, wc)}; },
                     [=] { return long{sign(wcscmp(as_w(w), as_w(wc)))}; }});
    pairs.push_back({"wide wcswcs/wcsstr", [=] { return offset(w, gl_wcswcs(nullptr, w, wn), 4); },
                     [=] { return offset(w, wcsstr(as_w(w), as_w(wn)), 4); }});

    run(pairs, rounds);
    gl_free_locale(latin);
    gl_free_locale(utf8);
    return 0;
}
