/* Tests of character navigation, lengths without trailing blanks and
** display widths over strings that mix characters of one to four bytes, in
** hand-built single-byte, EUC-like and two-byte-terminator contexts. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "locale/core/gl_nav.h"
#include "locale/core/tests/gl_class_fixture.h"

namespace
{

using glfix::Ctx;

/* a, an ideograph, a half-width character, a 3-byte and a 4-byte
** character, z: characters start at these offsets; the terminator at 13. */
const char mixed[] = "a\xA1\xA2\x8E\xB1\x8F\xA1\xA2\x90\x30\x81\x30z";
// Entry i is the offset of character i, so the gap between neighbours is a character's byte
// length, such as 8 - 5 = 3 for the 3-byte one. The last entry makes the terminator character 6,
// which navigation can still land on.
const int starts[] = {0, 1, 3, 5, 8, 12, 13};

// The test framework builds a new fixture for each test, so no error code carries over between
// tests. Within a test the error cell is shared by all calls on a context, so it is set to 0
// before a call whose code is checked; otherwise an earlier failure could pass for the new one.
class GlNav : public ::testing::Test
{
  protected:
    Ctx sb = glfix::sb_context();
    Ctx mb = glfix::mb_context();
};

TEST_F(GlNav, TerminatorOfTheCodeSetsWidth)
{
    // This code set ends its strings with two NUL bytes. The strings below are given an explicit
    // length, since building them from a plain literal would stop at the first NUL and lose the
    // second byte.
    Ctx wide2 = glfix::ctype_context(glfix::wide2_table(), "wide2");
    EXPECT_EQ(gl_ismbsterm(wide2.get(), std::string("\0a", 2).c_str()), 0)
        << "one NUL before a non-zero byte is no terminator";
    // The result is the terminator's length in bytes, with 0 meaning that the position holds no
    // terminator.
    EXPECT_EQ(gl_ismbsterm(wide2.get(), std::string("\0\0", 2).c_str()), 2);
    EXPECT_EQ(gl_ismbsterm(mb.get(), ""), 1);
    EXPECT_EQ(gl_ismbsterm(mb.get(), "a"), 0);
    // The x filler shows how far the write goes: two bytes turn to NUL and the other two must
    // survive.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(gl_mbsterm(wide2.get(), out), 2);
    EXPECT_EQ(std::string(out, 4), std::string("\0\0xx", 4));
}

TEST_F(GlNav, NextAndPreviousOverMixedWidths)
{
    const char *p = mixed;
    // Starts at 1 because step k must land on starts[k]; step 6 lands on the terminator at 13. The
    // forward check is an ASSERT since the next step starts from p.
    for (size_t k = 1; k < std::size(starts); k++) {
        p = gl_full_mbsnext(mb.get(), p);
        ASSERT_EQ(p, mixed + starts[k]);
        EXPECT_EQ(gl_full_mbsprev(mb.get(), mixed, p), mixed + starts[k - 1]);
        // The exact byte length is the smallest limit that works. For the ideograph, 3 - 1 = 2
        // bytes are enough, while a limit of 1 cuts the character and fails.
        int32_t n = starts[k] - starts[k - 1];
        EXPECT_EQ(_qrv_gl_full_mbsnext(mb.get(), mixed + starts[k - 1], n), p);
        mb->error_cell = 0;
        // A one-byte character would leave a limit of 0, which is checked by itself further down.
        if (n > 1) {
            EXPECT_EQ(_qrv_gl_full_mbsnext(mb.get(), mixed + starts[k - 1], n - 1), nullptr);
            EXPECT_EQ(mb->error_cell, GL_EINVAL);
        }
    }
    /* The terminator is a character like any other. */
    EXPECT_EQ(gl_full_mbsnext(mb.get(), mixed + 13), mixed + 14);

    // The position must lie after the start, so an equal one is an order error too. It must also
    // be where a character begins: steps from the start of mixed reach 0, 1, 3, 5, 8 and 12, but
    // neither 2 nor 10.
    struct {
        const char *start;
        const char *pos;
        int32_t err;
    } prev_fails[] = {
        {mixed + 3, mixed + 3, GL_EORDER},
        {mixed + 5, mixed + 3, GL_EORDER},
        {mixed, mixed + 2, GL_EINVAL}, /* inside the ideograph */
        {mixed, mixed + 10, GL_EINVAL},
    };
    for (const auto &f : prev_fails) {
        mb->error_cell = 0;
        EXPECT_EQ(gl_full_mbsprev(mb.get(), f.start, f.pos), nullptr);
        EXPECT_EQ(mb->error_cell, f.err) << f.pos - f.start;
    }
    mb->error_cell = 0;
    // 0xA1 needs a second byte that 0x20 cannot be, so the bytes themselves are invalid. A
    // character that is merely cut by the limit gives GL_EINVAL instead.
    EXPECT_EQ(gl_full_mbsnext(mb.get(), "\xA1\x20"), nullptr);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
    mb->error_cell = 0;
    EXPECT_EQ(_qrv_gl_full_mbsnext(mb.get(), "a", 0), nullptr);
    EXPECT_EQ(mb->error_cell, GL_EINVAL);
    EXPECT_EQ(gl_full_mbsprev(sb.get(), "abc", nullptr), nullptr);
    // A named pointer keeps start and position in one array; two equal literals need not share an
    // address.
    const char *s = "abc";
    EXPECT_EQ(gl_full_mbsprev(sb.get(), s, s + 2), s + 1);
}

TEST_F(GlNav, CharacterAtAnIndex)
{
    // The index counts characters, not bytes, and the terminator can be asked for: index 6 gives
    // offset 13.
    for (size_t i = 0; i < std::size(starts); i++)
        EXPECT_EQ(gl_full_getmbsi(mb.get(), mixed, static_cast<int32_t>(i)), mixed + starts[i])
            << i;
    // The first index past the terminator fails, which is 7 for mixed and 4 for "abc". A negative
    // index has a code of its own.
    struct {
        GlLocale *loc;
        const char *s;
        int32_t i, err;
    } fails[] = {
        {mb.get(), mixed, 7, GL_EINVAL}, /* past the terminator */
        {mb.get(), mixed, 40, GL_EINVAL},    {mb.get(), mixed, -1, GL_ENEGATIVE},
        {mb.get(), nullptr, 0, GL_ENULLARG}, {sb.get(), "abc", 4, GL_EINVAL},
        {sb.get(), "abc", -2, GL_ENEGATIVE},
    };
    for (const auto &f : fails) {
        f.loc->error_cell = 0;
        EXPECT_EQ(gl_full_getmbsi(f.loc, f.s, f.i), nullptr) << f.i;
        EXPECT_EQ(f.loc->error_cell, f.err) << f.i;
    }
    const char *s = "abc";
    EXPECT_EQ(gl_full_getmbsi(sb.get(), s, 3), s + 3);
}

TEST_F(GlNav, ReplacingACharacterMovesTheRest)
{
    // The literals are split before "c" because c is a hex digit and would otherwise be read as
    // part of the \xA2 escape.
    struct {
        std::string in;
        int32_t i;
        std::string ch, out;
    } cases[] = {
        {"abc", 1, "\xA1\xA2",
         "a\xA1\xA2"
         "c"}, /* one byte grows to two */
        {"a\xA1\xA2"
         "c",
         1, "b", "abc"}, /* and shrinks back */
        {"a\xA1\xA2"
         "c",
         2, "\x90\x30\x81\x30", "a\xA1\xA2\x90\x30\x81\x30"},
        {"ab", 0, "z", "zb"},
    };
    for (const auto &c : cases) {
        // The replacement may be longer than what it replaces, so the caller must supply the room.
        // Here 32 bytes exceed every result, and the x filler exposes stray writes.
        std::vector<char> buf(32, 'x');
        memcpy(buf.data(), c.in.c_str(), c.in.size() + 1);
        char *at = gl_full_putmbsi(mb.get(), buf.data(), c.i, c.ch.c_str());
        ASSERT_NE(at, nullptr) << c.in;
        // The result points at the replaced character, so looking up the same index in the changed
        // buffer must give the same address.
        EXPECT_EQ(at, gl_full_getmbsi(mb.get(), buf.data(), c.i));
        EXPECT_EQ(std::string(buf.data()), c.out);
        // The longer of the two strings has its terminator at index max, so max + 1 is the first
        // byte that neither covers. In the first case the sizes are 3 and 4, and buf[5] must still
        // be x.
        EXPECT_EQ(buf[std::max(c.in.size(), c.out.size()) + 1], 'x')
            << "nothing written past the moved terminator";
    }

    char sbuf[8] = "abc";
    EXPECT_EQ(gl_full_putmbsi(sb.get(), sbuf, 2, "\xE9"), sbuf + 2);
    EXPECT_EQ(std::string(sbuf), "ab\xE9");

    // Index 3 of "abc" is the terminator, which gl_full_getmbsi returns but gl_full_putmbsi
    // refuses.
    struct {
        GlLocale *loc;
        int32_t i;
        const char *ch;
        int32_t err;
    } fails[] = {
        {mb.get(), 3, "d", GL_EINVAL}, /* the terminator is not replaced */
        {mb.get(), 1, "\xA1\x20", GL_EILSEQ},
        {mb.get(), -1, "d", GL_ENEGATIVE},
        {sb.get(), 3, "d", GL_EINVAL},
        {sb.get(), 0, "\x85", GL_EILSEQ}, /* not a character of the code set */
    };
    for (const auto &f : fails) {
        // Each case gets its own buffer, which must come back unchanged: a failed replacement may
        // not leave the tail half moved.
        char buf[8] = "abc";
        f.loc->error_cell = 0;
        EXPECT_EQ(gl_full_putmbsi(f.loc, buf, f.i, f.ch), nullptr) << f.i;
        EXPECT_EQ(f.loc->error_cell, f.err) << f.i;
        EXPECT_EQ(std::string(buf), "abc");
    }
}

TEST_F(GlNav, CharacterThatHoldsAByte)
{
    // For byte 7 the character starts at 5, so the offset is 7 - 5 = 2 and the length is 3.
    struct {
        int pos, offset, len;
    } cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 1, 2}, {7, 2, 3}, {9, 1, 4}, {11, 3, 4}, {12, 0, 1}};
    for (const auto &c : cases) {
        // -7 can be no real length, so a call that leaves len unset is noticed.
        int32_t len = -7;
        EXPECT_EQ(gl_full_charoffset(mb.get(), mixed, mixed + c.pos, &len), c.offset) << c.pos;
        EXPECT_EQ(len, c.len) << c.pos;
    }
    int32_t len = -7;
    const char *s = "abc";
    EXPECT_EQ(gl_full_charoffset(sb.get(), s, s + 2, &len), 0) << "every byte starts a character";
    EXPECT_EQ(len, 1);

    // A position before the start gives GL_EINVAL here, whereas gl_full_mbsprev reports GL_EORDER
    // for it. The length is set to 0 on failure.
    mb->error_cell = 0;
    EXPECT_EQ(gl_full_charoffset(mb.get(), mixed + 3, mixed + 1, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(mb->error_cell, GL_EINVAL);
    mb->error_cell = 0;
    len = -7;
    // The z at offset 3 is valid, but the broken pair before it leaves no way to tell where
    // characters begin, so the call fails.
    const char *bad = "a\xA1\x20z";
    EXPECT_EQ(gl_full_charoffset(mb.get(), bad, bad + 3, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
}

TEST_F(GlNav, LengthsWithoutTrailingBlanks)
{
    const std::string ideo_space = "\xA1\xA1";
    // Blanks at the front and in the middle count; only those at the end are dropped. In the
    // eighth case the blank, a, blank and ideograph remain: 4 characters in 2 + 1 + 2 + 2 = 7
    // bytes.
    struct {
        GlLocale *loc;
        std::string s;
        int32_t chars, bytes;
    } cases[] = {
        {sb.get(), "  a  ", 3, 3},
        {sb.get(), "    ", 0, 0},
        {sb.get(), "", 0, 0},
        {sb.get(), "ab\t", 3, 3}, /* a tab is a control: not a trailing blank */
        {sb.get(), "\xE9 \xE9 ", 3, 3},
        {mb.get(), "  a  ", 3, 3},
        {mb.get(), "a" + ideo_space + " " + ideo_space, 1, 1},
        {mb.get(), ideo_space + "a" + ideo_space + "\xA1\xA2 ", 4, 7},
        {mb.get(), ideo_space + ideo_space, 0, 0},
        {mb.get(), "\x90\x30\x81\x30 ", 1, 4},
    };
    for (const auto &c : cases) {
        const char *s = c.s.c_str();
        // The byte count leaves out the terminator, so the plain form, the form with -1 and the
        // counted form must all agree.
        auto n = static_cast<int32_t>(c.s.size());
        EXPECT_EQ(gl_mbsntslen(c.loc, s), c.chars) << c.s;
        EXPECT_EQ(_qrv_gl_mbsntslen(c.loc, s, -1), c.chars) << c.s;
        EXPECT_EQ(_qrv_gl_mbsntslen(c.loc, s, n), c.chars) << c.s;
        EXPECT_EQ(gl_mbsntsbytes(c.loc, s), c.bytes) << c.s;
        EXPECT_EQ(_qrv_gl_mbsntsbytes(c.loc, s, -1), c.bytes) << c.s;
        EXPECT_EQ(_qrv_gl_mbsntsbytes(c.loc, s, n), c.bytes) << c.s;
    }
    /* Counted: only the given bytes, a NUL among them is a character. */
    EXPECT_EQ(_qrv_gl_mbsntsbytes(mb.get(), "ab  cd", 4), 2);
    // The NUL is kept as a character and only the space after it is dropped, which leaves 2 bytes.
    EXPECT_EQ(_qrv_gl_mbsntsbytes(mb.get(), std::string("a\0 ", 3).c_str(), 3), 2);
    EXPECT_EQ(_qrv_gl_mbsntsbytes(mb.get(), "ab", 0), 0);

    // -1 is the one negative length with a meaning, "up to the terminator"; -2 is out of range.
    // Both length functions must fail with the same code.
    struct {
        const char *s;
        int32_t len, err;
    } fails[] = {
        {"a\xA1\xA1", 2, GL_EINVAL}, /* the count cuts the blank */
        {"a\xA1\x20", -1, GL_EILSEQ}, {"a\xA1\x20", 3, GL_EILSEQ},
        {"ab", -2, GL_ERANGE},        {nullptr, 2, GL_ENULLARG},
    };
    for (const auto &f : fails) {
        mb->error_cell = 0;
        EXPECT_EQ(_qrv_gl_mbsntsbytes(mb.get(), f.s, f.len), -1) << f.len;
        EXPECT_EQ(mb->error_cell, f.err) << f.len;
        mb->error_cell = 0;
        EXPECT_EQ(_qrv_gl_mbsntslen(mb.get(), f.s, f.len), -1) << f.len;
        EXPECT_EQ(mb->error_cell, f.err) << f.len;
    }
}

TEST_F(GlNav, WideLengthsWithoutTrailingSpace)
{
    struct {
        GlLocale *loc;
        std::vector<gl_wchar_t> ws;
        int32_t len;
    } cases[] = {
        {sb.get(), {' ', 'a', ' ', 'b', ' ', ' ', 0}, 4},
        {sb.get(), {'a', '\t', 0}, 2}, /* space but also a control */
        {sb.get(), {0}, 0},
        {mb.get(), {'a', 0xA1A1, 0xA1A2, 0xA1A1, ' ', 0}, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gl_wcsntslen(c.loc, c.ws.data()), c.len);
        EXPECT_EQ(_qrv_gl_wcsntslen(c.loc, c.ws.data(), -1), c.len);
        // The vector holds the terminating zero as well, hence the - 1; for the empty string the
        // count is 0.
        EXPECT_EQ(_qrv_gl_wcsntslen(c.loc, c.ws.data(), static_cast<int32_t>(c.ws.size()) - 1),
                  c.len);
    }
    // A count of 2 covers a and the space, so the space is trailing although b follows it in the
    // array.
    const gl_wchar_t ws[] = {'a', ' ', 'b', 0};
    EXPECT_EQ(_qrv_gl_wcsntslen(sb.get(), ws, 2), 1);
    sb->error_cell = 0;
    EXPECT_EQ(_qrv_gl_wcsntslen(sb.get(), ws, -5), -1);
    EXPECT_EQ(sb->error_cell, GL_ERANGE);
}

TEST_F(GlNav, CuttingTrailingBlanks)
{
    // These are arrays, not pointers to literals, because the cut writes a terminator into the
    // string. The result is the address of the cut, or null if there was nothing to cut.
    char s1[] = "ab  ";
    EXPECT_EQ(gl_mbsntstrunc(sb.get(), s1), s1 + 2);
    EXPECT_EQ(std::string(s1), "ab");
    char s2[] = "a b";
    EXPECT_EQ(gl_mbsntstrunc(sb.get(), s2), nullptr);
    EXPECT_EQ(std::string(s2), "a b");
    char s3[] = "ab\t";
    EXPECT_EQ(gl_mbsntstrunc(sb.get(), s3), nullptr) << "a tab is not a trailing blank here";
    char s4[] = "a\xA1\xA2\xA1\xA1 \xA1\xA1";
    EXPECT_EQ(gl_mbsntstrunc(mb.get(), s4), s4 + 3);
    EXPECT_EQ(std::string(s4), "a\xA1\xA2");
    // Null is also the result of a failure, so only the error cell tells the two apart. The string
    // stays whole even though it ends in a blank.
    char s5[] = "a \xA1\x20 ";
    mb->error_cell = 0;
    EXPECT_EQ(gl_mbsntstrunc(mb.get(), s5), nullptr);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
    EXPECT_EQ(std::string(s5), "a \xA1\x20 ");
    EXPECT_EQ(gl_mbsntstrunc(mb.get(), nullptr), nullptr);
    EXPECT_EQ(mb->error_cell, GL_ENULLARG);

    // The cut falls at index 3, before the space and the tab. gl_wcsntslen differs, as it counts a
    // trailing tab as part of the text.
    gl_wchar_t w1[] = {'a', ' ', 'b', ' ', '\t', 0};
    gl_wcsntstrunc(sb.get(), w1);
    EXPECT_EQ(w1[3], 0u) << "the wide cut takes every space, tab included";
    EXPECT_EQ(w1[1], static_cast<gl_wchar_t>(' '));
    gl_wchar_t w2[] = {'a', 0xA1A1, 0};
    gl_wcsntstrunc(mb.get(), w2);
    EXPECT_EQ(w2[1], 0u);
}

TEST_F(GlNav, WidthOfOneCharacter)
{
    // Width is in columns and does not follow the byte count: 0x8EB1 takes two bytes but one
    // column. The terminator has width 0, and a failure gives -1.
    struct {
        GlLocale *loc;
        gl_wchar_t wc;
        int32_t width, err;
    } wide[] = {
        {sb.get(), 0, 0, 0},       {sb.get(), 'a', 1, 0},    {sb.get(), ' ', 1, 0},
        {sb.get(), 0x07, -1, 7},   {sb.get(), 0x141, -1, 7}, {mb.get(), 0xA1A2, 2, 0},
        {mb.get(), 0xA1A1, 2, 0},  {mb.get(), 0x8EB1, 1, 0}, {mb.get(), 0x8EA1, -1, 7},
        {mb.get(), 0xA120, -1, 7},
    };
    for (const auto &c : wide) {
        c.loc->error_cell = 0;
        EXPECT_EQ(gl_wcwidth(c.loc, c.wc), c.width) << std::hex << c.wc;
        EXPECT_EQ(c.loc->error_cell, c.err) << std::hex << c.wc;
    }
    // A one-byte control has width 1 here, while gl_wcwidth gives -1 for the same value. The
    // two-byte 0x8EA1 gets no such treatment and fails in both.
    struct {
        GlLocale *loc;
        const char *s;
        int32_t width, err;
    } multi[] = {
        {sb.get(), "", 0, 0},
        {sb.get(), "a", 1, 0},
        {sb.get(), "\x07", 1, 0}, /* a one-byte character that does not print */
        {mb.get(), "\x07", 1, 0},
        {mb.get(), "\xA1\xA2", 2, 0},
        {mb.get(), "\x90\x30\x81\x30", 2, 0},
        {mb.get(), "\x8E\xA1", -1, 7},
        {mb.get(), "\xA1\x20", -1, 7},
        {mb.get(), nullptr, -1, GL_ENULLARG},
    };
    for (const auto &c : multi) {
        c.loc->error_cell = 0;
        EXPECT_EQ(gl_mbwidth(c.loc, c.s), c.width) << (c.s ? c.s : "(null)");
        EXPECT_EQ(c.loc->error_cell, c.err) << (c.s ? c.s : "(null)");
    }
    /* Without a context: ASCII by the process-wide table. */
    EXPECT_EQ(gl_mbwidth(nullptr, "a"), 1);
    // With no context a control fails, unlike the one-byte control in the table above.
    EXPECT_EQ(gl_mbwidth(nullptr, "\t"), -1);
    EXPECT_EQ(gl_mbwidth(nullptr, ""), 0);
}

TEST_F(GlNav, WidthOfStrings)
{
    // The array is larger than its text and the rest is zero, so the end pointer at + 15 used
    // below stays inside it. The widths are 2 + 2 + 1 = 5 columns.
    const char two_ideo_latin[16] = "\xA1\xA2\xA4\xA5z";
    EXPECT_EQ(gl_mbswidth(mb.get(), two_ideo_latin, 10), 5);
    // The count is in characters: 1 takes in the whole two-byte ideograph.
    EXPECT_EQ(gl_mbswidth(mb.get(), two_ideo_latin, 1), 2);
    EXPECT_EQ(gl_mbswidth(mb.get(), two_ideo_latin, 0), 0);
    // The end pointer is exclusive, so bytes 0 to 3 hold two ideographs of 2 columns each.
    EXPECT_EQ(gl_mbspwidth(mb.get(), two_ideo_latin, two_ideo_latin + 4), 4);
    EXPECT_EQ(gl_mbspwidth(mb.get(), two_ideo_latin, two_ideo_latin + 15), 5)
        << "stops at the terminator";
    EXPECT_EQ(gl_mbspwidth(mb.get(), two_ideo_latin, two_ideo_latin), 0);
    EXPECT_EQ(gl_mbswidth(sb.get(), "ab\xE9", 3), 3);
    const gl_wchar_t ws[] = {0xA1A2, 'a', 0xA1A1, 0};
    // A count beyond the text is allowed, since the walk ends at the zero: 2 + 1 + 2 = 5.
    EXPECT_EQ(gl_wcswidth(mb.get(), ws, 8), 5);
    EXPECT_EQ(gl_wcswidth(mb.get(), ws, 2), 3);
    EXPECT_EQ(gl_wcspwidth(mb.get(), ws, ws + 1), 2);
    EXPECT_EQ(gl_wcspwidth(mb.get(), ws, ws), 0);

    const char *bad = "a\xA1\x20";
    const char *ctl = "\x8E\xA1";
    // Wrapping the calls in lambdas lets functions with different parameters share one table. An
    // invalid sequence gives GL_EINVAL from gl_mbswidth, but gl_mbspwidth passes on GL_EILSEQ.
    struct {
        const char *what;
        std::function<int32_t()> call;
        int32_t err;
    } fails[] = {
        {"mbs n<0", [&] { return gl_mbswidth(mb.get(), "a", -1); }, GL_ENEGATIVE},
        {"wcs n<0", [&] { return gl_wcswidth(mb.get(), ws, -1); }, GL_ENEGATIVE},
        {"mbs control", [&] { return gl_mbswidth(mb.get(), "a\x07", 5); }, GL_EINVAL},
        {"mbs invalid", [&] { return gl_mbswidth(mb.get(), bad, 5); }, GL_EINVAL},
        {"mbp invalid keeps its reason", [&] { return gl_mbspwidth(mb.get(), bad, bad + 3); },
         GL_EILSEQ},
        {"mbp control", [&] { return gl_mbspwidth(mb.get(), ctl, ctl + 2); }, GL_EINVAL},
        {"wcp order", [&] { return gl_wcspwidth(mb.get(), ws + 1, ws); }, GL_EORDER},
        {"mbp order", [&] { return gl_mbspwidth(mb.get(), two_ideo_latin + 1, two_ideo_latin); },
         GL_EORDER},
        {"wcs control",
         [&] {
             const gl_wchar_t c[] = {'a', 7, 0};
             return gl_wcswidth(sb.get(), c, 3);
         },
         GL_EINVAL},
    };
    for (const auto &f : fails) {
        mb->error_cell = 0;
        sb->error_cell = 0;
        EXPECT_EQ(f.call(), -1) << f.what;
        // A case uses just one of the contexts and both cells were cleared, so the OR yields the
        // code of whichever was set.
        EXPECT_EQ(mb->error_cell | sb->error_cell, f.err) << f.what;
    }
}

} // namespace
