/* Tests of the multibyte string family over the shipped single-byte
** (8859-1), UTF-8, Japanese Windows 932 and EUC-JP locale objects and a
** hand-built code set of two-byte characters with a two-byte terminator: random
** strings of each code set's characters against a reference computed from
** the characters the strings were made of, then the edge cases, invalid and
** cut characters in each argument position, and the counted forms. Strings
** and destinations are heap arrays of exactly their size, so a byte read or
** written past them is caught by the address sanitizer. */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/core/gl_query.h"
#include "locale/core/gl_string.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/core/tests/gl_locale_fixture.h"
#include "testsupport/trv_cat.h"

namespace
{

using Chars = std::vector<std::string>; /* a string as its characters */

std::string joined(const Chars &c)
{
    std::string s;
    for (const auto &x : c)
        s += x;
    return s;
}

/* A heap array of exactly the given bytes. */
struct Bytes {
    std::unique_ptr<char[]> p;
    size_t size;
    // An empty string still gets an array of one byte, left unset, while size stays 0, so get()
    // points at real storage even then.
    explicit Bytes(const std::string &b) : p(new char[b.size() ? b.size() : 1]), size(b.size())
    {
        memcpy(p.get(), b.data(), b.size());
    }
    // Gives a writable pointer from a const object, since the same type serves for source strings
    // and for destinations.
    char *get() const { return p.get(); }
    // Built from size and not from a terminator, so that zero bytes inside a string, a terminator
    // and fill bytes left over at the end all take part in a comparison.
    std::string str() const { return std::string(p.get(), size); }
};

// Reduces a comparison to -1, 0 or 1, for results of which only the sign can be predicted from the
// reference.
int sign(long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Turns a found position into a byte offset, so that a find and a null result are compared as
// plain numbers and a failure prints something readable. p must point into the array that starts
// at base.
long at(const char *base, const char *p)
{
    return p == nullptr ? -1 : static_cast<long>(p - base);
}

/* A code set under test: its context, terminator width and characters. */
struct CodeSet {
    std::string name;
    std::shared_ptr<GlLocale> loc;
    // Bytes in the terminator: 1, or 2 for the two-byte set. Buffer sizes in the tests are
    // computed from it, so it must match what the library takes for the context, which the
    // reference test asserts first.
    int32_t term;
    // Whole valid characters only; random strings are put together from these, so the reference
    // knows the character boundaries without decoding anything.
    Chars alphabet;

    std::string terminated(const Chars &c) const { return joined(c) + std::string(static_cast<size_t>(term), '\0'); }
};

// Takes ownership of the context and frees it with gl_free_locale when the last CodeSet holding it
// goes away.
std::shared_ptr<GlLocale> own(GlLocale *loc)
{
    return std::shared_ptr<GlLocale>(loc, gl_free_locale);
}

// Load failures are recorded but do not stop the test here, as this function returns a value. The
// context is released from its first owner before own() takes it, so that it is freed once.
std::shared_ptr<GlLocale> shipped(const char *file)
{
    gllc::Loaded l = gllc::load_whole(gllc::shipped(file));
    EXPECT_EQ(l.read, 0) << file;
    EXPECT_EQ(l.finish, 0) << file;
    return own(l.ctx.release());
}

std::vector<CodeSet> code_sets()
{
    std::vector<CodeSet> sets;
    // 0xE9 and 0xFF are negative where char is signed, so a comparison that forgot to go through
    // unsigned bytes would disagree with the reference's memcmp.
    sets.push_back({"8859-1", shipped("en_us/0333.lco"), 1, {"a", "b", "\\", " ", "\xE9", "\xFF"}});
    /* The four-byte character packs to 0xF09F9880, above 2^31. */
    sets.push_back({"UTF-8", shipped("en_us/e01c.lco"), 1,
                    {"a", "\\", " ", "\xC3\xA9", "\xC3\xA8", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}});
    /* Trail bytes equal to ASCII search targets: 0x5C ('\') and 0x61 ('a'). */
    sets.push_back({"932", shipped("ja_jp/03a4.lco"), 1,
                    {"a", "\\", " ", "\xB1", "\x95\x5C", "\x83\x5C", "\x82\x61", "\x81\x40"}});
    /* EUC-JP: one-, two- and three-byte characters. */
    sets.push_back({"EUC-JP", shipped("ja_jp/e007.lco"), 1,
                    {"a", "\\", "\xA4\xA2", "\xA4\xA4", "\x8E\xB1", "\x8F\xB0\xA1", "\x8F\xB0\xA2"}});
    /* Two-byte characters only; 0x4E00 has a 0 trail byte, so "\x4E\0" then
    ** "\0a" hold two 0 bytes that are no terminator. */
    sets.push_back({"two-byte", own(glfix::ctype_context(glfix::wide2_table(), "wide2").release()), 2,
                    {std::string("\0a", 2), std::string("\0b", 2), std::string("\0\\", 2),
                     std::string("\x4E\0", 2), std::string("\x4E\x61", 2)}});
    return sets;
}

/* ---- the reference ---- */

std::vector<size_t> offsets(const Chars &c)
{
    // Start of each character in the joined string, one entry for each character and none for the
    // end: "a", a two-byte character and "b" give 0, 1, 3.
    std::vector<size_t> o;
    size_t at = 0;
    for (const auto &x : c) {
        o.push_back(at);
        at += x.size();
    }
    return o;
}

// Character order: at each place the longer character is the greater, and bytes decide only
// between characters of equal length. This differs from plain byte order, which ref_bytes_cmp
// models.
int ref_cmp(const Chars &a, const Chars &b)
{
    for (size_t i = 0;; i++) {
        // A string that has ended counts as a character of length 0, which no alphabet entry has.
        // So "ab" against "a" compares 1 with 0 at the second place and gives 1, and two ended
        // strings meet at 0 and are equal.
        size_t la = i < a.size() ? a[i].size() : 0, lb = i < b.size() ? b[i].size() : 0;
        if (la != lb) return la > lb ? 1 : -1;
        if (la == 0) return 0;
        int r = sign(memcmp(a[i].data(), b[i].data(), la));
        if (r != 0) return r;
    }
}

// Byte order: the first differing byte decides, taken as unsigned, and if the shorter string is a
// prefix of the longer one the lengths do.
int ref_bytes_cmp(const std::string &a, const std::string &b)
{
    size_t n = std::min(a.size(), b.size());
    int r = sign(memcmp(a.data(), b.data(), n));
    return r != 0 ? r : sign(static_cast<long>(a.size()) - static_cast<long>(b.size()));
}

// The first n characters, or all of them when there are fewer. n must not be negative.
Chars first(const Chars &c, int32_t n)
{
    return Chars(c.begin(), c.begin() + std::min<long>(n, static_cast<long>(c.size())));
}

/* Offset of the first (or last) character equal to ch, -1. */
long ref_chr(const Chars &s, const std::string &ch, bool last)
{
    // Compares whole characters and answers in bytes, so a trail byte equal to ch cannot count as
    // a find.
    auto o = offsets(s);
    long found = -1;
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == ch) {
            found = static_cast<long>(o[i]);
            if (!last) break;
        }
    return found;
}

// Length of the leading run of characters that are in the set (want true) or are not (want false).
// The result counts characters, not bytes.
long ref_span(const Chars &s, const Chars &set, bool want)
{
    long n = 0;
    for (const auto &c : s) {
        if ((std::find(set.begin(), set.end(), c) != set.end()) != want) break;
        n++;
    }
    return n;
}

long ref_mbs(const Chars &s, const Chars &sub)
{
    // An empty string has no position at which even an empty substring could be found. In a
    // non-empty string an empty substring matches at offset 0.
    if (s.empty()) return -1;
    std::string bytes = joined(s), subbytes = joined(sub);
    auto o = offsets(s);
    // Only character starts are tried: in the 932 string 0x82 0x61 the substring "a" equals the
    // byte at offset 1, but only offset 0 is compared and the result is -1. Near the end compare()
    // takes the bytes that are left, so a longer substring cannot match.
    for (size_t i = 0; i < s.size(); i++)
        if (bytes.compare(o[i], subbytes.size(), subbytes) == 0) return static_cast<long>(o[i]);
    return -1;
}

Chars random_chars(std::mt19937 &rng, const Chars &alphabet, int max_len)
{
    // Both bounds are inclusive, so empty strings come up too and the empty cases are checked
    // along with the rest.
    std::uniform_int_distribution<int> len(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    Chars c(static_cast<size_t>(len(rng)));
    for (auto &x : c)
        x = alphabet[pick(rng)];
    return c;
}

class GlMbs : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture object for each test, so the contexts are loaded again each
    // time and an error cell set by one test is not seen by another.
    std::vector<CodeSet> sets = code_sets();
    const CodeSet &cs(const std::string &name)
    {
        for (const auto &c : sets)
            if (c.name == name) return c;
        // An unknown name fails the test but still returns a set, because the function has to
        // return a reference to something that exists.
        ADD_FAILURE() << name;
        return sets[0];
    }
};

TEST_F(GlMbs, EveryFunctionAgreesWithTheReference)
{
    for (const CodeSet &cs : sets) {
        GlLocale *loc = cs.loc.get();
        // Fatal, because the strings and destinations below are sized by cs.term and would all be
        // wrong if the library used another terminator width.
        ASSERT_EQ(gl_mb_loc_min(loc), cs.term) << cs.name;
        // A fixed seed, started afresh for each code set, so that a failure at a given round can
        // be repeated. The library's distributions are not fixed by the standard, so another
        // standard library may draw other strings.
        std::mt19937 rng(34);
        for (int round = 0; round < 250; round++) {
            // b is kept shorter than a so that it has a fair chance of occurring inside a, or of
            // being a prefix of it.
            Chars a = random_chars(rng, cs.alphabet, 7), b = random_chars(rng, cs.alphabet, 3);
            Chars set = random_chars(rng, cs.alphabet, 3);
            std::string ch = cs.alphabet[rng() % cs.alphabet.size()];
            std::string ab = joined(a), bb = joined(b);
            // The terminated forms, for the gl_full functions and for a length of -1.
            Bytes A(cs.terminated(a)), B(cs.terminated(b)), SET(cs.terminated(set)), CH(cs.terminated({ch}));
            Bytes Ac(ab), Bc(bb), SETc(joined(set)), CHc(ch); /* counted: no terminator */
            // Counted lengths are in bytes, while the n arguments and the span results further
            // down are in characters.
            auto alen = static_cast<int32_t>(ab.size()), blen = static_cast<int32_t>(bb.size());
            auto setlen = static_cast<int32_t>(joined(set).size()), chlen = static_cast<int32_t>(ch.size());
            SCOPED_TRACE(cs.name + " round " + std::to_string(round));

            EXPECT_EQ(gl_full_mbscmp(loc, A.get(), B.get()), ref_cmp(a, b));
            // n counts characters, yet the order is that of bytes, unlike gl_full_mbscmp. b has at
            // most three characters, so n = 4 goes past its end each time.
            for (int32_t n = 0; n <= 4; n++)
                EXPECT_EQ(gl_full_mbsncmp(loc, A.get(), B.get(), n),
                          ref_bytes_cmp(joined(first(a, n)), joined(first(b, n))))
                    << n;
            int bytes_order = ref_bytes_cmp(ab, bb);
            // The value is kept because the counted call must return exactly the same one, not
            // just the same sign.
            int32_t r = _qrv_gl_mbscmp(loc, A.get(), -1, B.get(), -1);
            EXPECT_EQ(sign(r), bytes_order);
            EXPECT_EQ(_qrv_gl_mbscmp(loc, Ac.get(), alen, Bc.get(), blen), r);
            // When one string is a prefix of the other, the exact value is known as well: "ab"
            // against "ab" plus a two-byte character gives 2 - 4 = -2.
            if (ab.compare(0, bb.size(), bb) == 0 || bb.compare(0, ab.size(), ab) == 0) {
                EXPECT_EQ(r, alen - blen) << "equal prefix: the length difference";
            }
            // The fast form tells only equal (0) from different (1) and gives no order.
            EXPECT_EQ(_qrv_gl_fast_mbscmp(loc, Ac.get(), alen, Bc.get(), blen), ab == bb ? 0 : 1);

            for (bool last : {false, true}) {
                long want = ref_chr(a, ch, last);
                // A value that a completed search does not leave behind, so that the 0 expected
                // for a miss must have been stored by this call.
                loc->error_cell = GL_ERANGE;
                char *p = last ? gl_full_mbsrchr(loc, A.get(), CH.get()) : gl_full_mbschr(loc, A.get(), CH.get());
                EXPECT_EQ(at(A.get(), p), want) << "last " << last;
                if (want < 0) {
                    EXPECT_EQ(loc->error_cell, 0) << "not found stores 0";
                }
                // Both functions have the same signature, so one pointer serves both directions.
                // The string's length may be -1 while the character's is counted; the compare and
                // substring functions refuse such a mix.
                auto qchr = last ? _qrv_gl_mbsrchr : _qrv_gl_mbschr;
                EXPECT_EQ(at(A.get(), qchr(loc, A.get(), -1, CHc.get(), chlen)), want);
                EXPECT_EQ(at(Ac.get(), qchr(loc, Ac.get(), alen, CHc.get(), chlen)), want);
            }

            long spn = ref_span(a, set, true), cspn = ref_span(a, set, false);
            // cspn counts characters while pbrk returns a position, so the count is turned into a
            // byte offset: a two-byte character followed by a member of the set gives cspn 1 and
            // offset 2. A run over the whole string means that nothing was found.
            long brk = cspn < static_cast<long>(a.size()) ? static_cast<long>(offsets(a)[static_cast<size_t>(cspn)]) : -1;
            EXPECT_EQ(gl_full_mbsspn(loc, A.get(), SET.get()), spn);
            EXPECT_EQ(gl_full_mbscspn(loc, A.get(), SET.get()), cspn);
            EXPECT_EQ(at(A.get(), gl_full_mbspbrk(loc, A.get(), SET.get())), brk);
            EXPECT_EQ(_qrv_gl_mbsspn(loc, A.get(), -1, SET.get(), -1), spn);
            EXPECT_EQ(_qrv_gl_mbsspn(loc, Ac.get(), alen, SETc.get(), setlen), spn);
            EXPECT_EQ(_qrv_gl_mbscspn(loc, Ac.get(), alen, SETc.get(), setlen), cspn);
            EXPECT_EQ(at(Ac.get(), _qrv_gl_mbspbrk(loc, Ac.get(), alen, SETc.get(), setlen)), brk);

            /* Substrings: b, and a piece of a itself. */
            Chars piece = a.empty() ? Chars{} : Chars(a.begin() + static_cast<long>(rng() % a.size()), a.end());
            // A run of one or two characters taken from a itself, which is sure to be found when a
            // is not empty; b alone would mostly test misses.
            piece = first(piece, 2);
            for (const Chars &sub : {b, piece}) {
                Bytes S(cs.terminated(sub)), Sc(joined(sub));
                long want = ref_mbs(a, sub);
                EXPECT_EQ(at(A.get(), gl_full_mbsmbs(loc, A.get(), S.get())), want);
                EXPECT_EQ(at(A.get(), _qrv_gl_mbsmbs(loc, A.get(), -1, S.get(), -1)), want);
                EXPECT_EQ(at(Ac.get(), _qrv_gl_mbsmbs(loc, Ac.get(), alen, Sc.get(), static_cast<int32_t>(Sc.size))),
                          want);
            }

            /* Copies and appends into destinations of exactly the bytes
            ** each call may write. */
            std::string t(static_cast<size_t>(cs.term), '\0');
            // Room for the copy and its terminator and not a byte more, so that one byte written
            // too many lands outside the array.
            Bytes cpy(std::string(ab.size() + t.size(), 'x'));
            EXPECT_EQ(gl_full_mbscpy(loc, cpy.get(), A.get()), cpy.get());
            EXPECT_EQ(cpy.str(), ab + t);
            // The destination starts as a terminated b followed by exactly the bytes that the
            // append needs. The old terminator is overwritten and the new one ends on the array's
            // last byte.
            Bytes cat(bb + t + std::string(ab.size(), 'x'));
            EXPECT_EQ(gl_full_mbscat(loc, cat.get(), A.get()), cat.get());
            EXPECT_EQ(cat.str(), bb + ab + t);
            for (int32_t n = 0; n <= 4; n++) {
                std::string head = joined(first(a, n));
                // The terminated copy of at most n characters takes the bytes of those characters
                // plus a terminator, also when n is 0 and head is empty.
                Bytes ncpy(std::string(head.size() + t.size(), 'x'));
                EXPECT_EQ(gl_mbsncpy(loc, ncpy.get(), A.get(), n), ncpy.get());
                EXPECT_EQ(ncpy.str(), head + t) << n;
                Bytes ncat(bb + t + std::string(head.size(), 'x'));
                // With lengths of -1 a terminator is written but not counted in the result.
                EXPECT_EQ(_qrv_gl_mbsncat(loc, ncat.get(), -1, A.get(), -1, n), static_cast<int32_t>(bb.size() + head.size()));
                EXPECT_EQ(ncat.str(), bb + head + t) << n;
                // The counted forms write no terminator, so these destinations have no room for
                // one.
                Bytes qncpy(std::string(head.size(), 'x'));
                EXPECT_EQ(_qrv_gl_mbsncpy(loc, qncpy.get(), Ac.get(), alen, n), static_cast<int32_t>(head.size()));
                EXPECT_EQ(qncpy.str(), head);
                Bytes qncat(bb + std::string(head.size(), 'x'));
                EXPECT_EQ(_qrv_gl_mbsncat(loc, qncat.get(), blen, Ac.get(), alen, n), static_cast<int32_t>(bb.size() + head.size()));
                EXPECT_EQ(qncat.str(), bb + head);
            }
            Bytes qcat(bb + std::string(ab.size(), 'x'));
            EXPECT_EQ(_qrv_gl_mbscat(loc, qcat.get(), blen, Ac.get(), alen), blen + alen);
            EXPECT_EQ(qcat.str(), bb + ab);
            Bytes qcpy(std::string(ab.size() + t.size(), 'x'));
            // Here the result does include the terminator, unlike that of _qrv_gl_mbsncat above;
            // the counted copy returns just the bytes it was given.
            EXPECT_EQ(_qrv_gl_mbscpy(loc, qcpy.get(), A.get(), -1), alen + cs.term);
            EXPECT_EQ(_qrv_gl_mbscpy(loc, qcpy.get(), Ac.get(), alen), alen);
        }
    }
}

TEST_F(GlMbs, TrailBytesAndTerminatorsAreNeverMatchedInsideACharacter)
{
    GlLocale *sjis = cs("932").loc.get();
    // Three characters at offsets 0, 2 and 4. The second byte of the first is '\' (0x5C) and that
    // of the second is 'a' (0x61), so a search by bytes would find both.
    const char *s = "\x95\x5C\x82\x61z";
    EXPECT_EQ(gl_full_mbschr(sjis, s, "\\"), nullptr);
    EXPECT_EQ(gl_full_mbschr(sjis, s, "a"), nullptr);
    EXPECT_EQ(gl_full_mbsrchr(sjis, s, "\\"), nullptr);
    EXPECT_EQ(gl_full_mbsmbs(sjis, s, "\\\x82"), nullptr);
    // Bytes 3 and 4 do read "az", but byte 3 is the trail byte of the character before.
    EXPECT_EQ(gl_full_mbsmbs(sjis, s, "az"), nullptr);
    EXPECT_EQ(at(s, gl_full_mbsmbs(sjis, s, "\x82\x61z")), 2);
    // No character is in the set, so the span covers the whole string: 3 characters, although it
    // has 5 bytes.
    EXPECT_EQ(gl_full_mbscspn(sjis, s, "\\a"), 3);
    EXPECT_EQ(gl_full_mbspbrk(sjis, s, "a\\"), nullptr);
    EXPECT_EQ(_qrv_gl_mbschr(sjis, s, 5, "\\", 1), nullptr);
    EXPECT_EQ(_qrv_gl_mbsmbs(sjis, s, 5, "\\", 1), nullptr);
    /* A one-byte character sorts before any two-byte one, whatever the
    ** bytes: 0xB1 against 0x81 0x40. */
    EXPECT_EQ(gl_full_mbscmp(sjis, "\xB1", "\x81\x40"), -1);
    // The equal first character is passed over, and then two bytes against one decide, with the
    // sign the other way round.
    EXPECT_EQ(gl_full_mbscmp(sjis, "z\x81\x40", "z\xB1"), 1);
    EXPECT_EQ(gl_full_mbscmp(sjis, "", "\x81\x40"), -1);
    /* ... but the byte comparisons order by bytes. */
    EXPECT_EQ(gl_full_mbsncmp(sjis, "\xB1", "\x81\x40", 1), 1);
    EXPECT_EQ(gl_full_mbsspn(sjis, "\x81\x40\x81\x40" "a", "\x81\x40"), 2) << "counts characters";

    /* Two-byte terminator: the 0 bytes inside 0x4E00 0x0061 end nothing. */
    GlLocale *w2 = cs("two-byte").loc.get();
    // Two characters and the terminator. The bytes at offsets 1 and 2 are both 0 but belong to
    // different characters, so a scan for two adjacent zero bytes that ignored alignment would
    // stop too early.
    Bytes str(std::string("\x4E\0\0a\0\0", 6));
    EXPECT_EQ(gl_full_mbsspn(w2, str.get(), std::string("\x4E\0\0a\0\0", 6).c_str()), 2);
    // Two bytes of text, its terminator and four more bytes: exactly the 2 + 4 + 2 that the result
    // needs.
    Bytes dst(std::string("\0b\0\0", 4) + std::string(4, 'x'));
    EXPECT_EQ(gl_full_mbscat(w2, dst.get(), str.get()), dst.get());
    EXPECT_EQ(dst.str(), std::string("\0b\x4E\0\0a\0\0", 8));
    Bytes term(std::string("\0\0", 2));
    w2->error_cell = 9;
    // The terminator is not a character that can be found. The search answers null with a cell of
    // 0, an ordinary miss and no error.
    EXPECT_EQ(gl_full_mbschr(w2, str.get(), term.get()), nullptr);
    EXPECT_EQ(w2->error_cell, 0);
    EXPECT_EQ(gl_full_mbsrchr(w2, str.get(), term.get()), nullptr);
    EXPECT_EQ(w2->error_cell, 0);
    Bytes ncpy(std::string(6, 'x'));
    EXPECT_EQ(gl_mbsncpy(w2, ncpy.get(), str.get(), 9), ncpy.get()) << "n beyond the string";
    // With n = 0 only the two terminator bytes are written, over the first character that the
    // previous call copied; the other four bytes still show that copy. The result is 0 because the
    // terminator is not counted.
    EXPECT_EQ(_qrv_gl_mbsncpy(w2, ncpy.get(), str.get(), -1, 0), 0);
    EXPECT_EQ(ncpy.str(), std::string("\0\0\0a\0\0", 6)) << "no character: the terminator alone";
    /* One 0 byte before a character is the first byte of a character, not
    ** the end: the counted search sees both characters. */
    EXPECT_EQ(_qrv_gl_mbsrchr(w2, str.get(), 4, "\0a", 2), str.get() + 2);
}

TEST_F(GlMbs, EdgeCasesOfTheFamily)
{
    GlLocale *utf8 = cs("UTF-8").loc.get();
    GlLocale *latin = cs("8859-1").loc.get();
    for (GlLocale *loc : {utf8, latin}) {
        EXPECT_EQ(gl_full_mbsncmp(loc, "abc", "abd", 0), 0);
        // The difference lies in the third character, which n = 2 leaves out.
        EXPECT_EQ(gl_full_mbsncmp(loc, "abc", "abd", 2), 0);
        EXPECT_EQ(gl_full_mbsncmp(loc, "ab", "abd", 3), -1);
        loc->error_cell = 0;
        // One length is -1 and the other counted, which is refused. The returned 0 looks like
        // equality, so a caller can tell the two apart only by the error cell.
        EXPECT_EQ(_qrv_gl_mbscmp(loc, "abc", -1, "abc", 3), 0);
        EXPECT_EQ(loc->error_cell, GL_ELENMODE);
        EXPECT_EQ(_qrv_gl_fast_mbscmp(loc, "", 0, "", 0), 0);
        EXPECT_EQ(_qrv_gl_fast_mbscmp(loc, "ab", 2, "abc", 3), 1);
        EXPECT_EQ(_qrv_gl_mbscmp(loc, "abc", 3, "abcde", 5), -2);
        // A differing byte decides before the lengths do: 'd' is above 'c', so the shorter string
        // is the greater.
        EXPECT_EQ(_qrv_gl_mbscmp(loc, "abd", -1, "abcde", -1), 1);
        const char *s = "xay";
        EXPECT_EQ(gl_full_mbsmbs(loc, s, ""), s) << "empty sub, non-empty string";
        loc->error_cell = 9;
        // The counterpart of the case above: with an empty string the empty substring is not
        // found, and the cell of 0 marks a miss and not an error.
        EXPECT_EQ(gl_full_mbsmbs(loc, "", ""), nullptr);
        EXPECT_EQ(loc->error_cell, 0);
        // The same pair of rules for counted strings: a length of 0 gives null, and an empty
        // substring in a non-empty string gives its start.
        EXPECT_EQ(_qrv_gl_mbsmbs(loc, s, 0, "a", 0), nullptr);
        EXPECT_EQ(_qrv_gl_mbsmbs(loc, s, 3, "a", 0), s);
        loc->error_cell = 9;
        EXPECT_EQ(gl_full_mbsrchr(loc, s, ""), nullptr) << "the terminator is never found";
        EXPECT_EQ(loc->error_cell, 0);
        loc->error_cell = 9;
        EXPECT_EQ(gl_full_mbspbrk(loc, s, "zq"), nullptr);
        EXPECT_EQ(loc->error_cell, 0);
        // With an empty set no character is a member, so the accepting span is 0 and the rejecting
        // span is the whole string.
        EXPECT_EQ(gl_full_mbsspn(loc, s, ""), 0);
        EXPECT_EQ(gl_full_mbscspn(loc, s, ""), 3);
        EXPECT_EQ(_qrv_gl_mbsspn(loc, s, 3, "x", 0), 0) << "an empty counted set";
        EXPECT_EQ(_qrv_gl_mbscspn(loc, s, 3, "x", 0), 3);
        EXPECT_EQ(_qrv_gl_mbspbrk(loc, s, 3, "x", 0), nullptr);
    }
    EXPECT_EQ(gl_full_mbsspn(utf8, "\xC3\xA9\xC3\xA9" "a", "\xC3\xA9"), 2);
    EXPECT_EQ(gl_full_mbscmp(utf8, "a", "\xF0\x9F\x98\x80"), -1);
}

/* An invalid character in each argument position: error 1 and nothing
** written; a counted string cut inside a character: error 7. */
TEST_F(GlMbs, InvalidAndCutCharactersInEveryPosition)
{
    for (const char *name : {"UTF-8", "932"}) {
        GlLocale *loc = cs(name).loc.get();
        bool utf8 = std::string(name) == "UTF-8";
        /* 0xFF starts no character in either code set; the cut character is
        ** a lead byte whose trail is the terminator. */
        const char *bad = "a\xFF" "b";
        const char *cut = utf8 ? "ab\xE3\x81" : "ab\x95";
        // Counts the bytes of the cut character that are present but not the terminator, so a
        // counted call sees the string end inside the character.
        int32_t cut_len = utf8 ? 4 : 3;
        const char *good = "ab";
        const std::string fill(8, 'x');
        for (const char *broken : {bad, cut}) {
            // Each call brings its failure down to -1. A failed compare returns 0, so the compare
            // cases turn 0 into -1 and any other result into 0.
            struct {
                const char *what;
                std::function<long(char *)> call; /* -1 for null */
                int32_t err;
            } cases[] = {
                {"cat src", [&](char *d) { return at(d, gl_full_mbscat(loc, d, broken)); }, GL_EILSEQ},
                {"cat dst", [&](char *) {
                     // Here the destination itself is broken, so this case needs its own buffer
                     // and checks it itself; the shared one is not passed to the library.
                     Bytes d2(std::string(broken) + std::string(1, '\0') + "xxx");
                     std::string before = d2.str();
                     long r = at(d2.get(), gl_full_mbscat(loc, d2.get(), good));
                     EXPECT_EQ(d2.str(), before);
                     return r;
                 }, GL_EILSEQ},
                {"cpy", [&](char *d) { return at(d, gl_full_mbscpy(loc, d, broken)); }, GL_EILSEQ},
                {"qcpy", [&](char *d) { return long{_qrv_gl_mbscpy(loc, d, broken, -1)}; }, GL_EILSEQ},
                {"ncpy", [&](char *d) { return at(d, gl_mbsncpy(loc, d, broken, 5)); }, GL_EILSEQ},
                {"ncat", [&](char *d) { return at(d, gl_mbsncat(loc, d, broken, 5)); }, GL_EILSEQ},
                {"chr string", [&](char *) { return at(broken, gl_full_mbschr(loc, broken, "z")); }, GL_EILSEQ},
                {"chr character",
                 [&](char *) { return at(good, gl_full_mbschr(loc, good, broken + (broken == bad ? 1 : 2))); },
                 GL_EILSEQ},
                {"rchr after a match", [&](char *) { return at(broken, gl_full_mbsrchr(loc, broken, "a")); }, GL_EILSEQ},
                {"spn string", [&](char *) { return long{gl_full_mbsspn(loc, broken, "ab")}; }, GL_EILSEQ},
                {"spn set", [&](char *) { return long{gl_full_mbsspn(loc, good, broken)}; }, GL_EILSEQ},
                {"cspn set", [&](char *) { return long{gl_full_mbscspn(loc, good, broken)}; }, GL_EILSEQ},
                {"pbrk string", [&](char *) { return at(broken, gl_full_mbspbrk(loc, broken, "z")); }, GL_EILSEQ},
                {"mbs string", [&](char *) { return at(broken, gl_full_mbsmbs(loc, broken, "z")); }, GL_EILSEQ},
                {"mbs sub", [&](char *) { return at(good, gl_full_mbsmbs(loc, good, broken)); }, GL_EILSEQ},
                {"ncmp", [&](char *) { return gl_full_mbsncmp(loc, broken, good, 5) == 0 ? -1L : 0L; }, GL_EILSEQ},
                {"qcmp", [&](char *) { return _qrv_gl_mbscmp(loc, good, -1, broken, -1) == 0 ? -1L : 0L; }, GL_EILSEQ},
                {"cmp both", [&](char *) { return gl_full_mbscmp(loc, broken, broken) == 0 ? -1L : 0L; }, GL_EILSEQ},
            };
            for (const auto &c : cases) {
                // Holds the string "q" and eight bytes of room, enough for each append or copy
                // below to fit if it went ahead, so that unchanged bytes show that the source was
                // checked before the first write.
                Bytes dst(std::string("q") + std::string(1, '\0') + fill);
                std::string before = dst.str();
                // Cleared for each case, as the code stored by the previous one would otherwise
                // satisfy the check.
                loc->error_cell = 0;
                EXPECT_EQ(c.call(dst.get()), -1) << name << " " << c.what << " " << (broken == bad ? "bad" : "cut");
                EXPECT_EQ(loc->error_cell, c.err) << name << " " << c.what;
                EXPECT_EQ(dst.str(), before) << name << " " << c.what << ": a failed copy writes nothing";
            }
        }
        /* An invalid character where the other string goes on sorts first. */
        EXPECT_EQ(gl_full_mbscmp(loc, bad, "a"), -1);
        // Turning the arguments round turns the sign. This is not byte order, as 'z' (0x7A) is
        // below 0xFF.
        EXPECT_EQ(gl_full_mbscmp(loc, "az", bad), 1);

        /* Counted: a character cut by the length is error 7. */
        Bytes c(std::string(cut, static_cast<size_t>(cut_len)));
        // Calls on the counted string, which has no terminator behind it. In the "rchr" case the
        // 'a' at offset 0 is found first, yet the search for a later one runs into the cut
        // character and the error takes the place of the match.
        struct {
            const char *what;
            std::function<long()> call;
        } counted[] = {
            {"chr", [&] { return at(c.get(), _qrv_gl_mbschr(loc, c.get(), cut_len, "z", 1)); }},
            {"rchr", [&] { return at(c.get(), _qrv_gl_mbsrchr(loc, c.get(), cut_len, "a", 1)); }},
            {"spn", [&] { return long{_qrv_gl_mbsspn(loc, c.get(), cut_len, "ab", 2)}; }},
            {"cspn", [&] { return long{_qrv_gl_mbscspn(loc, c.get(), cut_len, "z", 1)}; }},
            {"mbs sub", [&] { return at("zab", _qrv_gl_mbsmbs(loc, "zab", 3, c.get(), cut_len)); }},
            {"mbs string", [&] { return at(c.get(), _qrv_gl_mbsmbs(loc, c.get(), cut_len, "z", 1)); }},
            {"ncpy", [&] {
                 // Filled with 'x' and longer than the source, so that even a partial copy made
                 // before the error would show.
                 Bytes d(std::string(8, 'x'));
                 long r = _qrv_gl_mbsncpy(loc, d.get(), c.get(), cut_len, 5);
                 EXPECT_EQ(d.str(), std::string(8, 'x')) << "measured first: nothing written";
                 return r;
             }},
            {"chr whole character", [&] { return at("ab", _qrv_gl_mbschr(loc, "ab", 2, c.get() + 2, cut_len - 2)); }},
        };
        for (const auto &k : counted) {
            loc->error_cell = 0;
            EXPECT_EQ(k.call(), -1) << name << " " << k.what;
            EXPECT_EQ(loc->error_cell, GL_EINVAL) << name << " " << k.what;
        }
        /* The join check: the copy stays, the result is -1. */
        Bytes joined_dst(std::string("z") + std::string(static_cast<size_t>(cut_len), 'x'));
        loc->error_cell = 0;
        // The counted append writes first and checks afterwards, unlike _qrv_gl_mbsncpy above, so
        // after a -1 the destination has already changed.
        EXPECT_EQ(_qrv_gl_mbscat(loc, joined_dst.get(), 1, c.get(), cut_len), -1);
        EXPECT_EQ(loc->error_cell, GL_EINVAL);
        EXPECT_EQ(joined_dst.str(), trvtest::cat("z", c.str()));
        // The counted copy behaves the same way: the bytes are in place although the result is -1.
        Bytes cpy_dst(std::string(static_cast<size_t>(cut_len), 'x'));
        EXPECT_EQ(_qrv_gl_mbscpy(loc, cpy_dst.get(), c.get(), cut_len), -1);
        EXPECT_EQ(cpy_dst.str(), c.str());
        /* ncat takes whole characters only, so its join check fails on the
        ** destination's own cut character. */
        Bytes ncat_dst(c.str() + "xx");
        // The source starts with a space because 0x20 is a trail byte in neither code set and so
        // cannot complete the cut character. In 932 a leading "a" would, as the next case shows.
        EXPECT_EQ(_qrv_gl_mbsncat(loc, ncat_dst.get(), cut_len, " a", 2, 2), -1);
        EXPECT_EQ(ncat_dst.str(), c.str() + " a");
        if (!utf8) {
            /* The check walks the joined bytes: a lead byte at the end of
            ** dst and a trail byte from src make one character. */
            Bytes whole(c.str() + "x");
            EXPECT_EQ(_qrv_gl_mbscat(loc, whole.get(), cut_len, "a", 1), cut_len + 1);
            // A copy as std::string supplies the terminator that gl_full_mbsrchr needs and that
            // the exact-size array lacks.
            std::string t = whole.str();
            // After the append the bytes are 'a', 'b', 0x95, 0x61. The last two form one
            // character, so the last letter 'a' is the one at offset 0.
            EXPECT_EQ(at(t.c_str(), gl_full_mbsrchr(loc, t.c_str(), "a")), 0) << "not the trail byte";
        }
    }
}

TEST_F(GlMbs, CountedLengthModesAndBounds)
{
    GlLocale *loc = cs("UTF-8").loc.get();
    // Characters of one, two and three bytes, starting at offsets 0, 1 and 3.
    Bytes s(std::string("a\xC3\xA9\xE3\x81\x82"));  /* 6 bytes, no terminator */
    Bytes tail(std::string("\xE3\x81\x82"));
    // Begins like the last character of s but goes on for one more byte than s has.
    Bytes longer(std::string("\xE3\x81\x82z"));
    // Left unset: the calls given this buffer are expected to fail on their arguments before they
    // read or write it.
    char out[16];
    // The code tells the kind of misuse: GL_ELENMODE for a -1 length mixed with a counted one,
    // GL_ERANGE for a length below -1, GL_ENEGATIVE for a character count below 0, GL_ENULLARG for
    // a null string. GL_EINVAL is for a searched character whose length does not cover exactly one
    // character.
    struct {
        const char *what;
        std::function<long()> call; /* -1 or null on the error */
        int32_t err;
    } cases[] = {
        {"cmp modes", [&] { return _qrv_gl_mbscmp(loc, s.get(), 6, "a", -1) == 0 ? -1L : 0L; }, GL_ELENMODE},
        {"cmp below -1", [&] { return _qrv_gl_mbscmp(loc, s.get(), -2, "a", 1) == 0 ? -1L : 0L; }, GL_ERANGE},
        {"cat modes", [&] { return long{_qrv_gl_mbscat(loc, out, -1, s.get(), 6)}; }, GL_ELENMODE},
        {"cat below -1", [&] { return long{_qrv_gl_mbscat(loc, out, 0, s.get(), -7)}; }, GL_ERANGE},
        {"cpy below -1", [&] { return long{_qrv_gl_mbscpy(loc, out, s.get(), -2)}; }, GL_ERANGE},
        {"ncpy n below 0", [&] { return long{_qrv_gl_mbsncpy(loc, out, s.get(), 6, -1)}; }, GL_ENEGATIVE},
        {"mbsncpy n below 0", [&] { return at(out, gl_mbsncpy(loc, out, "a", -3)); }, GL_ENEGATIVE},
        {"mbsncat n below 0", [&] { return at(out, gl_mbsncat(loc, out, "a", -3)); }, GL_ENEGATIVE},
        {"ncat modes", [&] { return long{_qrv_gl_mbsncat(loc, out, 0, s.get(), -1, 1)}; }, GL_ELENMODE},
        {"chr below -1", [&] { return at(s.get(), _qrv_gl_mbschr(loc, s.get(), -3, "a", 1)); }, GL_ERANGE},
        {"spn modes", [&] { return long{_qrv_gl_mbsspn(loc, s.get(), 6, "a", -1)}; }, GL_ELENMODE},
        {"pbrk below -1", [&] { return at(s.get(), _qrv_gl_mbspbrk(loc, s.get(), -2, "a", 1)); }, GL_ERANGE},
        {"mbs modes", [&] { return at(s.get(), _qrv_gl_mbsmbs(loc, s.get(), -1, "a", 1)); }, GL_ELENMODE},
        {"null string", [&] { return long{gl_full_mbsspn(loc, nullptr, "a")}; }, GL_ENULLARG},
        {"null cat", [&] { return at(out, gl_full_mbscat(loc, out, nullptr)); }, GL_ENULLARG},
        {"null cmp", [&] { return gl_full_mbscmp(loc, nullptr, "a") == 0 ? -1L : 0L; }, GL_ENULLARG},
        {"null chr", [&] { return at(s.get(), gl_full_mbschr(loc, s.get(), nullptr)); }, GL_ENULLARG},
        {"null mbs", [&] { return at(s.get(), gl_full_mbsmbs(loc, nullptr, "a")); }, GL_ENULLARG},
        {"chr of 2 bytes of a 3-byte character",
         [&] { return at(s.get(), _qrv_gl_mbschr(loc, s.get(), 6, tail.get(), 2)); }, GL_EINVAL},
        {"chr of two characters", [&] { return at(s.get(), _qrv_gl_mbschr(loc, s.get(), 6, "ab", 2)); }, GL_EINVAL},
    };
    for (const auto &c : cases) {
        // Starts at 0 for each case, so that the code checked below comes from this call.
        loc->error_cell = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(loc->error_cell, c.err) << c.what;
    }
    /* Substring search at the very end of an exact-size string: a match that
    ** would run past the end is never tried. */
    EXPECT_EQ(at(s.get(), _qrv_gl_mbsmbs(loc, s.get(), 6, tail.get(), 3)), 3);
    loc->error_cell = 9;
    // At offset 3 only three bytes are left for a substring of four. This is a miss and not an
    // error, so the cell goes from 9 to 0.
    EXPECT_EQ(_qrv_gl_mbsmbs(loc, s.get(), 6, longer.get(), 4), nullptr);
    EXPECT_EQ(loc->error_cell, 0);
    // Here the substring is longer than the whole counted string, so there is no position to try.
    EXPECT_EQ(_qrv_gl_mbsmbs(loc, s.get() + 3, 3, longer.get(), 4), nullptr);
    EXPECT_EQ(at(s.get(), _qrv_gl_mbschr(loc, s.get(), 6, tail.get(), 3)), 3);
    // A length of 3 ends the string after the two-byte character, on a boundary, so the backward
    // search walks two whole characters and finds the first.
    EXPECT_EQ(at(s.get(), _qrv_gl_mbsrchr(loc, s.get(), 3, "a", 1)), 0);
    /* Counted spans count characters. */
    EXPECT_EQ(_qrv_gl_mbsspn(loc, s.get(), 6, "\xC3\xA9" "a", 3), 2);
    EXPECT_EQ(_qrv_gl_mbscspn(loc, s.get(), 6, tail.get(), 3), 2);
    // The same stop as in the span above, but given as a position: two characters in, which is
    // byte offset 1 + 2 = 3.
    EXPECT_EQ(at(s.get(), _qrv_gl_mbspbrk(loc, s.get(), 6, tail.get(), 3)), 3);
    /* A counted string may hold a NUL character: it is one character. */
    Bytes nul(std::string("a\0b", 3));
    // Only the length ends a counted string: 'a' and the NUL are both passed over and counted
    // before 'b' stops the span.
    EXPECT_EQ(_qrv_gl_mbscspn(loc, nul.get(), 3, "b", 1), 2);
    EXPECT_EQ(at(nul.get(), _qrv_gl_mbschr(loc, nul.get(), 3, "b", 1)), 2);
}

} // namespace
