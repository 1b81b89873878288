/*
** Row compression dictionaries: a dictionary image written here byte by
** byte from the stored format (not by the builder) with compressed rows
** written by hand, read by the loader, the compressor and the expander;
** damaged and cut images and rows; and dictionaries built from samples
** giving every sample back through compress then expand.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"
#include "kesprit/morvist/tests/engine_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void append32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

/* The XOR checksum worked out here word by word. */
uint32_t xor_words(const Bytes &img)
{
    uint32_t x = 0;
    for (size_t i = 0; i < img.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < img.size(); k++) w |= (uint32_t)img[i + k] << (8 * k);
        x ^= w;
    }
    return x;
}

/* A dictionary image of two halves in the stored layout. */
Bytes image_of(const Bytes &cmp, const Bytes &exp, int32_t l1, int32_t l2)
{
    Bytes b = {0x01, 0x43};
    append32(b, (uint32_t)l1);
    b.insert(b.end(), cmp.begin(), cmp.end());
    append32(b, 0x11111111);
    append32(b, xor_words(cmp));
    b.push_back(0x01);
    b.push_back(0x45);
    append32(b, (uint32_t)l2);
    b.insert(b.end(), exp.begin(), exp.end());
    append32(b, 0);
    append32(b, xor_words(exp));
    return b;
}

Bytes image_of(const Bytes &cmp, const Bytes &exp) { return image_of(cmp, exp, (int32_t)cmp.size(), (int32_t)exp.size()); }

/*
** The hand-written dictionary. Strings by code: 0-255 the bytes, 256 "ab",
** 257 "abcdef", 258 "abcdefgh" (two slots: 258 and 259), 260 "xy",
** 261 "xz". The trie: root 'a' -> record A (word 0, code 'a', child 'b')
** -> record AB (word 2, a run record: code 256, the chain c, d, e leading
** to "abcdef") -> record ABCDEF (word 6, code 257, child 'g') -> record
** ABCDEFG (word 8, no code, child 'h' a leaf with code 258); root 'x' ->
** record X (word 10, code 'x', leaves 'y' 260 and 'z' 261). Words 5 and 13
** are unused (0xCB); seven blocks are in use.
*/
Bytes hand_compression()
{
    Bytes c(512 + 7 * 8, 0xCB);
    for (int b = 0; b < 256; b++) put16(&c[2 * b], 0xFFFF);
    put16(&c[2 * 'a'], 0);
    put16(&c[2 * 'x'], 10);
    auto rec = [&c](int word) { return &c[512 + 4 * word]; };
    uint8_t *a = rec(0);
    a[0] = 0, a[1] = 0, put16(a + 2, 'a');
    a[4] = 'b', a[5] = 0, put16(a + 6, 2);
    uint8_t *ab = rec(2);
    ab[0] = 0, ab[1] = 0x40, put16(ab + 2, 256);
    memcpy(ab + 4, "cdef", 4);
    ab[8] = 0, ab[9] = 0, put16(ab + 10, 6);
    uint8_t *f = rec(6);
    f[0] = 0, f[1] = 0, put16(f + 2, 257);
    f[4] = 'g', f[5] = 0, put16(f + 6, 8);
    uint8_t *g = rec(8);
    g[0] = 0, g[1] = 0x80, put16(g + 2, 0xFFFF);
    g[4] = 'h', g[5] = 0x80, put16(g + 6, 258);
    uint8_t *x = rec(10);
    x[0] = 1, x[1] = 0, put16(x + 2, 'x');
    x[4] = 'y', x[5] = 0x80, put16(x + 6, 260);
    x[8] = 'z', x[9] = 0x80, put16(x + 10, 261);
    return c;
}

Bytes hand_expansion(int slots = 262)
{
    Bytes e((size_t)slots * 8, 0);
    for (int k = 0; k < 256; k++) e[8 * k] = 1, e[8 * k + 1] = (uint8_t)k;
    auto put = [&e](int code, const char *s) {
        e[8 * code] = (uint8_t)strlen(s);
        memcpy(&e[8 * code + 1], s, strlen(s));
    };
    put(256, "ab");
    put(257, "abcdef");
    put(258, "abcdefgh");
    put(260, "xy");
    put(261, "xz");
    return e;
}

/* Codes packed as the compressed-row format lays them out, after byte 2. */
Bytes pack(const std::vector<int> &codes)
{
    Bytes out = {2};
    for (size_t i = 0; i < codes.size(); i += 2) {
        int c1 = codes[i];
        out.push_back((uint8_t)(c1 >> 4));
        if (i + 1 < codes.size()) {
            int c2 = codes[i + 1];
            out.push_back((uint8_t)(((c1 & 0xF) << 4) | (c2 >> 8)));
            out.push_back((uint8_t)(c2 & 0xFF));
        } else {
            out.push_back((uint8_t)((c1 & 0xF) << 4));
        }
    }
    return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

struct Loaded {
    row_dict_t cmp{}, exp{};
    int rc = -1;
    explicit Loaded(const Bytes &img)
    {
        /* An exact-size heap copy: a read past its end is caught. */
        uint8_t *copy = static_cast<uint8_t *>(malloc(img.empty() ? 1 : img.size()));
        if (!img.empty()) memcpy(copy, img.data(), img.size());
        rc = row_dict_load(copy, (int32_t)img.size(), &cmp, &exp);
        free(copy);
    }
    ~Loaded()
    {
        row_dict_release(&cmp);
        row_dict_release(&exp);
    }
};

Bytes compress(const row_dict_t *d, const Bytes &row)
{
    Bytes out(row.size());
    int32_t n = row_compress(ROW_FORM_SHORT, d, row.data(), (int32_t)row.size(), out.data());
    out.resize((size_t)n);
    return out;
}

Bytes expand(const row_dict_t *d, const Bytes &row, int32_t size = 4096)
{
    Bytes out((size_t)size);
    int32_t n = row_expand(ROW_FORM_SHORT, d, row.data(), (int32_t)row.size(), out.data(), size);
    if (n < 0) return Bytes{0xEE};
    out.resize((size_t)std::min(n, size));
    return out;
}

TEST(RowDictFormat, LoadsTheHandWrittenImage)
{
    Bytes cmp = hand_compression(), exp = hand_expansion();
    Loaded d(image_of(cmp, exp));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.cmp.id, 0x4301);
    EXPECT_EQ(d.cmp.length, 568);
    EXPECT_EQ(d.cmp.kept, 0x11111111u);
    EXPECT_EQ(d.exp.id, 0x4501);
    EXPECT_EQ(d.exp.length, 262 * 8);
    EXPECT_EQ(0, memcmp(d.cmp.image, cmp.data(), cmp.size()));
    /* The areas past the images: 0xCB and zeros. */
    EXPECT_EQ(d.cmp.image[568], 0xCB);
    EXPECT_EQ(d.cmp.image[ROW_DICT_COMP_AREA - 1], 0xCB);
    EXPECT_EQ(d.exp.image[262 * 8], 0);
    EXPECT_EQ(d.exp.image[ROW_DICT_EXP_AREA - 1], 0);
}

/* The engine's pair of records for a stored image: both loaded from it and
** usable, or neither (a damaged or missing image), nothing left allocated
** either way (the leak checker runs). */
TEST(RowDictFormat, EngineBuildsBothRecordsOrNeither)
{
    enginetest::MessageLogHere log; /* the damaged image's error line */
    Bytes img = image_of(hand_compression(), hand_expansion());
    struct row_dict *exp = nullptr, *cmp = nullptr;
    ASSERT_EQ(mvu_rsc_build_dictionaries(img.data(), (int32_t)img.size(), &exp, &cmp), 0);
    ASSERT_NE(exp, nullptr);
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(exp->id, 0x4501);
    EXPECT_EQ(cmp->id, 0x4301);
    Bytes row = text("abcdefghxyxz");
    EXPECT_EQ(expand(exp, compress(cmp, row)), row);
    mvu_rsc_free_dictionary(exp);
    mvu_rsc_free_dictionary(cmp);
    mvu_rsc_free_dictionary(nullptr);

    Bytes bad = img;
    bad[bad.size() - 1] ^= 0x40;
    exp = cmp = reinterpret_cast<struct row_dict *>(&bad);
    EXPECT_EQ(mvu_rsc_build_dictionaries(bad.data(), (int32_t)bad.size(), &exp, &cmp), -1);
    EXPECT_EQ(exp, nullptr);
    EXPECT_EQ(cmp, nullptr);
    EXPECT_EQ(mvu_rsc_build_dictionaries(nullptr, 0, &exp, &cmp), -1);
    EXPECT_EQ(exp, nullptr);
    EXPECT_EQ(cmp, nullptr);
}

/* Rows and the compressed bytes written by hand for them, both ways. */
TEST(RowDictFormat, CompressAndExpandTheHandWrittenRows)
{
    Loaded d(image_of(hand_compression(), hand_expansion()));
    ASSERT_EQ(d.rc, 0);
    struct Case {
        const char *what;
        std::string row;
        std::vector<int> codes; /* empty: left uncompressed */
    } cases[] = {
        {"a leaf 8-byte string, then two leaves", "abcdefghxyxz", {258, 260, 261}},
        {"fallback to the last coded prefix; root 0xFFFF", "abcdefgabcdefgh", {257, 'g', 258}},
        {"run record cut short by the row's end", repeat("xy", 10) + "abcde",
         {260, 260, 260, 260, 260, 260, 260, 260, 260, 260, 256, 'c', 'd', 'e'}},
        {"run record with a mismatch in its fourth byte", repeat("xy", 12) + "abcdeX",
         {260, 260, 260, 260, 260, 260, 260, 260, 260, 260, 260, 260, 256, 'c', 'd', 'e', 'X'}},
        {"even count ending exactly at length - 3", repeat("xy", 8), {260, 260, 260, 260, 260, 260, 260, 260}},
        {"odd count ending exactly at length - 3", repeat("xy", 9), {260, 260, 260, 260, 260, 260, 260, 260, 260}},
        {"one code past length - 3", repeat("xy", 7), {}},
        {"four bytes", "xyxy", {}},
        {"three bytes", "xyx", {}},
        {"no longer strings at all", "QRSTUVWXYZ", {}},
        {"a first byte ending the row", "xyxyxyxyxyxyxyxyxyx", {260, 260, 260, 260, 260, 260, 260, 260, 260, 'x'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes row = text(c.row);
        Bytes got = compress(&d.cmp, row);
        if (c.codes.empty()) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        Bytes want = pack(c.codes);
        EXPECT_EQ(got, want);
        EXPECT_EQ(expand(&d.exp, want), row);
    }
}

TEST(RowDictFormat, LongHeaderCarriesTheLength)
{
    Loaded d(image_of(hand_compression(), hand_expansion()));
    ASSERT_EQ(d.rc, 0);
    Bytes row = text("abcdefghxyxzabcdefgh");
    Bytes out(row.size());
    int32_t n = row_compress(ROW_FORM_LONG, &d.cmp, row.data(), (int32_t)row.size(), out.data());
    Bytes shortform = pack({258, 260, 261, 258});
    ASSERT_EQ(n, (int32_t)shortform.size() + 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1] << 8 | out[2], n);
    EXPECT_EQ(0, memcmp(out.data() + 3, shortform.data() + 1, shortform.size() - 1));
    Bytes back(64);
    EXPECT_EQ(row_expand(ROW_FORM_LONG, &d.exp, out.data(), n, back.data(), 64), (int32_t)row.size());
    EXPECT_EQ(0, memcmp(back.data(), row.data(), row.size()));
}

TEST(RowDictFormat, XorTakesTrailingBytesAtTheStartOfAWord)
{
    const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(row_dict_xor(b, 0), 0u);
    EXPECT_EQ(row_dict_xor(b, 1), 0x00000001u);
    EXPECT_EQ(row_dict_xor(b, 2), 0x00000201u);
    EXPECT_EQ(row_dict_xor(b, 3), 0x00030201u);
    EXPECT_EQ(row_dict_xor(b, 4), 0x04030201u);
    EXPECT_EQ(row_dict_xor(b, 5), 0x04030201u ^ 0x05u);
    EXPECT_EQ(row_dict_xor(b, 7), 0x04030201u ^ 0x070605u);
}

TEST(RowDictFormat, AFlippedBitInEitherImageFailsTheLoad)
{
    Bytes cmp = hand_compression(), exp = hand_expansion();
    Bytes good = image_of(cmp, exp);
    size_t exp_at = 20 + cmp.size();
    for (size_t at : {(size_t)6, (size_t)6 + 2 * 'a', (size_t)6 + 512 + 9, (size_t)6 + cmp.size() - 1, exp_at,
                      exp_at + 8 * 256 + 1, exp_at + exp.size() - 1}) {
        for (int bit : {0, 7}) {
            Bytes img = good;
            img[at] ^= (uint8_t)(1 << bit);
            Loaded d(img);
            EXPECT_EQ(d.rc, -1) << "byte " << at << " bit " << bit;
            EXPECT_EQ(d.cmp.image, nullptr);
            EXPECT_EQ(d.exp.image, nullptr);
        }
    }
}

TEST(RowDictFormat, ImagesCutAtEveryLengthAreRefused)
{
    Bytes good = image_of(hand_compression(), hand_expansion());
    for (size_t len = 0; len < good.size(); len++) {
        Loaded d(Bytes(good.begin(), good.begin() + (long)len));
        ASSERT_EQ(d.rc, -1) << len;
        ASSERT_EQ(d.cmp.image, nullptr);
        ASSERT_EQ(d.exp.image, nullptr);
    }
    /* Bytes after the image are not part of it. */
    Bytes longer = good;
    longer.push_back(0x55);
    EXPECT_EQ(Loaded(longer).rc, 0);
}

TEST(RowDictFormat, LengthsBeyondTheirAreasAreRefused)
{
    Bytes cmp = hand_compression(), exp = hand_expansion();
    struct Case {
        const char *what;
        int32_t l1, l2;
    } cases[] = {
        {"L1 negative", -1, (int32_t)exp.size()},
        {"L1 below the root table", 511, (int32_t)exp.size()},
        {"L1 beyond its area", ROW_DICT_COMP_AREA + 1, (int32_t)exp.size()},
        {"L1 huge", 0x7FFFFFFF, (int32_t)exp.size()},
        {"L2 negative", (int32_t)cmp.size(), -8},
        {"L2 beyond its area", (int32_t)cmp.size(), ROW_DICT_EXP_AREA + 8},
    };
    for (const Case &c : cases) {
        Loaded d(image_of(cmp, exp, c.l1, c.l2));
        EXPECT_EQ(d.rc, -1) << c.what;
    }
    /* A compression image of exactly its root table, and areas full. */
    Bytes root(512);
    for (int b = 0; b < 256; b++) put16(&root[2 * b], 0xFFFF);
    EXPECT_EQ(Loaded(image_of(root, hand_expansion(ROW_DICT_EXP_AREA / 8))).rc, 0);
    Bytes full(ROW_DICT_COMP_AREA, 0xCB);
    memcpy(full.data(), root.data(), 512);
    EXPECT_EQ(Loaded(image_of(full, exp)).rc, 0);
}

TEST(RowDictFormat, DamagedCompressedRowsAreRefused)
{
    Bytes exp = hand_expansion();
    Loaded d(image_of(hand_compression(), exp));
    ASSERT_EQ(d.rc, 0);
    Bytes good = pack({258, 260, 261});
    EXPECT_EQ(expand(&d.exp, good), text("abcdefghxyxz"));
    /* A torn code: a code area of 3n + 1 bytes. */
    Bytes torn = good;
    torn.pop_back();
    EXPECT_EQ(expand(&d.exp, torn), Bytes{0xEE});
    EXPECT_EQ(expand(&d.exp, Bytes{2, 0x10}), Bytes{0xEE});
    /* Only the marker: no codes, nothing written. */
    EXPECT_EQ(expand(&d.exp, Bytes{2}), Bytes{});
    /* Slot 259 (the tail of 258) and slot 262 (past the image). */
    EXPECT_EQ(expand(&d.exp, pack({259, 'a'})), Bytes{0xEE});
    EXPECT_EQ(expand(&d.exp, pack({262, 'a'})), Bytes{0xEE});
    EXPECT_EQ(expand(&d.exp, pack({4095})), Bytes{0xEE});
    /* A slot whose length is above 15, or whose string passes the image. */
    Bytes bad = exp;
    bad[8 * 260] = 16;
    Loaded d16(image_of(hand_compression(), bad));
    ASSERT_EQ(d16.rc, 0);
    EXPECT_EQ(expand(&d16.exp, pack({260, 'a'})), Bytes{0xEE});
    bad = exp;
    bad[8 * 261] = 8;
    Loaded dend(image_of(hand_compression(), bad));
    ASSERT_EQ(dend.rc, 0);
    EXPECT_EQ(expand(&dend.exp, pack({261, 'a'})), Bytes{0xEE});
    /* Code 4095 holding 15 bytes in a full expansion image. */
    Bytes fullexp = hand_expansion(ROW_DICT_EXP_AREA / 8);
    fullexp[8 * 4095] = 15;
    Loaded dfull(image_of(hand_compression(), fullexp));
    ASSERT_EQ(dfull.rc, 0);
    EXPECT_EQ(expand(&dfull.exp, pack({4095, 'a'})), Bytes{0xEE});
    fullexp[8 * 4095] = 7;
    Loaded dseven(image_of(hand_compression(), fullexp));
    EXPECT_EQ(expand(&dseven.exp, pack({4095, 'a'})).size(), 8u);
    /* A long header whose length passes the row. */
    Bytes lng = {2, 0, 9, 0x10, 0x21, 0x04};
    uint8_t out[64];
    EXPECT_EQ(row_expand(ROW_FORM_LONG, &d.exp, lng.data(), (int32_t)lng.size(), out, 64), -1);
}

TEST(RowDictFormat, ExpansionThatDoesNotFitWritesNothingPastTheArea)
{
    Loaded d(image_of(hand_compression(), hand_expansion()));
    ASSERT_EQ(d.rc, 0);
    Bytes row = pack({258, 260, 261}); /* 12 bytes */
    for (int32_t size : {0, 1, 8, 9, 11, 12}) {
        uint8_t *out = static_cast<uint8_t *>(malloc(size > 0 ? (size_t)size : 1));
        EXPECT_EQ(row_expand(ROW_FORM_SHORT, &d.exp, row.data(), (int32_t)row.size(), out, size), 12) << size;
        free(out);
    }
}

/* A damaged compression image gives a shorter match or an uncompressed
** row, never a read outside the image (records are loaded into an area of
** 0xCB bytes past the image: the checks must be against its length). */
TEST(RowDictFormat, DamagedCompressionRecordsAreNoMatch)
{
    Bytes cmp = hand_compression();
    Bytes row = text("abcdefghxyxz");
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
        std::vector<int> codes;
    } cases[] = {
        {"root entry past the image", 2 * 'x', {0x00, 0x10}, {258, 'x', 'y', 'x', 'z'}},
        {"record offset past the image", 512 + 4 * 6 + 6, {0xF0, 0x00}, {257, 'g', 'h', 260, 261}},
        {"entry count past the image", 512 + 4 * 10, {0xFF}, {258, 'x', 'y', 'x', 'z'}},
        {"leaf code above 4095", 512 + 4 * 8 + 6, {0x00, 0x10}, {257, 'g', 'h', 260, 261}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = cmp;
        memcpy(&bad[c.at], c.bytes.data(), c.bytes.size());
        Loaded d(image_of(bad, hand_expansion()));
        ASSERT_EQ(d.rc, 0);
        Bytes got = compress(&d.cmp, row);
        Bytes want = pack(c.codes);
        if (want.size() > row.size() - 3) want.clear();
        EXPECT_EQ(got, want);
    }
    /* A run record at the image's last word. */
    Bytes cut = cmp;
    cut.resize(512 + 4 * 3);
    Loaded d(image_of(cut, hand_expansion()));
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(compress(&d.cmp, text("abcdefghabcdefgh")), Bytes{});
}

/* ---- Builder ---- */

struct Built {
    row_dict_trie_t *trie = nullptr;
    row_dict_exp_builder_t exp{};
    row_dict_cmp_builder_t cmp{};
    Built() { EXPECT_EQ(row_dict_trie_init(&trie), 0); }
    ~Built()
    {
        row_dict_trie_free(trie);
        row_dict_exp_free(&exp);
        row_dict_cmp_free(&cmp);
    }
    int build()
    {
        if (row_dict_exp_init(&exp) != 0 || row_dict_cmp_init(&cmp) != 0) return -1;
        if (row_dict_build_expansion(&exp, trie) != 0) return -1;
        return row_dict_build_compression(&cmp, trie);
    }
    Bytes image() { return row_dict_image(&cmp, &exp); }
};

/* Rows such as a table of customers would hold: fixed-width text padded
** with blanks, numbers, dates. */
std::vector<Bytes> sample_rows(int n, uint32_t seed)
{
    const char *names[] = {"Anderson", "Baker", "Carter", "Dalton", "Edwards", "Fischer", "Garcia", "Hughes"};
    const char *cities[] = {"Springfield", "Riverside", "Fairview", "Madison", "Georgetown"};
    std::vector<Bytes> rows;
    uint32_t r = seed;
    auto next = [&r]() { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    for (int i = 0; i < n; i++) {
        char buf[128];
        snprintf(buf, sizeof buf, "%-12s%-14s%06u 2024-%02u-%02u status=%s", names[next() % 8], cities[next() % 5],
                 (unsigned)(next() % 100000), (unsigned)(next() % 12 + 1), (unsigned)(next() % 28 + 1),
                 next() % 3 ? "active" : "closed");
        Bytes row(buf, buf + strlen(buf));
        uint32_t id = (uint32_t)i;
        for (int k = 0; k < 4; k++) row.insert(row.begin(), (uint8_t)(id >> (8 * k)));
        rows.push_back(row);
    }
    return rows;
}

TEST(RowDictBuild, SamplesComeBackThroughCompressThenExpand)
{
    Built b;
    std::vector<Bytes> rows = sample_rows(3000, 7);
    for (const Bytes &row : rows) row_dict_learn(b.trie, row.data(), (int32_t)row.size());
    ASSERT_EQ(row_dict_finish(b.trie), 0);
    ASSERT_EQ(b.build(), 0);
    Loaded d(b.image());
    ASSERT_EQ(d.rc, 0);
    size_t in = 0, out = 0;
    int compressed = 0;
    for (const Bytes &row : rows) {
        Bytes c = compress(&d.cmp, row);
        in += row.size();
        if (c.empty()) {
            out += row.size();
            continue;
        }
        compressed++;
        out += c.size();
        ASSERT_EQ(expand(&d.exp, c, (int32_t)row.size()), row);
    }
    EXPECT_EQ(compressed, (int)rows.size());
    EXPECT_LT(out * 2, in) << "the rows should at least halve";
    /* Rows never learned still come back whole. */
    for (const Bytes &row : sample_rows(200, 99)) {
        Bytes c = compress(&d.cmp, row);
        if (!c.empty()) {
            ASSERT_EQ(expand(&d.exp, c, (int32_t)row.size()), row);
        }
    }
}

/* Walks the expansion image: every string 1 to 15 bytes, those of 8 or
** more taking the next slot too. */
TEST(RowDictBuild, LongStringsTakeTwoSlotsAndDepthStopsAt15)
{
    Built b;
    Bytes row(200, 'a');
    for (int i = 0; i < 50; i++) row_dict_learn(b.trie, row.data(), (int32_t)row.size());
    Bytes mixed = text(repeat("0123456789abcdefghij", 10));
    for (int i = 0; i < 50; i++) row_dict_learn(b.trie, mixed.data(), (int32_t)mixed.size());
    int32_t deepest = 0;
    for (const row_dict_node_t &n : b.trie->pool)
        if (n.depth > deepest) deepest = n.depth;
    EXPECT_EQ(deepest, 15);
    ASSERT_EQ(row_dict_finish(b.trie), 0);
    ASSERT_EQ(b.build(), 0);
    int two_slot = 0;
    for (int32_t slot = 0; slot < b.exp.slots;) {
        int len = b.exp.area[8 * slot];
        ASSERT_GE(len, 1);
        ASSERT_LE(len, 15);
        if (len >= 8) two_slot++;
        slot += len >= 8 ? 2 : 1;
    }
    EXPECT_GT(two_slot, 0);
    Loaded d(b.image());
    ASSERT_EQ(d.rc, 0);
    Bytes c = compress(&d.cmp, row);
    ASSERT_FALSE(c.empty());
    EXPECT_LE(c.size(), 1 + (200 / 15 + 1) * 2u);
    EXPECT_EQ(expand(&d.exp, c), row);
    EXPECT_EQ(expand(&d.exp, compress(&d.cmp, mixed)), mixed);
}

TEST(RowDictBuild, ThreeCodeLessSingleChildNodesBecomeARunRecord)
{
    Built b;
    row_dict_trie_t *t = b.trie;
    row_dict_node_t *n = t->roots[(uint8_t)'a'];
    row_dict_node_t *chain[6];
    const char *s = "bcdef";
    for (int i = 0; i < 5; i++) {
        n = row_dict_add_child(t, n, (uint8_t)s[i]);
        ASSERT_NE(n, nullptr);
        n->uses = 10;
        chain[i] = n;
    }
    /* "abc", "abcd", "abcde" lose their codes. */
    for (int i = 1; i <= 3; i++) {
        chain[i]->code = -1;
        t->codes--;
    }
    ASSERT_EQ(row_dict_finish(t), 0);
    ASSERT_EQ(b.build(), 0);
    EXPECT_EQ(b.cmp.runs, 1);
    const uint8_t *area = b.cmp.area;
    uint32_t a_rec = area[2 * 'a'] | area[2 * 'a' + 1] << 8;
    const uint8_t *ra = area + 512 + 4 * a_rec;
    ASSERT_EQ(ra[4], 'b');
    uint32_t ab_rec = ra[6] | ra[7] << 8;
    const uint8_t *rab = area + 512 + 4 * ab_rec;
    EXPECT_EQ(rab[1], 0x40);
    EXPECT_EQ(0, memcmp(rab + 4, "cdef", 4));
    EXPECT_EQ(rab[9], 0x80); /* "abcdef" is a leaf */
    EXPECT_EQ(rab[10] | rab[11] << 8, chain[4]->code);
    /* A childless root is 0xFFFF in the root table. */
    EXPECT_EQ(area[2 * 'q'] | area[2 * 'q' + 1] << 8, 0xFFFF);
    Loaded d(b.image());
    ASSERT_EQ(d.rc, 0);
    Bytes row = text("abcdefabcdefabcdefabcde");
    Bytes c = compress(&d.cmp, row);
    EXPECT_EQ(c, pack({chain[4]->code, chain[4]->code, chain[4]->code, chain[0]->code, 'c', 'd', 'e'}));
    EXPECT_EQ(expand(&d.exp, c), row);
}

TEST(RowDictBuild, FinishingTakesUsesDownToZeroAtMost)
{
    Built b;
    row_dict_node_t *ab = row_dict_add_child(b.trie, b.trie->roots[(uint8_t)'a'], 'b');
    row_dict_node_t *abc = row_dict_add_child(b.trie, ab, 'c');
    ab->uses = 1;
    abc->uses = 5;
    b.trie->roots[(uint8_t)'a']->uses = 0;
    ASSERT_EQ(row_dict_finish(b.trie), 0);
    EXPECT_EQ(ab->uses, 0u);
    EXPECT_EQ(b.trie->roots[(uint8_t)'a']->uses, 0u);
    /* The higher score takes the first slot. */
    EXPECT_EQ(abc->code, 256);
    EXPECT_EQ(ab->code, 257);
}

TEST(RowDictBuild, AnEmptyTrieDoesNotFinish)
{
    Built b;
    EXPECT_EQ(row_dict_finish(b.trie), -1);
}

/* Chains of code-less nodes ending in coded leaves fill the pool; adding a
** child prunes with halving limits until at most 27136 nodes are in use,
** keeps the protected parent, and ends. */
TEST(RowDictBuild, PoolExhaustionPrunesWithAHalvedLimit)
{
    Built b;
    row_dict_trie_t *t = b.trie;
    std::vector<row_dict_node_t *> leaves;
    for (int chain = 0; t->free_list != nullptr; chain++) {
        row_dict_node_t *n = t->roots[chain % 256];
        n = row_dict_add_child(t, n, (uint8_t)(chain / 256));
        for (int d = 2; d < 14 && n != nullptr && t->free_list != nullptr; d++) {
            n->code = -1;
            t->codes--;
            n = row_dict_add_child(t, n, 'x');
        }
        if (n != nullptr) leaves.push_back(n);
    }
    ASSERT_EQ(t->nodes, ROW_DICT_POOL);
    row_dict_node_t *keep = leaves.back();
    int16_t before = keep->code;
    ASSERT_NE(before, -1);
    row_dict_node_t *c = row_dict_add_child(t, keep, 'y');
    ASSERT_NE(c, nullptr);
    EXPECT_LE(t->nodes, ROW_DICT_PRUNE_TO + 1);
    EXPECT_EQ(c->parent, keep);
    EXPECT_NE(keep->code, -1);
    /* The limit went below 4096: fewer than 2048 coded nodes are left. */
    EXPECT_LT(t->codes, 2048 + 256 + 2);
}

/* Random samples fill the pool again and again; learning ends, and the
** dictionary still gives every sample back. */
TEST(RowDictBuild, SamplesFillingThePoolManyTimesEnd)
{
    Built b;
    std::vector<Bytes> rows;
    uint32_t r = 12345;
    for (int i = 0; i < 1500; i++) {
        Bytes row(160);
        for (uint8_t &x : row) r = r * 1664525u + 1013904223u, x = (uint8_t)(r >> 24);
        rows.push_back(row);
        row_dict_learn(b.trie, row.data(), (int32_t)row.size());
        ASSERT_LE(b.trie->nodes, ROW_DICT_POOL);
    }
    ASSERT_EQ(row_dict_finish(b.trie), 0);
    ASSERT_EQ(b.build(), 0);
    Loaded d(b.image());
    ASSERT_EQ(d.rc, 0);
    for (const Bytes &row : rows) {
        Bytes c = compress(&d.cmp, row);
        if (!c.empty()) {
            ASSERT_EQ(expand(&d.exp, c, (int32_t)row.size()), row);
        }
    }
}

/* A trie whose records need more than 25600 blocks is refused whole. */
TEST(RowDictBuild, RecordsBeyondTheAreaAreRefused)
{
    Built b;
    row_dict_trie_t *t = b.trie;
    for (int chain = 0; t->free_list != nullptr; chain++) {
        row_dict_node_t *n = row_dict_add_child(t, t->roots[chain % 256], (uint8_t)(chain / 256));
        for (int d = 2; d < 15 && n != nullptr && t->free_list != nullptr; d++) n = row_dict_add_child(t, n, 'x');
    }
    t->slots = 4096; /* not finished: every node keeps a learning code */
    ASSERT_EQ(row_dict_exp_init(&b.exp), 0);
    ASSERT_EQ(row_dict_cmp_init(&b.cmp), 0);
    EXPECT_EQ(row_dict_build_compression(&b.cmp, t), -1);
}

} // namespace
