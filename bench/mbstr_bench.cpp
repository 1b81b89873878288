/*
** Speed of the locale library's string families against the C library's
** byte and wide string functions on the same texts: compare, character
** search, span and substring search over a text of MEGABYTES MB of Western
** European prose in the shipped 8859-1 and UTF-8 locales, of prose with
** Japanese words in the shipped Shift-JIS (Windows 932) and EUC-JP
** locales, and the wide
** compare and substring search over the text's wide characters. Each
** round times every pair of calls (the two sides alternating, several
** calls per timing); the median and the minimum over the rounds are
** printed for each side with the ratios (ours / theirs: above 1 means
** ours is slower). Results are checked to agree before anything is timed.
**
**     mbstr_bench [MEGABYTES] [ROUNDS] [ROWS]
**
** (default 1 MB and 5 rounds, at least 3; ROWS: only the rows whose label
** holds that text).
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

#include "bench/bench_locale.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_string.h"
#include "locale/core/gl_utf8scan.h"
#include "testsupport/trv_paths.h"

namespace {

const char *const WORDS[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
    "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
    "database", "server", "restore", "archive", "conversion", "character", "locale", "page", "chunk",
    "caf\xE9", "na\xEFve", "r\xE9sum\xE9", "fa\xE7" "ade", "\xFC" "ber", "M\xFC" "nchen", "Stra\xDF" "e",
    "se\xF1or", "ma\xF1" "ana", "a\xE7\xE3o", "cora\xE7\xE3o", "\xE9t\xE9", "d\xE9j\xE0", "K\xE4se",
};

/* Japanese words as Shift-JIS and EUC-JP bytes (kanji, kana, half-width
** kana), mixed with the words above that are plain ASCII. None of their
** bytes is one of the end marker's. */
const char *const JA_WORDS[][2] = {
    {"\x93\xFA\x96\x7B", "\xC6\xFC\xCB\xDC"},                 /* nihon */
    {"\x8C\xEA", "\xB8\xEC"},                                 /* go */
    {"\x83\x65\x83\x58\x83\x67", "\xA5\xC6\xA5\xB9\xA5\xC8"}, /* tesuto */
    {"\x83\x66\x81\x5B\x83\x5E", "\xA5\xC7\xA1\xBC\xA5\xBF"}, /* deeta */
    {"\xB1\xB2\xB3", "\x8E\xB1\x8E\xB2\x8E\xB3"},             /* half-width a i u */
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

/* Prose of about size bytes in Shift-JIS (euc: EUC-JP) ending with the
** marker, and its characters in *chars (without the marker's). */
std::string make_ja(size_t size, bool euc, std::set<std::string> *chars, long *count)
{
    std::string text;
    uint32_t seed = 54321;
    const size_t nwords = 30 + sizeof JA_WORDS / sizeof JA_WORDS[0];
    *count = 0;
    auto add = [&](const std::string &ch) {
        text += ch;
        chars->insert(ch);
        ++*count;
    };
    while (text.size() + sizeof END < size) {
        seed = seed * 1103515245u + 12345u;
        size_t w = (seed >> 8) % nwords;
        if (w < 30) {
            for (const char *c = WORDS[w]; *c != '\0'; c++)
                add(std::string(1, *c));
        } else {
            const unsigned char *b = reinterpret_cast<const unsigned char *>(JA_WORDS[w - 30][euc ? 1 : 0]);
            while (*b != 0) {
                size_t len = euc ? (*b == 0x8E || *b >= 0xA1 ? 2 : 1) : (*b >= 0x81 && *b <= 0x9F ? 2 : 1);
                add(std::string(reinterpret_cast<const char *>(b), len));
                b += len;
            }
        }
        add((seed >> 20) % 13 == 0 ? "." : " ");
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

void run(std::vector<Pair> pairs, int rounds, const char *only)
{
    if (only != nullptr)
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [&](const Pair &p) { return p.label.find(only) == std::string::npos; }),
                    pairs.end());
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
        fprintf(stderr, "usage: mbstr_bench [MEGABYTES 1..64] [ROUNDS >= 3] [ROWS]\n");
        return 2;
    }
    GlLocale *latin = bench_load_locale("en_us/0333.lco");
    GlLocale *utf8 = bench_load_locale("en_us/e01c.lco");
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
    /* The floor of the UTF-8 rows: the check that the text is well-formed,
    ** which every one of them needs, against one pass of the C library. */
    const size_t ulen = utext.size();
    pairs.push_back({"UTF-8 well-formed/strlen",
                     [=] { return static_cast<long>(gl_utf8_prefix(reinterpret_cast<const uint8_t *>(ut), ulen)); },
                     [=] { return static_cast<long>(strlen(ut)); }});

    /* Shift-JIS and EUC-JP: the span compares its stopping point (the
    ** characters before the marker for ours, the bytes for strspn). */
    GlLocale *sjis = bench_load_locale("ja_jp/03a4.lco");
    GlLocale *eucjp = bench_load_locale("ja_jp/e007.lco");
    if (sjis == nullptr || eucjp == nullptr) return 1;
    static std::string ja_text[2], ja_copy[2], ja_set[2], ja_bytes[2];
    for (int euc = 0; euc < 2; euc++) {
        std::set<std::string> chars;
        long count = 0;
        ja_text[euc] = make_ja(mb << 20, euc != 0, &chars, &count);
        ja_copy[euc] = ja_text[euc];
        ja_copy[euc].back() = '!';
        std::set<char> bytes;
        for (const auto &ch : chars) {
            ja_set[euc] += ch;
            bytes.insert(ch.begin(), ch.end());
        }
        ja_bytes[euc].assign(bytes.begin(), bytes.end());
        GlLocale *jl = euc != 0 ? eucjp : sjis;
        std::vector<Pair> jp = mb_pairs(euc != 0 ? "EUC-JP" : "Shift-JIS", jl, ja_text[euc], ja_copy[euc], ja_set[euc]);
        const char *jt = ja_text[euc].c_str(), *js = ja_set[euc].c_str(), *jb = ja_bytes[euc].c_str();
        long span_bytes_ja = static_cast<long>(ja_text[euc].size() - (sizeof END - 1));
        jp[2].ours = [=] { return long{gl_full_mbsspn(jl, jt, js)}; };
        jp[2].theirs = [=] { return static_cast<long>(strspn(jt, jb)) == span_bytes_ja ? count : -1; };
        pairs.insert(pairs.end(), jp.begin(), jp.end());
    }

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

    run(pairs, rounds, argc > 3 ? argv[3] : nullptr);
    gl_free_locale(latin);
    gl_free_locale(utf8);
    gl_free_locale(sjis);
    gl_free_locale(eucjp);
    return 0;
}
