/* Tests of character classes and case mapping in a single-byte and an
** EUC-like multibyte context built by hand, and of the process-wide ASCII
** tables: class names to masks, the inline class rule against the class
** functions, invalid and cut characters, case images of characters and
** strings (including images of another length), and output sizing. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_nav.h"
#include "locale/core/tests/gl_class_fixture.h"

namespace
{

using glfix::Ctx;

// gtest constructs a new fixture object for each TEST_F, so both builders run again per test. A
// test may therefore add class names, change case_factor or leave a value in error_cell without
// affecting the next one.
class GlCtype : public ::testing::Test
{
  protected:
    Ctx sb = glfix::sb_context();
    Ctx mb = glfix::mb_context();
};

// The bits of ascii_class_table are a different set from the masks gl_ctype returns: here 0x04
// marks the digits, while gl_ctype gives 0x4 for "alpha". The two must not be mixed.
TEST(GlAsciiTables, InitialContents)
{
    // The ranges join up from 0x00 to 0xFF with no gap or overlap, so a change to any entry shows.
    // A to F carry 0x41 and G to Z 0x01, which leaves 0x40 as the bit that sets hex letters apart.
    struct {
        int first, last;
        uint8_t bits;
    } ranges[] = {
        {0x00, 0x08, 0x20}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x20}, {0x20, 0x20, 0x88},
        {0x21, 0x2F, 0x10}, {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41},
        {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02},
        {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x20}, {0x80, 0xAD, 0x02}, {0xAE, 0xFF, 0x10},
    };
    // The table is indexed by 1 + c so that an end-of-file value of -1 lands on entry 0, which has
    // no class bits. Byte c itself is at 1 + c.
    EXPECT_EQ(ascii_class_table[0], 0x00) << "end of file";
    for (const auto &r : ranges)
        for (int c = r.first; c <= r.last; c++)
            EXPECT_EQ(ascii_class_table[1 + c], r.bits) << "byte " << c;
    // Bytes 0x80 to 0xAD carry the same 0x02 bit as a to z, yet both maps must leave them alone.
    // The expected values come from the ASCII letter ranges and not from the class bits.
    for (int c = 0; c < 256; c++) {
        bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z';
        EXPECT_EQ(ascii_lower_map[c], up ? c + 0x20 : c) << c;
        EXPECT_EQ(ascii_upper_map[c], low ? c - 0x20 : c) << c;
    }
    EXPECT_EQ(ascii_upper_map[0xE9], 0xE9);
    /* The system's tests on the table. */
    EXPECT_NE(ascii_class_table[1 + ' '] & ASCII_PRINT_TEST, 0);
    // Tab holds 0x28 and space 0x88, so the print test has to include 0x80 and leave out both 0x08
    // and 0x20.
    EXPECT_EQ(ascii_class_table[1 + '\t'] & ASCII_PRINT_TEST, 0);
    EXPECT_NE(ascii_class_table[1 + 'f'] & ASCII_XDIGIT_TEST, 0);
    // The letter f holds 0x42 and g holds 0x02. The hex test must pick up 0x40 without the
    // lower-case bit, or g would pass as a hex digit.
    EXPECT_EQ(ascii_class_table[1 + 'g'] & ASCII_XDIGIT_TEST, 0);
    EXPECT_NE(ascii_class_table[1 + '7'] & ASCII_ALNUM_TEST, 0);
    EXPECT_EQ(ascii_class_table[1 + '_'] & ASCII_ALNUM_TEST, 0);
}

TEST_F(GlCtype, ClassNamesToMasks)
{
    // Built-in names match exactly, including case, so "Alpha" yields 0 like an unknown name.
    // "alnum" is the union of alpha and digit: 0x4 | 0x8 = 0xC.
    struct {
        const char *name;
        int32_t mask;
    } cases[] = {
        {"upper", 0x1},    {"lower", 0x2},   {"alpha", 0x4},  {"digit", 0x8},  {"alnum", 0xC},
        {"space", 0x10},   {"cntrl", 0x20},  {"punct", 0x40}, {"graph", 0x80}, {"print", 0x100},
        {"xdigit", 0x200}, {"blank", 0x400}, {"Alpha", 0},    {"", 0},         {"fancy", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gl_ctype(sb.get(), c.name), c.mask) << c.name;
    EXPECT_EQ(gl_ctype(sb.get(), nullptr), 0);

    EXPECT_EQ(gl_ctype(mb.get(), "full_width"), 0x800);
    EXPECT_EQ(gl_ctype(sb.get(), "full_width"), 0) << "the single-byte locale has no such class";
    // Locale classes take the bits after the last built-in one, 0x400: index i gives 1 << (11 +
    // i). Index 2 gives 1 << 13 = 0x2000. Index 33 gives a shift of 44, which wraps to 12 and
    // yields 0x1000, the same bit index 1 would get.
    glfix::add_class_name(sb.get(), 2, "full_width");
    glfix::add_class_name(sb.get(), 3, "alpha");
    glfix::add_class_name(sb.get(), 33, "wrapped");
    EXPECT_EQ(gl_ctype(sb.get(), "full_width"), 0x2000);
    EXPECT_EQ(gl_ctype(sb.get(), "alpha"), 0x4)
        << "a locale class named like a built-in one is never found";
    EXPECT_EQ(gl_ctype(sb.get(), "wrapped"), 0x1000) << "the shift is taken modulo 32";
}

TEST_F(GlCtype, ByteTableAndClassFunctionsAgreeInASingleByteContext)
{
    ASSERT_NE(sb->class_table, nullptr);
    // Byte 0 is left out because it would make s an empty string rather than a one-byte character.
    for (int b = 1; b < 256; b++) {
        char s[4] = {static_cast<char>(b), 0, 0, 0};
        sb->error_cell = 0;
        int32_t through_fn = _gl_im_ismctype(sb.get(), s, 0xFFFF);
        // The error is read straight after _gl_im_ismctype, before the further class calls can
        // change error_cell. It was cleared by hand above, so an error from the previous byte is
        // not taken for this one.
        bool is_char = sb->error_cell == 0;
        EXPECT_EQ(gl_mbclass(sb.get(), s, 0xFFFF), through_fn) << b;
        EXPECT_EQ(gl_wcclass(sb.get(), static_cast<gl_wchar_t>(b), 0xFFFF),
                  _gl_im_iswctype(sb.get(), static_cast<gl_wchar_t>(b), 0xFFFF))
            << b;
        /* 80-9F are no characters of this code set. */
        EXPECT_EQ(is_char, b < 0x80 || b >= 0xA0) << b;
    }
    // The result is the part of the mask that the character has, not 0 or 1: asking for upper or
    // digit on A returns the upper bit alone.
    EXPECT_EQ(gl_mbclass(sb.get(), "A", GL_CLASS_UPPER | GL_CLASS_DIGIT), GL_CLASS_UPPER);
    EXPECT_EQ(_gl_im_ismctype(sb.get(), "A", GL_CLASS_UPPER | GL_CLASS_DIGIT), GL_CLASS_UPPER);

    sb->error_cell = 0;
    // The low byte of 0x141 is 0x41, the letter A. Cutting the value to a byte before the lookup
    // would return the classes of A instead of 0.
    EXPECT_EQ(gl_wcclass(sb.get(), 0x141, 0xFFFF), 0);
    EXPECT_EQ(sb->error_cell, GL_EILSEQ) << "a single-byte context has nothing above 255";
}

TEST_F(GlCtype, MultibyteClassesInvalidAndCutCharacters)
{
    // This context has no byte table, so the class of a character has to come from decoding its
    // whole sequence.
    EXPECT_EQ(mb->class_table, nullptr);
    EXPECT_EQ(gl_mbclass(mb.get(), "\xA1\xA2", 0xFFFF), glfix::IDEO);
    EXPECT_EQ(gl_mbclass(mb.get(), "\xA3\xC1", GL_CLASS_UPPER | 0x800), GL_CLASS_UPPER | 0x800);
    EXPECT_EQ(gl_mbclass(mb.get(), "\x90\x31\x81\x39", GL_CLASS_ALPHA), GL_CLASS_ALPHA);
    EXPECT_EQ(gl_wcclass(mb.get(), 0xA1A1, GL_CLASS_BLANK | GL_CLASS_CNTRL), GL_CLASS_BLANK);
    // A wide character holds the bytes of its multibyte form, first byte highest: 8F A1 B1 is
    // 0x8FA1B1.
    EXPECT_EQ(gl_wcclass(mb.get(), 0x8FA1B1, GL_CLASS_UPPER), GL_CLASS_UPPER);
    EXPECT_EQ(_qrv_gl_im_ismctype(mb.get(), "\xA1\xA2", 2, GL_CLASS_ALPHA), GL_CLASS_ALPHA);

    // GL_EILSEQ means the bytes present cannot form a character; GL_EINVAL means they are a good
    // beginning that the count ends too soon, with a count of 0 treated the same way. The return
    // value is 0 in both cases, as for a character without the asked classes, so error_cell is
    // what tells them apart.
    struct {
        const char *s;
        int32_t n; /* -1: the uncounted function */
        int32_t err;
    } bad[] = {
        {"\xA1\x20", -1, GL_EILSEQ}, /* broken in the second byte */
        {"\xFF", -1, GL_EILSEQ},     /* no character begins with it */
        {"\xA1\xA2", 1, GL_EINVAL},  /* cut by the count */
        {"\x90\x30\x81\x30", 3, GL_EINVAL},
        {"a", 0, GL_EINVAL},
    };
    for (const auto &c : bad) {
        mb->error_cell = 0;
        int32_t r = c.n < 0 ? _gl_im_ismctype(mb.get(), c.s, 0xFFFF)
                            : _qrv_gl_im_ismctype(mb.get(), c.s, c.n, 0xFFFF);
        EXPECT_EQ(r, 0) << c.s;
        EXPECT_EQ(mb->error_cell, c.err) << c.s << " " << c.n;
    }
    mb->error_cell = 0;
    EXPECT_EQ(_gl_im_iswctype(mb.get(), 0xA120, 0xFFFF), 0);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
}

TEST_F(GlCtype, WideCaseMapping)
{
    // The pair 0x8EB1 and 0x8FA1B1 has a two-byte small letter and a three-byte capital, so the
    // mapping cannot be a fixed offset such as the 0x20 between 0xA3E1 and 0xA3C1.
    struct {
        gl_wchar_t in, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},          {'Q', 'Q', 'q'},          {'5', '5', '5'},
        {0xA3E1, 0xA3C1, 0xA3E1}, {0xA3DA, 0xA3DA, 0xA3FA}, {0x8EB1, 0x8FA1B1, 0x8EB1},
        {0xA1A2, 0xA1A2, 0xA1A2},
    };
    for (const auto &c : cases) {
        mb->error_cell = 0;
        EXPECT_EQ(_gl_im_towupper(mb.get(), c.in), c.upper) << std::hex << c.in;
        EXPECT_EQ(_gl_im_towlower(mb.get(), c.in), c.lower) << std::hex << c.in;
        EXPECT_EQ(gl_wcupper(mb.get(), c.in), c.upper);
        EXPECT_EQ(mb->error_cell, 0);
    }
    /* Not a character: unchanged, with the lookup's error. */
    EXPECT_EQ(_gl_im_towupper(mb.get(), 0xA120), 0xA120u);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);

    EXPECT_EQ(gl_wcupper(sb.get(), 0xE9), 0xC9u);
    EXPECT_EQ(gl_wclower(sb.get(), 0xC9), 0xE9u);
    EXPECT_EQ(_gl_im_towupper(sb.get(), 0xE9), 0xC9u)
        << "the class functions work in single-byte contexts";
    sb->error_cell = 0;
    // The low byte 0xE9 does have a capital, 0xC9. Getting 0x1E9 back shows that the value is not
    // cut to a byte before mapping.
    EXPECT_EQ(gl_wcupper(sb.get(), 0x1E9), 0x1E9u);
    EXPECT_EQ(sb->error_cell, GL_EILSEQ);
}

TEST_F(GlCtype, OneMultibyteCharacter)
{
    // The return value packs two lengths: bytes read in the high byte, bytes written in the low
    // byte. 0x203 means two bytes were read and three written, 0x302 the reverse. The output has
    // no terminator counted in it, so the checks below take the length from the low byte.
    struct {
        const char *in;
        int32_t upper;
        std::string upper_out;
        int32_t lower;
        std::string lower_out;
    } cases[] = {
        {"a", 0x101, "A", 0x101, "a"},
        {"\xA3\xE1", 0x202, "\xA3\xC1", 0x202, "\xA3\xE1"},
        {"\xA1\xA2", 0x202, "\xA1\xA2", 0x202, "\xA1\xA2"}, /* no case pair: copied */
        {"\x8E\xB1", 0x203, "\x8F\xA1\xB1", 0x202, "\x8E\xB1"},
        {"\x8F\xA1\xB1", 0x303, "\x8F\xA1\xB1", 0x302, "\x8E\xB1"},
        {"\x90\x30\x81\x30", 0x404, "\x90\x30\x81\x30", 0x404, "\x90\x30\x81\x30"},
    };
    for (const auto &c : cases) {
        char out[8] = {};
        mb->error_cell = 0;
        EXPECT_EQ(_gl_im_tomupper(mb.get(), out, c.in), c.upper) << c.in;
        EXPECT_EQ(std::string(out, c.upper & 0xFF), c.upper_out);
        // The buffer is cleared between calls because some characters have the same image in both
        // directions; a call that wrote nothing would otherwise pass on the bytes left by the one
        // before.
        memset(out, 0, sizeof out);
        EXPECT_EQ(_gl_im_tomlower(mb.get(), out, c.in), c.lower) << c.in;
        EXPECT_EQ(std::string(out, c.lower & 0xFF), c.lower_out);
        memset(out, 0, sizeof out);
        // The high byte of the expected result is the exact input length, so the counted form is
        // given just enough bytes for one character.
        int32_t n = c.upper >> 8;
        EXPECT_EQ(_qrv_gl_im_tomupper(mb.get(), out, c.in, n), c.upper);
        EXPECT_EQ(std::string(out, c.upper & 0xFF), c.upper_out);
        EXPECT_EQ(mb->error_cell, 0);
    }

    /* An invalid sequence: the bytes up to the one that broke it are copied. */
    char out[8] = {};
    // The return value is nonzero here even though the input is invalid, so a caller of the
    // uncounted form has to look at error_cell to notice the failure. The z after the broken pair
    // is not copied.
    EXPECT_EQ(_gl_im_tomupper(mb.get(), out, "\xA3\x20z"), 0x202);
    EXPECT_EQ(std::string(out), "\xA3\x20");
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);

    /* The counted forms write nothing on failure. */
    struct {
        const char *in;
        int32_t n, err;
    } fails[] = {{"\xA3\xE1", 1, GL_EINVAL},
                 {"a", 0, GL_EINVAL},
                 {"a", -3, GL_EINVAL},
                 {"\xA3\x20", 2, GL_EILSEQ}};
    for (const auto &f : fails) {
        char o[8] = {'x', 'x', 0};
        mb->error_cell = 0;
        EXPECT_EQ(_qrv_gl_im_tomlower(mb.get(), o, f.in, f.n), 0);
        EXPECT_EQ(std::string(o), "xx");
        EXPECT_EQ(mb->error_cell, f.err) << f.n;
    }
}

TEST_F(GlCtype, StringCaseMapping)
{
    char out[64];
    /* Single-byte: byte maps up to the first NUL. */
    EXPECT_EQ(gl_tombsupper(sb.get(), out, "abc\xE9 1"), 6);
    EXPECT_EQ(std::string(out), "ABC\xC9 1");
    EXPECT_EQ(gl_tombslower(sb.get(), out, "ABC\xC9"), 4);
    EXPECT_EQ(std::string(out), "abc\xE9");
    // Filling with x makes sure that a NUL found afterwards was written by the call. This also
    // holds for the NUL after "ABC" below, which the counted form has to add itself.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(gl_tombsupper(sb.get(), out, ""), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(_qrv_gl_tombsupper_len(sb.get(), out, "abcdef", 3), 3);
    EXPECT_EQ(std::string(out), "ABC");
    EXPECT_EQ(_qrv_gl_tombsupper_len(sb.get(), out, "ab\0cd", 5), 2)
        << "a NUL ends a single-byte string";

    /* Multibyte: the output can be longer than the input. */
    const std::string in = "a\x8E\xB1\xA3\xE1\xA1\xA2z";
    const std::string up = "A\x8F\xA1\xB1\xA3\xC1\xA1\xA2Z";
    // The input has 1+2+2+2+1 = 8 bytes and its upper-case image 1+3+2+2+1 = 9. The size check is
    // an ASSERT because the buffer made from it is written to next.
    int32_t size = gl_case_conv_outbuflen(mb.get(), static_cast<int32_t>(in.size()));
    ASSERT_GE(size, static_cast<int32_t>(up.size()));
    // The computed size covers the characters but not the terminator, so the extra bytes give the
    // NUL a place.
    std::vector<char> buf(static_cast<size_t>(size) + 4, 'x');
    EXPECT_EQ(gl_tombsupper(mb.get(), buf.data(), in.c_str()), static_cast<int32_t>(up.size()));
    EXPECT_EQ(std::string(buf.data()), up);
    EXPECT_EQ(gl_tombslower(mb.get(), buf.data(), up.c_str()), static_cast<int32_t>(in.size()))
        << "lower-casing the three-byte capital gives two bytes";
    EXPECT_EQ(std::string(buf.data()), "a\x8E\xB1\xA3\xE1\xA1\xA2z");

    /* Counted: stop after n bytes; a character cut by them is an error. */
    EXPECT_EQ(_qrv_gl_tombsupper_len(mb.get(), buf.data(), in.c_str(), 3), 4);
    EXPECT_EQ(std::string(buf.data()), "A\x8F\xA1\xB1");
    mb->error_cell = 0;
    EXPECT_EQ(_qrv_gl_tombsupper_len(mb.get(), buf.data(), in.c_str(), 2), -1);
    EXPECT_EQ(mb->error_cell, GL_EINVAL);
    EXPECT_EQ(_qrv_gl_tombsupper_len(mb.get(), buf.data(), in.c_str(), -1),
              static_cast<int32_t>(up.size()));
    mb->error_cell = 0;
    // Unlike the mapping of one character, which copies a broken sequence, the string form gives
    // up with -1.
    EXPECT_EQ(gl_tombsupper(mb.get(), buf.data(), "ab\xA3\x20"), -1);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
}

TEST_F(GlCtype, TwoByteTerminatorEndsTheOutput)
{
    Ctx wide2 = glfix::ctype_context(glfix::wide2_table(), "wide2");
    // The table that came with the context is freed while case_table still points to it; replacing
    // the pointer first would lose it.
    mbt_free(wide2->case_table);
    wide2->case_table = glfix::new_table();
    glfix::add_pairs(wide2.get(), {{0x0041, 0x0061}});
    glfix::finish_ctype(wide2.get());
    // The first byte is 0x00 but belongs to the character 0x0061, so a scan for a single NUL byte
    // would stop at once. The end is a whole two-byte zero character, which is written to the
    // output but not counted: two characters give 4.
    const char in[] = {0x00, 'a', 0x4E, 0x2D, 0x00, 0x00};
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(gl_tombsupper(wide2.get(), out, in), 4);
    EXPECT_EQ(std::string(out, 6), std::string("\x00\x41\x4E\x2D\x00\x00", 6));
    EXPECT_EQ(out[6], 'x');
}

TEST_F(GlCtype, WideStringCaseMapping)
{
    auto run = [](GlLocale *loc, bool upper, std::vector<gl_wchar_t> in,
                  std::vector<gl_wchar_t> *out) {
        // The output gets one cell per input cell, terminator included, as a wide character stays
        // one cell even when its byte length changes. The 0xDEAD filling exposes cells that were
        // not written. Success returns 0, not a length.
        out->assign(in.size(), 0xDEAD);
        return upper ? gl_towcsupper(loc, out->data(), in.data())
                     : gl_towcslower(loc, out->data(), in.data());
    };
    std::vector<gl_wchar_t> out;
    EXPECT_EQ(run(sb.get(), true, {'a', 0xE9, '1', 0}, &out), 0);
    EXPECT_EQ(out, (std::vector<gl_wchar_t>{'A', 0xC9, '1', 0}));
    EXPECT_EQ(run(mb.get(), true, {'a', 0x8EB1, 0xA3E1, 0xA1A2, 0}, &out), 0);
    EXPECT_EQ(out, (std::vector<gl_wchar_t>{'A', 0x8FA1B1, 0xA3C1, 0xA1A2, 0}));
    EXPECT_EQ(run(mb.get(), false, {'Q', 0x8FA1B1, 0}, &out), 0);
    EXPECT_EQ(out, (std::vector<gl_wchar_t>{'q', 0x8EB1, 0}));

    sb->error_cell = 0;
    EXPECT_EQ(run(sb.get(), true, {'a', 0x1E9, 'b', 0}, &out), -1);
    EXPECT_EQ(sb->error_cell, GL_EILSEQ);
    EXPECT_EQ(out[0], static_cast<gl_wchar_t>('A')) << "what was written stays";
    mb->error_cell = 0;
    EXPECT_EQ(run(mb.get(), false, {'A', 0xA120, 0}, &out), -1);
    EXPECT_EQ(mb->error_cell, GL_EILSEQ);
}

TEST_F(GlCtype, CaseOutputSize)
{
    // The factor is rounded up to a whole number before it is multiplied: 1.5 becomes 2, so 10
    // bytes need 20 and not 15. A factor of 0.0 counts as 1.
    struct {
        double factor;
        int32_t n, size;
    } cases[] = {
        {1.0, 10, 10}, {1.5, 10, 20}, {2.5, 10, 30}, {4.0, 10, 40}, {1.0, 0, 0}, {0.0, 10, 10},
    };
    for (const auto &c : cases) {
        sb->case_factor = c.factor;
        EXPECT_EQ(gl_case_conv_outbuflen(sb.get(), c.n), c.size) << c.factor;
    }
    sb->case_factor = 3.0;
    sb->error_cell = 0;
    // INT32_MAX / 2 is 1073741823; times 3 that is 3221225469, more than the 2147483647 an int32_t
    // can hold.
    EXPECT_EQ(gl_case_conv_outbuflen(sb.get(), INT32_MAX / 2), -1) << "a size beyond 32 bits";
    EXPECT_EQ(sb->error_cell, GL_ERANGE);
    EXPECT_EQ(gl_case_conv_outbuflen(sb.get(), -1), -1);
}

} // namespace
