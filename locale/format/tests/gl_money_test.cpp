/* Money formatting and parsing: the shipped en_us.utf8 and en_in.utf8
** objects against the host C library's strfmon in the same locales made
** by the build; fixture locales (the shipped UTF-8 object with another
** monetary section) for dollar conventions, every row of the piece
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
        for (int n : grouping)
            g += " " + std::to_string(n);
        std::string s = gllc::field(int_curr) + gllc::field(curr) + gllc::field(point) +
                        gllc::field(sep) + g + "\n" + gllc::field(plus) + gllc::field(minus);
        for (long long n : numbers)
            s += std::to_string(n) + "\n";
        return s;
    }
};

/* The shipped UTF-8 object with the monetary section m. The object is
** read once per process: a test makes a dozen of these. */
gllc::Ctx fixture(const Mon &m)
{
    static const std::string text = gllc::shipped("en_us/e01c.lco");
    size_t from = text.find("### LC_MONETARY\n");
    size_t to = text.find("### LC_TIME\n");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    from += std::string("### LC_MONETARY\n").size();
    std::string changed;
    std::string section = m.section();
    changed.reserve(text.size() + section.size());
    changed.append(text, 0, from).append(section).append(text, to, std::string::npos);
    gllc::Loaded l = gllc::load_whole(changed);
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

glfmt::Out ok(const std::string &text)
{
    return {static_cast<int32_t>(text.size()), text, 0};
}
glfmt::Out err(int32_t e)
{
    return {-1, "", e};
}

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
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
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
        std::string pad(width > columns(core) ? static_cast<size_t>(width - columns(core)) : 0,
                        ' ');
        host = left ? core + pad : pad + core;
    }
    return host;
}

void compare_with_host(GlLocale *loc, const char *host_name,
                       const std::vector<std::string> &formats)
{
    glfmt::HostLocale host(host_name);
    ASSERT_TRUE(host.ok());
    const double values[] = {0,     1234.567, -1234.567, 0.999,  -0.999,   1e15,
                             -1e15, 12,       -5,        7.8912, -7.8912,  123456789.123,
                             0.004, -0.004,   1.0e7,     99.991, -42.4242, 1234567.891};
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
    for (int n = 0; n <= 8; n++)
        f.push_back("%." + std::to_string(n) + "n");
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

TEST(Money, AgainstHostStrfmonEnIn)
{
    compare_with_host(glfmt::en_in_utf8(), "en_IN.UTF-8", host_formats());
}

/* Dollar conventions: "$", no positive sign, "-", grouping 3, the symbol
** before the amount without a space, the positive sign first and negative
** amounts in parentheses. */
TEST(Money, DollarConventions)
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
        if (b.used >= 0) { EXPECT_EQ(p.value, b.value) << b.input; }
    }
}

/* Every row of the piece-order table, with the symbol before and after
** the amount: the negative amount formatted (the positive order kept at
** sign first) and the positive one with '+' (the negative order kept),
** each read back whole with grouping. One test for each place of the
** sign (posn), so that the five run side by side: each loads twelve
** fixture objects. */
class EveryPieceOrderRoundTrips : public ::testing::TestWithParam<int>
{
};

TEST_P(EveryPieceOrderRoundTrips, Row)
{
    const char *want[2][15] = {
        {"(1,234.50$)", "(1,234.50 $)", "(1,234.50$)", "-1,234.50$", "-1,234.50 $", "-1,234.50$",
         "1,234.50$-", "1,234.50 $-", "1,234.50$ -", "1,234.50-$", "1,234.50 -$", "1,234.50- $",
         "1,234.50$-", "1,234.50 $-", "1,234.50$ -"},
        {"($1,234.50)", "($ 1,234.50)", "($1,234.50)", "-$1,234.50", "-$ 1,234.50", "- $1,234.50",
         "$1,234.50-", "$ 1,234.50-", "$1,234.50-", "-$1,234.50", "-$ 1,234.50", "- $1,234.50",
         "$-1,234.50", "$- 1,234.50", "$ -1,234.50"},
    };
    const int posn = GetParam();
    for (int cs = 0; cs <= 1; cs++) {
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
    }
}

INSTANTIATE_TEST_SUITE_P(Money, EveryPieceOrderRoundTrips, ::testing::Range(0, 5));

/* Places outside the table have no layout, and leave a cleared one. */
TEST(Money, PieceOrderOutsideTheTableIsRefused)
{
    int32_t order[GL_MON_ORDER_LEN] = {9, 9, 9, 9, 9, 9, 9};
    for (auto bad :
         {std::vector<int>{2, 1, 0}, {-1, 1, 0}, {1, 5, 0}, {1, -1, 0}, {1, 1, 3}, {0, 1, -1}}) {
        EXPECT_EQ(gl_mon_layout(order, bad[0], bad[1], bad[2]), -1);
        for (int32_t code : order)
            EXPECT_EQ(code, 0);
    }
}

/* The decisions on the edges of the formatter. */
TEST(Money, FormattingDecisions)
{
    gllc::Ctx c = fixture(Mon{});
    GlLocale *loc = c.get();
    struct Case {
        const char *format;
        double v;
        glfmt::Out want;
    };
    const Case cases[] = {
        /* Fraction digits beyond six are the value's own. */
        {"%.8n", 0.12345678, ok("$0.12345678")},
        {"%.7n", 0.12345678, ok("$0.1234568")},
        /* Up to five, the six-digit text is rounded: 0.0000049 is 0.000005. */
        {"%.5n", 0.0000049, ok("$0.00001")},
        {"%.6n", 0.0000049, ok("$0.000005")},
        /* Ties are rounded up on the decimal text. */
        {"%n", 2.675, ok("$2.68")},
        {"%n", 1.005, ok("$1.01")},
        {"%.0n", 0.5, ok("$1")},
        {"%.0n", 9.5, ok("$10")},
        {"%n", 999.995, ok("$1,000.00")},
        {"%n", -0.125, ok("($0.13)")},
        /* A '.' with no digit is precision 0. */
        {"%^!3.n", 5.5, ok("  6")},
        /* A directive's text is at most 255 characters. */
        {"%255n", 1, ok(std::string(250, ' ') + "$1.00")},
        {"%256n", 1, err(GL_E2BIG)},
        {"%300n", 1, err(GL_E2BIG)},
        {"%-300n", 1, err(GL_E2BIG)},
        {"%#300n", 1, err(GL_E2BIG)},
        {"%.300n", 1, err(GL_E2BIG)},
        {"%=x#200n", 1, err(GL_E2BIG)}, /* 200 digits and 66 separators */
        {"%n", 1e300, err(GL_E2BIG)},
        {"%^.0n", 1e260, err(GL_E2BIG)},
        {"%99999999999n", 1, err(GL_E2BIG)},
        /* Values that are not finite. */
        {"%n", HUGE_VAL, err(GL_ERANGE)},
        {"%n", -HUGE_VAL, err(GL_ERANGE)},
        {"%n", std::nan(""), err(GL_ERANGE)},
    };
    for (const Case &k : cases) {
        glfmt::Out got = fmon(loc, 512, k.format, k.v);
        if (k.want.result < 0) {
            EXPECT_EQ(got.result, -1) << k.format << " " << k.v;
            EXPECT_EQ(got.error, k.want.error) << k.format << " " << k.v;
        } else {
            EXPECT_EQ(got, k.want) << k.format << " " << k.v;
        }
    }
    /* The largest amount that fits the piece buffer, and one digit more. */
    std::string big = "%^!.0n";
    EXPECT_EQ(fmon(loc, 512, big.c_str(), 5e254).result, 255);
    EXPECT_EQ(fmon(loc, 512, big.c_str(), 5e255).error, GL_E2BIG);
}

/* Grouping lists: 3;0 repeats 3 (the library's one grouping walk), 3;2
** groups by two after the first three, -1 stops. Written and read back. */
TEST(Money, GroupingLists)
{
    struct Case {
        std::vector<int> grouping;
        const char *text;
    };
    const Case cases[] = {
        {{3, 0}, "$1,234,567.00"}, {{3, 2}, "$12,34,567.00"},  {{3, -1}, "$1234,567.00"},
        {{}, "$1234567.00"},       {{1}, "$1,2,3,4,5,6,7.00"},
    };
    for (const Case &k : cases) {
        Mon m;
        m.grouping = k.grouping;
        gllc::Ctx c = fixture(m);
        EXPECT_EQ(fmon(c.get(), 64, "%n", 1234567), ok(k.text)) << k.text;
        Parsed p = pmon(c.get(), k.text, "%'n");
        EXPECT_EQ(p.value, 1234567) << k.text;
        EXPECT_EQ(p.used, static_cast<long>(std::strlen(k.text))) << k.text;
    }
}

/* Monetary numbers that the locale leaves unspecified, and others outside
** the table. */
TEST(Money, UnspecifiedAndOutOfTableNumbers)
{
    Mon m;
    m.numbers = {127, 127, 127, 127, 127, 127, 127, 127};
    gllc::Ctx c = fixture(m);
    EXPECT_EQ(fmon(c.get(), 64, "%n", 1234.5), ok("$1,234.50"));
    EXPECT_EQ(fmon(c.get(), 64, "%n", -5), ok("-$5.00"));
    EXPECT_EQ(fmon(c.get(), 64, "%(n", -5), ok("($5.00)"));
    EXPECT_EQ(fmon(c.get(), 64, "%i", 5), ok("USD 5.00"));
    Parsed p = pmon(c.get(), "-$5.00", "%n");
    EXPECT_EQ(p.value, -5);

    /* The null context (wide calls: it has no characters to convert
    ** multibyte text with): every number 2147483647, no texts. */
    gllc::Ctx null = gllc::null_context();
    gl_wchar_t out[32];
    std::vector<gl_wchar_t> f = glfmt::wide("%n"), in = glfmt::wide("1234.50");
    ASSERT_EQ(gl_wcsfmon(null.get(), out, 32, f.data(), 1234.5), 7);
    EXPECT_EQ(std::vector<gl_wchar_t>(out, out + 8), in);
    double v = 0;
    const gl_wchar_t *end = gl_wcspmon(null.get(), in.data(), f.data(), &v);
    EXPECT_EQ(end, in.data() + 7);
    EXPECT_EQ(v, 1234.5);

    for (int at = 2; at < 8; at++) {
        Mon bad;
        bad.numbers[at] = at >= 6 ? 5 : at % 2 == 0 ? 2 : 3;
        gllc::Ctx b = fixture(bad);
        glfmt::Out got = fmon(b.get(), 64, "ok %n", 1);
        EXPECT_EQ(got.result, -1) << at;
        EXPECT_EQ(got.error, GL_EBADCONV) << at;
        EXPECT_EQ(got.text, "ok ") << at;
        Parsed q = pmon(b.get(), "$1.00", "%n");
        EXPECT_FALSE(q.matched) << at;
        EXPECT_EQ(q.error, GL_EBADCONV) << at;
    }
}

/* The output bound: the runtime's 80-byte buffer, a capacity one short,
** and a wide output with a guard after it that must stay untouched. */
TEST(Money, OutputBounds)
{
    gllc::Ctx c = fixture(Mon{});
    GlLocale *loc = c.get();
    EXPECT_EQ(fmon(loc, 80, "%79n", 1).result, 79);
    glfmt::Out full = fmon(loc, 80, "ab%80n", 1);
    EXPECT_EQ(full.result, -1);
    EXPECT_EQ(full.error, GL_E2BIG);
    EXPECT_EQ(full.text, "ab");
    EXPECT_EQ(fmon(loc, 80, "%n", -1234567.891), ok("($1,234,567.89)"));
    /* "$1.00" needs 6 with its terminator. */
    EXPECT_EQ(fmon(loc, 6, "%n", 1), ok("$1.00"));
    EXPECT_EQ(fmon(loc, 5, "%n", 1).error, GL_E2BIG);
    EXPECT_EQ(fmon(loc, 2, "ab", 1).error, GL_E2BIG);
    EXPECT_EQ(fmon(loc, 0, "%n", 1).error, GL_E2BIG);

    std::vector<gl_wchar_t> out(8 + 4, 0x55);
    std::vector<gl_wchar_t> f = glfmt::wide("x%n");
    loc->error_cell = 0;
    EXPECT_EQ(gl_wcsfmon(loc, out.data(), 6, f.data(), 1.0), -1);
    EXPECT_EQ(loc->error_cell, GL_E2BIG);
    EXPECT_EQ(out[0], static_cast<gl_wchar_t>('x'));
    EXPECT_EQ(out[1], 0u);
    for (size_t i = 6; i < out.size(); i++)
        EXPECT_EQ(out[i], 0x55u) << i;
    EXPECT_EQ(gl_wcsfmon(loc, out.data(), 7, f.data(), 1.0), 6);
}

/* Malformed input and formats of the parser. */
TEST(Money, ParsingDecisionsAndMalformedText)
{
    gllc::Ctx c = fixture(Mon{});
    GlLocale *loc = c.get();
    struct Case {
        const char *input, *format;
        double value;
        long used;
        int32_t error;
    };
    const Case cases[] = {
        {"abc", "%n", 0, -1, GL_ERANGE},
        {"-", "%n", 0, -1, GL_ERANGE},
        {"$", "%n", 0, -1, GL_ERANGE},
        {"()", "%n", 0, -1, GL_ERANGE},
        {"", "%n", 0, -1, GL_ERANGE},
        {"x$1.00", "y%n", 0, -1, GL_EBADCONV},
        {"$1.00", "%n%%", 0, -1, GL_EBADCONV}, /* "%%" at the end of the input */
        {"", "%%", 0, -1, GL_EBADCONV},
        {"$1.00!", "%n%%", 1, 6, 0}, /* "%%" takes any character */
        {"$1.00", "%", 0, -1, GL_EBADCONV},
        {"$1.00", "%'", 0, -1, GL_EBADCONV},
        {"$1.00", "%k", 0, -1, GL_EBADCONV},
        {"$1.00", "%d", 0, -1, GL_EBADCONV},
        /* 2147483647 is an amount like any other. */
        {"$2147483647.00", "%n", 2147483647.0, 14, 0},
        {"2147483647", "%n", 2147483647.0, 10, 0},
        {"$1.00", "%!n", 0, -1, GL_EBADCONV}, /* no such flag when reading */
        /* A width bounds the characters read, in columns. */
        {"$1234.50", "%4n", 123, 4, 0},
        {"$1,234.50", "%n", 1, 2, 0},
        {"$1,234.50", "%'n", 1234.5, 9, 0},
        /* Leading white space: skipped, kept with '-'. */
        {"   $3.00", "%n", 3, 8, 0},
        {"   $3.00", "%-n", 0, -1, GL_ERANGE},
        {"$7.00 x", "%n y", 0, -1, GL_EBADCONV},
        {"USD 9.25", "%i", 9.25, 8, 0},
        {" $1.00 and ($2.00)", " %n and %n", 1, 18, 0},
    };
    for (const Case &k : cases) {
        double a = -1, b = -1;
        loc->error_cell = 0;
        const char *end = gl_mbspmon(loc, k.input, k.format, &a, &b);
        std::string what = std::string(k.input) + " / " + k.format;
        EXPECT_EQ(loc->error_cell, k.error) << what;
        if (k.used < 0) {
            EXPECT_EQ(end, nullptr) << what;
            continue;
        }
        ASSERT_NE(end, nullptr) << what;
        EXPECT_EQ(end - k.input, k.used) << what;
        EXPECT_EQ(a, k.value) << what;
    }
    /* A positive sign that is absent: the positive order without its sign
    ** takes the amount and the parse ends there, the format unread. */
    Mon m;
    m.plus = "+";
    gllc::Ctx plus = fixture(m);
    Parsed p = pmon(plus.get(), "$7.00 x", "%n y");
    EXPECT_EQ(p.used, 5);
    EXPECT_EQ(p.value, 7);
    p = pmon(plus.get(), "+$7.00", "%n");
    EXPECT_EQ(p.used, 6);
    EXPECT_EQ(p.value, 7);
    double a = 0, b = 0;
    EXPECT_NE(gl_mbspmon(loc, "$1.00 and ($2.00)", "%n and %n", &a, &b), nullptr);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -2);
}

/* The shipped Hebrew and Arabic locales: the symbol after the amount with
** a space, signs of two characters (a direction mark and the minus), and
** in Arabic the Arabic decimal point and separator. Written and read back. */
TEST(Money, HebrewAndArabicAmounts)
{
    struct Case {
        GlLocale *loc;
        const char *format;
        double v;
        std::string text;
    };
    const Case cases[] = {
        {glfmt::he_il_utf8(), "%n", 1234.567, "1,234.57 \u20aa"},
        {glfmt::he_il_utf8(), "%n", -1234.567, "\u200e-1,234.57 \u20aa"},
        {glfmt::he_il_utf8(), "%i", 5, "5.00 ILS "},
        {glfmt::ar_sa_utf8(), "%n", 1234567.891,
         "1\u066c234\u066c567\u066b89 \u0631.\u0633.\u200f"},
        {glfmt::ar_sa_utf8(), "%n", -0.5, "\u061c-0\u066b50 \u0631.\u0633.\u200f"},
        {glfmt::ar_sa_utf8(), "%!n", -2, "\u061c-2\u066b00 "}, /* the space stays */
    };
    for (const Case &k : cases) {
        EXPECT_EQ(fmon(k.loc, 80, k.format, k.v), ok(k.text)) << k.text;
        Parsed p = pmon(k.loc, k.text.c_str(),
                        k.format[1] == '!' ? "%'n" : (std::string("%'") + (k.format + 1)).c_str());
        EXPECT_EQ(p.used, static_cast<long>(k.text.size())) << k.text;
        EXPECT_NEAR(p.value, std::round(k.v * 100) / 100, 1e-9) << k.text;
    }
}
