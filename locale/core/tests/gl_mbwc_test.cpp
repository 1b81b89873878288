/* Tests of multibyte and wide characters with hand-built code sets: a
** single-byte one, an EUC-like one with 1- to 4-byte characters, part of
** UTF-8 (wide values are the packed bytes, not code points) and one whose
** characters are all two bytes; invalid and cut sequences, string
** conversions in both directions, and the length calls. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_locale_fixture.h"

namespace
{

using glfix::Ctx;

// googletest builds a new fixture object for each test, so the contexts and their error cells
// start anew there. Within one test they are shared, which is why the tests clear error_cell
// before a call whose error they check.
class GlMbwc : public ::testing::Test
{
  protected:
    Ctx latin = glfix::ctype_context(glfix::latin_table(), "8859-1");
    Ctx euc = glfix::ctype_context(glfix::euc_table(), "euc");
    Ctx utf8 = glfix::ctype_context(glfix::utf8_table(), "utf8");
    Ctx wide2 = glfix::ctype_context(glfix::wide2_table(), "wide2");
};

TEST_F(GlMbwc, DecodesOneToFourByteCharactersAndRejectsBadOnes)
{
    struct Case {
        GlLocale *loc;
        std::string bytes;
        // The number of bytes the call may look at. It may be larger than the character, as in "A"
        // with 4, since decoding stops at the character's end.
        int32_t n;
        int32_t result;
        // The expected wide value, or 0xDEAD where the call must leave the caller's variable
        // alone.
        gl_wchar_t wc;
        int32_t error;
    };
    // GL_EINVAL marks a character cut by the count, GL_EILSEQ a byte that cannot stand at its
    // place. 90 30 81 30 with 3 is cut, while 90 31 FE 41 with 4 is wrong in its last byte.
    // Strings with NUL bytes are built with a length, as a plain literal would end at the first
    // one.
    const Case cases[] = {
        {euc.get(), "A", 4, 1, 0x41, 0},
        {euc.get(), "\x8E\xA1", 2, 2, 0x8EA1, 0},
        {euc.get(), "\xA4\xFE", 4, 2, 0xA4FE, 0},
        {euc.get(), "\x8F\xA2\xB0", 3, 3, 0x8FA2B0, 0},
        {euc.get(), "\x90\x31\xFE\x39", 4, 4, 0x9031FE39, 0},
        {euc.get(), std::string("\0\xA1", 2), 4, 0, 0, 0},         /* the terminator */
        {euc.get(), "\x80", 4, -1, 0xDEAD, GL_EILSEQ},             /* starts nothing */
        {euc.get(), "\xA1\x41", 4, -1, 0xDEAD, GL_EILSEQ},         /* bad second byte */
        {euc.get(), "\x90\x31\xFE\x41", 4, -1, 0xDEAD, GL_EILSEQ}, /* bad fourth byte */
        {euc.get(), "\x8F\xA1", 2, -1, 0xDEAD, GL_EINVAL},         /* cut by n */
        {euc.get(), "\x90\x30\x81\x30", 3, -1, 0xDEAD, GL_EINVAL},
        {euc.get(), "A", 0, -1, 0xDEAD, GL_EINVAL},
        {euc.get(), "A", -3, -1, 0xDEAD, GL_EINVAL},
        {utf8.get(), "\xC3\xA9", 2, 2, 0xC3A9, 0},
        {utf8.get(), "\xE2\x82\xAC", 3, 3, 0xE282AC, 0},
        {utf8.get(), "\xF0\x9D\x84\x9E", 4, 4, 0xF09D849E, 0},
        {utf8.get(), "\xC0\x80", 2, -1, 0xDEAD, GL_EILSEQ},
        {utf8.get(), "\xE2\x82", 2, -1, 0xDEAD, GL_EINVAL},
        {utf8.get(), "\xF0\x9D\x84\x41", 4, -1, 0xDEAD, GL_EILSEQ},
        {latin.get(), "\xE9", 1, 1, 0xE9, 0},
        {latin.get(), "\x85", 1, -1, 0xDEAD, GL_EILSEQ},
        {wide2.get(), std::string("\x00\x41", 2), 2, 2, 0x41, 0},
        {wide2.get(), std::string("\x4E\x2D", 2), 2, 2, 0x4E2D, 0},
        {wide2.get(), std::string("\x00\x00", 2), 2, 0, 0, 0},
        {wide2.get(), std::string("\x00", 1), 1, -1, 0xDEAD, GL_EINVAL},
        {wide2.get(), "\x41\x00", 2, -1, 0xDEAD, GL_EILSEQ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        c.loc->error_cell = 0;
        // A marker that is no expected result of a successful case, so a store made by a failing
        // call shows.
        gl_wchar_t wc = 0xDEAD;
        EXPECT_EQ(gl_full_mbtowc(c.loc, &wc, c.bytes.data(), c.n), c.result);
        EXPECT_EQ(wc, c.wc);
        EXPECT_EQ(c.loc->error_cell, c.error);
        /* The counted form and the length call agree. */
        if (c.n > 0) {
            // The null pointer asks for the length without a wide value. Counts of 0 and below are
            // left out because -1 has another meaning in the counted form: the bytes up to the
            // terminator.
            EXPECT_EQ(_qrv_gl_full_mbtowc(c.loc, nullptr, c.bytes.data(), c.n), c.result);
            EXPECT_EQ(gl_full_mblen(c.loc, c.bytes.data(), c.n), c.result);
        }
    }
}

TEST_F(GlMbwc, NullStringsAndTerminatedCounts)
{
    gl_wchar_t wc = 7;
    // A null string gives 0 and no error, and wc keeps its 7.
    EXPECT_EQ(gl_full_mbtowc(euc.get(), &wc, nullptr, 4), 0);
    EXPECT_EQ(gl_full_mblen(euc.get(), nullptr, 4), 0);
    EXPECT_EQ(wc, 7u);
    /* -1: the string's bytes; an empty string leaves nothing to decode. */
    EXPECT_EQ(_qrv_gl_full_mbtowc(euc.get(), &wc, "\x8E\xA1z", -1), 2);
    EXPECT_EQ(wc, 0x8EA1u);
    euc->error_cell = 0;
    // With -1 the terminator does not belong to the input, so an empty string is cut input. With a
    // positive count the same NUL would decode as the terminator and give 0.
    EXPECT_EQ(_qrv_gl_full_mbtowc(euc.get(), &wc, "", -1), -1);
    EXPECT_EQ(euc->error_cell, GL_EINVAL);
    euc->error_cell = 0;
    // The first character is a good "a", yet the call fails: with -1 the string's length has to be
    // found first, and the 80 behind the "a" stops that.
    EXPECT_EQ(_qrv_gl_full_mbtowc(euc.get(), &wc, "a\x80", -1), -1);
    EXPECT_EQ(euc->error_cell, GL_EILSEQ);
    // The terminator of this code set is a whole two-byte character, so the array spells out both
    // NUL bytes.
    const char w[] = {0x4E, 0x2D, 0x00, 0x00};
    EXPECT_EQ(_qrv_gl_full_mbtowc(wide2.get(), &wc, w, -1), 2);
    EXPECT_EQ(wc, 0x4E2Du);
}

TEST_F(GlMbwc, DescribeGivesTheClassBitsWithinTheMask)
{
    gl_wchar_t wc = 0;
    int32_t cls = -1;
    // The mask 0xFFFF lets all the lower class bits through, and the character has just the one.
    EXPECT_EQ(_qrv_gl_full_mbdescribe(euc.get(), &wc, "\xA1\xA1", &cls, 0xFFFF, 2), 2);
    EXPECT_EQ(cls, glfix::IDEO);
    // The mask is 6, and of its two bits Q has only 0x4. Bits outside the mask are dropped even if
    // the character has them.
    EXPECT_EQ(_qrv_gl_full_mbdescribe(euc.get(), &wc, "Q", &cls, 0x2 | 0x4, -1), 1);
    EXPECT_EQ(cls, 0x4);
    // The terminator has no class. The 0 must be stored, or the 0x4 of the call before would
    // remain.
    EXPECT_EQ(_qrv_gl_full_mbdescribe(euc.get(), &wc, "", &cls, 0xFFFF, 1), 0);
    EXPECT_EQ(cls, 0);
    euc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_full_mbdescribe(euc.get(), &wc, "\xFF", &cls, 0xFFFF, 1), -1);
    EXPECT_EQ(euc->error_cell, GL_EILSEQ);
}

TEST_F(GlMbwc, EncodesWideValuesAndRejectsValuesWithoutACharacter)
{
    struct Case {
        GlLocale *loc;
        gl_wchar_t wc;
        int32_t result;
        // The bytes expected in the output, also for a failing call. Bytes are written as the walk
        // goes on, so 0xA1A0 leaves A1 behind before A0 is refused.
        std::string bytes;
    };
    const Case cases[] = {
        {euc.get(), 0x41, 1, "A"},
        {euc.get(), 0x8EA1, 2, "\x8E\xA1"},
        {euc.get(), 0x8FA1FE, 3, "\x8F\xA1\xFE"},
        {euc.get(), 0x90308130, 4, "\x90\x30\x81\x30"},
        {euc.get(), 0x8041, -1, ""},     /* 80 starts no character */
        {euc.get(), 0xA1A0, -1, "\xA1"}, /* A0 ends none: A1 was written */
        {euc.get(), 0x8F, -1, ""},       /* 8F alone only starts characters */
        {euc.get(), 0x8FA1, -1, "\x8F"}, /* ends where a longer one goes on */
        {utf8.get(), 0xE282AC, 3, "\xE2\x82\xAC"},
        {utf8.get(), 0x20AC, -1, ""}, /* a code point is no packed character */
        {latin.get(), 0xE9, 1, "\xE9"},
        {latin.get(), 0x100, -1, ""},
        {wide2.get(), 0x41, 2, std::string("\x00\x41", 2)},
        {wide2.get(), 0, 2, std::string("\x00\x00", 2)},
        {wide2.get(), 0x4E2D, 2, "\x4E\x2D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.wc));
        c.loc->error_cell = 0;
        // The stars show how far the call wrote: the byte right after the expected ones must still
        // be a star.
        char out[8] = {'*', '*', '*', '*', '*', '*', '*', '*'};
        int32_t r = gl_full_wctomb(c.loc, out, c.wc);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], '*');
        // Each failure here is GL_EILSEQ, also where the value stops too early, as in 0x8FA1:
        // there is no input to be cut, only a value without a character.
        EXPECT_EQ(c.loc->error_cell, r < 0 ? GL_EILSEQ : 0);
        // The length call agrees with the encoder, except that a single-byte context answers 1
        // without a look at the value: 0x100 gives 1 although it cannot be encoded.
        EXPECT_EQ(gl_wclen(c.loc, c.wc), c.loc->single_byte ? 1 : c.result);
    }
}

/* Every character of the EUC-like table decodes to its packed bytes and
** encodes back to the same bytes. */
TEST_F(GlMbwc, EveryCharacterRoundTrips)
{
    GlLocale *loc = euc.get();
    int count = 0;
    // Packs the bytes with the first one highest, so 8F A1 FE must decode to 0x8FA1FE, and then
    // encodes the result again.
    auto check = [&](const std::string &bytes) {
        gl_wchar_t wc = 0;
        int32_t len = gl_full_mbtowc(loc, &wc, bytes.data(), 4);
        gl_wchar_t packed = 0;
        for (unsigned char b : bytes)
            packed = packed << 8 | b;
        char out[4];
        // The order of the conditions matters. A failed decode gives -1, which already differs
        // from the size, so the string is not built from a negative length.
        if (len != static_cast<int32_t>(bytes.size()) || wc != packed ||
            gl_full_wctomb(loc, out, wc) != len || std::string(out, len) != bytes) {
            // Reports the character and goes on, so one run lists all that fail.
            ADD_FAILURE() << testing::PrintToString(bytes);
        }
        count++;
    };
    // Starts at 1 because the NUL byte decodes as the terminator with length 0 and would not match
    // its size of 1.
    for (int b = 1; b < 0x80; b++)
        check(std::string(1, static_cast<char>(b)));
    for (int b = 0xA1; b <= 0xDF; b++)
        check(std::string{'\x8E', static_cast<char>(b)});
    for (int a = 0xA1; a <= 0xA4; a++)
        for (int b = 0xA1; b <= 0xFE; b++)
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
    for (int a = 0xA1; a <= 0xA2; a++)
        for (int b = 0xA1; b <= 0xFE; b++)
            check(std::string{'\x8F', static_cast<char>(a), static_cast<char>(b)});
    for (int a = 0x30; a <= 0x31; a++)
        for (int b = 0x81; b <= 0xFE; b++)
            for (int c = 0x30; c <= 0x39; c++)
                check(std::string{'\x90', static_cast<char>(a), static_cast<char>(b),
                                  static_cast<char>(c)});
    // The sum is 127 + 63 + 376 + 188 + 2520 = 3274. It proves that the loops covered the ranges
    // they were meant to.
    EXPECT_EQ(count, 127 + 63 + 4 * 94 + 2 * 94 + 2 * 126 * 10);
    EXPECT_EQ(loc->error_cell, 0);
}

TEST_F(GlMbwc, MultibyteStringsToWide)
{
    GlLocale *loc = euc.get();
    // Four characters of one, two, three and four bytes, ten bytes in all. The counts below cut
    // this string at chosen places.
    const char s[] = "A\x8E\xA1\x8F\xA1\xA1\x90\x30\x81\x30";
    gl_wchar_t out[8];
    std::fill(std::begin(out), std::end(out), 0xDEAD);
    // The result leaves out the terminator, but it is stored when there is room: out[4] is 0 and
    // out[5] is still the marker.
    EXPECT_EQ(_gl_im_mbstowcs(loc, out, s, 8), 4);
    EXPECT_EQ(std::vector<gl_wchar_t>(out, out + 6),
              (std::vector<gl_wchar_t>{0x41, 0x8EA1, 0x8FA1A1, 0x90308130, 0, 0xDEAD}));
    /* Three counted characters into room for two. */
    std::fill(std::begin(out), std::end(out), 0xDEAD);
    // The first number counts input bytes, the second output characters. Six bytes hold three
    // characters, and the room of 2 ends the conversion without an error.
    EXPECT_EQ(_qrv_gl_im_mbfstowcfs(loc, out, s, 6, 2), 2);
    EXPECT_EQ(out[1], 0x8EA1u);
    EXPECT_EQ(out[2], 0xDEADu);
    /* A counted input stops at its end without a terminator. */
    EXPECT_EQ(_qrv_gl_im_mbfstowcfs(loc, out, s, 6, 8), 3);
    EXPECT_EQ(out[3], 0xDEADu);
    EXPECT_EQ(_qrv_gl_im_mbfstowcfs(loc, out, s, 0, 8), 0);
    /* Terminated into exactly the characters: no room for the terminator. */
    EXPECT_EQ(_gl_im_mbstowcs(loc, out, "A\x8E\xA1", 2), 2);
    /* A character cut by the count, and a bad byte: error 1. */
    loc->error_cell = 0;
    // Five bytes end inside 8F A1 A1. The string conversion reports GL_EILSEQ for this, where
    // gl_full_mbtowc reports GL_EINVAL for a cut character.
    EXPECT_EQ(_qrv_gl_im_mbfstowcfs(loc, out, s, 5, 8), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    loc->error_cell = 0;
    EXPECT_EQ(_gl_im_mbstowcs(loc, out, "ab\xFF", 8), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_EQ(out[1], static_cast<gl_wchar_t>('b')); /* written before the failure */
    loc->error_cell = 0;
    EXPECT_EQ(_gl_im_mbstowcs(loc, nullptr, "a", 8), -1);
    EXPECT_EQ(loc->error_cell, GL_EINVAL);

    /* Two-byte code set: the terminator is two NUL bytes. */
    const char w[] = {0x00, 'h', 0x4E, 0x2D, 0x00, 0x00, 0x4E, 0x00};
    EXPECT_EQ(_gl_im_mbstowcs(wide2.get(), out, w, 8), 2);
    EXPECT_EQ(out[1], 0x4E2Du);
    EXPECT_EQ(out[2], 0u);
}

TEST_F(GlMbwc, SingleByteStringsToWide)
{
    GlLocale *loc = latin.get();
    gl_wchar_t out[8];
    std::fill(std::begin(out), std::end(out), 0xDEAD);
    EXPECT_EQ(_gl_is_mbstowcs(loc, out, "\xE9t\xE9", 8), 3);
    EXPECT_EQ(std::vector<gl_wchar_t>(out, out + 5),
              (std::vector<gl_wchar_t>{0xE9, 't', 0xE9, 0, 0xDEAD}));
    // Room for three of six characters: the conversion stops without an error.
    EXPECT_EQ(_gl_is_mbstowcs(loc, out, "abcdef", 3), 3);
    // In counted input a NUL is a character like the others, and the "b" behind it is still
    // converted.
    EXPECT_EQ(_qrv_gl_is_mbfstowcfs(loc, out, std::string("a\0b", 3).data(), 3, 8), 3);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(_qrv_gl_is_mbfstowcfs(loc, out, "abcdef", 6, 4), 4);
    /* The context's own method is the single-byte one. */
    EXPECT_EQ(loc->mbstowcs(loc, out, "xy", 8), 2);
}

TEST_F(GlMbwc, WideStringsToMultibyte)
{
    GlLocale *loc = euc.get();
    const gl_wchar_t ws[] = {0x41, 0x8EA1, 0x8FA1A1, 0};
    char out[16];
    memset(out, '*', sizeof out);
    // The bytes are 1 + 2 + 3 = 6, without the terminator. The byte check then covers the NUL at
    // index 6 and the untouched star behind it.
    EXPECT_EQ(gl_full_wcstombs(loc, out, ws, 16), 6);
    EXPECT_EQ(std::string(out, 8), std::string("A\x8E\xA1\x8F\xA1\xA1\0*", 8));
    /* Room for two of three characters: two, without an error. */
    loc->error_cell = 0;
    memset(out, '*', sizeof out);
    // After three bytes two places are left, but the next character needs three. It is left out
    // whole, so the output does not end in half a character.
    EXPECT_EQ(gl_full_wcstombs(loc, out, ws, 5), 3);
    EXPECT_EQ(std::string(out, 4), "A\x8E\xA1*");
    EXPECT_EQ(loc->error_cell, 0);
    /* Room for the characters but not the terminator. */
    EXPECT_EQ(gl_full_wcstombs(loc, out, ws, 6), 6);
    /* Counted: no terminator; a count of 0 reads nothing. */
    memset(out, '*', sizeof out);
    // The 2 counts wide characters and the 16 output bytes: 0x41 and 0x8EA1 give three bytes.
    EXPECT_EQ(_qrv_gl_full_wcstombs(loc, out, ws, 2, 16), 3);
    EXPECT_EQ(out[3], '*');
    EXPECT_EQ(_qrv_gl_full_wcstombs(loc, out, ws, 0, 16), 0);
    /* A value without a character. */
    const gl_wchar_t bad[] = {0x41, 0xA1A0, 0};
    EXPECT_EQ(gl_full_wcstombs(loc, out, bad, 16), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);

    /* Single-byte context through the full call, and the single-byte call. */
    const gl_wchar_t lat[] = {0xE9, 't', 0};
    // 0x100 does not fit in one byte and has to be refused, not cut down to 00.
    const gl_wchar_t big[] = {'a', 0x100, 0};
    EXPECT_EQ(gl_full_wcstombs(latin.get(), out, lat, 16), 2);
    EXPECT_EQ(std::string(out, 3), std::string("\xE9t\0", 3));
    EXPECT_EQ(gl_full_wcstombs(latin.get(), out, big, 16), -1);
    EXPECT_EQ(_gl_is_wcstombs(latin.get(), out, lat, 16), 2);
    EXPECT_EQ(std::string(out, 3), std::string("\xE9t\0", 3));
    memset(out, '*', sizeof out);
    EXPECT_EQ(_gl_is_wcstombs(latin.get(), out, lat, 1), 1);
    EXPECT_EQ(out[1], '*');
    // The count of 1 keeps the call from reading the "t" behind the first character.
    EXPECT_EQ(_qrv_gl_is_wcstombs(latin.get(), out, lat, 1, 16), 1);
    latin->error_cell = 0;
    EXPECT_EQ(_gl_is_wcstombs(latin.get(), out, big, 16), -1);
    EXPECT_EQ(latin->error_cell, GL_EILSEQ);

    /* Two-byte code set: 0x41 becomes 00 41, the terminator two bytes. */
    const gl_wchar_t w2[] = {0x41, 0x4E2D, 0};
    memset(out, '*', sizeof out);
    // The result is 4, two characters of two bytes; the two NUL bytes are written but not counted,
    // and the star after them remains.
    EXPECT_EQ(gl_full_wcstombs(wide2.get(), out, w2, 16), 4);
    EXPECT_EQ(std::string(out, 7), std::string("\x00\x41\x4E\x2D\x00\x00*", 7));
}

TEST_F(GlMbwc, CharacterAndStringLengths)
{
    GlLocale *loc = euc.get();
    const char s[] = "A\x8E\xA1\x8F\xA1\xA1";
    // The two calls treat the terminator differently: this one gives 0 for it, the counted one
    // below its size, 1 byte here and 2 in the two-byte code set.
    EXPECT_EQ(gl_full_mblen(loc, "", 4), 0);
    EXPECT_EQ(_qrv_gl_full_mblen(loc, "", 4), 1);
    EXPECT_EQ(_qrv_gl_full_mblen(wide2.get(), std::string(2, '\0').data(), 2), 2);
    // From offset 3 on the string holds the three-byte character alone. With -1 it is found whole;
    // with a count of 2 it is cut.
    EXPECT_EQ(_qrv_gl_full_mblen(loc, s + 3, -1), 3);
    loc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_full_mblen(loc, s + 3, 2), -1);
    EXPECT_EQ(loc->error_cell, GL_EINVAL);

    EXPECT_EQ(_gl_im_mbslen(loc, s), 3);
    EXPECT_EQ(_gl_im_mbslen(loc, ""), 0);
    EXPECT_EQ(_gl_im_mbslen(loc, "a\x80"), -1);
    // This length includes the terminator in its own width: 6 + 1 here, 3 + 1 for "abc", and 3 * 2
    // + 2 in the two-byte code set.
    EXPECT_EQ(gl_mbsbytes(loc, s), 7);
    EXPECT_EQ(gl_mbsbytes(latin.get(), "abc"), 4);
    EXPECT_EQ(gl_mbsbytes(wide2.get(), std::string("\0a\0b\0c\0\0", 8).data()), 8);
    loc->error_cell = 0;
    // A1 needs a second byte and meets the terminator, which is not one. Failure is told by 0, not
    // by -1 as in the other length calls.
    EXPECT_EQ(gl_mbsbytes(loc, "ab\xA1"), 0);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_EQ(gl_mbsbytes(loc, nullptr), 0);

    /* Counted character counts: the terminator is one character; a character
    ** cut by n is error 1; nothing beyond n is read. */
    EXPECT_EQ(_qrv_gl_im_mbfslen(loc, s, 6), 3);
    // The seventh byte is the terminator and lies within the count, hence 4. With -1 the count
    // ends before it and the answer is 3 again.
    EXPECT_EQ(_qrv_gl_im_mbfslen(loc, s, 7), 4);
    EXPECT_EQ(_qrv_gl_im_mbfslen(loc, s, -1), 3);
    EXPECT_EQ(_qrv_gl_im_mbfslen(loc, "", -1), 0);
    loc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_im_mbfslen(loc, s, 5), -1);
    EXPECT_EQ(loc->error_cell, GL_EILSEQ);
    EXPECT_EQ(_qrv_gl_im_mbfslen(latin.get(), "abc", 2), 2);

    const gl_wchar_t ws[] = {1, 2, 3, 0};
    const gl_wchar_t none[] = {0};
    EXPECT_EQ(gl_wcslen(ws), 3);
    // Wide characters take four bytes each and the terminator is included: (3 + 1) * 4 = 16, and 4
    // for the empty string.
    EXPECT_EQ(gl_wcsbytes(ws), 16);
    EXPECT_EQ(gl_wcsbytes(none), 4);
}

TEST_F(GlMbwc, FastLengthsFromTheKeptRoot)
{
    GlMbl rec{};
    EXPECT_EQ(_qrv_gl_getmbl(euc.get(), &rec), 0);
    EXPECT_EQ(rec.loc, euc.get());
    // The record points at the root inside the context's table and holds no copy, so it can be
    // used only as long as the context exists.
    EXPECT_EQ(rec.root, &euc->ctype->root);
    // The call takes no count. The walk ends at the character's end or at a byte that does not
    // fit, so the input needs a terminator or a whole character.
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, "\x8F\xA1\xA1"), 3);
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, "\x90\x31\x81\x39"), 4);
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, ""), 0);
    euc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, "\x90\x31\x81\x41"), -1);
    EXPECT_EQ(euc->error_cell, GL_EILSEQ);
    euc->error_cell = 0;
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, "\x80"), -1);
    EXPECT_EQ(euc->error_cell, GL_EILSEQ);
    // The record is filled again for the other context; until then its lengths would still follow
    // the EUC-like table.
    _qrv_gl_getmbl(wide2.get(), &rec);
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, std::string("\0\0", 2).data()), 0);
    // The first byte is NUL as in the terminator, but the second makes it a character of two
    // bytes. The decision needs the whole character.
    EXPECT_EQ(_qrv_gl_fast_mblen(&rec, std::string("\0a", 2).data()), 2);
}

TEST_F(GlMbwc, WidthsOfTheCodeSets)
{
    // These widths follow from the shortest and longest keys of each table. Buffers can be sized
    // by the larger one, while the smaller one is also the width of the terminator: 2 bytes in the
    // last code set.
    EXPECT_EQ(gl_mb_loc_max(latin.get()), 1);
    EXPECT_EQ(gl_mb_loc_min(latin.get()), 1);
    EXPECT_EQ(gl_mb_loc_max(euc.get()), 4);
    EXPECT_EQ(gl_mb_loc_min(euc.get()), 1);
    EXPECT_EQ(gl_mb_loc_max(utf8.get()), 4);
    EXPECT_EQ(gl_mb_loc_min(utf8.get()), 1);
    EXPECT_EQ(gl_mb_loc_max(wide2.get()), 2);
    EXPECT_EQ(gl_mb_loc_min(wide2.get()), 2);
    /* A static context has no table: one-byte characters and terminator. */
    EXPECT_EQ(gl_mb_loc_max(GL_STATIC_NOFILE), 1);
    EXPECT_EQ(gl_mb_loc_min(GL_STATIC_NOFILE), 1);
}

} // namespace
