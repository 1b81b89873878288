/*
** Formatting benchmark: the locale library's gl_mbsprintf in the shipped
** en_us.cp1252 and en_us.utf8 contexts against the host C library's
** snprintf (the "C" locale; en_US.UTF-8 made by the build, through
** uselocale, for the grouping forms) on the same formats and values. Each
** round times every format on both sides; the median and the minimum of
** the rounds are printed with the ratios (host time / ours: above 1 means
** ours is faster). See bench/README.md.
*/
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_printf.h"
#include "testsupport/trv_paths.h"

namespace
{

/* One format and how to call both sides with value i of a small set. */
struct Format {
    // The row's label in the output, and the text the third command-line argument is compared
    // with; for "mixed" it is not the format itself.
    const char *name;
    const char *format;
    bool grouping; /* the host side runs in en_US.UTF-8 */
    // The two function pointers hide the argument type, so one table can hold integer, floating
    // and string formats. i indexes the value arrays and must lie in 0 .. VALUES - 1.
    int (*ours)(GlLocale *loc, char *out, int cap, const char *fmt, int i);
    int (*host)(char *out, size_t cap, const char *fmt, int i);
};

// All value arrays share this length, as one index serves them all; the mixed format reads three
// of them with the same i.
const int VALUES = 16;
// The same integers serve %x, where -1 prints as ffffffff.
const int32_t INTS[VALUES] = {0, 7, -42, 1234, 99999, -123456, 2147483647, -2147483647, 31, 1000000,
                              65535, -1, 424242, 8, 1999999999, -77};
const long long LLONGS[VALUES] = {0, 1, -1, 1LL << 40, -(1LL << 50), 9223372036854775807LL, 123456789012LL,
                                  -987654321098LL, 42, 7, 1000000000000LL, -5, 3, 99, 100000, -100000};
// 6.02e23 gives the longest plain number: with grouping and two decimals it takes 24 digits, 7
// separators, the point and 2 decimals, 34 characters in all, well within the 256-byte buffers.
const double DOUBLES[VALUES] = {0.0,  1.5,     -2.25,  3.14159265, 1234.5678, -0.001,  1e10,  6.02e23,
                                9.99, 1e-300, 100.0, -99999.99, 0.125,      42.0,    -1e-5, 7777777.77};
// Lengths from 0 to 11 make "%10.3s" both cut and pad: "gamma delta" becomes seven blanks and
// "gam", the empty string ten blanks.
const char *const STRINGS[VALUES] = {"alpha", "b",        "gamma delta", "", "epsilon", "zeta", "eta", "theta",
                                     "iota",  "kappa la", "mu",          "nu", "xi",    "omicron", "pi", "rho"};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// This and the functions below come in pairs, ours and host, that pass the same value of the same
// type, so the two outputs can be compared byte by byte.
int ours_int(GlLocale *l, char *o, int c, const char *f, int i)
{
    return gl_mbsprintf(l, o, c, f, INTS[i]);
}
int host_int(char *o, size_t c, const char *f, int i)
{
    return snprintf(o, c, f, INTS[i]);
}
int ours_ll(GlLocale *l, char *o, int c, const char *f, int i)
{
    return gl_mbsprintf(l, o, c, f, LLONGS[i]);
}
int host_ll(char *o, size_t c, const char *f, int i)
{
    return snprintf(o, c, f, LLONGS[i]);
}
int ours_dbl(GlLocale *l, char *o, int c, const char *f, int i)
{
    return gl_mbsprintf(l, o, c, f, DOUBLES[i]);
}
int host_dbl(char *o, size_t c, const char *f, int i)
{
    return snprintf(o, c, f, DOUBLES[i]);
}
int ours_str(GlLocale *l, char *o, int c, const char *f, int i)
{
    return gl_mbsprintf(l, o, c, f, STRINGS[i]);
}
int host_str(char *o, size_t c, const char *f, int i)
{
    return snprintf(o, c, f, STRINGS[i]);
}
int ours_mixed(GlLocale *l, char *o, int c, const char *f, int i)
{
    // The arguments must stay in the order of the mixed format: %s, %5d, %.2f, %08x. The integer
    // is used twice, so -42 appears as -42 and as ffffffd6.
    return gl_mbsprintf(l, o, c, f, STRINGS[i], INTS[i], DOUBLES[i], static_cast<unsigned>(INTS[i]));
}
int host_mixed(char *o, size_t c, const char *f, int i)
{
    return snprintf(o, c, f, STRINGS[i], INTS[i], DOUBLES[i], static_cast<unsigned>(INTS[i]));
}
#pragma GCC diagnostic pop

// The functions of a row must pass the type its format reads. The compiler cannot check this, as
// the format reaches the calls as a plain pointer; %lld with ours_int would read a wrong argument.
const Format FORMATS[] = {
    {"%d", "%d", false, ours_int, host_int},
    {"%-8d|", "%-8d|", false, ours_int, host_int},
    {"%lld", "%lld", false, ours_ll, host_ll},
    {"%x", "%x", false, ours_int, host_int},
    {"%s", "%s", false, ours_str, host_str},
    {"%10.3s", "%10.3s", false, ours_str, host_str},
    {"%.2f", "%.2f", false, ours_dbl, host_dbl},
    {"%e", "%e", false, ours_dbl, host_dbl},
    {"%g", "%g", false, ours_dbl, host_dbl},
    {"%'d", "%'d", true, ours_int, host_int},
    {"%'.2f", "%'.2f", true, ours_dbl, host_dbl},
    {"mixed", "item %s: %5d at %.2f (0x%08x)\n", false, ours_mixed, host_mixed},
};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* Nanoseconds per call over iterations calls. */
template <typename Call> double time_calls(long iterations, Call call)
{
    double t0 = now();
    for (long n = 0; n < iterations; n++)
        call(static_cast<int>(n % VALUES));
    // The loop and the calls through the pointers are included, alike for both sides. 0.02 s over
    // 200000 calls gives 100 ns.
    return (now() - t0) * 1e9 / static_cast<double>(iterations);
}

// Sorts its own copy and averages the two middle values of an even count. v must not be empty, or
// m - 1 would wrap around; main skips formats without times.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

GlLocale *load(const std::string &product, const char *spec)
{
    std::string registry = product + "/roz/cm3/registry";
    std::string dir = product + "/roz/lc11";
    GlLocale *loc = nullptr;
    // A failed load ends the program here, so main can use the result without a check and has only
    // to unload it at the end.
    if (gl_lc_load(&loc, spec, registry.c_str(), dir.c_str()) != 0) {
        fprintf(stderr, "fmt_bench: cannot load %s from %s\n", spec, dir.c_str());
        exit(1);
    }
    return loc;
}

} // namespace

int main(int argc, char **argv)
{
    long iterations = argc > 1 ? atol(argv[1]) : 200000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const char *only = argc > 3 ? argv[3] : nullptr; /* one format's row alone, for a profile */
    // At least VALUES calls let every value occur in each timing. atol and atoi give 0 for text
    // that is no number, so that ends here too.
    if (iterations < VALUES || rounds < 3) {
        fprintf(stderr, "usage: fmt_bench [CALLS >= 16] [ROUNDS >= 3] [FORMAT]\n");
        return 2;
    }
    const char *env = getenv("DIZUROZAVOR");
    // A variable that is set but empty counts as unset.
    std::string product = env != nullptr && *env != 0 ? env : TRV_PRODUCT_DIR;
    GlLocale *contexts[2] = {load(product, "en_us.cp1252"), load(product, "en_us.utf8")};
    const char *context_names[2] = {"cp1252", "utf8"};

    // Must come before newlocale, which looks under LOCPATH for the host's en_US.UTF-8.
    setenv("LOCPATH", TRV_HOST_LOCALE_DIR, 1);
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    locale_t us_locale = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr) || us_locale == static_cast<locale_t>(nullptr)) {
        fprintf(stderr, "fmt_bench: no host en_US.UTF-8 under %s (build the target host_locales)\n",
                TRV_HOST_LOCALE_DIR);
        return 1;
    }

    size_t nformats = sizeof FORMATS / sizeof FORMATS[0];
    /* Times per format: host, ours in cp1252, ours in utf8; one per round. */
    std::vector<std::vector<double>> host_ns(nformats), ours_ns[2];
    ours_ns[0].resize(nformats);
    ours_ns[1].resize(nformats);
    char out[256], want[256];
    long sink = 0;

    /* The outputs must agree before anything is timed. */
    for (size_t f = 0; f < nformats; f++) {
        const Format &fm = FORMATS[f];
        // Sets the locale snprintf uses in this thread; our side is given its context as an
        // argument instead.
        uselocale(fm.grouping ? us_locale : c_locale);
        for (int i = 0; i < VALUES; i++) {
            fm.host(want, sizeof want, fm.format, i);
            for (int c = 0; c < 2; c++) {
                fm.ours(contexts[c], out, sizeof out, fm.format, i);
                // Only the text is compared, not the returned lengths. This check covers all
                // formats, even when a single one was asked for.
                if (strcmp(out, want) != 0) {
                    fprintf(stderr, "fmt_bench: %s %s value %d: ours \"%s\", host \"%s\"\n", context_names[c],
                            fm.name, i, out, want);
                    return 1;
                }
            }
        }
    }

    for (int r = 0; r < rounds; r++) {
        for (size_t f = 0; f < nformats; f++) {
            const Format &fm = FORMATS[f];
            // Skipped formats keep empty time vectors, which is how the output loop knows to leave
            // them out.
            if (only != nullptr && strcmp(fm.name, only) != 0) continue;
            uselocale(fm.grouping ? us_locale : c_locale);
            // Summing the returned lengths gives each call a use, so the compiler cannot remove
            // it.
            host_ns[f].push_back(time_calls(iterations, [&](int i) { sink += fm.host(out, sizeof out, fm.format, i); }));
            for (int c = 0; c < 2; c++)
                ours_ns[c][f].push_back(
                    time_calls(iterations, [&](int i) { sink += fm.ours(contexts[c], out, sizeof out, fm.format, i); }));
        }
    }
    // The thread must leave us_locale or c_locale before they are freed below, as freeing a locale
    // still in use is undefined.
    uselocale(LC_GLOBAL_LOCALE);

    printf("%ld calls per format and round, %d rounds; ns per call (median / min); ratio = host / ours\n", iterations,
           rounds);
    printf("%-8s %17s %17s %17s %13s %13s\n", "format", "host snprintf", "ours cp1252", "ours utf8", "ratio cp1252",
           "ratio utf8");
    for (size_t f = 0; f < nformats; f++) {
        if (host_ns[f].empty()) continue;
        double hm = median(host_ns[f]), hmin = *std::min_element(host_ns[f].begin(), host_ns[f].end());
        double om[2], omin[2];
        for (int c = 0; c < 2; c++) {
            om[c] = median(ours_ns[c][f]);
            omin[c] = *std::min_element(ours_ns[c][f].begin(), ours_ns[c][f].end());
        }
        // Medians are divided by medians and minima by minima: host 120 ns against ours 80 ns
        // prints 1.50.
        printf("%-8s %8.1f / %6.1f %8.1f / %6.1f %8.1f / %6.1f %6.2f/%5.2f %6.2f/%5.2f\n", FORMATS[f].name, hm, hmin,
               om[0], omin[0], om[1], omin[1], hm / om[0], hmin / omin[0], hm / om[1], hmin / omin[1]);
    }
    freelocale(c_locale);
    freelocale(us_locale);
    gl_lc_unload(contexts[0]);
    gl_lc_unload(contexts[1]);
    // Makes the exit code depend on sink, so that the summed lengths count as used.
    return sink == 42 ? 3 : 0;
}
