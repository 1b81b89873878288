/* Money formatting and parsing: the shipped en_us.utf8 and en_in.utf8
** objects against the host C library's strfmon in the same locales made
** by the build; fixture locales (the shipped UTF-8 object with another
** monetary section) for the worked conventions, every row of the piece
** order table both ways, unspecified and out-of-table numbers, bounds of
** a directive's text and of the output, and malformed input. */
#include <gtest/gtest.h>

#include <monetary.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/format/gl_money.h"
#include "locale/format/tests/gl_fmt_test_util.h"

namespace
{

struct Mon {
    std::string int_curr = "USD ", curr = "$", point = ".", sep = ",";
    std::vector<int> grouping = {3};
    std::string plus = "", minus = "-";
    /* int_frac, frac, p_cs, p_sep, n_cs, n_sep, p_posn, n_posn */
    std::vector<long long> numbers = {2, 2, 1, 0, 1, 0, 1, 0};

    std::string section() const
    {
        std::string g = std::to_string(grouping.size());
        for (int n : grouping) g += " " + std::to_string(n);
        std::string s = gllc::field(int_curr) + gllc::field(curr) + gllc::field(point) + gllc::field(sep) + g +
                        "\n" + gllc::field(plus) + gllc::field(minus);
        for (long long n : numbers) s += std::to_string(n) + "\n";
        return s;
    }
};

/* The shipped UTF-8 object with the monetary section m. */
gllc::Ctx fixture(const Mon &m)
{
    std::string text = gllc::shipped("en_us/e01c.lco");
    size_t from = text.find("### LC_MONETARY\n");
    size_t to = text.find("### LC_TIME\n");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    from += std::string("### LC_MONETARY\n").size();
    gllc::Loaded l = gllc::load_whole(text.substr(0, from) + m.section() + text.substr(to));
    EXPECT_EQ(l.read, 0);
    EXPECT_EQ(l.finish, 0);
    return std::move(l.ctx);
}

/* gl_mbsfmon into capacity bytes. */
glfmt::Out fmon(GlLocale *loc, int32_t capacity, const char *format, double v)
{
    std::vector<char> buf(static_cast<size_t>(capacity > 0 ? capacity : 1), '\x7f');
    loc->error_cell = 0;
    glfmt::Out o;
    o.result = gl_mbsfmon(loc, buf.data(), capacity, format, v);
    o.error = loc->error_cell;
    if (capacity > 0) o.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return o;
}

glfmt::Out ok(const std::string &text) { return {static_cast<int32_t>(text.size()), text, 0}; }
glfmt::Out err(int32_t e) { return {-1, "", e}; }

/* gl_mbspmon of one directive: what it stored, how much it used, the
** error. */
struct Parsed {
    bool matched = false;
    double value = 0;
    long used = -1;
    int32_t error = 0;
};

Parsed pmon(GlLocale *loc, const char *input, const char *format)
{
    Parsed p;
    double v = -12345.0;
    loc->error_cell = 0;
    const char *end = gl_mbspmon(loc, input, format, &v);
    p.error = loc->error_cell;
    if (end != nullptr) {
        p.matched = true;
        p.value = v;
        p.used = end - input;
    }
    return p;
}

std::string host_fmon(locale_t loc, const char *format, double v)
{
    char buf[512];
    ssize_t n = strfmon_l(buf, sizeof buf, loc, format, v);
    return n < 0 ? std::string("<error>") : std::string(buf, static_cast<size_t>(n));
}

/* Columns of a UTF-8 text whose characters are one column each. */
int columns(const std::string &s)
{
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

/* The host's text as this library writes it where the two differ on
** purpose: field widths count display columns, not bytes (the rupee sign
** is three bytes and one column); and with a left precision the suffix of
** a non-negative amount is as wide as the parenthesised negative one's. */
std::string expected_from_host(std::string host, const std::string &f, double v)
{
    if (f.rfind("%(#", 0) == 0 && v >= 0) host += " ";
    int width = 0;
    bool left = f.rfind("%-", 0) == 0;
    const char *d = f.c_str() + (left ? 2 : 1);
    if (*d >= '1' && *d <= '9') width = std::atoi(d);
    if (width > 0 && columns(host) != static_cast<int>(host.size())) {
        size_t a = host.find_first_not_of(' '), b = host.find_last_not_of(' ');
        std::string core = host.substr(a, b - a + 1);
        std::string pad(width > columns(core) ? static_cast<size_t>(width - columns(core)) : 0, ' ');
        host = left ? core + pad : pad + core;
    }
    return host;
}

void compare_with_host(GlLocale *loc, const char *host_name, const std::vector<std::string> &formats)
{
    glfmt::HostLocale host(host_name);
    ASSERT_TRUE(host.ok());
    const double values[] = {0,      1234.567, -1234.567, 0.999,     -0.999,      1e15,    -1e15,
                             12,     -5,       7.8912,    -7.8912,   123456789.123, 0.004, -0.004,
                             1.0e7,  99.991,   -42.4242,  1234567.891};
    std::string diffs;
    for (const std::string &f : formats)
        for (double v : values) {
            std::string want = expected_from_host(host_fmon(host.get(), f.c_str(), v), f, v);
            glfmt::Out got = fmon(loc, 512, f.c_str(), v);
            if (got.text != want || got.result != static_cast<int32_t>(want.size()))
                diffs += f + " " + std::to_string(v) + ": [" + got.text + "] host [" + want + "]\n";
        }
    EXPECT_EQ(diffs, "") << host_name;
}

std::vector<std::string> host_formats()
{
    std::vector<std::string> f = {"%n", "%^n", "%!n", "%(n", "%+n"};
    for (int n = 0; n <= 8; n++) f.push_back("%." + std::to_string(n) + "n");
    for (int n : {1, 5, 12}) {
        std::string s = std::to_string(n);
        f.push_back("%=*#" + s + "n");
        f.push_back("%#" + s + "n");
        f.push_back("%(#" + s + "n");
    }
    for (int n : {3, 14, 24}) {
        std::string s = std::to_string(n);
        f.push_back("%" + s + "n");
        f.push_back("%-" + s + "n");
    }
    return f;
}

} // namespace

TEST(Money, AgainstHostStrfmonEnUs)
{
    std::vector<std::string> f = host_formats();
    f.push_back("%i");
    f.push_back("%^i");
    compare_with_host(glfmt::en_us_utf8(), "en_US.UTF-8", f);
}

TEST(Money, AgainstHostStrfmonEnIn) { compare_with_host(glfmt::en_in_utf8(), "en_IN.UTF-8", host_formats()); }

/* The conventions of the worked examples: "$", no positive sign, "-",
** grouping 3, the symbol before the amount without a space, the positive
** sign first and negative amounts in parentheses. */
TEST(Money, WorkedExamples)
{
    gllc::Ctx c = fixture(Mon{});
    GlLocale *loc = c.get();
    struct Case {
        const char *format;
        double v;
        glfmt::Out want;
    };
    const Case cases[] = {
        {"%n", 1234.567, ok("$1,234.57")},
        {"%^n", 1234.567, ok("$1234.57")},
        {"%!n", 1234.567, ok("1,234.57")},
        {"%n", -5, ok("($5.00)")},
        {"%+n", -5, ok("-$5.00")},
        {"%.2n", 0.999, ok("$1.00")},
        {"%=*#5n", 12, ok(" $****12.00 ")},
        {"%=*#5n", -12, ok("($****12.00)")},
        {"%i", 1234.567, ok("USD 1,234.57")},
        {"%k", 1, err(GL_EMONLETTER)},
        {"%", 1, err(GL_EMONLETTER)},
        {"[%-12n]", 5, ok("[$5.00       ]")},
        {"100%% %n", 5, ok("100% $5.00")},
    };
    for (const Case &k : cases) {
        glfmt::Out got = fmon(loc, 64, k.format, k.v);
        if (k.want.result < 0) {
            EXPECT_EQ(got.result, -1) << k.format;
            EXPECT_EQ(got.error, k.want.error) << k.format;
        } else {
            EXPECT_EQ(got, k.want) << k.format;
        }
    }
    /* Two directives, each with its own argument. */
    char buf[64];
    ASSERT_EQ(gl_mbsfmon(loc, buf, sizeof buf, "%n|%(!#3n", 1.5, -2.25), 14);
    EXPECT_STREQ(buf, "$1.50|(  2.25)");

    struct Back {
        const char *input;
        double value;
        long used;
        int32_t error;
    };
    const Back backs[] = {
        {"($5.00)", -5, 7, 0},
        {"$5.00", 5, 5, 0},
        {"  $5.00 rest", 5, 7, 0},
        {"abc", 0, -1, GL_ERANGE},
    };
    for (const Back &b : backs) {
        Parsed p = pmon(loc, b.input, "%n");
        EXPECT_EQ(p.used, b.used) << b.input;
        EXPECT_EQ(p.error, b.error) << b.input;
        if (b.used >= 0) EXPECT_EQ(p.value, b.value) << b.input;
    }
}

/* Every row of the piece-order table, with the symbol before and after
** the amount: the negative amount formatted (the positive order kept at
** sign first) and the positive one with '+' (the negative order kept),
** each read back whole with grouping. */
TEST(Money, EveryPieceOrderRoundTrips)
{
    const char *want[2][15] = {
        {"(1,234.50$)", "(1,234.50 $)", "(1,234.50$)", "-1,234.50$", "-1,234.50 $", "-1,234.50$",
         "1,234.50$-", "1,234.50 $-", "1,234.50$ -", "1,234.50-$", "1,234.50 -$", "1,234.50- $",
         "1,234.50$-", "1,234.50 $-", "1,234.50$ -"},
        {"($1,234.50)", "($ 1,234.50)", "($1,234.50)", "-$1,234.50", "-$ 1,234.50", "- $1,234.50",
         "$1,234.50-", "$ 1,234.50-", "$1,234.50-", "-$1,234.50", "-$ 1,234.50", "- $1,234.50",
         "$-1,234.50", "$- 1,234.50", "$ -1,234.50"},
    };
    for (int cs = 0; cs <= 1; cs++)
        for (int posn = 0; posn <= 4; posn++)
            for (int sep = 0; sep <= 2; sep++) {
                int row = posn * 3 + sep;
                int32_t order[GL_MON_ORDER_LEN];
                ASSERT_EQ(gl_mon_layout(order, cs, posn, sep), 0);
                for (int sign = 0; sign < 2; sign++) {
                    Mon m;
                    m.plus = "+";
                    /* The other sign keeps the sign-first order. */
                    m.numbers = {2, 2, cs, sep, cs, sep, 1, 1};
                    m.numbers[sign ? 6 : 7] = posn;
                    gllc::Ctx c = fixture(m);
                    std::string text = want[cs][row];
                    double v = -1234.5;
                    const char *format = "%n";
                    if (sign) {
                        v = 1234.5;
                        /* '+' would turn parentheses into a sign. */
                        if (posn > 0) {
                            format = "%+n";
                            text[text.find('-')] = '+';
                        }
                    }
                    std::string what = std::to_string(cs) + " " + std::to_string(row) + (sign ? " +" : " -");
                    EXPECT_EQ(fmon(c.get(), 64, format, v), ok(text)) << what;
                    Parsed p = pmon(c.get(), text.c_str(), "%'n");
                    EXPECT_EQ(p.used, static_cast<long>(text.size())) << what;
                    EXPECT_EQ(p.value, v) << what;
                }
            }
    int32_t order[GL_MON_ORDER_LEN] = {9, 9, 9, 9, 9, 9, 9};
    for (auto bad : {std::vector<int>{2, 1, 0}, {-1, 1, 0}, {1, 5, 0}, {1, -1, 0}, {1, 1, 3}, {0, 1, -1}}) {
        EXPECT_EQ(gl_mon_layout(order, bad[0], bad[1], bad[2]), -1);
        for (int32_t code : order) EXPECT_EQ(code, 0);
    }
}
