/* Tests of the wide-string family: the terminated functions against the C
** library's wide-string functions on random strings of values below 2^31,
** the order of values of 0x80000000 and above, the compare's blocks (a
** difference or end at every place; strings that end before an unreadable
** page), and the counted forms'
** length modes, bounds and not-found reports. Every string and destination
** is a heap array of exactly its size, so a read or write one character
** past it is caught by the address sanitizer. */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_string.h"
#include "locale/core/tests/gl_lcobject_util.h"

namespace
{

static_assert(sizeof(wchar_t) == sizeof(gl_wchar_t), "the oracle's wide characters are 32 bits");

using WStr = std::vector<gl_wchar_t>; /* characters without the 0 */

/* A heap array of exactly the characters of s, with a 0 after them when
** terminated. */
struct Arr {
    std::unique_ptr<gl_wchar_t[]> p;
    size_t size;
    Arr(const WStr &s, bool terminated = true) : p(new gl_wchar_t[s.size() + (terminated ? 1 : 0)]), size(s.size() + (terminated ? 1 : 0))
    {
        std::copy(s.begin(), s.end(), p.get());
        if (terminated) p[s.size()] = 0;
    }
    explicit Arr(size_t n, gl_wchar_t fill) : p(new gl_wchar_t[n]), size(n)
    {
        std::fill(p.get(), p.get() + n, fill);
    }
    gl_wchar_t *get() const { return p.get(); }
    wchar_t *w() const { return reinterpret_cast<wchar_t *>(p.get()); }
    WStr all() const { return WStr(p.get(), p.get() + size); }
};

int sign(long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* Offset of a result pointer, -1 for null. */
long at(const void *base, const void *p)
{
    return p == nullptr ? -1
                        : static_cast<long>(static_cast<const gl_wchar_t *>(p) -
                                            static_cast<const gl_wchar_t *>(base));
}

/* Values below 2^31 that the C library orders as we do. */
const gl_wchar_t alphabet[] = {1, 'a', 'b', 'c', 0xE9, 0xA1A2, 0x10FFFF, 0x7FFFFFFF};

WStr random_str(std::mt19937 &rng, int max_len)
{
    std::uniform_int_distribution<int> len(0, max_len), pick(0, std::size(alphabet) - 1);
    WStr s(static_cast<size_t>(len(rng)));
    for (auto &c : s)
        c = alphabet[pick(rng)];
    return s;
}

class GlWcs : public ::testing::Test
{
  protected:
    gllc::Ctx ctx = gllc::null_context();
    GlLocale *loc = ctx.get();
};

TEST(GlWcsCompare, DifferenceOrEndAtEveryPlaceAcrossBlocks)
{
    /* The compare takes blocks of characters: a difference, a value of
    ** 0x80000000 and above, or an end at every place of the first blocks. */
    for (size_t len : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{40}}) {
        WStr base(len);
        for (size_t i = 0; i < len; i++)
            base[i] = static_cast<gl_wchar_t>(0x41 + i % 23);
        for (size_t at = 0; at <= len; at++) {
            for (gl_wchar_t v : {gl_wchar_t{1}, gl_wchar_t{0x7FFFFFFF}, gl_wchar_t{0x80000000}, gl_wchar_t{0xFFFFFFFF}}) {
                WStr other = base;
                if (at < len)
                    other[at] = v;
                else
                    other.push_back(v);
                Arr A(base), B(other);
                int want = at < len ? (base[at] < v ? -1 : 1) : -1;
                EXPECT_EQ(gl_wcscmp(A.get(), B.get()), want) << len << " " << at << " " << v;
                EXPECT_EQ(gl_wcscmp(B.get(), A.get()), -want) << len << " " << at << " " << v;
                EXPECT_EQ(gl_wcscmp(B.get(), B.get()), 0);
            }
        }
    }
}

TEST(GlWcsCompare, StringsEndingAtAPageBeforeAnUnreadablePage)
{
    long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    auto *map = static_cast<char *>(
        mmap(nullptr, static_cast<size_t>(page) * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, static_cast<size_t>(page), PROT_NONE), 0);
    /* Two equal strings of n characters and their 0, each ending at the
    ** last byte before an unreadable page (the second at the mapping's end). */
    for (size_t n : {size_t{0}, size_t{3}, size_t{8}, size_t{13}, size_t{100}}) {
        size_t bytes = (n + 1) * sizeof(gl_wchar_t);
        auto *a = reinterpret_cast<gl_wchar_t *>(map + page - bytes);
        auto *b = reinterpret_cast<gl_wchar_t *>(map + 3 * page - bytes);
        for (size_t i = 0; i < n; i++)
            a[i] = b[i] = static_cast<gl_wchar_t>(0x3000 + i);
        a[n] = b[n] = 0;
        EXPECT_EQ(gl_wcscmp(a, b), 0) << n;
        EXPECT_EQ(gl_wcscmp(b, a), 0) << n;
        if (n > 0) {
            b[n - 1] = 0x80000000u;
            EXPECT_EQ(gl_wcscmp(a, b), -1) << n;
        }
    }
    munmap(map, static_cast<size_t>(page) * 3);
}

TEST_F(GlWcs, TerminatedFunctionsAgreeWithTheCLibrary)
{
    std::mt19937 rng(34);
    for (int round = 0; round < 400; round++) {
        WStr a = random_str(rng, 7), b = random_str(rng, 4);
        Arr A(a), B(b);
        SCOPED_TRACE("round " + std::to_string(round));

        EXPECT_EQ(gl_wcscmp(A.get(), B.get()), sign(wcscmp(A.w(), B.w())));
        for (int32_t n = 0; n <= 9; n++)
            EXPECT_EQ(sign(gl_wcsncmp(A.get(), B.get(), n)), sign(wcsncmp(A.w(), B.w(), n))) << n;
        for (gl_wchar_t c : {gl_wchar_t{0}, gl_wchar_t{'a'}, gl_wchar_t{0xA1A2}, gl_wchar_t{0x7FFFFFFF}}) {
            EXPECT_EQ(at(A.get(), gl_wcschr(loc, A.get(), c)), at(A.get(), wcschr(A.w(), static_cast<wchar_t>(c))));
            EXPECT_EQ(at(A.get(), gl_wcsrchr(loc, A.get(), c)), at(A.get(), wcsrchr(A.w(), static_cast<wchar_t>(c))));
        }
        EXPECT_EQ(gl_wcsspn(loc, A.get(), B.get()), static_cast<int32_t>(wcsspn(A.w(), B.w())));
        EXPECT_EQ(gl_wcscspn(loc, A.get(), B.get()), static_cast<int32_t>(wcscspn(A.w(), B.w())));
        EXPECT_EQ(at(A.get(), gl_wcspbrk(loc, A.get(), B.get())), at(A.get(), wcspbrk(A.w(), B.w())));
        EXPECT_EQ(at(A.get(), gl_wcswcs(loc, A.get(), B.get())), at(A.get(), wcsstr(A.w(), B.w())));
        /* A substring taken from a itself is always found. */
        if (!a.empty()) {
            std::uniform_int_distribution<size_t> from(0, a.size() - 1);
            size_t f = from(rng);
            Arr S(WStr(a.begin() + static_cast<long>(f), a.begin() + static_cast<long>(std::min(a.size(), f + 3))));
            EXPECT_EQ(at(A.get(), gl_wcswcs(loc, A.get(), S.get())), at(A.get(), wcsstr(A.w(), S.w())));
        }

        /* Copies into destinations of exactly the size each call may
        ** write: the same characters as the C library's. */
        Arr mine(a.size() + 1, 0x55), theirs(a.size() + 1, 0x55);
        EXPECT_EQ(gl_wcscpy(mine.get(), A.get()), mine.get());
        wcscpy(theirs.w(), A.w());
        EXPECT_EQ(mine.all(), theirs.all());

        WStr joined_prefix = random_str(rng, 3);
        Arr cat_mine(joined_prefix.size() + b.size() + 1, 0x55), cat_theirs(joined_prefix.size() + b.size() + 1, 0x55);
        std::copy(joined_prefix.begin(), joined_prefix.end(), cat_mine.get());
        cat_mine.get()[joined_prefix.size()] = 0;
        std::copy(cat_mine.get(), cat_mine.get() + cat_mine.size, cat_theirs.get());
        EXPECT_EQ(gl_wcscat(cat_mine.get(), B.get()), cat_mine.get());
        wcscat(cat_theirs.w(), B.w());
        EXPECT_EQ(cat_mine.all(), cat_theirs.all());

        for (int32_t n = 0; n <= 9; n++) {
            Arr ncpy_mine(static_cast<size_t>(n), 0x55), ncpy_theirs(static_cast<size_t>(n), 0x55);
            EXPECT_EQ(gl_wcsncpy(ncpy_mine.get(), A.get(), n), ncpy_mine.get());
            wcsncpy(ncpy_theirs.w(), A.w(), static_cast<size_t>(n));
            EXPECT_EQ(ncpy_mine.all(), ncpy_theirs.all()) << n;

            size_t appended = std::min(b.size(), static_cast<size_t>(n));
            size_t room = joined_prefix.size() + appended + 1;
            Arr ncat_mine(room, 0x55), ncat_theirs(room, 0x55);
            std::copy(joined_prefix.begin(), joined_prefix.end(), ncat_mine.get());
            ncat_mine.get()[joined_prefix.size()] = 0;
            std::copy(ncat_mine.get(), ncat_mine.get() + room, ncat_theirs.get());
            EXPECT_EQ(gl_wcsncat(ncat_mine.get(), B.get(), n), ncat_mine.get());
            wcsncat(ncat_theirs.w(), B.w(), static_cast<size_t>(n));
            EXPECT_EQ(ncat_mine.all(), ncat_theirs.all()) << n;
        }
    }
}

TEST_F(GlWcs, ValuesAbove31BitsOrderUnsigned)
{
    /* Four-byte UTF-8 characters pack to 0xF0...; a 32-bit signed
    ** difference would order some of them before small values. */
    struct {
        gl_wchar_t a, b;
        int order;
    } cases[] = {
        {0x80000000, 0, 1},          {0x80000000, 1, 1},  {0xFFFFFFFF, 1, 1},
        {1, 0xFFFFFFFF, -1},         {0xF09F9880, 'A', 1}, {0x7FFFFFFF, 0x80000000, -1},
        {0xF09F9880, 0xF09F9880, 0}, {0x41, 0x41, 0},
    };
    for (const auto &c : cases) {
        Arr A(WStr{c.a, 'x'}), B(WStr{c.b, 'y'});
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(gl_wcscmp(A.get(), B.get()), c.order == 0 ? -1 : c.order) << "x before y";
        EXPECT_EQ(sign(gl_wcsncmp(A.get(), B.get(), 1)), c.order);
        EXPECT_EQ(sign(_qrv_gl_wcfscmp(A.get(), 1, B.get(), 1)), c.order);
    }
    /* The difference is kept where it is exact. */
    Arr x(WStr{'a'}), y(WStr{'d'}), big(WStr{0x7FFFFFFF}), zero(WStr{});
    EXPECT_EQ(gl_wcsncmp(x.get(), y.get(), 5), -3);
    EXPECT_EQ(gl_wcsncmp(big.get(), zero.get(), 5), 0x7FFFFFFF);
    EXPECT_EQ(gl_wcsncmp(zero.get(), big.get(), 5), -0x7FFFFFFF);
    /* Equal in the first n, different after. */
    Arr p(WStr{'a', 'b', 'c'}), q(WStr{'a', 'b', 'z'});
    EXPECT_EQ(gl_wcsncmp(p.get(), q.get(), 2), 0);
    EXPECT_EQ(gl_wcsncmp(p.get(), q.get(), 0), 0);
    EXPECT_EQ(gl_wcsncmp(p.get(), q.get(), -4), 0);
    EXPECT_EQ(_qrv_gl_wcfscmp(p.get(), 3, p.get(), 5), -2) << "equal prefixes of 3 and 5";

    /* Searches find such values like any other. */
    Arr hay(WStr{'a', 0xF09F9880, 0x80000000, 0xF09F9880});
    EXPECT_EQ(at(hay.get(), gl_wcschr(loc, hay.get(), 0xF09F9880)), 1);
    EXPECT_EQ(at(hay.get(), gl_wcsrchr(loc, hay.get(), 0xF09F9880)), 3);
    Arr sub(WStr{0x80000000, 0xF09F9880});
    EXPECT_EQ(at(hay.get(), gl_wcswcs(loc, hay.get(), sub.get())), 2);
}

TEST_F(GlWcs, CountedFormsKeepToTheirLengths)
{
    /* No terminator anywhere: a read past the count is a sanitizer report. */
    Arr s(WStr{'a', 'b', 'c', 'b', 'e'}, false);
    Arr set(WStr{'b', 'a'}, false);
    Arr tail(WStr{'b', 'e'}, false), over(WStr{'b', 'e', 'f'}, false);

    EXPECT_EQ(at(s.get(), _qrv_gl_wcschr(loc, s.get(), 5, 'b')), 1);
    EXPECT_EQ(at(s.get(), _qrv_gl_wcsrchr(loc, s.get(), 5, 'b')), 3);
    EXPECT_EQ(at(s.get(), _qrv_gl_wcsrchr(loc, s.get(), 3, 'b')), 1);
    EXPECT_EQ(_qrv_gl_wcsspn(loc, s.get(), 5, set.get(), 2), 2);
    EXPECT_EQ(_qrv_gl_wcsspn(loc, s.get(), 1, set.get(), 2), 1);
    EXPECT_EQ(_qrv_gl_wcscspn(loc, s.get(), 5, set.get(), 1), 1);
    EXPECT_EQ(_qrv_gl_wcscspn(loc, s.get(), 5, set.get(), 0), 5);
    EXPECT_EQ(at(s.get(), _qrv_gl_wcspbrk(loc, s.get(), 5, set.get() + 1, 1)), 0);
    EXPECT_EQ(at(s.get(), _qrv_gl_wcswcs(loc, s.get(), 5, tail.get(), 2)), 3);
    EXPECT_EQ(at(s.get(), _qrv_gl_wcswcs(loc, s.get(), 5, tail.get(), 0)), 0);

    /* Not found: null with error 0, also over an earlier error. */
    auto expect_miss = [&](const char *what, const void *r) {
        EXPECT_EQ(r, nullptr) << what;
        EXPECT_EQ(loc->error_cell, 0) << what;
        loc->error_cell = GL_ERANGE;
    };
    loc->error_cell = GL_ERANGE;
    expect_miss("sub past the end", _qrv_gl_wcswcs(loc, s.get(), 5, over.get(), 3));
    expect_miss("sub longer than the string", _qrv_gl_wcswcs(loc, tail.get(), 2, over.get(), 3));
    expect_miss("chr within the count", _qrv_gl_wcschr(loc, s.get(), 4, 'e'));
    expect_miss("rchr", _qrv_gl_wcsrchr(loc, s.get(), 5, 'z'));
    expect_miss("pbrk", _qrv_gl_wcspbrk(loc, s.get(), 5, over.get() + 2, 1));
    Arr t(WStr{'a', 'b'});
    expect_miss("terminated chr", gl_wcschr(loc, t.get(), 'z'));
    expect_miss("terminated wcs", gl_wcswcs(loc, t.get(), Arr(WStr{'b', 'a'}).get()));
    /* The terminator is found for 0. */
    EXPECT_EQ(at(t.get(), _qrv_gl_wcschr(loc, t.get(), -1, 0)), 2);
    EXPECT_EQ(at(t.get(), gl_wcsrchr(loc, t.get(), 0)), 2);
    EXPECT_EQ(at(t.get(), gl_wcswcs(loc, t.get(), Arr(WStr{}).get())), 0);
}

TEST_F(GlWcs, ArgumentErrors)
{
    Arr s(WStr{'a', 'b'}), d(8, 0x55);
    struct {
        const char *what;
        std::function<long()> call; /* -1 or 0 (null) on the error */
        int32_t err;
    } cases[] = {
        {"cat one -1", [&] { return long{_qrv_gl_wcscat(loc, d.get(), -1, s.get(), 2)}; }, GL_ELENMODE},
        {"cat other -1", [&] { return long{_qrv_gl_wcscat(loc, d.get(), 0, s.get(), -1)}; }, GL_ELENMODE},
        {"cat below -1", [&] { return long{_qrv_gl_wcscat(loc, d.get(), -2, s.get(), 2)}; }, GL_ERANGE},
        {"cat null", [&] { return long{_qrv_gl_wcscat(loc, nullptr, 0, s.get(), 2)}; }, GL_ENULLARG},
        {"cpy below -1", [&] { return long{_qrv_gl_wcscpy(loc, d.get(), s.get(), -3)}; }, GL_ERANGE},
        {"cpy null", [&] { return long{_qrv_gl_wcscpy(loc, d.get(), nullptr, 1)}; }, GL_ENULLARG},
        {"ncpy n below 0", [&] { return long{_qrv_gl_wcsncpy(loc, d.get(), s.get(), -1, -1)}; }, GL_ENEGATIVE},
        {"ncat modes", [&] { return long{_qrv_gl_wcsncat(loc, d.get(), 1, s.get(), -1, 1)}; }, GL_ELENMODE},
        {"spn modes", [&] { return long{_qrv_gl_wcsspn(loc, s.get(), -1, s.get(), 1)}; }, GL_ELENMODE},
        {"cspn below -1", [&] { return long{_qrv_gl_wcscspn(loc, s.get(), -5, s.get(), 1)}; }, GL_ERANGE},
        {"spn null set", [&] { return long{gl_wcsspn(loc, s.get(), nullptr)}; }, GL_ENULLARG},
        {"pbrk null", [&] { return at(s.get(), gl_wcspbrk(loc, nullptr, s.get())); }, GL_ENULLARG},
        {"wcs modes", [&] { return at(s.get(), _qrv_gl_wcswcs(loc, s.get(), 2, s.get(), -1)); }, GL_ELENMODE},
        {"chr below -1", [&] { return at(s.get(), _qrv_gl_wcschr(loc, s.get(), -2, 'a')); }, GL_ERANGE},
        {"rchr null", [&] { return at(s.get(), gl_wcsrchr(loc, nullptr, 'a')); }, GL_ENULLARG},
    };
    for (const auto &c : cases) {
        loc->error_cell = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(loc->error_cell, c.err) << c.what;
    }
    EXPECT_EQ(d.all(), WStr(8, 0x55)) << "no failed call wrote";
    /* The wrappers without an error object give null. */
    EXPECT_EQ(gl_wcscpy(nullptr, s.get()), nullptr);
    EXPECT_EQ(gl_wcscat(d.get(), nullptr), nullptr);
    EXPECT_EQ(gl_wcsncpy(d.get(), s.get(), -1), nullptr);
    EXPECT_EQ(gl_wcscmp(nullptr, s.get()), 0);
    EXPECT_EQ(gl_wcsncmp(s.get(), nullptr, 3), 0);
    /* A null error object is allowed. */
    EXPECT_EQ(_qrv_gl_wcschr(nullptr, s.get(), -1, 'z'), nullptr);
    EXPECT_EQ(_qrv_gl_wcscat(nullptr, d.get(), -9, s.get(), 1), -1);
}

TEST_F(GlWcs, CountedCopiesWriteExactlyTheirCharacters)
{
    Arr src(WStr{'x', 'y', 'z'}, false);
    struct {
        const char *what;
        int32_t dstlen, n;   /* dst characters before; n for ncpy/ncat (-1: not used) */
        int kind;            /* 0 cat, 1 cpy, 2 ncpy, 3 ncat */
        int32_t srclen, result;
        WStr dst_after;
    } cases[] = {
        {"cat", 2, -1, 0, 3, 5, {'a', 'b', 'x', 'y', 'z'}},
        {"cat empty src", 2, -1, 0, 0, 2, {'a', 'b'}},
        {"cpy", 0, -1, 1, 3, 3, {'x', 'y', 'z'}},
        {"ncpy n below length", 0, 2, 2, 3, 2, {'x', 'y'}},
        {"ncpy n above length", 0, 7, 2, 3, 3, {'x', 'y', 'z'}},
        {"ncat", 1, 2, 3, 3, 3, {'a', 'x', 'y'}},
        {"ncat n 0", 1, 0, 3, 3, 1, {'a'}},
    };
    for (const auto &c : cases) {
        Arr dst(c.dst_after.size(), 0x55);
        for (int32_t i = 0; i < c.dstlen; i++)
            dst.get()[i] = static_cast<gl_wchar_t>('a' + i);
        int32_t r = c.kind == 0   ? _qrv_gl_wcscat(loc, dst.get(), c.dstlen, src.get(), c.srclen)
                    : c.kind == 1 ? _qrv_gl_wcscpy(loc, dst.get(), src.get(), c.srclen)
                    : c.kind == 2 ? _qrv_gl_wcsncpy(loc, dst.get(), src.get(), c.srclen, c.n)
                                  : _qrv_gl_wcsncat(loc, dst.get(), c.dstlen, src.get(), c.srclen, c.n);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(dst.all(), c.dst_after) << c.what;
    }
    /* Terminated ncpy fills with 0 up to n; results count what src gave. */
    Arr t(WStr{'p', 'q'}), dst(5, 0x55);
    EXPECT_EQ(_qrv_gl_wcsncpy(loc, dst.get(), t.get(), -1, 5), 2);
    EXPECT_EQ(dst.all(), (WStr{'p', 'q', 0, 0, 0}));
    EXPECT_EQ(_qrv_gl_wcscpy(loc, dst.get(), t.get(), -1), 2);
    Arr cat(6, 0x55);
    cat.get()[0] = 'a';
    cat.get()[1] = 0;
    EXPECT_EQ(_qrv_gl_wcscat(loc, cat.get(), -1, t.get(), -1), 3);
    EXPECT_EQ(_qrv_gl_wcsncat(loc, cat.get(), -1, t.get(), -1, 1), 4);
    EXPECT_EQ(cat.all(), (WStr{'a', 'p', 'q', 'p', 0, 0x55}));
}

} // namespace
