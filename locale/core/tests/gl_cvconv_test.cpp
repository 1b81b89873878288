/*
** Tests of conversion with loaded converters: every shipped pair converts a
** text of every character of the smaller code set there and back, checked
** against the host's iconv; replacement characters and the errors of
** malformed or cut input; pieces that split a character; terminated and
** counted input, counting only, and output room to the byte; the stateful
** conversion with shift sequences and two source tables, and the fixed-unit
** routines, with hand-written objects.
*/
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "locale/core/tests/gl_cv_test_util.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using namespace cvtest;
using gltest::EnvGuard;
using gltest::HookGuard;

/* ---- the host's iconv ---- */

/* in converted whole by the host's iconv, or nullopt when it refuses. */
std::optional<std::string> host(const char *to, const char *from, const std::string &in)
{
    /* Descriptors stay open for the run and are closed at its end. */
    static struct Open : std::map<std::pair<std::string, std::string>, iconv_t> {
        ~Open()
        {
            for (auto &kv : *this) iconv_close(kv.second);
        }
    } open;
    auto key = std::make_pair(std::string(to), std::string(from));
    auto it = open.find(key);
    if (it == open.end()) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            ADD_FAILURE() << "the host's iconv has no " << from << " to " << to;
            return std::nullopt;
        }
        it = open.emplace(key, cd).first;
    }
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    std::string src = in, out(in.size() * 4 + 16, '\0');
    char *ip = src.data(), *op = out.data();
    size_t il = src.size(), ol = out.size();
    if (iconv(it->second, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

/* What one character c of code set x should become in code set y: iconv's
** result when it converts c into a code that reads back as the same
** character, else y's replacement character (second: true). */
std::pair<std::string, bool> expected(int x, int y, const std::string &c)
{
    const CodeSet &X = CODE_SETS[x], &Y = CODE_SETS[y];
    std::optional<std::string> r = host(Y.host, X.host, c);
    if (r) {
        std::optional<std::string> u1 = host("UTF-8", X.host, c), u2 = host("UTF-8", Y.host, *r);
        if (!u1 || !u2 || *u1 != *u2) r.reset();
    }
    if (r) return {*r, false};
    return {Y.subst, true};
}

bool sjis_lead(int b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

/* The characters of a code set other than UTF-8, each as its bytes: the
** well-formed sequences that its converter to UTF-8 takes without a
** replacement. */
std::vector<std::string> characters_of(int s)
{
    std::vector<std::string> candidates, chars;
    for (int b = 0; b < 256; b++)
        if (s != SJIS || !sjis_lead(b)) candidates.push_back(std::string(1, static_cast<char>(b)));
    if (s == SJIS)
        for (int lead = 0; lead < 256; lead++)
            if (sjis_lead(lead))
                for (int trail = 0x40; trail <= 0xFC; trail++)
                    if (trail != 0x7F) candidates.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    CvoConverter *cv = open_shipped(s, UTF8);
    if (cv == nullptr) return chars;
    for (const std::string &c : candidates) {
        Conv r = convert(cv, c);
        EXPECT_EQ(r.rc, 0) << CODE_SETS[s].name << " " << hex(c);
        if (r.rc == 0 && !r.subst) chars.push_back(c);
    }
    gl_cv_unload(cv);
    return chars;
}

class GlCvConv : public ::testing::Test {
  protected:
    HookGuard hooks;
    EnvGuard no_path{"GL_PATH", std::nullopt};
    EnvGuard product{"DIZUROZAVOR", std::string(TRV_PRODUCT_DIR)};
    trvtest::TempDir tmp;
};

/* ---- the shipped pairs ---- */

TEST_F(GlCvConv, EveryShippedPairConvertsTheSmallerCodeSetThereAndBack)
{
    std::vector<std::string> chars[N_SETS];
    for (int s = 0; s < N_SETS; s++)
        if (s != UTF8 && s != EUCJP) chars[s] = characters_of(s);
    /* Sanity of the enumeration: cp1252 lacks five bytes, TIS-620 the bytes
    ** 80-A0, DB-DE and FC-FF. */
    EXPECT_EQ(chars[L1].size(), 256u);
    EXPECT_EQ(chars[CP1252].size(), 251u);
    EXPECT_EQ(chars[THAI].size(), 256u - 33 - 4 - 4);
    EXPECT_GT(chars[SJIS].size(), 7000u);

    for (int a = 0; a < N_SETS; a++) {
        for (int b = a + 1; b < N_SETS; b++) {
            /* The host's EUC-JP lacks the vendor rows and maps six JIS
            ** symbols otherwise; cv_files_test compares EUC-JP code by code. */
            if (a == EUCJP || b == EUCJP) continue;
            auto count = [&](int x) { return x == UTF8 ? SIZE_MAX : chars[x].size(); };
            const int s = count(a) <= count(b) ? a : b, t = s == a ? b : a;
            SCOPED_TRACE(std::string(CODE_SETS[s].name) + " to " + CODE_SETS[t].name + " and back");
            CvoConverter *there = open_shipped(s, t), *back = open_shipped(t, s);
            ASSERT_NE(there, nullptr);
            ASSERT_NE(back, nullptr);

            std::string text, want_there, want_back;
            bool any_subst = false;
            size_t kept = 0;
            for (const std::string &c : chars[s]) {
                text += c;
                auto [out, subst] = expected(s, t, c);
                want_there += out;
                any_subst |= subst;
                auto back_c = expected(t, s, out).first;
                want_back += back_c;
                if (subst) continue;
                /* Where both have the character, it comes back: the same
                ** bytes, or another code of the same character. */
                kept++;
                EXPECT_EQ(host("UTF-8", CODE_SETS[s].host, back_c), host("UTF-8", CODE_SETS[s].host, c)) << hex(c);
            }
            EXPECT_GT(kept, 0u);

            Conv r = convert(there, text);
            ASSERT_EQ(r.rc, 0) << r.error;
            EXPECT_EQ(r.consumed, text.size());
            EXPECT_EQ(r.subst, any_subst ? 1 : 0);
            if (r.out != want_there) {
                /* Name the first character that differs. */
                for (const std::string &c : chars[s]) {
                    Conv one = convert(there, c);
                    if (one.out != expected(s, t, c).first) {
                        ADD_FAILURE() << hex(c) << " gives " << hex(one.out) << ", iconv says "
                                      << hex(expected(s, t, c).first);
                        break;
                    }
                }
            }
            EXPECT_TRUE(r.out == want_there);

            Conv rb = convert(back, r.out);
            ASSERT_EQ(rb.rc, 0) << rb.error;
            EXPECT_TRUE(rb.out == want_back);
            if (!any_subst) {
                EXPECT_EQ(rb.subst, 0);
            }
            gl_cv_unload(there);
            gl_cv_unload(back);
        }
    }
}

TEST_F(GlCvConv, CharactersWithoutATargetBecomeTheReplacement)
{
    struct Case {
        int s, t;
        std::string in, out;
        int subst;
    };
    const Case cases[] = {
        {UTF8, L1, "a\xE2\x82\xAC" "b", "a?b", 1},        /* the euro sign */
        {UTF8, CP1252, "a\xE2\x82\xAC" "b", "a\x80" "b", 0},
        {UTF8, SJIS, "\xF0\x9F\x98\x80", "?", 1},         /* beyond the BMP */
        {UTF8, THAI, "\xC3\xA9\xE0\xB8\x81", "?\xA1", 1},  /* e acute, then ko kai */
        {SJIS, L1, "\x82\xA0x", "?x", 1},                 /* hiragana a */
        {SJIS, UTF8, "\x82\xA0\xA0", "\xE3\x81\x82\xEF\xBF\xBD", 1}, /* A0 is no character */
        {CP1252, UTF8, "\x81", "\xEF\xBF\xBD", 1},
        {CP1252, L1, "\x80\x81", "??", 1},
        {THAI, CP1252, "\xA1" "a", "?a", 1},
        {L1, UTF8, "\xE9\x80", "\xC3\xA9\xC2\x80", 0},
    };
    for (const Case &c : cases) {
        CvoConverter *cv = open_shipped(c.s, c.t);
        ASSERT_NE(cv, nullptr);
        Conv r = convert(cv, c.in);
        EXPECT_EQ(r.rc, 0) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << CODE_SETS[c.s].name << " " << hex(c.in);
        EXPECT_EQ(r.subst, c.subst) << hex(c.in);
        gl_cv_unload(cv);
    }
}

TEST_F(GlCvConv, MalformedAndCutInputStopAtTheCharacter)
{
    struct Case {
        int s, t;
        std::string in;
        int32_t error;
        size_t consumed;
        std::string out;
    };
    const Case cases[] = {
        {UTF8, L1, "ab\xC3\x41", GL_EILSEQ, 2, "ab"},   /* a lead without its continuation */
        {UTF8, L1, "ab\xC3", GL_EINVAL, 2, "ab"},       /* cut inside a character */
        {UTF8, SJIS, "x\xE3\x81", GL_EINVAL, 1, "x"},
        {UTF8, SJIS, "x\xED\xA0\x80", GL_EILSEQ, 1, "x"}, /* a surrogate */
        {UTF8, CP1252, "\xC0\x80", GL_EILSEQ, 0, ""},     /* overlong */
        {UTF8, THAI, "a\xFF", GL_EILSEQ, 1, "a"},
        {SJIS, UTF8, "a\x81", GL_EINVAL, 1, "a"},
        {SJIS, UTF8, "a\x81\x7F", GL_EILSEQ, 1, "a"},
        {SJIS, L1, "\x82\xA0\x81\x20", GL_EILSEQ, 2, "?"},
    };
    for (const Case &c : cases) {
        CvoConverter *cv = open_shipped(c.s, c.t);
        ASSERT_NE(cv, nullptr);
        Conv r = convert(cv, c.in);
        EXPECT_EQ(r.rc, -1) << hex(c.in);
        EXPECT_EQ(r.error, c.error) << hex(c.in);
        EXPECT_EQ(r.consumed, c.consumed) << hex(c.in);
        EXPECT_EQ(hex(r.out), hex(c.out)) << hex(c.in);
        gl_cv_unload(cv);
    }
}

TEST_F(GlCvConv, OutputRoomToTheByte)
{
    CvoConverter *cv = open_shipped(L1, UTF8);
    ASSERT_NE(cv, nullptr);
    /* "a", e acute (two bytes), "b": one byte short for the e. */
    Conv r = convert(cv, "a\xE9" "b", 2);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.out, "a");
    r = convert(cv, "a\xE9" "b", 3);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, "a\xC3\xA9");
    EXPECT_EQ(convert(cv, "a\xE9" "b", 4).rc, 0);
    /* Long runs of ASCII too. */
    std::string ascii(100, 'q');
    r = convert(cv, ascii, 37);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, std::string(37, 'q'));
    gl_cv_unload(cv);

    cv = open_shipped(L1, CP1252); /* the byte routine */
    r = convert(cv, "abc", 2);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, "ab");
    EXPECT_EQ(convert(cv, "a", 0).error, GL_E2BIG);
    gl_cv_unload(cv);

    cv = open_shipped(UTF8, SJIS);
    r = convert(cv, "x\xE3\x81\x82", 2); /* hiragana a takes two bytes */
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    gl_cv_unload(cv);
}

TEST_F(GlCvConv, TerminatedInputConvertsUpToItsTerminator)
{
    const std::pair<int, int> pairs[] = {{UTF8, L1}, {L1, CP1252}, {SJIS, UTF8}, {L1, UTF8}};
    for (auto [s, t] : pairs) {
        CvoConverter *cv = open_shipped(s, t);
        ASSERT_NE(cv, nullptr);
        const char text[] = "ab\0cd";
        const char *in = text;
        char buf[16];
        char *out = buf;
        int32_t room = sizeof buf, subst = 7;
        EXPECT_EQ(gl_miconv(cv, &in, nullptr, &out, &room, &subst), 0);
        EXPECT_EQ(in, text + 3);
        EXPECT_EQ(out, buf + 3);
        EXPECT_EQ(room, 13);
        EXPECT_EQ(subst, 0);
        EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
        gl_cv_unload(cv);
    }
}

TEST_F(GlCvConv, CountingOnlyAndEmptyInput)
{
    CvoConverter *cv = open_shipped(L1, UTF8);
    ASSERT_NE(cv, nullptr);
    std::string text = "\xE9\xE9\xE9\xE9\xE9";
    const char *in = text.data();
    int32_t n = 5, room = 100, subst = 0;
    EXPECT_EQ(gl_mconvlen(cv, nullptr, &in, &n, &room, &subst), 0);
    EXPECT_EQ(room, 90);
    EXPECT_EQ(n, 0);
    /* A terminated input counts its terminator. */
    in = "ab";
    room = 10;
    EXPECT_EQ(gl_mconvlen(cv, nullptr, &in, nullptr, &room, &subst), 0);
    EXPECT_EQ(room, 7);

    in = text.data();
    n = 0;
    room = 0;
    char *out = nullptr;
    EXPECT_EQ(gl_miconv(cv, &in, &n, &out, &room, &subst), 0);
    EXPECT_EQ(in, text.data());

    /* Unusable arguments. */
    n = 1;
    room = 4;
    char buf[4];
    out = buf;
    EXPECT_EQ(gl_miconv(cv, nullptr, &n, &out, &room, nullptr), -1);
    EXPECT_EQ(_gl_get_error(cv), GL_EINVAL);
    n = -1;
    in = text.data();
    EXPECT_EQ(gl_miconv(cv, &in, &n, &out, &room, nullptr), -1);
    n = 1;
    EXPECT_EQ(gl_miconv(cv, &in, &n, &out, nullptr, nullptr), -1);
    const char *none = nullptr;
    EXPECT_EQ(gl_miconv(cv, &none, &n, &out, &room, nullptr), -1);
    gl_cv_unload(cv);
}

/* Converts text in pieces of k bytes, carrying what a piece leaves of a cut
** character into the next, with one state record. */
std::string in_pieces(CvoConverter *cv, const std::string &text, size_t k)
{
    CvShiftState st{1, 0, 0, 0};
    std::string result, carry;
    for (size_t at = 0; at < text.size() || !carry.empty();) {
        size_t take = std::min(k, text.size() - at);
        std::string piece = carry + text.substr(at, take);
        at += take;
        st.final_piece = at == text.size();
        Conv r = convert(cv, piece, -1, &st);
        st.reset = 0;
        result += r.out;
        carry = piece.substr(r.consumed);
        if (r.rc != 0) {
            EXPECT_EQ(r.error, GL_EINVAL) << hex(piece);
            EXPECT_LT(carry.size(), 4u);
            if (r.error != GL_EINVAL || at == text.size()) break;
        }
    }
    return result;
}

TEST_F(GlCvConv, CharactersSplitAcrossCallsConvertWhole)
{
    const std::pair<int, std::string> texts[] = {
        {UTF8, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80z\xE2\x82\xAC"},
        {SJIS, "a\x82\xA0\x82\xA2\xB1\x88\x9F" "b"},
    };
    for (const auto &[s, text] : texts) {
        for (int t = 0; t < N_SETS; t++) {
            if (t == s) continue;
            CvoConverter *cv = open_shipped(s, t);
            ASSERT_NE(cv, nullptr);
            Conv whole = convert(cv, text);
            ASSERT_EQ(whole.rc, 0);
            for (size_t k = 1; k <= 5; k++)
                EXPECT_EQ(hex(in_pieces(cv, text, k)), hex(whole.out)) << CODE_SETS[s].name << " to "
                                                                        << CODE_SETS[t].name << " by " << k;
            gl_cv_unload(cv);
        }
    }
}

TEST_F(GlCvConv, OneConverterServesSeveralThreads)
{
    CvoConverter *cv = open_shipped(UTF8, SJIS);
    ASSERT_NE(cv, nullptr);
    std::string text;
    for (int i = 0; i < 2000; i++) text += "abc \xE3\x81\x82\xE6\xBC\xA2\xE5\xAD\x97 ";
    std::string want = convert(cv, text).out;
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); i++)
        threads.emplace_back([&, i] {
            std::string out(text.size() * 2, '\0');
            const char *in = text.data();
            char *op = out.data();
            int32_t n = static_cast<int32_t>(text.size()), room = static_cast<int32_t>(out.size());
            if (gl_miconv(cv, &in, &n, &op, &room, nullptr) == 0) got[i] = out.substr(0, out.size() - room);
        });
    for (auto &th : threads) th.join();
    for (const std::string &g : got) EXPECT_TRUE(g == want);
    gl_cv_unload(cv);
}

/* ---- hand-written objects ---- */

/* A stateful target: A and B plain, X and Y two bytes in the shifted state
** entered with 0E and left with 0F. */
ObjectSpec shifting_target()
{
    ObjectSpec o;
    o.stateful = "0 1";
    o.shifts = "10e10f00";
    o.tgt_max = 2;
    o.expansion = "4.0";
    o.first = {{std::string(1, '\0'), entry(0x19, std::string(1, '\0'))}, {"A", entry(0x11, "A")}, {"B", entry(0x11, "B")},
               {"X", entry(0x52, "!\"")}, {"Y", entry(0x52, "#$")}, {"?", entry(0x31, "?")}};
    return o;
}

TEST_F(GlCvConv, ShiftedTargetGetsShiftSequences)
{
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "st.cvo", object_text(shifting_target()), &cv), 0);
    EXPECT_EQ(convert(cv, "AXYB").out, "A\x0E!\"#$\x0F" "B");
    EXPECT_EQ(convert(cv, "AXY").out, "A\x0E!\"#$\x0F");
    Conv r = convert(cv, "?");
    EXPECT_EQ(r.subst, 1);

    /* In pieces: only the last one closes the shifted state. */
    CvShiftState st{1, 0, 0, 0};
    EXPECT_EQ(convert(cv, "AX", -1, &st).out, "A\x0E!\"");
    EXPECT_EQ(st.tgt_shifted, 1);
    st.reset = 0;
    EXPECT_EQ(convert(cv, "Y", -1, &st).out, "#$");
    st.final_piece = 1;
    EXPECT_EQ(convert(cv, "YA", -1, &st).out, "#$\x0F" "A");
    EXPECT_EQ(st.tgt_shifted, 0);
    /* A last piece that ends shifted is closed; the record still says shifted. */
    st = {1, 1, 0, 0};
    EXPECT_EQ(convert(cv, "X", -1, &st).out, "\x0E!\"\x0F");
    EXPECT_EQ(st.tgt_shifted, 1);

    /* No room for the shift-out with its character: nothing of it is
    ** written and the record is as before, so the retry is whole. */
    st = {1, 1, 0, 0};
    r = convert(cv, "AXY", 3, &st);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(st.tgt_shifted, 0);
    st.reset = 0;
    EXPECT_EQ(convert(cv, "XY", -1, &st).out, "\x0E!\"#$\x0F");
    /* The closing sequence needs room too. */
    st = {1, 1, 0, 0};
    r = convert(cv, "X", 3, &st);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, "");

    /* A terminated input ends at its terminator's entry, shifted state closed
    ** before it. */
    const char text[] = "AX\0B";
    const char *in = text;
    char buf[16], *out = buf;
    int32_t room = sizeof buf;
    EXPECT_EQ(gl_miconv(cv, &in, nullptr, &out, &room, nullptr), 0);
    EXPECT_EQ(std::string(buf, out), std::string("A\x0E!\"\x0F\0", 6));
    EXPECT_EQ(in, text + 3);
    gl_cv_unload(cv);
}

/* A stateful source: in the first state A and B are single bytes and 0E
** switches; in the second, AA and BB are two-byte characters and 0F
** switches back. */
ObjectSpec switching_source()
{
    ObjectSpec o;
    o.stateful = "1 0";
    o.tgt_max = 2;
    o.src_max = 2;
    o.expansion = "2.0";
    o.first = {{std::string(1, '\0'), entry(0x19, std::string(1, '\0'))}, {"A", entry(0x11, "a")}, {"B", entry(0x11, "b")},
               {"\x0E", entry(0x90)}};
    o.second = {{"\x0F", entry(0x90)}, {"AA", entry(0x12, "\xB0\xA1")}, {"BB", entry(0x12, "\xB0\xA2")}};
    return o;
}

TEST_F(GlCvConv, SwitchingSourceKeepsItsStateAcrossPieces)
{
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "ss.cvo", object_text(switching_source()), &cv), 0);
    ASSERT_NE(cv->second_table, nullptr);
    const std::string text = "A\x0E" "AABB\x0F" "B";
    const std::string want = "a\xB0\xA1\xB0\xA2" "b";
    EXPECT_EQ(hex(convert(cv, text).out), hex(want));

    /* A two-byte character cut after its first byte: the first piece stops
    ** before it in the second state, and the second piece goes on there. */
    CvShiftState st{1, 0, 0, 0};
    Conv r = convert(cv, text.substr(0, 3), -1, &st);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_EINVAL);
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(st.src_state, 1);
    st.reset = 0;
    st.final_piece = 1;
    r = convert(cv, text.substr(2), -1, &st);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(hex(r.out), hex("\xB0\xA1\xB0\xA2" "b"));
    EXPECT_EQ(st.src_state, 0);
    for (size_t k = 1; k <= 4; k++) EXPECT_EQ(hex(in_pieces(cv, text, k)), hex(want)) << k;

    /* The tables do not mix: a first-state character in the second state. */
    r = convert(cv, "\x0E" "AB");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_EILSEQ);
    EXPECT_EQ(r.consumed, 1u);
    gl_cv_unload(cv);
}

TEST_F(GlCvConv, FixedUnitRoutines)
{
    struct Case {
        const char *what;
        int tgt_min, tgt_max, src_min, src_max;
        std::vector<std::pair<std::string, std::string>> table;
        std::string in;
        int32_t room;
        int32_t rc, error;
        std::string out;
    };
    /* Units in the host's order (little-endian here), keys most significant first. */
    const std::vector<std::pair<std::string, std::string>> from_units = {
        {std::string("\x00\x00", 2), entry(0x19, std::string(1, '\0'))},
        {std::string("\x00" "A", 2), entry(0x11, "A")},
        {std::string("\x00\xE9", 2), entry(0x11, "\xE9")},
    };
    const std::vector<std::pair<std::string, std::string>> units_to_units = {
        {std::string("\x00" "A", 2), entry(0x12, std::string("\x00" "a", 2))},
        {std::string("\x30\x42", 2), entry(0x22, std::string("\xFF\xFD", 2))},
    };
    const std::vector<std::pair<std::string, std::string>> to_units = {
        {"A", entry(0x12, std::string("\x00" "A", 2))},
        {"B", entry(0x12, std::string("\x00" "B", 2))},
        {"Z", entry(0x10)},
    };
    const std::vector<std::pair<std::string, std::string>> to_wide = {
        {"A", entry(0x14, std::string("\x00\x00\x00" "A", 4))},
    };
    const Case cases[] = {
        {"two-byte units in", 1, 1, 2, 2, from_units, std::string("A\0\xE9\0", 4), -1, 0, 0, "A\xE9"},
        {"a unit cut short", 1, 1, 2, 2, from_units, std::string("A\0B", 3), -1, -1, GL_EINVAL, "A"},
        {"a unit not in the table", 1, 1, 2, 2, from_units, std::string("B\0", 2), -1, -1, GL_EILSEQ, ""},
        {"units to units are swapped", 2, 2, 2, 2, units_to_units, std::string("A\0\x42\x30", 4), -1, 0, 0,
         std::string("a\0\xFD\xFF", 4)},
        {"two-byte units out", 2, 2, 1, 1, to_units, "AB", -1, 0, 0, std::string("A\0B\0", 4)},
        {"room for one unit and a half", 2, 2, 1, 1, to_units, "AB", 3, -1, GL_E2BIG, std::string("A\0", 2)},
        {"no output needs no room", 2, 2, 1, 1, to_units, "Z", 0, 0, 0, ""},
        {"four-byte units out", 4, 4, 1, 1, to_wide, "A", -1, 0, 0, std::string("A\0\0\0", 4)},
        {"four-byte unit, three bytes of room", 4, 4, 1, 1, to_wide, "A", 3, -1, GL_E2BIG, ""},
    };
    for (const Case &c : cases) {
        ObjectSpec o;
        o.tgt_min = c.tgt_min;
        o.tgt_max = c.tgt_max;
        o.src_min = c.src_min;
        o.src_max = c.src_max;
        o.expansion = "4.0";
        o.first = c.table;
        CvoConverter *cv = nullptr;
        ASSERT_EQ(load_text(tmp, "u.cvo", object_text(o), &cv), 0) << c.what;
        EXPECT_EQ(cv->routine, c.src_min == 1 ? cv_conv_tgt_units : cv_conv_src_units) << c.what;
        Conv r = convert(cv, c.in, c.room);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(r.error, c.error) << c.what;
        }
        EXPECT_EQ(hex(r.out), hex(c.out)) << c.what;
        if (std::string(c.what) == "units to units are swapped") {
            EXPECT_EQ(r.subst, 1);
        }
        gl_cv_unload(cv);
    }

    /* A terminated input of units stops after the terminator's unit. */
    ObjectSpec o;
    o.src_min = o.src_max = 2;
    o.first = from_units;
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "t.cvo", object_text(o), &cv), 0);
    const char text[] = "A\0\0\0\xE9";
    const char *in = text;
    char buf[8], *out = buf;
    int32_t room = sizeof buf;
    EXPECT_EQ(gl_miconv(cv, &in, nullptr, &out, &room, nullptr), 0);
    EXPECT_EQ(std::string(buf, out), std::string("A\0", 2));
    EXPECT_EQ(in, text + 4);
    gl_cv_unload(cv);
}

TEST_F(GlCvConv, GeneralRoutineEdgeCases)
{
    ObjectSpec o;
    o.tgt_max = 4;
    o.src_max = 2;
    o.expansion = "2.0";
    o.first = {{"Z", entry(0x10)}, {"A", entry(0x11, "a")}, {"\x81\x40", entry(0x14, "WXYZ")},
               {"Q", entry(0x01, "q")} /* a key whose entry is no character */};
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "g.cvo", object_text(o), &cv), 0);
    EXPECT_EQ(cv->routine, cv_conv_general);
    Conv r = convert(cv, "Z", 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, 1u);
    r = convert(cv, "A\x81\x40", 4);
    EXPECT_EQ(r.error, GL_E2BIG);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(convert(cv, "A\x81\x40", 5).out, "aWXYZ");
    r = convert(cv, "AQ");
    EXPECT_EQ(r.error, GL_EILSEQ);
    EXPECT_EQ(r.consumed, 1u);
    r = convert(cv, "A\x82");
    EXPECT_EQ(r.error, GL_EILSEQ);
    r = convert(cv, "A\x81");
    EXPECT_EQ(r.error, GL_EINVAL);
    gl_cv_unload(cv);
}

} // namespace
