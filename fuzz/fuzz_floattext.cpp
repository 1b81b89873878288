/*
** Float and money text as programs and the wire hand it over: the
** locale-aware double reader (scanf-style and plain), money text read with
** and without its DBMONEY symbols, the number text rewriters and the
** printf-style format checks. Input: a first byte choosing the conventions
** ('.' point or ',' point with '.' separating thousands, as DBMONEY sets
** them) and the rest the text. A double read from text of the DECIMAL
** range must come back unchanged through FLOAT text; every output stays
** within the size it was given (outputs are exact-size heap buffers, and
** length-bounded readers get a copy without a terminator).
*/
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_floattext.h"

namespace {

void require_at(bool ok, const char *what, int line)
{
    if (ok) return;
    fprintf(stderr, "fuzz_floattext.cpp:%d: check failed: %s\n", line, what);
    abort();
}
#define require(cond) require_at((cond), #cond, __LINE__)

rt_conventions_t g_dot;

void use_conventions(uint8_t which)
{
    rt_conventions_t *c = rt_thread_locale_state()->money.conventions;
    *c = g_dot;
    if (which % 2 == 1) {
        strcpy(c->decimal_point, ",");
        strcpy(c->thousands_sep, ".");
        strcpy(c->mon_decimal_point, ",");
        strcpy(c->mon_thousands_sep, ".");
    }
}

void read_double(const char *text, const char *format)
{
    double x = 0;
    if (text_to_double_format(&x, text, format) != 0) return;
    uint8_t all[8];
    memset(all, 0xff, sizeof all);
    if (memcmp(&x, all, sizeof x) == 0 || !std::isfinite(x)) return;
    double m = std::fabs(x);
    char field[200];
    const char *t = double_to_text(x, field, (int32_t)sizeof field, 1);
    require(t != nullptr);
    require(strlen(t) < sizeof field);
    if (m >= 1e-130 && m <= 1e124 && format != nullptr) {
        double back = 0;
        require(text_to_double_format(&back, t, "%e") == 0);
        require(back == x);
    }
    for (int32_t n : {1, 7, 12, 24}) {
        std::vector<char> small((size_t)n);
        const char *s = double_to_text(x, small.data(), n, 1);
        if (s != nullptr) require(strlen(s) < (size_t)n);
        s = double_to_text_width(x, small.data(), n);
        if (s != nullptr) require(s >= small.data() && strlen(s) < (size_t)n);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_locale_ready() == 0);
    require(dbmoney_load() >= 0);
    g_dot = *rt_thread_locale_state()->money.conventions;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2048) return 0;
    const uint8_t choice = data[0];
    use_conventions(choice);
    data++;
    size--;
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();

    read_double(t, "%e");
    read_double(t, nullptr);

    /* The strip reads only its length: an exact copy with no terminator. */
    std::vector<char> exact(data, data + size);
    std::vector<char> plain(size * 8 + 1);
    char *end = money_text_strip(exact.data(), (int32_t)size, plain.data());
    require(end >= plain.data() && end < plain.data() + plain.size() && *end == '\0');
    for (int32_t n : {1, 5, 96}) {
        std::vector<char> bounded((size_t)n);
        char *e = money_text_strip_bounded(exact.data(), (int32_t)size, bounded.data(), n);
        if (e != nullptr) require(e < bounded.data() + n && *e == '\0');
    }
    dec_t d;
    if (money_from_text_format(&d, t, nullptr) == 0) require(dec_is_valid(&d) == 0);
    if (money_from_text_format(&d, t, "%n") == 0) require(dec_is_valid(&d) == 0);
    std::vector<char> decorated((size_t)money_text_decorated_max((int32_t)strlen(t)));
    money_text_decorate(t, decorated.data());

    for (int32_t limit : {1, 8, 64}) {
        std::vector<char> out((size_t)limit);
        int32_t rc = rt_number_text_to_plain(t, out.data(), limit);
        require(rc == 0 || rc == -1273);
        require(strlen(out.data()) < (size_t)limit);
    }
    std::vector<char> local(text.size() + 1 + 16);
    memcpy(local.data(), t, strlen(t) + 1);
    (void)number_text_localize(local.data(), (int32_t)local.size() - 1, choice & 2);
    require(strlen(local.data()) < local.size());

    (void)float_format_check(t);
    (void)money_format_check(t);
    return 0;
}
