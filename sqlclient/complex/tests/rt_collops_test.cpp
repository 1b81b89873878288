/*
** Element operations, edits through the change log, the rebuild, the hash
** and the comparisons, on values built in memory, from data images and
** through the stored forms of the value types: the edge cases as tables,
** the positions of other statements' records, a shared image, and random
** scripts against a plain model.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "sqlclient/complex/tests/coll_values.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_stored.h"

namespace
{

using colltest::Area;
using colltest::int_elem;
using colltest::ints;
using colltest::Type;
using colltest::Value;
using colltest::varchar_elem;
using colltest::VarImage;

// The first number of each row is its depth: 0 for the value itself, 1 for its elements, 2 for the
// elements of a nested collection.
const Type kSetInt{{{0, 19}, {1, 2, 4}}};
const Type kMultisetInt{{{0, 20}, {1, 2, 4}}};
const Type kListInt{{{0, 21}, {1, 2, 4}}};
const Type kListVarchar{{{0, 21}, {1, 13, 20}}};
const Type kSetVarchar{{{0, 19}, {1, 13, 20}}};
const Type kSetSetInt{{{0, 19}, {1, 19}, {2, 2, 4}}};
const Type kListSetInt{{{0, 21}, {1, 19}, {2, 2, 4}}};
const Type kMultisetSetInt{{{0, 20}, {1, 19}, {2, 2, 4}}};
// Two fields at depth 1, an INTEGER and then a VARCHAR. Fields are filled in this order, so a
// first insert must be an integer and a second one a text.
const Type kRow{{{0, 22}, {1, 2, 4, "a"}, {1, 13, 20, "b"}}};

class CollOps : public ::testing::Test
{
  protected:
    // A failed ASSERT here keeps the test body from running, so no test works without the thread
    // state.
    void SetUp() override { ASSERT_NE(rt_thread_state(), nullptr); }
};

// The element lies in an area that is gone when this returns, so the value has to keep a copy.
// With n at 0 the element is appended; a larger n names its place in a LIST.
int32_t insert(coll_desc_t *d, const std::string &e, int32_t n = 0)
{
    Area a(e);
    return qrv_coll_insert(d, a.data(), (int32_t)e.size(), n);
}

/* The elements of a value as read by a fresh record: their bytes, or for
** nested elements the data they describe (read where they lie, since
** their padding follows their address). */
std::vector<std::string> elements(coll_desc_t *d, bool nested = false)
{
    std::vector<std::string> out;
    coll_cursor_t c;
    // A failed attach gives an empty list, which the caller's comparison then reports.
    if (coll_cursor_attach(d, &c) != 0) return out;
    uint8_t *p = nullptr;
    int32_t len;
    // The pointer is set back to null before each step, since the previous step left it on an
    // element and a non-null pointer would ask for a copy to that address. The walk ends at any
    // nonzero code, so an error shows up as a list that is too short.
    while (qrv_coll_next(d, &c, &(p = nullptr), &len) == 0)
        out.push_back(nested ? colltest::read_nested(p).data : std::string((const char *)p, (size_t)len));
    coll_cursor_detach(d, &c);
    return out;
}

// For values whose elements are 4 bytes each: the first four bytes of an element are read as one
// number.
std::vector<int32_t> int_elements(coll_desc_t *d)
{
    std::vector<int32_t> out;
    for (const std::string &s : elements(d)) out.push_back((int32_t)colltest::rd32((const uint8_t *)s.data()));
    return out;
}

/* A SET (or other type) of INTEGER built by inserts. */
void fill(Value &v, std::initializer_list<int32_t> xs)
{
    // A failed ASSERT in a helper leaves the helper only. The test goes on with fewer elements and
    // is still reported as failed.
    for (int32_t x : xs) ASSERT_EQ(insert(&v.d, int_elem(x)), 0);
}

/* ---- hashes ---- */

TEST_F(CollOps, HashFunctions)
{
    // Each byte is added to sixteen times the running value, and the sum is reduced modulo 211 at
    // the end: 24832 + 1568 + 99 is 26499, which leaves 124.
    EXPECT_EQ(coll_hash_text((const uint8_t *)"abc", 3), (uint32_t)(97 * 256 + 98 * 16 + 99) % 211);
    EXPECT_EQ(coll_hash_text((const uint8_t *)"abc", 3), 124u);
    EXPECT_EQ(coll_hash_text((const uint8_t *)"ab\0c", 4), coll_hash_text((const uint8_t *)"ab", 2))
        << "stops at a zero byte";
    // Bytes are taken four at a time, high byte first, and XORed. The one byte left over counts as
    // the high byte of a word: 0x01020304 XOR 0x05000000 is 0x04020304.
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    uint32_t h = 0;
    coll_hash_words(five, 5, &h);
    EXPECT_EQ(h, 0x04020304u);
    /* A byte 0x80 adds -128 to the running value. */
    const uint8_t hi[2] = {'a', 0x80};
    // 97 * 16 - 128 is 1424, which leaves 158. With 0x7f as the second byte the sum is 1679 and
    // leaves 202, so the order tested below holds only when the high byte is added as a negative
    // number.
    EXPECT_EQ(coll_hash_text(hi, 2), (uint32_t)(97 * 16 - 128) % 211);
    EXPECT_LT(coll_hash_text(hi, 2), coll_hash_text((const uint8_t *)"a\x7f", 2));
}

/* The sixteen-at-a-time text hash gives what sixteen single hashes give, over
** texts of every length around its 16- and 4-byte steps, zero bytes (which
** end a text's hash) anywhere and bytes above 0x7f (added signed). Each text
** lies in a buffer of its own length, so a read past it is caught. */
TEST_F(CollOps, SixteenTextHashesAsOneAtATime)
{
    struct Case {
        std::vector<std::string> texts;
    };
    // One text of exactly 16 bytes, from which lengths just below, at and above a step are cut or
    // joined, and one of 40 bytes that all count as negative.
    const std::string e16 = "elem000000012345", hi(40, '\xff');
    const Case table[] = {
        {{"", "", "", ""}},
        {{"abc", "", "x", "abcd"}},
        {{e16, e16, e16, e16}},
        {{"\x10" + e16, "\x10" + e16, "\x10" + e16, "\x10" + e16}},
        {{e16 + e16, e16, e16 + "x", e16 + e16 + "abc"}},
        {{hi, hi.substr(0, 17), hi.substr(0, 33), std::string(40, '\x80')}},
        {{e16.substr(0, 5) + '\0' + e16, e16, e16, e16}},
        {{e16, e16, e16, e16.substr(0, 15) + '\0' + "tail"}},
        {{e16 + e16, e16 + e16, std::string("ab\0", 3) + e16 + e16, e16 + e16}},
        {{e16.substr(0, 4), e16.substr(0, 5), e16.substr(0, 7), e16.substr(0, 8)}},
    };
    std::mt19937 rng(7);
    std::vector<Case> cases;
    /* Each row four times over (again in reverse order, then both twice),
    ** and in each quarter of sixteen beside texts of 40 bytes (its shortest
    ** text then ends the steps in common). */
    for (const Case &c : table) {
        // Four texts and the same four reversed make eight, and those twice make the sixteen that
        // one call takes.
        Case four = c;
        four.texts.insert(four.texts.end(), c.texts.rbegin(), c.texts.rend());
        four.texts.insert(four.texts.end(), four.texts.begin(), four.texts.end());
        cases.push_back(four);
        // The row stands in turn at places 0, 4, 8 and 12. The twelve texts of 40 bytes around it
        // are equal and even in number, so their hashes cancel and the result is the XOR of the
        // row's own four.
        for (size_t at = 0; at < 16; at += 4) {
            Case wide;
            wide.texts.assign(16, std::string(40, 'q'));
            std::copy(c.texts.begin(), c.texts.end(), wide.texts.begin() + (long)at);
            cases.push_back(wide);
        }
    }
    // The zero byte comes first so that the rows without zero bytes can leave it out by starting
    // at index 1.
    const uint8_t pick[] = {0, 0x7f, 0x80, 0xc3, 0xff, 1, ' '};
    /* Random rows: every other one without zero bytes, every fourth with
    ** texts of 16 bytes or more. */
    for (int r = 0; r < 2000; r++) {
        Case c;
        for (int j = 0; j < 16; j++) {
            // Lengths run from 0 to 24, or from 16 to 40 in each fourth row, where all sixteen
            // texts have at least one full step of 16 bytes.
            std::string t((r % 4 == 3 ? 16 : 0) + rng() % 25, 'a');
            size_t from = r % 2 == 1 ? 1 : 0;
            for (char &ch : t)
                ch = (char)(rng() % 8 == 0 ? pick[from + rng() % (sizeof pick - from)] : 'a' + rng() % 26);
            c.texts.push_back(t);
        }
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<uint8_t[]>> own;
        const uint8_t *p[16];
        int32_t len[16];
        uint32_t want = 0;
        std::string shown;
        for (int j = 0; j < 16; j++) {
            // An empty text gets a block of one byte, though its length is still passed as 0.
            own.emplace_back(new uint8_t[c.texts[j].size() + (c.texts[j].empty() ? 1 : 0)]);
            memcpy(own.back().get(), c.texts[j].data(), c.texts[j].size());
            p[j] = own.back().get();
            len[j] = (int32_t)c.texts[j].size();
            // The expected result is built from the single hash, the plainer of the two, which the
            // test above checks against worked numbers.
            want ^= coll_hash_text(p[j], len[j]);
            shown += c.texts[j] + " / ";
        }
        for (bool wide : {false, true}) {
            // Starts at 5 and must end at the hash XORed with 5: the call adds to what the caller
            // has so far and does not overwrite it.
            uint32_t got = 5;
            coll_hash_text16_lanes(p, len, &got, wide);
            ASSERT_EQ(got, want ^ 5u) << (wide ? "wide: " : "narrow: ") << shown;
        }
        uint32_t got = 5;
        // The call without a choice of width must give the same result as both widths.
        coll_hash_text16(p, len, &got);
        EXPECT_EQ(got, want ^ 5u);
    }
}

/* Appended elements spread over many blocks of the log: most deleted
** (their blocks kept by the few left, or given back whole), some updated,
** more appended behind, then the rebuild; and a value built only by
** appends, rebuilt in one pass. Each image and hash is the one written
** from the model (the hash of a LIST of VARCHAR: the text hashes of its
** elements XORed); the address checker sees every entry freed once. */
TEST_F(CollOps, AppendedEntriesOverManyBlocks)
{
    // Lengths go through 1 to 19 and letters through the alphabet, so neighbours differ both in
    // size and in content.
    auto text = [](int i) { return varchar_elem(std::string((size_t)(1 + i % 19), (char)('a' + i % 26))); };
    // The image and the hash are worked out from the model alone. After the rebuild the log must
    // be gone, since its edits are now in the image and would otherwise be applied twice.
    auto check = [](Value &v, const std::vector<std::string> &model) {
        ASSERT_EQ(coll_build_image(&v.d), 0);
        VarImage want;
        uint32_t hash = 0;
        for (const std::string &e : model) {
            want.add(e);
            // The hash covers the stored element, the byte in front of the text included. For an
            // empty text that byte is zero, so the element adds 0.
            hash ^= coll_hash_text((const uint8_t *)e.data(), (int32_t)e.size());
        }
        EXPECT_EQ(v.image(), want.finish());
        EXPECT_EQ(v.d.cl_hashvalue, hash);
        EXPECT_EQ(v.d.cl_log, nullptr);
    };
    // Counts just below, at and above 8 and 16, and one of several thousand.
    for (int appended : {1, 7, 8, 9, 15, 16, 17, 3001}) {
        Value v(kListVarchar);
        std::vector<std::string> model;
        for (int i = 0; i < appended; i++) {
            model.push_back(text(i));
            ASSERT_EQ(insert(&v.d, model.back()), 0);
        }
        check(v, model);
    }
    Value v(kListVarchar);
    std::vector<std::string> model;
    for (int i = 0; i < 3000; i++) {
        model.push_back(text(i));
        ASSERT_EQ(insert(&v.d, model.back()), 0);
    }
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
    /* Keep every 700th element, and the last 300 whole. */
    for (int n = 2700; n >= 1; n--) {
        if (n % 700 == 0) continue;
        // A fresh seek before each delete is needed: a delete leaves the record marked, and a
        // second delete through a marked record is refused.
        ASSERT_EQ(coll_seek(&v.d, &c, n), 0);
        ASSERT_EQ(coll_delete(&v.d, &c, 0), 0);
        model.erase(model.begin() + (n - 1));
    }
    // Positions now count the elements left: 1 and 3 were elements 700 and 2100, and 50 was
    // element 2747, in the tail that was kept whole.
    for (int n : {1, 3, 50}) {
        std::string e = varchar_elem("updated " + std::to_string(n));
        Area a(e);
        ASSERT_EQ(coll_seek(&v.d, &c, n), 0);
        ASSERT_EQ(coll_update(&v.d, &c, a.data(), (int32_t)e.size()), 0);
        model[(size_t)n - 1] = e;
    }
    ASSERT_EQ(coll_cursor_detach(&v.d, &c), 0);
    for (int i = 0; i < 500; i++) {
        model.push_back(text(i + 7));
        ASSERT_EQ(insert(&v.d, model.back()), 0);
    }
    // The same content is first read through the log, so a fault in the edits shows here and not
    // as a wrong image.
    ASSERT_EQ(elements(&v.d), model);
    check(v, model);
}

/* The one-pass rebuild copies an element of 4 to 32 bytes in two moves of
** a fixed size: elements of every length from 1 to 81 bytes (texts of 0
** to 80, each followed by one of its neighbours' lengths), rebuilt, give
** the image and hash written from the model. */
TEST_F(CollOps, ElementsOfEveryLengthRebuiltInOnePass)
{
    // Declared long enough for the texts of up to 80 bytes used below.
    const Type list_long{{{0, 21}, {1, 13, 255}}};
    Value v(list_long);
    VarImage want;
    uint32_t hash = 0;
    for (int n = 0; n <= 80; n++) {
        // The second length is a shuffled one: 0 is followed by 3, 1 by 10, 12 by 6. As 7 and 81
        // share no factor, each length comes up once in this role too, which makes 162 elements.
        for (int m : {n, (n * 7 + 3) % 81}) {
            std::string t((size_t)m, 'a');
            // The letters step by 5 through the alphabet, so a copy that starts or ends at the
            // wrong byte gives visibly different text.
            for (int j = 0; j < m; j++) t[(size_t)j] = (char)('a' + (n + j * 5) % 26);
            std::string e = varchar_elem(t);
            ASSERT_EQ(insert(&v.d, e), 0);
            want.add(e);
            hash ^= coll_hash_text((const uint8_t *)e.data(), (int32_t)e.size());
        }
    }
    // The value has been built by appends alone, which is what lets the rebuild do it in one pass.
    ASSERT_EQ(coll_build_image(&v.d), 0);
    EXPECT_EQ(v.image(), want.finish());
    EXPECT_EQ(v.d.cl_hashvalue, hash);
    EXPECT_EQ(v.d.cl_log, nullptr);
}

TEST_F(CollOps, HashOfAValueAndOfItsRebuiltImage)
{
    struct Case {
        const char *what;
        Type type;
        std::vector<std::string> elems;
    };
    // Two inner SETs of unlike size, used as elements of the SET of SETs below.
    Value inner(kSetInt), inner2(kSetInt);
    fill(inner, {4, 5});
    fill(inner2, {6});
    std::vector<Case> cases = {
        {"SET of INTEGER", kSetInt, {int_elem(1), int_elem(7), int_elem(-3)}},
        {"LIST of VARCHAR", kListVarchar, {varchar_elem("abc"), varchar_elem(""), varchar_elem("hello")}},
        {"SET of SET of INTEGER", kSetSetInt, {colltest::element_of(&inner.d), colltest::element_of(&inner2.d)}},
        /* Texts are hashed four at a time by the rebuild of a value built by
        ** inserts: texts of unlike lengths, one with a zero byte, one of
        ** bytes from 0x80, and one left over after two fours. */
        {"LIST of VARCHAR, nine",
         kListVarchar,
         {varchar_elem("abc"), varchar_elem(""), varchar_elem("a much longer text"),
          varchar_elem(std::string("ab\0cd", 5)), varchar_elem("\x80\x81\xff\x7f"), varchar_elem("z"),
          varchar_elem("0123456789"), varchar_elem("q"), varchar_elem("last")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Value v(c.type);
        for (const std::string &e : c.elems) ASSERT_EQ(insert(&v.d, e), 0);
        // Hashed three ways: from the log, by the rebuild as it writes the image, and from a
        // second value that has nothing but that image. A difference between them would make equal
        // values fail to match.
        ASSERT_EQ(coll_compute_hash(&v.d), 0);
        uint32_t logged = v.d.cl_hashvalue;
        ASSERT_EQ(coll_build_image(&v.d), 0);
        EXPECT_EQ(v.d.cl_hashvalue, logged) << "the hash does not depend on the log";
        Value back(c.type, v.image());
        ASSERT_EQ(back.d.cl_cardinality, (int32_t)c.elems.size());
        ASSERT_EQ(coll_compute_hash(&back.d), 0);
        EXPECT_EQ(back.d.cl_hashvalue, logged);
        EXPECT_EQ(coll_equal(&v.d, &back.d), 0);
    }
    Value set(kSetInt);
    fill(set, {1, 2});
    ASSERT_EQ(coll_compute_hash(&set.d), 0);
    // Two elements, 1 and 2, give 3. XOR does not depend on order, which is what a SET needs.
    EXPECT_EQ(set.d.cl_hashvalue, 1u ^ 2u) << "the word hash of an INTEGER is the value";
}

/* ---- comparison ---- */

TEST_F(CollOps, ComparisonTable)
{
    // m112 and m122 have the same members when each is counted once, so they are told apart only
    // when each element is matched with one partner and no more.
    Value s123(kSetInt), s312(kSetInt), m112(kMultisetInt), m122(kMultisetInt), l12(kListInt), l21(kListInt);
    fill(s123, {1, 2, 3});
    fill(s312, {3, 1, 2});
    fill(m112, {1, 1, 2});
    fill(m122, {1, 2, 2});
    fill(l12, {1, 2});
    fill(l21, {2, 1});
    // INT32_MIN is the stored NULL of an INTEGER. The two values are equal byte for byte and must
    // still not compare as equal.
    Value n1(kMultisetInt), n2(kMultisetInt);
    fill(n1, {INT32_MIN, 1});
    fill(n2, {INT32_MIN, 1});

    const Type lvar{{{0, 19}, {1, 43, 10}}}, boolean{{{0, 19}, {1, 45, 1}}}, udt{{{0, 20}, {1, 40, 8}}};
    Value lv1(lvar), lv2(lvar), b1(boolean), b2(boolean), u1(udt), u2(udt), e1(lvar), e2(lvar);
    // The length is given because the text begins with zero bytes. All six values get this same
    // item, so a result of unequal comes from the element type and not from the bytes.
    const std::string item("\0\0\0\0\2xy", 7);
    // These images are written by hand and not through an insert. The pair e1 and e2 is left out
    // and stays empty, to show that such types do compare equal when there is no element to look
    // at.
    for (Value *v : {&lv1, &lv2, &b1, &b2, &u1, &u2}) {
        VarImage im;
        im.add(item);
        coll_desc_t *d = &v->d;
        uint8_t *p = coll_data_alloc(d, (int32_t)im.finish().size());
        memcpy(p, im.finish().data(), im.finish().size());
        d->cl_data = p;
        d->cl_datalen = d->cl_len = (int32_t)im.finish().size();
        // Hands the allocated bytes to the descriptor, so they are freed with the value.
        d->cl_flags |= COLL_OWN_DATA;
        // The elements are counted from the image, so this must come after the data and its length
        // are set.
        coll_count_elements(d);
    }

    /* NCHAR elements and nested collections match without hashes. */
    const Type nchar{{{0, 20}, {1, 15, 3}}};
    Value nc1(nchar), nc2(nchar);
    // The same three texts in another order below, abc twice in both, so a match needs each
    // element to be paired off once.
    for (const char *s : {"abc", "xyz", "abc"}) ASSERT_EQ(insert(&nc1.d, s), 0);
    for (const char *s : {"xyz", "abc", "abc"}) ASSERT_EQ(insert(&nc2.d, s), 0);
    Value i12(kSetInt), i21(kSetInt), i3(kSetInt);
    fill(i12, {1, 2});
    fill(i21, {2, 1});
    fill(i3, {3});
    // ss1 and ss2 hold {1,2} and {3} in opposite order, and {1,2} is itself written as {2,1} in
    // one of them. ss3 has the same count but holds {3} twice, so {1,2} finds no partner.
    Value ss1(kMultisetSetInt), ss2(kMultisetSetInt), ss3(kMultisetSetInt);
    ASSERT_EQ(insert(&ss1.d, colltest::element_of(&i12.d)), 0);
    ASSERT_EQ(insert(&ss1.d, colltest::element_of(&i3.d)), 0);
    ASSERT_EQ(insert(&ss2.d, colltest::element_of(&i3.d)), 0);
    ASSERT_EQ(insert(&ss2.d, colltest::element_of(&i21.d)), 0);
    ASSERT_EQ(insert(&ss3.d, colltest::element_of(&i3.d)), 0);
    ASSERT_EQ(insert(&ss3.d, colltest::element_of(&i3.d)), 0);

    /* Two texts whose text hashes collide (mod 211): "a" + chr(97 + 211 / 16)
    ** is searched for below. */
    std::string c1, c2;
    // The first text found is mt: 109 * 16 + 116 is 1860, exactly 211 more than the 1649 of aa.
    // The search stops as soon as c2 is set.
    for (int x = 'a'; x <= 'z' && c2.empty(); x++)
        for (int y = 'a'; y <= 'z' && c2.empty(); y++) {
            std::string s = {(char)x, (char)y};
            if (s != "aa" && coll_hash_text((const uint8_t *)s.data(), 2) ==
                                 coll_hash_text((const uint8_t *)"aa", 2)) {
                c1 = "aa";
                c2 = s;
            }
        }
    ASSERT_FALSE(c2.empty());
    const Type mchar{{{0, 20}, {1, 0, 2}}};
    Value col1(mchar), col2(mchar), col3(mchar);
    // In all three values the elements have one and the same hash, so the hashes decide nothing
    // and the texts themselves must be compared. col3 holds aa twice and must therefore differ
    // from col1.
    for (const std::string &s : {c1, c2}) ASSERT_EQ(insert(&col1.d, s), 0);
    for (const std::string &s : {c2, c1}) ASSERT_EQ(insert(&col2.d, s), 0);
    for (const std::string &s : {c1, c1}) ASSERT_EQ(insert(&col3.d, s), 0);

    struct Case {
        const char *what;
        coll_desc_t *a, *b;
        int32_t want;
    } cases[] = {
        {"SET{1,2,3} = SET{3,1,2}", &s123.d, &s312.d, 0},
        {"MULTISET{1,1,2} <> MULTISET{1,2,2}", &m112.d, &m122.d, -1},
        {"LIST{1,2} <> LIST{2,1}", &l12.d, &l21.d, -1},
        {"LIST{1,2} = LIST{1,2}", &l12.d, &l12.d, 0},
        {"a NULL element never equals", &n1.d, &n2.d, -1},
        {"LVARCHAR elements", &lv1.d, &lv2.d, -1},
        {"BOOLEAN elements", &b1.d, &b2.d, -1},
        {"user-defined elements", &u1.d, &u2.d, -1},
        {"empty LVARCHAR collections", &e1.d, &e2.d, 0},
        {"NCHAR without hashes", &nc1.d, &nc2.d, 0},
        {"nested SETs", &ss1.d, &ss2.d, 0},
        {"nested SETs that differ", &ss1.d, &ss3.d, -1},
        {"texts whose hashes collide", &col1.d, &col2.d, 0},
        {"colliding texts that differ", &col1.d, &col3.d, -1},
        {"unlike descriptions", &s123.d, &l12.d, COLL_E_MISMATCH},
        {"different cardinalities", &s123.d, &m112.d, COLL_E_MISMATCH},
        {"SET{1,2,3} and SET{1,2}", &s123.d, &l12.d, COLL_E_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 7 so that a 0 afterwards shows it was written, also in the cases that end in a
        // mismatch.
        int32_t isnull = 7;
        EXPECT_EQ(coll_compare(c.a, c.b, coll_value_compare, &isnull), c.want);
        EXPECT_EQ(isnull, 0);
    }
    Value sm(kSetInt);
    fill(sm, {1, 2});
    // Two values of the same type with different counts are simply unequal here; no mismatch code
    // comes back.
    EXPECT_EQ(coll_equal(&s123.d, &sm.d), -1) << "different cardinalities";
    // A NULL value differs from any other, and the flag tells the caller that NULL was the reason.
    Value nul(kSetInt);
    nul.d.cl_flags |= COLL_ISNULL;
    int32_t isnull = 0;
    EXPECT_EQ(coll_compare(&nul.d, &s123.d, coll_value_compare, &isnull), -1);
    EXPECT_EQ(isnull, 1);
}

TEST_F(CollOps, LargeSetsCompareWithABoundedStack)
{
    /* Ascending integers: hashes already in order. */
    const int32_t n = 100000;
    std::string a, b;
    for (int32_t i = 0; i < n; i++) a += int_elem(i);
    // Counts down from n - 1 to 0, so b holds the integers of a in descending order.
    for (int32_t i = n; i-- > 0;) b += int_elem(i);
    // The images are passed in directly, which spares 100000 inserts and the search for duplicates
    // that each insert into a SET would need.
    Value x(kSetInt, a), y(kSetInt, a), z(kMultisetInt, a), w(kMultisetInt, b);
    EXPECT_EQ(coll_equal(&x.d, &y.d), 0);
    EXPECT_EQ(coll_equal(&z.d, &w.d), 0);
    std::vector<coll_sort_item_t> items((size_t)n);
    std::vector<coll_sort_item_t *> ptrs;
    for (int32_t i = 0; i < n; i++) {
        // The hashes run from -50000 to 49999, so the sort has to treat them as signed numbers.
        items[(size_t)i].hash = i - n / 2;
        ptrs.push_back(&items[(size_t)i]);
    }
    // Both bounds are inclusive, hence n - 1. The pointers are sorted and the items stay where
    // they are.
    coll_hash_sort(ptrs.data(), 0, n - 1);
    EXPECT_TRUE(std::is_sorted(ptrs.begin(), ptrs.end(), [](auto *p, auto *q) { return p->hash < q->hash; }));
    // Input already in order and input in reverse order are the ones on which a simple quicksort
    // recurses deepest, one level for each element.
    std::reverse(ptrs.begin(), ptrs.end());
    coll_hash_sort(ptrs.data(), 0, n - 1);
    EXPECT_TRUE(std::is_sorted(ptrs.begin(), ptrs.end(), [](auto *p, auto *q) { return p->hash < q->hash; }));
}

/* ---- element operations: edge cases ---- */

TEST_F(CollOps, InsertCases)
{
    Value set(kSetInt);
    fill(set, {1, 5});
    // A duplicate in a SET counts as success and changes nothing, so a caller cannot tell from the
    // code whether an element was added.
    EXPECT_EQ(insert(&set.d, int_elem(5)), 0) << "already there";
    EXPECT_EQ(set.d.cl_cardinality, 2);
    EXPECT_EQ(int_elements(&set.d), (std::vector<int32_t>{1, 5}));
    // Three bytes do not make an INTEGER. The size is checked before the value is touched, so the
    // count stays at 2.
    EXPECT_EQ(insert(&set.d, std::string("\0\0\7", 3)), COLL_E_ELEMSIZE);
    EXPECT_EQ(set.d.cl_cardinality, 2);

    Value list(kListVarchar);
    ASSERT_EQ(insert(&list.d, varchar_elem("a")), 0);
    ASSERT_EQ(insert(&list.d, varchar_elem("b")), 0);
    // The new element takes place 2 and pushes b to place 3.
    ASSERT_EQ(insert(&list.d, varchar_elem("new"), 2), 0);
    EXPECT_EQ(elements(&list.d),
              (std::vector<std::string>{varchar_elem("a"), varchar_elem("new"), varchar_elem("b")}));
    // The list has three elements and 9 lies well past them, so the element becomes the fourth and
    // no error is given.
    ASSERT_EQ(insert(&list.d, varchar_elem("z"), 9), 0) << "past the end: appended";
    EXPECT_EQ(elements(&list.d).back(), varchar_elem("z"));

    Value ms(kMultisetInt);
    // Elements of a MULTISET have no order, so a place for one is refused even where it would
    // exist.
    EXPECT_EQ(insert(&ms.d, int_elem(1), 2), COLL_E_NOTLIST);

    // With 0x100 added to its type the element may not be NULL, and the insert below is refused
    // for that reason.
    const Type notnull{{{0, 19}, {1, 19 | 0x100}, {2, 2, 4}}};
    Value nn(notnull);
    EXPECT_EQ(insert(&nn.d, colltest::null_element()), COLL_E_NOTNULL_INS);
}

/* A copy into the program's area (no size given: the declared element
** size, here VARCHAR(3): 4 bytes) never writes past it. A slot longer than
** the declared size, from an image or from the change log, is refused with
** nothing written; the guard bytes after the area stay as they were. Both
** the walk (qrv_coll_next) and a read at a record (coll_cursor_read). */
TEST_F(CollOps, CopiesStayInsideTheDeclaredSize)
{
    // A VARCHAR(3) element takes 4 bytes, one more than its text, which is the room a copy may use
    // when no size is given.
    const Type list_vc3{{{0, 21}, {1, 13, 3}}};
    VarImage img;
    img.add(varchar_elem("ab"));
    img.add(varchar_elem("abc"));
    img.add(varchar_elem("abcdefghij"));
    Value v(list_vc3, img.finish());
    ASSERT_EQ(v.d.cl_cardinality, 3);
    // Ten bytes, more than the declared size, but the insert passes its own size and goes through.
    // This puts an overlong slot in the log beside the one in the image.
    ASSERT_EQ(insert(&v.d, varchar_elem("xyzxyzxyz")), 0);
    const std::string guard(16, 'G');
    const struct {
        std::string bytes;
        int32_t rc;
    } want[] = {{varchar_elem("ab"), 0}, {varchar_elem("abc"), 0}, {"", COLL_E_ELEMSIZE}, {"", COLL_E_ELEMSIZE}};
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
    for (const auto &w : want) {
        SCOPED_TRACE(w.bytes.size());
        // Four bytes for the element and sixteen guard bytes behind them in one string: a copy of
        // an overlong slot would run into the guard.
        std::string area = std::string(4, '.') + guard;
        uint8_t *p = reinterpret_cast<uint8_t *>(area.data());
        int32_t len = -1;
        EXPECT_EQ(qrv_coll_next(&v.d, &c, &p, &len), w.rc);
        EXPECT_EQ(area.substr(4), guard);
        // The length is used after a success only; a refused read has no bytes to compare.
        if (w.rc == 0) {
            EXPECT_EQ(area.substr(0, (size_t)len), w.bytes);
        }
        /* the same element read again at the record */
        area = std::string(4, '.') + guard;
        // The pointer is taken anew, because the assignment above may have given the string
        // another buffer.
        p = reinterpret_cast<uint8_t *>(area.data());
        EXPECT_EQ(coll_cursor_read(&c, &p, &len), w.rc);
        EXPECT_EQ(area.substr(4), guard);
    }
    coll_cursor_detach(&v.d, &c);
}

/* A SET of a type with one stored image per value finds a duplicate by
** the image: among image elements and entries alike, never a NULL. */
TEST_F(CollOps, SetDuplicatesOfOneImageTypes)
{
    struct Case {
        const char *what;
        int16_t type;
        int16_t size;
        std::string null;
    };
    const Case cases[] = {
        {"SMALLINT", 1, 2, std::string("\x80\0", 2)},
        {"INTEGER", 2, 4, std::string("\x80\0\0\0", 4)},
        {"DATE", 7, 4, std::string("\x80\0\0\0", 4)},
        {"BIGINT", 52, 8, std::string("\x80\0\0\0\0\0\0\0", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The value goes into the last byte and the rest stays zero: numbers are stored high byte
        // first, so this is a small positive number at each size.
        auto elem = [&](int v) {
            std::string e((size_t)c.size, '\0');
            e[(size_t)c.size - 1] = (char)v;
            return e;
        };
        const Type t{{{0, 19}, {1, c.type, c.size}}};
        // The elements 1, 2 and 3 come from the image and the 9 below from the log, so each of the
        // two places is searched once with success.
        Value v(t, elem(1) + elem(2) + elem(3));
        ASSERT_EQ(v.d.cl_cardinality, 3);
        EXPECT_EQ(insert(&v.d, elem(2)), 0) << "an image element";
        EXPECT_EQ(v.d.cl_cardinality, 3);
        ASSERT_EQ(insert(&v.d, elem(9)), 0);
        EXPECT_EQ(insert(&v.d, elem(9)), 0) << "an entry";
        EXPECT_EQ(v.d.cl_cardinality, 4);
        // The same NULL twice: both are taken and the count goes from 4 to 6, although their bytes
        // are equal.
        ASSERT_EQ(insert(&v.d, c.null), 0);
        ASSERT_EQ(insert(&v.d, c.null), 0);
        EXPECT_EQ(v.d.cl_cardinality, 6) << "a NULL element duplicates nothing";
        coll_cursor_t r;
        ASSERT_EQ(coll_cursor_attach(&v.d, &r), 0);
        // Element 1 is updated to 3, which is there already. Keeping both would break the SET, so
        // the element under the record goes and the count falls to 5.
        ASSERT_EQ(coll_seek(&v.d, &r, 1), 0);
        std::string three = elem(3);
        EXPECT_EQ(coll_update(&v.d, &r, (const uint8_t *)three.data(), c.size), 0);
        EXPECT_EQ(v.d.cl_cardinality, 5) << "updated to another element's value: deleted";
        coll_cursor_detach(&v.d, &r);
        ASSERT_EQ(coll_build_image(&v.d), 0);
        // The image gives the final content in order: the 1 is gone, and the 9 and both NULLs
        // follow the old elements.
        EXPECT_EQ(v.image(), elem(2) + elem(3) + elem(9) + c.null + c.null);
    }
}

/* More records than the edit orders without an allocation: each stays on
** its element through inserts, deletes and updates before and after it. */
TEST_F(CollOps, ManyRecordsKeepTheirElements)
{
    Value v(kListInt, ints({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    // The vector must not grow once the records are attached, because the value links them by
    // address.
    std::vector<coll_cursor_t> recs(11);
    for (size_t i = 0; i < recs.size(); i++) {
        ASSERT_EQ(coll_cursor_attach(&v.d, &recs[i]), 0);
        /* Every record but the last on an element of its own, in no order. */
        ASSERT_EQ(coll_seek(&v.d, &recs[i], (int32_t)((i * 5) % 11) + 2), 0);
    }
    // Each record is held against two things: the element now at its position, and the value it
    // was first set on, ten times the old number. The second finds a record that moved
    // consistently but to the wrong element. The last record is left out, as it makes the edits.
    auto check = [&](const char *what) {
        std::vector<int32_t> now = int_elements(&v.d);
        for (size_t i = 0; i + 1 < recs.size(); i++) {
            uint8_t *p = nullptr;
            int32_t len;
            ASSERT_EQ(coll_cursor_read(&recs[i], &p, &len), 0) << what << " record " << i;
            ASSERT_GE(recs[i].cur_pos, 1);
            EXPECT_EQ((int32_t)colltest::rd32(p), now[(size_t)recs[i].cur_pos - 1]) << what << " record " << i;
            EXPECT_EQ((int32_t)colltest::rd32(p), 10 * (int32_t)(((i * 5) % 11) + 2)) << what << " record " << i;
        }
    };
    coll_cursor_t &last = recs.back();
    ASSERT_EQ(insert(&v.d, int_elem(1), 1), 0);
    check("insert at 1");
    // After the insert at 1, place 9 lies between 70 and 80: records before it keep their
    // positions and those behind it move up by one.
    ASSERT_EQ(insert(&v.d, int_elem(2), 9), 0);
    check("insert at 9");
    // No checked record stands on the inserted 1; a delete of an element under another record
    // would be refused.
    ASSERT_EQ(coll_seek(&v.d, &last, 1), 0);
    ASSERT_EQ(coll_delete(&v.d, &last, 0), 0);
    check("delete of 1");
    // With the 1 gone, the inserted 2 has moved from place 9 to place 8.
    ASSERT_EQ(coll_seek(&v.d, &last, 8), 0);
    std::string e = int_elem(3);
    ASSERT_EQ(coll_update(&v.d, &last, (const uint8_t *)e.data(), 4), 0);
    check("update of the inserted 2");
    // The rebuild frees the log and replaces the image, so records that pointed into either must
    // be set on their elements again.
    ASSERT_EQ(coll_build_image(&v.d), 0);
    check("rebuild");
    EXPECT_EQ(int_elements(&v.d), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 3, 80, 90, 100, 110, 120}));
    for (coll_cursor_t &c : recs) coll_cursor_detach(&v.d, &c);
}

TEST_F(CollOps, OperationsOnANullValue)
{
    Value v(kListInt);
    fill(v, {1});
    // The value keeps its one element and is merely flagged as NULL, so the refusals below come
    // from the flag and not from a lack of elements. Attaching a record is still allowed.
    v.d.cl_flags |= COLL_ISNULL;
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
    Area e(int_elem(2));
    uint8_t *p = nullptr;
    // Starts at 5 to show that a refused step still sets the length to 0.
    int32_t len = 5;
    EXPECT_EQ(qrv_coll_insert(&v.d, e.data(), 4, 0), COLL_E_BUILDNULL);
    EXPECT_EQ(qrv_coll_next(&v.d, &c, &p, &len), COLL_E_BUILDNULL);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(coll_update(&v.d, &c, e.data(), 4), COLL_E_BUILDNULL);
    EXPECT_EQ(coll_update_at(&v.d, 1, e.data(), 4), COLL_E_BUILDNULL);
    EXPECT_EQ(coll_delete(&v.d, &c, 0), COLL_E_BUILDNULL);
    EXPECT_EQ(coll_delete(&v.d, &c, 1), COLL_E_BUILDNULL);
    EXPECT_EQ(coll_seek(&v.d, &c, 1), COLL_E_BUILDNULL);
    EXPECT_EQ(coll_build_image(&v.d), COLL_E_BUILDNULL);
    coll_cursor_detach(&v.d, &c);
}

TEST_F(CollOps, NextUpdateAndDeleteCases)
{
    // One record serves all the blocks below. Each block that attaches it detaches it before its
    // value goes away, or the next attach would find it in use.
    coll_cursor_t c;
    uint8_t *p;
    int32_t len;
    {
        Value empty(kSetInt);
        ASSERT_EQ(coll_cursor_attach(&empty.d, &c), 0);
        // The record stands at 0, before the first element, and there is none to step to.
        EXPECT_EQ(qrv_coll_next(&empty.d, &c, &(p = nullptr), &len), 100);
        coll_cursor_detach(&empty.d, &c);
    }
    {
        /* After the last element: 100, and the record keeps its place. */
        Value v(kListInt);
        fill(v, {1, 2});
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        ASSERT_EQ(qrv_coll_next(&v.d, &c, &(p = nullptr), &len), 0);
        ASSERT_EQ(qrv_coll_next(&v.d, &c, &(p = nullptr), &len), 0);
        EXPECT_EQ(qrv_coll_next(&v.d, &c, &(p = nullptr), &len), 100);
        // The position stays at 2 and does not move to 3, so an element appended later could be
        // reached by one more step.
        EXPECT_EQ(c.cur_pos, 2);
        coll_cursor_detach(&v.d, &c);
    }
    {
        /* Update of element 1 of SET{1, 2} to 2 deletes element 1. */
        Value v(kSetInt);
        fill(v, {1, 2});
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        ASSERT_EQ(coll_seek(&v.d, &c, 1), 0);
        Area two(int_elem(2));
        // The call succeeds and reports nothing special, although the element has been removed and
        // not changed.
        EXPECT_EQ(coll_update(&v.d, &c, two.data(), 4), 0);
        coll_cursor_detach(&v.d, &c);
        EXPECT_EQ(int_elements(&v.d), (std::vector<int32_t>{2}));
    }
    {
        /* Delete, then next gives the element that followed; a second
        ** delete through the record is refused. */
        Value v(kListInt, ints({10, 20, 30}));
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        ASSERT_EQ(coll_seek(&v.d, &c, 2), 0);
        ASSERT_EQ(coll_delete(&v.d, &c, 0), 0);
        // The record still stands at place 2, where 30 now is. Without the mark a repeated delete
        // would silently remove that element too.
        EXPECT_EQ(coll_delete(&v.d, &c, 0), COLL_E_DELETED);
        // The first step after a delete stays at the position and clears the mark, because the
        // following element has moved into it. Stepping to 3 would skip the 30.
        ASSERT_EQ(qrv_coll_next(&v.d, &c, &(p = nullptr), &len), 0);
        EXPECT_EQ(std::string((const char *)p, 4), int_elem(30));
        EXPECT_EQ(qrv_coll_next(&v.d, &c, &(p = nullptr), &len), 100);
        coll_cursor_detach(&v.d, &c);
        EXPECT_EQ(int_elements(&v.d), (std::vector<int32_t>{10, 30}));
    }
    {
        /* The SET of INTEGER updated in place: no log entry. */
        Value v(kSetInt, ints({1, 2, 3}));
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        ASSERT_EQ(coll_seek(&v.d, &c, 2), 0);
        Area nine(int_elem(9));
        // The new element has the size of the old one and the value has no log, so the four bytes
        // are written straight into the image.
        ASSERT_EQ(coll_update(&v.d, &c, nine.data(), 4), 0);
        EXPECT_EQ(v.d.cl_log, nullptr);
        EXPECT_EQ(v.image(), ints({1, 9, 3}));
        // The elements have changed, so the stored hash no longer counts as current and must be
        // computed again before use.
        EXPECT_EQ(v.d.cl_flags & COLL_HASH_CURRENT, 0u);
        coll_cursor_detach(&v.d, &c);
    }
    {
        /* An inserted element updated twice stays one insert entry. */
        Value v(kListVarchar);
        ASSERT_EQ(insert(&v.d, varchar_elem("abc")), 0);
        Area x(varchar_elem("xy")), y(varchar_elem("longer"));
        // The element exists in the log alone, so the update changes that insert entry. A separate
        // update entry would refer to an image element that does not exist.
        ASSERT_EQ(coll_update_at(&v.d, 1, x.data(), 3), 0);
        ASSERT_EQ(coll_update_at(&v.d, 1, y.data(), 7), 0);
        ASSERT_NE(v.d.cl_log, nullptr);
        EXPECT_EQ(v.d.cl_log->ch_next, nullptr);
        EXPECT_EQ(v.d.cl_log->ch_modtype, COLL_LOG_INSERT);
        // The length follows the current data, 4, then 3, then 7 bytes, and the replaced texts
        // leave nothing behind in it.
        EXPECT_EQ(v.d.cl_len, 7);
        EXPECT_EQ(elements(&v.d), (std::vector<std::string>{varchar_elem("longer")}));
    }
    {
        /* ROW fields are not deleted. */
        Value v(kRow);
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        // The record stands at 0, where a delete would otherwise give 100, so the type is looked
        // at before the position.
        EXPECT_EQ(coll_delete(&v.d, &c, 0), COLL_E_ROWDELETE);
        coll_cursor_detach(&v.d, &c);
    }
}

TEST_F(CollOps, DeleteAll)
{
    /* A second record at position 0: refused, nothing changed. */
    Value v(kListVarchar);
    for (const char *s : {"a", "bb", "ccc"}) ASSERT_EQ(insert(&v.d, varchar_elem(s)), 0);
    coll_cursor_t mine, other;
    ASSERT_EQ(coll_cursor_attach(&v.d, &mine), 0);
    ASSERT_EQ(coll_cursor_attach(&v.d, &other), 0);
    // The last argument set to 1 asks for all elements. The record making the call may stand at 0
    // itself; another one there stops it.
    EXPECT_EQ(coll_delete(&v.d, &mine, 1), COLL_E_DELETE_HERE);
    EXPECT_EQ(v.d.cl_cardinality, 3);
    EXPECT_NE(v.d.cl_log, nullptr);

    /* The other record on element 2: emptied; inserting and stepping that
    ** record reads nothing freed. */
    ASSERT_EQ(coll_seek(&v.d, &other, 2), 0);
    // Another record standing on an element does not stop a delete of the whole value, though it
    // would stop a delete of that one element.
    ASSERT_EQ(coll_delete(&v.d, &mine, 1), 0);
    EXPECT_EQ(v.d.cl_cardinality, 0);
    EXPECT_EQ(v.d.cl_log, nullptr);
    EXPECT_EQ(v.d.cl_data, nullptr);
    // Apart from the ownership of the type description one flag is left: the hash of an empty
    // value is known.
    EXPECT_EQ(v.d.cl_flags & ~COLL_OWN_TYPEINFO, COLL_HASH_CURRENT);
    // The record keeps its number but loses its entry, which has been freed. Its place has to be
    // found again from the number at the next step.
    EXPECT_EQ(other.cur_pos, 2);
    EXPECT_EQ(other.cur_log, nullptr);
    uint8_t *p;
    int32_t len;
    // From 2 the step goes to 3, and the value is empty.
    EXPECT_EQ(qrv_coll_next(&v.d, &other, &(p = nullptr), &len), 100);
    for (const char *s : {"x", "y", "z"}) ASSERT_EQ(insert(&v.d, varchar_elem(s)), 0);
    // Now there are three elements, and the same step from 2 to 3 finds z.
    ASSERT_EQ(qrv_coll_next(&v.d, &other, &(p = nullptr), &len), 0);
    EXPECT_EQ(std::string((const char *)p, (size_t)len), varchar_elem("z"));
    coll_cursor_detach(&v.d, &other);
    coll_cursor_detach(&v.d, &mine);

    /* A value that owns its type description keeps owning it (no leak). */
    colltest::TiPtr ti = colltest::make_ti(kSetInt);
    coll_desc_t d;
    // The pointer is released from its holder, and the flag below makes the descriptor the owner,
    // so the reset at the end has to free it.
    ASSERT_EQ(coll_desc_init(&d, ti.release(), 0, nullptr, 0), 0);
    d.cl_flags |= COLL_OWN_TYPEINFO;
    ASSERT_EQ(insert(&d, int_elem(1)), 0);
    // A delete of all elements needs no record of its own, so null will do.
    ASSERT_EQ(coll_delete(&d, nullptr, 1), 0);
    EXPECT_EQ(coll_desc_reset(&d), 0);
}

TEST_F(CollOps, RebuildCases)
{
    {
        Value v(kListVarchar);
        ASSERT_EQ(insert(&v.d, "abc"), 0);
        ASSERT_EQ(insert(&v.d, "d"), 0);
        ASSERT_EQ(insert(&v.d, "efghi"), 0);
        ASSERT_EQ(coll_build_image(&v.d), 0);
        // Offsets follow the nine bytes of text: the end mark -1, then 4, 3 and 0 for the third,
        // second and first element. Four words make 16 bytes, so the length is 25.
        EXPECT_EQ(v.image(), "abcdefghi" + ints({-1, 4, 3, 0}));
        EXPECT_EQ(v.d.cl_log, nullptr);
        EXPECT_EQ(v.d.cl_len, 25);
        // The image was allocated by the rebuild and belongs to the value, and the hash was worked
        // out along the way.
        EXPECT_NE(v.d.cl_flags & COLL_OWN_DATA, 0u);
        EXPECT_NE(v.d.cl_flags & COLL_HASH_CURRENT, 0u);
    }
    {
        /* All elements deleted: no image, cardinality 0. */
        Value v(kSetInt, ints({1, 2}));
        coll_cursor_t c;
        ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
        ASSERT_EQ(coll_seek(&v.d, &c, 1), 0);
        ASSERT_EQ(coll_delete(&v.d, &c, 0), 0);
        EXPECT_EQ(coll_delete(&v.d, &c, 0), COLL_E_DELETED);
        // The same delete as the refused one above. With this flag the record may go on deleting
        // at its place, and so takes the element that moved into position 1.
        c.cur_flags |= COLL_CUR_DELETE_OK;
        ASSERT_EQ(coll_delete(&v.d, &c, 0), 0) << "flag 2 lets the record delete again";
        ASSERT_EQ(coll_build_image(&v.d), 0);
        // With no element left there is no image either: the data is null with length 0, not an
        // image holding just an end mark.
        EXPECT_EQ(v.d.cl_data, nullptr);
        EXPECT_EQ(v.d.cl_cardinality, 0);
        EXPECT_EQ(v.d.cl_datalen, 0);
        coll_cursor_detach(&v.d, &c);
    }
    {
        /* A ROW whose field count differs from its cardinality. */
        Value v(kRow);
        ASSERT_EQ(insert(&v.d, int_elem(1)), 0);
        // One of two fields is there, so the rebuild refuses. The value stays usable: the second
        // field can still be added and the rebuild then succeeds.
        EXPECT_EQ(coll_build_image(&v.d), COLL_E_ROWCOUNT);
        ASSERT_EQ(insert(&v.d, varchar_elem("x")), 0);
        EXPECT_EQ(insert(&v.d, int_elem(2)), COLL_E_NOSUBTREE) << "no third field";
        ASSERT_EQ(coll_build_image(&v.d), 0);
        VarImage want;
        want.add(int_elem(1));
        want.add(varchar_elem("x"));
        EXPECT_EQ(v.image(), want.finish());
    }
}

/* ---- positions of other statements ---- */

TEST_F(CollOps, OtherRecordsKeepTheirElements)
{
    Value v(kListInt, ints({10, 20, 30, 40, 50, 60}));
    coll_cursor_t r;
    ASSERT_EQ(coll_cursor_attach(&v.d, &r), 0);
    ASSERT_EQ(coll_seek(&v.d, &r, 3), 0);
    // Gives 0 when the read set no pointer. No element of this list is 0, so the comparison then
    // fails.
    auto read = [&]() {
        uint8_t *p = nullptr;
        int32_t len;
        EXPECT_EQ(coll_cursor_read(&r, &p, &len), 0);
        return p == nullptr ? 0 : (int32_t)colltest::rd32(p);
    };
    // The new element goes in front of the record, so its number rises from 3 to 4 while it stays
    // on 30.
    ASSERT_EQ(insert(&v.d, int_elem(1), 1), 0);
    EXPECT_EQ(r.cur_pos, 4);
    EXPECT_EQ(read(), 30);
    ASSERT_EQ(insert(&v.d, int_elem(99)), 0);
    EXPECT_EQ(r.cur_pos, 4) << "an append moves no other record";
    EXPECT_EQ(read(), 30);
    coll_cursor_t d;
    ASSERT_EQ(coll_cursor_attach(&v.d, &d), 0);
    // The record on 30 falls back from 4 to 3 when the 10 before it goes. The deleting record
    // needs an element of its own: one shared with r would be refused.
    ASSERT_EQ(coll_seek(&v.d, &d, 2), 0); /* 10 */
    ASSERT_EQ(coll_delete(&v.d, &d, 0), 0);
    EXPECT_EQ(r.cur_pos, 3);
    EXPECT_EQ(read(), 30);
    coll_cursor_detach(&v.d, &d);

    /* An insert at n = 2 with the record on element 5 lands at 2. */
    ASSERT_EQ(coll_seek(&v.d, &r, 5), 0);
    // The place comes from n and not from the record, which stood on 50 at place 5 and follows it
    // to 6.
    ASSERT_EQ(insert(&v.d, int_elem(7), 2), 0);
    EXPECT_EQ(int_elements(&v.d), (std::vector<int32_t>{1, 7, 20, 30, 40, 50, 60, 99}));
    EXPECT_EQ(r.cur_pos, 6);
    EXPECT_EQ(read(), 50);

    /* n = -5999 lands at the first record's element. */
    ASSERT_EQ(insert(&v.d, int_elem(8), COLL_INSERT_AT_FIRST), 0);
    EXPECT_EQ(int_elements(&v.d), (std::vector<int32_t>{1, 7, 20, 30, 40, 8, 50, 60, 99}));
    // The number stays at 6 but the element under it is now the 8, with 50 pushed to 7. An insert
    // by number would have moved the record along with 50.
    EXPECT_EQ(r.cur_pos, 6);
    EXPECT_EQ(read(), 8) << "the first record stands on the new element";
    coll_cursor_detach(&v.d, &r);
    // With no record attached there is no position to insert at, and the element goes to the
    // front.
    ASSERT_EQ(insert(&v.d, int_elem(5), COLL_INSERT_AT_FIRST), 0) << "no record: element 1";
    EXPECT_EQ(int_elements(&v.d).front(), 5);
}

TEST_F(CollOps, SharedImageIsCopiedBeforeAnInPlaceUpdate)
{
    Value inner(kSetInt, ints({1, 2, 3}));
    Value holder(kListSetInt);
    ASSERT_EQ(insert(&holder.d, colltest::element_of(&inner.d)), 0);
    ASSERT_EQ(coll_build_image(&holder.d), 0);
    // The image and hash are kept to show later that an edit of the loaded value did not reach the
    // holder.
    const std::string before = holder.image();
    uint32_t hash = holder.d.cl_hashvalue;

    /* Load the nested SET by pointer (form 8) from the holder's image. */
    coll_cursor_t c;
    ASSERT_EQ(coll_cursor_attach(&holder.d, &c), 0);
    uint8_t buf[32];
    // A buffer is given, so the nested element arrives as a short head with a pointer to the data,
    // which stays in the holder's image.
    uint8_t *p = buf;
    int32_t len;
    ASSERT_EQ(qrv_coll_next(&holder.d, &c, &p, &len), 0);
    Value loaded(kSetInt);
    ASSERT_EQ(qrv_coll_put_col(&loaded.d, buf), 0);
    // The loaded value does not own its data: it reads straight from the holder's image, which
    // must stay in place for as long as this lasts.
    EXPECT_EQ(loaded.d.cl_flags & COLL_OWN_DATA, 0u);
    EXPECT_EQ(int_elements(&loaded.d), (std::vector<int32_t>{1, 2, 3}));
    Area nine(int_elem(9));
    // An update of this kind writes into the image in place. Here the image belongs to the holder,
    // so the value must first take a copy, and from then on it owns its data.
    ASSERT_EQ(coll_update_at(&loaded.d, 2, nine.data(), 4), 0);
    EXPECT_EQ(int_elements(&loaded.d), (std::vector<int32_t>{1, 9, 3}));
    EXPECT_NE(loaded.d.cl_flags & COLL_OWN_DATA, 0u);
    EXPECT_EQ(holder.image(), before) << "the holder's image is unchanged";
    ASSERT_EQ(coll_compute_hash(&holder.d), 0);
    EXPECT_EQ(holder.d.cl_hashvalue, hash);

    /* Editing the holder writes the edited value in. */
    Area e(colltest::element_of(&loaded.d));
    // The record still stands on element 1 from the step above. The edited value replaces it, and
    // the holder's image changes with the rebuild.
    ASSERT_EQ(coll_update(&holder.d, &c, e.data(), 24), 0);
    coll_cursor_detach(&holder.d, &c);
    ASSERT_EQ(coll_build_image(&holder.d), 0);
    VarImage want;
    // The update in place left the hash out of date, and the hash is part of a nested element's
    // stored head, so it is computed before the wanted image is written.
    ASSERT_EQ(coll_compute_hash(&loaded.d), 0);
    want.add_nested(ints({1, 9, 3}), 1, loaded.d.cl_hashvalue);
    EXPECT_EQ(holder.image(), want.finish());
}

/* ---- the stored forms ---- */

TEST_F(CollOps, StoredIntoARowAndReadBack)
{
    // Once with a log of inserts alone and once with a delete among the edits, so the stored form
    // must reflect the edited content.
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        rt_value_t val;
        memset(&val, 0, sizeof val);
        val.type = SQL_SET;
        colltest::TiPtr ti = colltest::make_ti(kSetVarchar);
        coll_desc_t d;
        ASSERT_EQ(coll_desc_init(&d, ti.get(), 0, nullptr, 0), 0);
        for (const char *s : {"one", "two", "three"}) ASSERT_EQ(insert(&d, varchar_elem(s)), 0);
        if (edited) {
            coll_cursor_t c;
            ASSERT_EQ(coll_cursor_attach(&d, &c), 0);
            ASSERT_EQ(coll_seek(&d, &c, 2), 0);
            ASSERT_EQ(coll_delete(&d, &c, 0), 0);
            coll_cursor_detach(&d, &c);
        }
        // The value type holds the descriptor as plain bytes, so it is copied in and out. It is
        // copied back after the call so that d has whatever the call changed in it, and the reset
        // below works on the current pointers.
        memcpy(val.v.bytes, &d, sizeof d);
        std::vector<uint8_t> row(4096, 0);
        ASSERT_EQ(value_to_stored(&val, row.data(), SQL_SET, 0), 0);
        memcpy(&d, val.v.bytes, sizeof d);
        rt_value_t back;
        ASSERT_EQ(value_from_stored(row.data(), SQL_SET, 0, &back), 0);
        coll_desc_t bd;
        memcpy(&bd, back.v.bytes, sizeof bd);
        std::vector<std::string> want = {varchar_elem("one"), varchar_elem("two"), varchar_elem("three")};
        // The deleted element was number 2, at index 1.
        if (edited) want.erase(want.begin() + 1);
        EXPECT_EQ(elements(&bd), want);
        EXPECT_EQ(coll_equal(&d, &bd), 0);
        coll_desc_reset(&bd);
        coll_desc_reset(&d);
    }
}

/* ---- model test ---- */

/* A plain model of a value and its records. */
struct Model {
    int kind = 0;      /* 19, 20, 21, 22 */
    int elem = 0;        /* 0 INTEGER, 1 VARCHAR, 2 SET of INTEGER */
    int row_fields = 0;
    std::vector<std::string> elems; /* stored element images (nested: the data) */
    // Runs beside elems, index for index, so both are changed together at each insert and erase.
    // For elements that are not nested the entry is 0.
    std::vector<uint32_t> hashes;   /* nested elements' hashes */
    struct Rec {
        // 0 means before the first element. Other numbers count from 1 and may lie outside the
        // value, since a failed seek stores its number too.
        int32_t pos = 0;
        // Set when the element at pos was deleted through this record. The next step then gives
        // the element now at pos and does not move on.
        bool deleted = false;
    };
    std::vector<Rec> recs;
    int32_t k() const { return (int32_t)elems.size(); }
    // Two nested SETs are equal whatever the order of their members, so the members are sorted
    // first: {2, 1} and {1, 2} both give the key of 1, 2. Other elements are their own key.
    std::string key(size_t i) const
    {
        if (elem != 2) return elems[i];
        std::vector<uint32_t> xs;
        for (size_t j = 0; j + 4 <= elems[i].size(); j += 4) xs.push_back(colltest::rd32((const uint8_t *)elems[i].data() + j));
        std::sort(xs.begin(), xs.end());
        std::string s;
        for (uint32_t x : xs) colltest::be32(s, x);
        return s;
    }
    // The number to skip counts from 1, so an element is not compared with itself; 0 skips
    // nothing.
    bool has_equal(const std::string &k, int32_t skip) const
    {
        for (size_t i = 0; i < elems.size(); i++)
            if ((int32_t)i + 1 != skip && key(i) == k) return true;
        return false;
    }
};

struct Generated {
    std::string image;   /* what is passed in */
    std::string data;    /* what the model keeps */
    uint32_t hash = 0;
    // What equality in a SET goes by, in the same form as the model's key for its elements.
    std::string key;
    // Keeps the inner SET from which the image was made, for as long as the generated element
    // lives.
    std::unique_ptr<Value> inner;
};

Generated gen_elem(std::mt19937 &rng, int elem)
{
    // The ranges are small on purpose of the test's SETs: eight integers, fifteen texts of up to
    // three letters, or eight subsets of {1, 2, 3}, so duplicates come up often.
    Generated g;
    if (elem == 0) {
        g.image = g.data = int_elem((int32_t)(rng() % 8));
    } else if (elem == 1) {
        std::string s;
        for (uint32_t n = rng() % 4; n > 0; n--) s.push_back("ab"[rng() % 2]);
        g.image = g.data = varchar_elem(s);
    } else {
        g.inner = std::make_unique<Value>(kSetInt);
        std::vector<uint32_t> xs;
        for (int32_t x = 1; x <= 3; x++)
            if (rng() % 2 != 0) xs.push_back((uint32_t)x);
        // The order varies so that equal SETs arrive with different bytes. The standard does not
        // fix how shuffle draws its numbers, so a seed gives the same script only with the same
        // library.
        std::shuffle(xs.begin(), xs.end(), rng);
        for (uint32_t x : xs) insert(&g.inner->d, int_elem((int32_t)x));
        // Rebuilt first, because the image and the hash read below are those of the built value.
        coll_build_image(&g.inner->d);
        g.image = colltest::element_of(&g.inner->d);
        g.data = g.inner->image();
        g.hash = g.inner->d.cl_hashvalue;
    }
    g.key = g.data;
    if (elem == 2) {
        // Sorts the members just as the model's key does; the two must agree or the model would
        // miss duplicates.
        std::vector<uint32_t> xs;
        for (size_t j = 0; j + 4 <= g.data.size(); j += 4) xs.push_back(colltest::rd32((const uint8_t *)g.data.data() + j));
        std::sort(xs.begin(), xs.end());
        g.key.clear();
        for (uint32_t x : xs) colltest::be32(g.key, x);
    }
    return g;
}

Type model_type(int kind, int elem)
{
    // A ROW has one fixed pair of fields here, so the element kind plays no part.
    if (kind == SQL_ROW) return kRow;
    if (elem == 0) return Type{{{0, kind}, {1, 2, 4}}};
    if (elem == 1) return Type{{{0, kind}, {1, 13, 20}}};
    return Type{{{0, kind}, {1, 19}, {2, 2, 4}}};
}

std::string model_image(const Model &m)
{
    // Elements of fixed size are joined with nothing between or behind them. The others, ROW
    // fields included, need the offset words that VarImage writes.
    if (m.kind != SQL_ROW && m.elem == 0) {
        std::string s;
        for (const std::string &e : m.elems) s += e;
        return s;
    }
    VarImage v;
    for (size_t i = 0; i < m.elems.size(); i++) {
        if (m.kind != SQL_ROW && m.elem == 2)
            v.add_nested(m.elems[i], 1, m.hashes[i]);
        else
            v.add(m.elems[i]);
    }
    // An empty value has no image at all, so the end mark that finish would write must not appear.
    return m.elems.empty() ? std::string() : v.finish();
}

void check_records(Model &m, std::vector<coll_cursor_t> &recs, bool nested, const std::string &step)
{
    for (size_t r = 0; r < recs.size(); r++) {
        SCOPED_TRACE(step + " record " + std::to_string(r));
        ASSERT_EQ(recs[r].cur_pos, m.recs[r].pos);
        ASSERT_EQ((recs[r].cur_flags & COLL_CUR_DELETED) != 0, m.recs[r].deleted);
        int32_t pos = m.recs[r].pos;
        // A record before the first or behind the last element has nothing to read; its number and
        // mark have been checked by now.
        if (pos < 1 || pos > m.k()) continue;
        // A record may hold neither an entry nor a place, for instance after a delete of all
        // elements. There is then no pointer to compare, and the read below shows whether its
        // number is still good.
        if (recs[r].cur_log != nullptr || recs[r].cur_loc != nullptr) {
            /* A record that kept its place, or was sought from one, stands
            ** where a walk from the start of the value puts it. */
            coll_cursor_t fresh;
            ASSERT_EQ(coll_cursor_attach(recs[r].cur_coll, &fresh), 0);
            int32_t rc = cursor_seek(&fresh, pos, CSEEK_SET);
            // Detached before the result is tested, so that a failure cannot leave the value
            // linked to a record on this stack frame.
            coll_cursor_detach(recs[r].cur_coll, &fresh);
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(recs[r].cur_log, fresh.cur_log);
            EXPECT_EQ(recs[r].cur_runoff, fresh.cur_runoff);
            EXPECT_EQ(recs[r].cur_loc, fresh.cur_loc);
        }
        uint8_t *p = nullptr;
        int32_t len;
        ASSERT_EQ(coll_cursor_read(&recs[r], &p, &len), 0);
        if (nested) {
            // Read where it lies and not as a string, because the padding of a nested element
            // depends on its address.
            colltest::NestedRead n = colltest::read_nested(p);
            EXPECT_EQ(n.data, m.elems[(size_t)pos - 1]);
            EXPECT_EQ(n.hash, m.hashes[(size_t)pos - 1]);
        } else {
            EXPECT_EQ(std::string((const char *)p, (size_t)len), m.elems[(size_t)pos - 1]);
        }
    }
}

void run_script(uint32_t seed, int kind, int elem, int nrecs, int steps)
{
    std::mt19937 rng(seed);
    Type t = model_type(kind, elem);
    Model m;
    m.kind = kind;
    m.elem = elem;
    std::vector<Generated> start;
    std::unique_ptr<Value> vp;
    /* Start from an image half of the time. */
    if (kind != SQL_ROW && rng() % 2 == 0) {
        for (int i = (int)(rng() % 5); i > 0; i--) {
            Generated g = gen_elem(rng, elem);
            // The image of a SET must not hold duplicates to begin with, as the elements passed in
            // this way are not searched for them.
            if (kind == SQL_SET && m.has_equal(g.key, 0)) continue;
            m.elems.push_back(g.data);
            m.hashes.push_back(g.hash);
            start.push_back(std::move(g));
        }
        vp = std::make_unique<Value>(t, model_image(m), true);
    } else {
        vp = std::make_unique<Value>(t);
    }
    Value &v = *vp;
    bool nested = kind != SQL_ROW && elem == 2;
    // Sized once. The value's list points at these records, so the vector may not move them
    // afterwards.
    std::vector<coll_cursor_t> recs((size_t)nrecs);
    m.recs.resize((size_t)nrecs);
    for (coll_cursor_t &c : recs) ASSERT_EQ(coll_cursor_attach(&v.d, &c), 0);
    for (int s = 0; s < steps; s++) {
        // Out of a hundred: 30 inserts, 15 updates, 15 deletes, 2 deletes of all, 10 seeks, 23
        // steps and 5 rebuilds.
        int op = (int)(rng() % 100);
        size_t r = rng() % recs.size();
        coll_cursor_t &cur = recs[r];
        Model::Rec &mr = m.recs[r];
        std::string what;
        int32_t k = m.k();
        // Moves the other records after an edit at a place. The acting record r is left alone,
        // since it keeps its number and gets the deleted mark, and so is a record at 0, which
        // stands on no element.
        auto shift_others = [&](int32_t at, int32_t by, bool behind_only) {
            for (size_t j = 0; j < m.recs.size(); j++) {
                if (j == r || m.recs[j].pos == 0) continue;
                if (behind_only ? m.recs[j].pos > at : m.recs[j].pos >= at) m.recs[j].pos += by;
            }
        };
        if (op < 30) {
            /* Insert: append, at n, or at the first record. */
            int how = (int)(rng() % 3);
            // A ROW takes its fields in order, and a place by number is refused for anything but a
            // LIST, so both fall back to appending.
            if (kind == SQL_ROW) how = 0;
            if (kind != SQL_LIST && how == 1) how = 0;
            Generated g = kind == SQL_ROW ? gen_elem(rng, k == 0 ? 0 : 1) : gen_elem(rng, elem);
            // By number the range goes up to k + 2, so places behind the end come up as well and
            // must append.
            int32_t n = how == 0 ? 0 : how == 1 ? (int32_t)(rng() % (k + 2)) + 1 : COLL_INSERT_AT_FIRST;
            what = "insert " + std::to_string(n);
            int32_t rc = insert(&v.d, g.image, n);
            if (kind == SQL_ROW && k >= 2) {
                ASSERT_EQ(rc, COLL_E_NOSUBTREE) << what;
            } else {
                ASSERT_EQ(rc, 0) << what;
                // Starts as the place behind the last element, which holds unless a valid number
                // or the first record names another.
                int32_t at = k + 1; /* where it goes */
                size_t first = 0;
                if (how == 2) {
                    // A first record that stands at 0 is put on element 1 before the insert, and
                    // this stays so even when the element then turns out to be a duplicate. A
                    // record outside the value leads to an append.
                    if (m.recs[first].pos == 0) m.recs[first].pos = 1;
                    if (m.recs[first].pos >= 1 && m.recs[first].pos <= k) at = m.recs[first].pos;
                } else if (how == 1 && n <= k) {
                    at = n;
                }
                // Looked up before the model is changed, or the new element would find itself. A
                // duplicate leaves elements and positions alone.
                bool dup = kind == SQL_SET && m.has_equal(g.key, 0);
                if (!dup) {
                    m.elems.insert(m.elems.begin() + (at - 1), g.data);
                    m.hashes.insert(m.hashes.begin() + (at - 1), g.hash);
                    if (at <= k) {
                        // The records from the new place on move up with their elements. The first
                        // record does not when the insert went to its place: it keeps its number
                        // and so stands on the new element.
                        for (size_t j = 0; j < m.recs.size(); j++) {
                            if (how == 2 && j == first) continue;
                            if (m.recs[j].pos >= at) m.recs[j].pos++;
                        }
                        if (how == 2) m.recs[first].deleted = false;
                    } else if (how == 2) {
                        // On an append through the first record, the record moves to the new last
                        // element.
                        m.recs[first].pos = at;
                        m.recs[first].deleted = false;
                    }
                }
            }
        } else if (op < 45) {
            /* Update through the record, or by number. */
            Generated g = kind == SQL_ROW ? gen_elem(rng, mr.pos == 1 ? 0 : 1) : gen_elem(rng, elem);
            bool by_number = rng() % 3 == 0;
            // By number the range is 0 to k + 1, one too low and one too high included.
            int32_t pos = by_number ? (int32_t)(rng() % (k + 2)) : mr.pos;
            // Field 1 takes an integer and field 2 a text, so the element is made again to suit
            // the number that was drawn.
            if (by_number && kind == SQL_ROW) g = gen_elem(rng, pos == 1 ? 0 : 1);
            what = (by_number ? "update_at " : "update ") + std::to_string(pos);
            Area a(g.image);
            int32_t rc = by_number ? coll_update_at(&v.d, pos, a.data(), (int32_t)g.image.size())
                                   : coll_update(&v.d, &cur, a.data(), (int32_t)g.image.size());
            // Another record on the element blocks the change. An update by number has no record
            // of its own, so there even the one picked for this step counts.
            bool other = false;
            for (size_t j = 0; j < m.recs.size(); j++)
                if ((by_number || j != r) && m.recs[j].pos == pos) other = true;
            // For a ROW updated through a record, the field's type is looked up first, so a
            // position outside its two fields gives the missing type and not 100. This case must
            // come before the range test.
            if (kind == SQL_ROW && !by_number && (pos < 0 || pos > 2)) {
                ASSERT_EQ(rc, COLL_E_NOSUBTREE) << what;
            } else if (pos < 1 || pos > k) {
                ASSERT_EQ(rc, 100) << what;
            } else if (!by_number && kind == SQL_SET && m.has_equal(g.key, pos)) {
                /* Becomes a delete of the element at the record. */
                if (other) {
                    ASSERT_EQ(rc, COLL_E_DELETE_HERE) << what;
                } else {
                    ASSERT_EQ(rc, 0) << what;
                    m.elems.erase(m.elems.begin() + (pos - 1));
                    m.hashes.erase(m.hashes.begin() + (pos - 1));
                    shift_others(pos, -1, true);
                    mr.deleted = true;
                }
            } else if (other) {
                ASSERT_EQ(rc, COLL_E_UPDATE_HERE) << what;
            } else {
                ASSERT_EQ(rc, 0) << what;
                m.elems[(size_t)pos - 1] = g.data;
                m.hashes[(size_t)pos - 1] = g.hash;
                // A record marked as deleted may update the element that moved into its place, and
                // it then stands on that element as usual.
                if (!by_number) mr.deleted = false;
            }
        } else if (op < 60) {
            what = "delete " + std::to_string(mr.pos);
            int32_t rc = coll_delete(&v.d, &cur, 0);
            bool other = false;
            for (size_t j = 0; j < m.recs.size(); j++)
                if (j != r && m.recs[j].pos == mr.pos) other = true;
            // The branches follow the order of the tests in a delete: the type, the deleted mark,
            // the range, then other records. A marked record is refused as such even when its
            // position has fallen behind the end.
            if (kind == SQL_ROW) {
                ASSERT_EQ(rc, COLL_E_ROWDELETE) << what;
            } else if (mr.deleted) {
                ASSERT_EQ(rc, COLL_E_DELETED) << what;
            } else if (mr.pos < 1 || mr.pos > k) {
                ASSERT_EQ(rc, 100) << what;
            } else if (other) {
                ASSERT_EQ(rc, COLL_E_DELETE_HERE) << what;
            } else {
                ASSERT_EQ(rc, 0) << what;
                m.elems.erase(m.elems.begin() + (mr.pos - 1));
                m.hashes.erase(m.hashes.begin() + (mr.pos - 1));
                // Records behind the deleted element move down by one. None can stand on the
                // element itself, as that case was refused above.
                shift_others(mr.pos, -1, true);
                mr.deleted = true;
            }
        } else if (op < 62) {
            what = "delete all";
            int32_t rc = coll_delete(&v.d, &cur, 1);
            // A record at 0 other than the acting one stops the delete of all. Records on elements
            // do not.
            bool unpositioned = false;
            for (size_t j = 0; j < m.recs.size(); j++)
                if (j != r && m.recs[j].pos == 0) unpositioned = true;
            if (unpositioned) {
                ASSERT_EQ(rc, COLL_E_DELETE_HERE) << what;
            } else {
                ASSERT_EQ(rc, 0) << what;
                // The positions of the records are kept although no element is left, so many of
                // them now lie behind the end.
                m.elems.clear();
                m.hashes.clear();
            }
        } else if (op < 72) {
            // Mostly 0 to k + 1, and one lower in an eighth of the draws, so -1 comes up too.
            int32_t n = (int32_t)(rng() % (k + 2)) + (rng() % 8 == 0 ? -1 : 0);
            what = "seek " + std::to_string(n);
            int32_t rc = coll_seek(&v.d, &cur, n);
            if (n >= 1 && n <= k) {
                ASSERT_EQ(rc, 0) << what;
                mr.deleted = false;
            } else {
                ASSERT_EQ(rc, 100) << what;
            }
            // The number is stored even when the seek gives 100, and the later steps start from
            // it. The deleted mark is cleared by a successful seek only.
            mr.pos = n;
        } else if (op < 95) {
            what = "next";
            uint8_t buf[64];
            // Half of the steps ask for a pointer and half for a copy, which must give the same
            // element.
            uint8_t *p = rng() % 2 == 0 ? nullptr : buf;
            int32_t len;
            int32_t rc = qrv_coll_next(&v.d, &cur, &p, &len);
            int32_t target;
            bool moved = true;
            // Three starting points: before the first element the step goes to 1, after a delete
            // it stays, and otherwise it goes one on. From -1 the target is 0, which gives 100.
            if (mr.pos == 0) {
                target = 1;
            } else if (mr.deleted) {
                target = mr.pos;
                // The mark is used up by the step even when nothing has moved into the place and
                // the result is 100.
                mr.deleted = false;
                moved = false;
            } else {
                target = mr.pos + 1;
            }
            if (target < 1 || target > k || (kind == SQL_ROW && target > k)) {
                ASSERT_EQ(rc, 100) << what << " from " << mr.pos;
            } else {
                ASSERT_EQ(rc, 0) << what << " from " << mr.pos;
                if (moved) {
                    mr.pos = target;
                    mr.deleted = false;
                }
                if (nested) {
                    colltest::NestedRead n = colltest::read_nested(p);
                    EXPECT_EQ(n.data, m.elems[(size_t)target - 1]);
                } else {
                    EXPECT_EQ(std::string((const char *)p, (size_t)len), m.elems[(size_t)target - 1]);
                }
            }
        } else {
            what = "rebuild";
            int32_t rc = coll_build_image(&v.d);
            // A ROW with one field is refused when it has a log. An empty one passes, and without
            // a log there is nothing to rebuild, so the count is not looked at.
            if (kind == SQL_ROW && v.d.cl_log != nullptr && k != 2 && k != 0) {
                ASSERT_EQ(rc, COLL_E_ROWCOUNT);
            } else {
                ASSERT_EQ(rc, 0) << what;
                ASSERT_EQ(v.d.cl_log, nullptr);
                ASSERT_EQ(v.image(), model_image(m)) << what;
                ASSERT_EQ(v.d.cl_cardinality, k);
                if (k > 0) {
                    ASSERT_EQ(coll_image_check(v.ti.get(), v.d.cl_data, v.d.cl_datalen), 0);
                    // A second value made from the bytes alone must be equal and hash alike, so
                    // nothing the value needs is lost in its image.
                    Value back(t, v.image());
                    ASSERT_EQ(coll_equal(&v.d, &back.d), 0);
                    ASSERT_EQ(coll_compute_hash(&back.d), 0);
                    ASSERT_EQ(back.d.cl_hashvalue, v.d.cl_hashvalue);
                }
            }
        }
        // From here on the whole state is checked after each step, so a failure points at the step
        // that caused it and not at a later one.
        ASSERT_EQ(v.d.cl_cardinality, m.k()) << what;
        /* The whole value, read by a fresh record. */
        std::vector<std::string> all = elements(&v.d, nested);
        ASSERT_EQ(all.size(), m.elems.size()) << what;
        for (size_t i = 0; i < all.size(); i++)
            ASSERT_EQ(all[i], m.elems[i]) << what << " element " << i + 1;
        /* Each entry links back to the one before it; the last is known. */
        const coll_changelog_t *before = nullptr;
        // The back links are compared on the way forward. The entry reached last, or null for an
        // empty log, must be the one the descriptor names as last.
        for (const coll_changelog_t *e = v.d.cl_log; e != nullptr; e = e->ch_next) {
            ASSERT_EQ(e->ch_prev, before) << what;
            before = e;
        }
        ASSERT_EQ(v.d.cl_lastlog, before) << what;
        check_records(m, recs, nested, what + " at step " + std::to_string(s));
        // An ASSERT in check_records returns from that function alone, so the script has to ask
        // whether it failed and stop here.
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (coll_cursor_t &c : recs) coll_cursor_detach(&v.d, &c);
}

TEST_F(CollOps, ModelScripts)
{
    // Each collection kind with each element kind, and the ROW once, since its fields are fixed.
    struct Case {
        int kind, elem;
    } cases[] = {{SQL_LIST, 0}, {SQL_LIST, 1}, {SQL_LIST, 2}, {SQL_SET, 0},      {SQL_SET, 1},
                 {SQL_SET, 2},  {SQL_MULTISET, 0}, {SQL_MULTISET, 1}, {SQL_MULTISET, 2}, {SQL_ROW, 0}};
    for (const Case &c : cases) {
        for (uint32_t seed = 1; seed <= 40; seed++) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + " elem " + std::to_string(c.elem) + " seed " +
                         std::to_string(seed));
            // One to three records. With a single one no edit is refused for the sake of another
            // record; with two or three those refusals come up.
            run_script(seed, c.kind, c.elem, 1 + (int)(seed % 3), 120);
            // Stops at the first failing script, as the ones after it would only add to the
            // output.
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(CollOps, NestedElementsPutAndSearched)
{
    /* A descriptor that held a value and takes an empty one counts 0. */
    Value a(kSetInt), empty(kSetInt);
    fill(a, {1, 2});
    Area ea(colltest::element_of(&a.d)), ee(colltest::element_of(&empty.d));
    Value scratch(kSetInt);
    // The first put leaves a count of 2 in the descriptor, which the second one has to replace and
    // not keep.
    ASSERT_EQ(qrv_coll_put_col(&scratch.d, ea.data()), 0);
    EXPECT_EQ(scratch.d.cl_cardinality, 2);
    ASSERT_EQ(qrv_coll_put_col(&scratch.d, ee.data()), 0);
    EXPECT_EQ(scratch.d.cl_cardinality, 0);

    /* A value with a log is rebuilt before it is written as an element. */
    Value logged(kSetInt);
    fill(logged, {5, 6});
    Area el(colltest::element_of(&logged.d));
    // The source itself is changed by writing it as an element: its log is gone, and its edits are
    // in its image.
    EXPECT_EQ(logged.d.cl_log, nullptr);
    EXPECT_EQ(colltest::read_nested(el.data()).data, ints({5, 6}));
    // The hash travels with the element and is the XOR of the members, here 3.
    EXPECT_EQ(colltest::read_nested(el.data()).hash, 5u ^ 6u);

    /* A SET of SETs: {1, 2} and {2, 1} are one element, {} another. */
    Value b(kSetInt);
    fill(b, {2, 1});
    Value s(kSetSetInt);
    ASSERT_EQ(insert(&s.d, colltest::element_of(&a.d)), 0);
    ASSERT_EQ(insert(&s.d, colltest::element_of(&empty.d)), 0);
    Area eb(colltest::element_of(&b.d));
    // The number before the comparison function is the element to leave out of the search: 0
    // leaves out none, so {2, 1} finds {1, 2}. With 1 that element is passed over, and the empty
    // SET in place 2 does not match.
    EXPECT_EQ(coll_find_duplicate(&s.d, eb.data(), 24, 0, coll_value_compare, nullptr), COLL_E_DUPLICATE);
    EXPECT_EQ(coll_find_duplicate(&s.d, eb.data(), 24, 1, coll_value_compare, nullptr), 0) << "its own place skipped";
    // Both inserts bring an element that is already there, in another order or empty, so the count
    // stays at 2.
    ASSERT_EQ(insert(&s.d, colltest::element_of(&b.d)), 0);
    ASSERT_EQ(insert(&s.d, colltest::element_of(&empty.d)), 0);
    EXPECT_EQ(s.d.cl_cardinality, 2);
    EXPECT_EQ(insert(&s.d, colltest::null_element()), 0);
    EXPECT_EQ(s.d.cl_cardinality, 3) << "a NULL element duplicates nothing";
    ASSERT_EQ(coll_build_image(&s.d), 0);
    // The same search once more, now over elements in the image and no longer in the log.
    EXPECT_EQ(coll_find_duplicate(&s.d, eb.data(), 24, 0, coll_value_compare, nullptr), COLL_E_DUPLICATE);
}

} // namespace
