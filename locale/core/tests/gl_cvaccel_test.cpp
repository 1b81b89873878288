/*
** The direct tables that the general and byte routines build at load,
** against the table walk they stand in for. For every shipped pair one
** converter keeps its tables and a second one of the same object has them
** released (cv_free_accel), so it walks the table for every character; the
** two must agree result for result (return, error code, input and output
** advanced, room left, substituted flag, the bytes written and nothing
** past them) on a table of inputs (good text; invalid and cut sequences at
** the start, in the middle and at the end; every output room from none to
** enough; counting only; terminated input) and on random inputs of a fixed
** seed. Random text of characters that the host's iconv converts as the
** objects do comes out as iconv writes it.
*/
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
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

/* What one conversion call did. */
struct Outcome {
    int32_t rc = 0, error = 0, subst = 0, room_left = 0;
    size_t consumed = 0;
    std::string out;
    bool clean = true; /* nothing past the output changed */

    bool operator==(const Outcome &o) const
    {
        return rc == o.rc && error == o.error && subst == o.subst && room_left == o.room_left &&
               consumed == o.consumed && out == o.out && clean == o.clean;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "rc " << o.rc << " error " << o.error << " subst " << o.subst << " room left " << o.room_left
              << " consumed " << o.consumed << " out " << hex(o.out) << (o.clean ? "" : " (written past)");
}

enum class Mode { WRITE, COUNT, TERMINATED };

Outcome run(CvoConverter *cv, const std::string &in, int32_t room, Mode mode)
{
    Outcome r;
    std::string buf(static_cast<size_t>(room) + 24, '\x7F');
    std::string src = in; /* its terminator follows it */
    const char *ip = src.c_str();
    int32_t inlen = static_cast<int32_t>(src.size());
    char *op = buf.data();
    int32_t left = room;
    _gl_set_error(cv, 0);
    r.rc = gl_cv_mconv(cv, nullptr, &ip, mode == Mode::TERMINATED ? nullptr : &inlen,
                       mode == Mode::COUNT ? nullptr : &op, &left, &r.subst);
    r.error = _gl_get_error(cv);
    r.consumed = static_cast<size_t>(ip - src.c_str());
    r.room_left = left;
    r.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
    r.clean = buf.find_first_not_of('\x7F', r.out.size()) == std::string::npos;
    if (mode != Mode::TERMINATED) {
        EXPECT_EQ(static_cast<size_t>(inlen), in.size() - r.consumed);
    }
    return r;
}

/* A converter with its direct tables and one that walks the table. */
struct Twins {
    CvoConverter *fast = nullptr, *walk = nullptr;
    Twins(int s, int t) : fast(open_shipped(s, t)), walk(open_shipped(s, t))
    {
        if (walk != nullptr) cv_free_accel(walk);
    }
    ~Twins()
    {
        gl_cv_unload(fast);
        gl_cv_unload(walk);
    }
    bool ok() const { return fast != nullptr && walk != nullptr && fast->accel != nullptr; }
};

/* Characters of each source code set, a few of every length and kind
** (mapped, replaced, the controls), and the sequences that are no character
** (invalid, and cut short by the end of the input). */
struct Pieces {
    std::vector<std::string> good, bad, cut;
};

Pieces pieces_of(int s)
{
    switch (s) {
    case UTF8:
        return {{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xE3\x81\x82", "\xE4\xBA\x9C", "\xE0\xB8\x81", "\xF0\x9F\x98\x80",
                 "\xEF\xBF\xBD", "\xC2\x80", "\xEF\xBC\x81", "\xEF\xBD\xB1", "Z"},
                {"\x80", "\xC3\x41", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5", "\xFF", "\xC0\x80",
                 "\xE3\x41\x82", "\xE3\x81\x41", "\xF0\x9F\x41"},
                {"\xC3", "\xE3", "\xE3\x81", "\xF0\x9F\x98", "\xF0"}};
    case SJIS:
        return {{"a", "\x82\xA0", "\x88\x9F", "\xB1", "\x87\x40", "\xFA\x40", "\xA0", "\x81\x40", "\xF0\x40",
                 "\x83\x41", "\x7F"},
                {"\x81\x20", "\x81\x7F", "\x9F\xFD", "\xE0\x0A"},
                {"\x81", "\xFC"}};
    case EUCJP:
        return {{"a", "\xA4\xA2", "\xB0\xA1", "\x8E\xB1", "\x8F\xB0\xA1", "\xAD\xA1", "\x8E\xE0", "\x85",
                 "\xA9\xA1", "\xF9\xAD", "\x8F\xA2\xC3", "\x7F"},
                {"\xA0", "\xFF", "\xA4\x41", "\x8E\x41", "\x8F\xA1\x41", "\x8F\x41", "\x8E\x8E"},
                {"\xA4", "\x8E", "\x8F", "\x8F\xB0"}};
    default:
        return {{"a", "\xE9", "\x80", "\xFF", "\xA1", "\xDB", "\x81", "\x7F", std::string(1, '\0'), "Z"}, {}, {}};
    }
}

/* Compares the twins on one input over every output room from 0 to
** enough, and a generous one (an input that fails early writes little into
** much room), in each of the three modes; returns false after the first
** difference (reported). */
bool same_everywhere(Twins &tw, const std::string &in, const std::string &what)
{
    const auto generous = static_cast<int32_t>(in.size() * 4 + 8);
    Outcome whole = run(tw.fast, in, generous, Mode::WRITE);
    const auto full = static_cast<int32_t>(whole.out.size());
    for (Mode mode : {Mode::WRITE, Mode::COUNT, Mode::TERMINATED}) {
        for (int32_t step = 0; step <= full + 2; step++) {
            const int32_t room = step == full + 2 ? generous : step;
            Outcome f = run(tw.fast, in, room, mode), w = run(tw.walk, in, room, mode);
            if (!(f == w) || !f.clean) {
                ADD_FAILURE() << what << " input " << hex(in) << " room " << room << " mode "
                              << static_cast<int>(mode) << "\n  direct: " << f << "\n  walk:   " << w;
                return false;
            }
        }
    }
    return true;
}

class GlCvAccel : public ::testing::Test {
  protected:
    HookGuard hooks;
    EnvGuard no_path{"GL_PATH", std::nullopt};
    EnvGuard product{"DIZUROZAVOR", std::string(TRV_PRODUCT_DIR)};
};

std::string pair_name(int s, int t)
{
    return std::string(CODE_SETS[s].name) + " to " + CODE_SETS[t].name;
}

TEST_F(GlCvAccel, DirectTablesAndTheWalkAgreeOnATableOfCasesForEveryPair)
{
    for (int s = 0; s < N_SETS; s++) {
        const Pieces p = pieces_of(s);
        std::string text;
        for (const std::string &g : p.good) text += g;
        /* The middle of the text, on a character's boundary. */
        size_t mid = 0;
        for (size_t i = 0; i < p.good.size() / 2; i++) mid += p.good[i].size();
        std::vector<std::pair<std::string, std::string>> inputs = {{"", "empty"}, {text, "good text"},
                                                                   {text + text + text, "good text three times"}};
        for (const std::string &g : p.good) inputs.push_back({g, "one character"});
        /* Eight characters, one of them outside ASCII, then two chosen ones:
        ** the output room runs out at every place after a block of eight. */
        for (const std::string &g1 : p.good)
            for (const std::string &g2 : p.good)
                inputs.push_back({"aaaaaa" + p.good[1] + "a" + g1 + g2 + "aaaaaaaa", "after a block"});
        for (const auto &set : {p.bad, p.cut}) {
            for (const std::string &b : set) {
                inputs.push_back({b, "alone"});
                inputs.push_back({b + text, "at the start"});
                inputs.push_back({text.substr(0, mid) + b + text.substr(mid), "in the middle"});
                inputs.push_back({text + b, "at the end"});
            }
        }
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            Twins tw(s, t);
            ASSERT_TRUE(tw.ok()) << pair_name(s, t);
            for (const auto &[in, what] : inputs)
                if (!same_everywhere(tw, in, pair_name(s, t) + ", " + what)) break;
            /* The table holds what it says: good text converts whole, and
            ** each bad piece fails where it stands. */
            EXPECT_EQ(run(tw.fast, text, 4096, Mode::WRITE).rc, 0) << pair_name(s, t);
            for (const std::string &b : p.bad) {
                Outcome o = run(tw.fast, text + b, 4096, Mode::WRITE);
                EXPECT_EQ(o.error, GL_EILSEQ) << pair_name(s, t) << " " << hex(b);
                EXPECT_EQ(o.consumed, text.size()) << pair_name(s, t) << " " << hex(b);
            }
            for (const std::string &c : p.cut) {
                Outcome o = run(tw.fast, text + c, 4096, Mode::WRITE);
                EXPECT_EQ(o.error, GL_EINVAL) << pair_name(s, t) << " " << hex(c);
                EXPECT_EQ(o.consumed, text.size()) << pair_name(s, t) << " " << hex(c);
            }
        }
    }
}

TEST_F(GlCvAccel, DirectTablesAndTheWalkAgreeOnRandomInput)
{
    std::mt19937 rng(20261212);
    for (int s = 0; s < N_SETS; s++) {
        const Pieces p = pieces_of(s);
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            Twins tw(s, t);
            ASSERT_TRUE(tw.ok()) << pair_name(s, t);
            for (int i = 0; i < 300; i++) {
                /* Runs of ASCII, characters of the table above and random
                ** bytes, mixed. */
                std::string in;
                int n = static_cast<int>(rng() % 24);
                for (int k = 0; k < n; k++) {
                    uint32_t x = rng() % 10;
                    if (x < 3)
                        in += std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
                    else if (x < 8)
                        in += p.good[rng() % p.good.size()];
                    else
                        in += static_cast<char>(rng() % 256);
                }
                auto room = static_cast<int32_t>(rng() % (in.size() * 3 + 2));
                for (Mode mode : {Mode::WRITE, Mode::COUNT, Mode::TERMINATED}) {
                    Outcome f = run(tw.fast, in, room, mode), w = run(tw.walk, in, room, mode);
                    ASSERT_EQ(f, w) << pair_name(s, t) << " input " << hex(in) << " room " << room;
                    ASSERT_TRUE(f.clean);
                }
            }
        }
    }
}

/* Latin text in blocks: UTF-8 to and from the one-byte code sets converts
** sixteen (or eight) bytes at a time where every character of a block is
** ASCII or a code point up to U+00FF that the table maps to itself. Each
** piece that ends such a block (a character the table maps otherwise, a
** replacement, an invalid or cut sequence, a two-byte character split by
** the block's end) is put at every offset of a long Latin text, so that it
** falls at every place of a block, and the twins must agree at every output
** room. */
struct LatinSource {
    int set;
    std::string text;                /* Latin text, 40 bytes or more */
    std::vector<std::string> pieces; /* put into it at every offset */
};

const std::vector<LatinSource> &latin_sources()
{
    static const std::vector<LatinSource> sources = {
        {UTF8,
         "Caf\xC3\xA9 \xC3\xA0 l\xC3\xA9t\xC3\xA9, \xC2\xA0" "d\xC3\xA9j\xC3\xA0 "
         "\xC3\xBF\xC3\x80\xC2\xBF vu.\n",
         {"\xC2\x85", "\xC2\x80", "\xC2\x9F", "\xC2\xA0", "\xC3\xBF", "\xE2\x82\xAC", "\xC5\x93",
          "\xE0\xB8\x81", "\xF0\x9F\x98\x80", "\x80", "\xC3\x41", "\xC3", "\xC0\x80", "\xFF",
          std::string(1, '\0')}},
        {L1, "Caf\xE9 \xE0 l\xE9t\xE9, \xA0" "d\xE9j\xE0 \xFF\xC0\xBF vu, \xE9t\xE9 \xE0 Paris.\n",
         {"\x80", "\x85", "\x9F", "\xA0", "\xFF", std::string(1, '\0')}},
        {CP1252, "Caf\xE9 \xE0 l\xE9t\xE9, \xA0" "d\xE9j\xE0 \xFF\xC0\xBF vu, \xE9t\xE9 \xE0 Paris.\n",
         {"\x80", "\x81", "\x85", "\x9F", "\xA0", "\xFF", std::string(1, '\0')}},
    };
    return sources;
}

/* One test for each of the N_SETS - 1 code sets other than a source's,
** with all three sources, so that the five run side by side. */
class LatinBlocksAndTheWalkAgreeWithAnyPieceAtAnyOffset : public GlCvAccel,
                                                         public ::testing::WithParamInterface<int>
{
};

TEST_P(LatinBlocksAndTheWalkAgreeWithAnyPieceAtAnyOffset, Target)
{
    for (const LatinSource &src : latin_sources()) {
        /* The GetParam()-th code set other than the source's. */
        const int t = GetParam() < src.set ? GetParam() : GetParam() + 1;
        Twins tw(src.set, t);
        ASSERT_TRUE(tw.ok()) << pair_name(src.set, t);
        const std::string what = pair_name(src.set, t);
        if (!same_everywhere(tw, src.text + src.text + src.text, what + ", Latin text")) continue;
        for (const std::string &piece : src.pieces) {
            for (size_t at = 0; at <= 34; at++) {
                std::string in = src.text.substr(0, at) + piece + src.text + src.text;
                if (!same_everywhere(tw, in, what + ", piece at " + std::to_string(at))) break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GlCvAccel, LatinBlocksAndTheWalkAgreeWithAnyPieceAtAnyOffset,
                         ::testing::Range(0, N_SETS - 1));

/* ---- against the host's iconv ---- */

std::optional<std::string> host(iconv_t cd, const std::string &in)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string src = in, out(in.size() * 4 + 16, '\0');
    char *ip = src.data(), *op = out.data();
    size_t il = src.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

/* Candidate characters of a source code set, drawn at random. */
std::string random_char(int s, std::mt19937 &rng)
{
    auto byte = [&](int lo, int hi) { return static_cast<char>(lo + static_cast<int>(rng() % (hi - lo + 1))); };
    switch (s) {
    case UTF8: {
        static const uint32_t RANGES[][2] = {{0x20, 0x7E},     {0xA0, 0x17F},   {0x391, 0x3C9}, {0x401, 0x451},
                                             {0xE01, 0xE5B},   {0x2010, 0x2044}, {0x3001, 0x30FF},
                                             {0x4E00, 0x9FA0}, {0xFF01, 0xFF9F}, {0x1F600, 0x1F64F}};
        const auto &r = RANGES[rng() % std::size(RANGES)];
        uint32_t cp = r[0] + rng() % (r[1] - r[0] + 1);
        std::string u;
        if (cp < 0x80) {
            u += static_cast<char>(cp);
        } else if (cp < 0x800) {
            u += static_cast<char>(0xC0 | (cp >> 6));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u += static_cast<char>(0xE0 | (cp >> 12));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u += static_cast<char>(0xF0 | (cp >> 18));
            u += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return u;
    }
    case SJIS:
        if (rng() % 3 == 0) return std::string(1, byte(0x20, 0x7E));
        return {byte(0x81, 0x9F), byte(0x40, 0xFC)};
    case EUCJP:
        if (rng() % 4 == 0) return std::string(1, byte(0x20, 0x7E));
        if (rng() % 8 == 0) return {'\x8E', byte(0xA1, 0xDF)};
        if (rng() % 8 == 0) return {'\x8F', byte(0xB0, 0xED), byte(0xA1, 0xFE)};
        return {byte(0xA1, 0xF4), byte(0xA1, 0xFE)};
    default:
        return std::string(1, byte(0x01, 0xFF));
    }
}

TEST_F(GlCvAccel, RandomTextConvertsAsTheHostIconvWhereItAgrees)
{
    std::mt19937 rng(12122026);
    for (int s = 0; s < N_SETS; s++) {
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            SCOPED_TRACE(pair_name(s, t));
            CvoConverter *cv = open_shipped(s, t);
            ASSERT_NE(cv, nullptr);
            iconv_t cd = iconv_open(CODE_SETS[t].host, CODE_SETS[s].host);
            ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
            /* Characters that both convert alike, one by one: those where
            ** the objects substitute (iconv refuses) and the vendor rows and
            ** symbols where the host's tables differ are left out. */
            std::vector<std::string> pool;
            for (int i = 0; i < 3000 && pool.size() < 400; i++) {
                std::string c = random_char(s, rng);
                Outcome o = run(cv, c, 16, Mode::WRITE);
                std::optional<std::string> h = host(cd, c);
                if (o.rc == 0 && o.subst == 0 && h && *h == o.out) pool.push_back(c);
            }
            ASSERT_GT(pool.size(), 50u);
            for (int i = 0; i < 200; i++) {
                std::string in;
                int n = static_cast<int>(rng() % 80);
                for (int k = 0; k < n; k++) {
                    if (rng() % 4 == 0)
                        in += std::string(rng() % 30, static_cast<char>('A' + rng() % 26));
                    else
                        in += pool[rng() % pool.size()];
                }
                Outcome o = run(cv, in, static_cast<int32_t>(in.size() * 4 + 8), Mode::WRITE);
                std::optional<std::string> h = host(cd, in);
                ASSERT_TRUE(h.has_value()) << hex(in);
                ASSERT_EQ(o.rc, 0) << hex(in);
                ASSERT_EQ(hex(o.out), hex(*h)) << hex(in);
            }
            iconv_close(cd);
            gl_cv_unload(cv);
        }
    }
}

} // namespace
