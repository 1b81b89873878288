/*
** Speed of code-set conversion with the shipped conversion objects against
** the host's iconv and ICU's converters. Texts of four kinds (Latin prose
** with about 10% and 30% of its letters accented, Latin text where every
** letter is accented, Japanese prose; Thai prose with the same three shares
** of Thai letters stands in for the Latin kinds in TIS-620) are made in
** every shipped code set that holds them, and every ordered pair of those
** code sets converts them. Each engine converts the whole text in one call.
** The outputs of the three engines are compared byte for byte before
** anything is timed; then, round after round, each engine converts once (the
** order turning from round to round), and each row gives the median and
** minimum time of each engine and the median of the per-round ratios.
**
**     cvconv_bench [MEGABYTES] [ROUNDS] [FILTER]   (default 16 and 7; FILTER:
**                                                  only rows whose label holds it)
*/
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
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
#include "testsupport/trv_paths.h"

namespace {

/* ---- code sets and texts ---- */

enum Script { LATIN, THAI, JAPANESE };

struct CodeSet {
    const char *label;
    const char *ours;  /* registry name */
    const char *host;  /* iconv name */
    const char *icu;   /* ICU name */
    bool latin, thai, japanese;
};

const CodeSet SETS[] = {
    {"8859-1", "8859-1", "ISO-8859-1", "ISO-8859-1", true, false, false},
    {"cp1252", "cp1252", "CP1252", "windows-1252", true, false, false},
    {"UTF-8", "utf8", "UTF-8", "UTF-8", true, true, true},
    {"Shift-JIS", "sjis", "CP932", "windows-31j", false, false, true},
    {"EUC-JP", "ujis", "EUC-JP", "EUC-JP", false, false, true},
    {"TIS-620", "thai620", "TIS-620", "windows-874", false, true, false},
};

struct Kind {
    const char *label;
    Script script;
    int percent; /* letters outside ASCII, in percent (Japanese: unused) */
};

const Kind KINDS[] = {
    {"ascii+10%", LATIN, 10}, {"latin30%", LATIN, 30}, {"accented", LATIN, 100},
    {"thai10%", THAI, 10},    {"thai30%", THAI, 30},   {"thai", THAI, 100},
    {"japanese", JAPANESE, 0},
};

bool holds(const CodeSet &cs, Script s)
{
    return s == LATIN ? cs.latin : s == THAI ? cs.thai : cs.japanese;
}

struct Rng {
    uint32_t seed = 12345;
    uint32_t next()
    {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
};

void put_utf8(std::string &s, uint32_t cp)
{
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/* Letters that every code set of the script holds alike. */
const uint32_t LATIN_ACCENTED[] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
                                   0xEC, 0xED, 0xEE, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9,
                                   0xFA, 0xFB, 0xFC, 0xFD, 0xFF, 0xDF, 0xC0, 0xC9, 0xC7, 0xD6, 0xDC, 0xD1};
const char ASCII_LETTERS[] = "etaoinshrdlucmfwypvbgkjqxz";

/* Prose of words of 2 to 9 letters, a blank or a newline between them; a
** letter is outside ASCII with the kind's chance. */
std::string alphabetic_text(size_t size, const Kind &k)
{
    std::string s;
    Rng r;
    size_t line = 0;
    while (s.size() < size) {
        int n = 2 + static_cast<int>(r.next() % 8);
        for (int i = 0; i < n; i++) {
            bool other = static_cast<int>(r.next() % 100) < k.percent;
            if (!other)
                s += ASCII_LETTERS[r.next() % 26];
            else if (k.script == LATIN)
                put_utf8(s, LATIN_ACCENTED[r.next() % std::size(LATIN_ACCENTED)]);
            else
                put_utf8(s, 0x0E01 + r.next() % 0x2E); /* Thai consonants */
        }
        line += static_cast<size_t>(n) + 1;
        if (line > 72) {
            s += '\n';
            line = 0;
        } else {
            s += r.next() % 12 == 0 ? ", " : " ";
        }
    }
    return s;
}

/* Japanese prose: mostly hiragana, with kanji, katakana and punctuation. */
std::string japanese_text(size_t size)
{
    static const char *const KANJI[] = {"日", "本", "語", "文", "字", "変", "換", "東", "京", "大", "阪", "時",
                                        "間", "年", "月", "火", "水", "木", "金", "土", "人", "気", "会", "社",
                                        "学", "生", "先", "私", "国", "出", "来", "行", "見", "話", "書", "読"};
    std::string s;
    Rng r;
    size_t line = 0;
    while (s.size() < size) {
        uint32_t x = r.next() % 100;
        if (x < 55)
            put_utf8(s, 0x3041 + r.next() % 0x53); /* hiragana */
        else if (x < 80)
            s += KANJI[r.next() % std::size(KANJI)];
        else if (x < 92)
            put_utf8(s, 0x30A1 + r.next() % 0x56); /* katakana */
        else if (x < 97)
            s += r.next() % 2 ? "、" : "。";
        else
            s += static_cast<char>('0' + r.next() % 10);
        if (++line > 40) {
            s += '\n';
            line = 0;
        }
    }
    return s;
}

/* ---- engines ---- */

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

/* The text in a code set, by ICU (with the substitution callbacks off); empty
** when ICU cannot convert all of it. */
std::string encode(const std::string &utf8, const CodeSet &cs)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter *to = ucnv_open(cs.icu, &err), *from = ucnv_open("UTF-8", &err);
    ucnv_setFromUCallBack(to, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::string out(utf8.size() * 2 + 16, '\0');
    size_t n = U_FAILURE(err) ? SIZE_MAX : run_icu(to, from, utf8, out);
    ucnv_close(to);
    ucnv_close(from);
    if (n == SIZE_MAX) return "";
    out.resize(n);
    return out;
}

double seconds_of(const std::function<size_t()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 16;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const char *filter = argc > 3 ? argv[3] : "";
    if (mb == 0 || mb > 256 || rounds < 3) {
        fprintf(stderr, "usage: cvconv_bench [MEGABYTES (1-256)] [ROUNDS (3 or more)] [FILTER]\n");
        return 2;
    }
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    const size_t size = mb << 20;

    printf("texts of about %zu MB (the source's size); %d rounds, engines interleaved\n", mb, rounds);
    printf("times in ms, median/min; vs: the other engine's time over ours, median of the rounds\n");
    printf("%-22s %-10s %13s %13s %13s %8s %8s\n", "conversion", "text", "ours", "iconv", "ICU", "vs iconv",
           "vs ICU");
    int status = 0;
    for (const Kind &k : KINDS) {
        std::string utf8 = k.script == JAPANESE ? japanese_text(size) : alphabetic_text(size, k);
        for (const CodeSet &src : SETS) {
            if (!holds(src, k.script)) continue;
            std::string in = encode(utf8, src);
            if (in.empty()) {
                fprintf(stderr, "%s: ICU cannot write the %s text\n", src.label, k.label);
                return 1;
            }
            for (const CodeSet &tgt : SETS) {
                if (&tgt == &src || !holds(tgt, k.script)) continue;
                char label[64];
                snprintf(label, sizeof label, "%s -> %s", src.label, tgt.label);
                if (*filter != '\0' && strstr(label, filter) == nullptr && strstr(k.label, filter) == nullptr)
                    continue;
                CvoConverter *cv = nullptr;
                if (gl_cv_load(&cv, tgt.ours, src.ours, nullptr, nullptr) != 1) {
                    fprintf(stderr, "%s: no conversion object (error %d); is DIZUROZAVOR a built product?\n",
                            label, cv != nullptr ? cv->error : 0);
                    gl_cv_unload(cv);
                    return 1;
                }
                iconv_t cd = iconv_open(tgt.host, src.host);
                UErrorCode err = U_ZERO_ERROR;
                UConverter *to = ucnv_open(tgt.icu, &err), *from = ucnv_open(src.icu, &err);
                if (cd == reinterpret_cast<iconv_t>(-1) || U_FAILURE(err)) {
                    fprintf(stderr, "%s: the host's iconv or ICU lacks a code set\n", label);
                    return 1;
                }
                std::string out(in.size() * 3 + 16, '\0');
                const std::function<size_t()> engines[3] = {
                    [&] { return run_ours(cv, in, out); },
                    [&] { return run_iconv(cd, in, out); },
                    [&] { return run_icu(to, from, in, out); },
                };
                const char *names[3] = {"ours", "iconv", "ICU"};
                std::string first;
                bool same = true;
                for (int e = 0; e < 3; e++) {
                    size_t written = engines[e]();
                    if (written == SIZE_MAX) {
                        fprintf(stderr, "%s (%s): %s failed to convert the text\n", label, k.label, names[e]);
                        same = false;
                    } else if (e == 0) {
                        first.assign(out.data(), written);
                    } else if (written != first.size() || memcmp(out.data(), first.data(), written) != 0) {
                        fprintf(stderr, "%s (%s): %s's output differs from ours\n", label, k.label, names[e]);
                        same = false;
                    }
                }
                if (!same) {
                    status = 1;
                } else {
                    std::vector<double> t[3], vs_iconv, vs_icu;
                    for (int r = 0; r < rounds; r++) {
                        double s[3];
                        for (int i = 0; i < 3; i++) {
                            int e = (r + i) % 3;
                            s[e] = seconds_of(engines[e]);
                            t[e].push_back(s[e] * 1e3);
                        }
                        vs_iconv.push_back(s[1] / s[0]);
                        vs_icu.push_back(s[2] / s[0]);
                    }
                    char cell[3][32];
                    for (int e = 0; e < 3; e++)
                        snprintf(cell[e], sizeof cell[e], "%.1f/%.1f", median(t[e]),
                                 *std::min_element(t[e].begin(), t[e].end()));
                    printf("%-22s %-10s %13s %13s %13s %7.2fx %7.2fx\n", label, k.label, cell[0], cell[1], cell[2],
                           median(vs_iconv), median(vs_icu));
                    fflush(stdout);
                }
                ucnv_close(to);
                ucnv_close(from);
                iconv_close(cd);
                gl_cv_unload(cv);
            }
        }
    }
    return status;
}
