/*
** Tests of the conversion-object loader and the open calls: the shipped
** objects found by code set, by name, in a given directory and on GL_PATH;
** the fixed failure records; the header, the fixed lines and the tables of
** the object form, with hand-written objects for what the shipped ones do
** not show; damaged copies of shipped objects refused without reading out of
** bounds; the routine chosen at load, the byte map and the expansion factor.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/tests/gl_cv_test_util.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

#include "testsupport/trv_asan.h"

namespace {

namespace fs = std::filesystem;
using namespace cvtest;
using gltest::EnvGuard;
using gltest::HookGuard;

/* A single-byte object that maps A to a, B to b and the terminator. */
ObjectSpec small_object()
{
    ObjectSpec o;
    o.first = {{std::string(1, '\0'), entry(0x19, std::string(1, '\0'))}, {"A", entry(0x11, "a")}, {"B", entry(0x11, "b")}};
    for (int b = 0x20; b < 0x7F; b++)
        if (b != 'A' && b != 'B') o.first.push_back({std::string(1, static_cast<char>(b)), entry(0x11, std::string(1, static_cast<char>(b)))});
    return o;
}

class GlCvo : public ::testing::Test {
  protected:
    HookGuard hooks;
    EnvGuard no_path{"GL_PATH", std::nullopt};
    EnvGuard product{"DIZUROZAVOR", std::string(TRV_PRODUCT_DIR)};
    trvtest::TempDir tmp;
};

TEST_F(GlCvo, LoadFindsTheShippedObjectByCodeSetsTargetFirst)
{
    CvoConverter *cv = nullptr;
    /* Specifications, bare names and numbers all name code sets. */
    ASSERT_EQ(gl_cv_load(&cv, "en_us.utf8", "en_us.8859-1", nullptr, nullptr), 1);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->error, 0);
    EXPECT_EQ(cv->is_bridge, 0);
    EXPECT_EQ(cv->src_max, 1);
    EXPECT_EQ(cv->tgt_max, 4);
    Conv r = convert(cv, "caf\xE9");
    EXPECT_EQ(r.out, "caf\xC3\xA9");
    EXPECT_EQ(gl_cv_unload(cv), 0);

    ASSERT_EQ(gl_cv_load(&cv, "819", "sjis", nullptr, nullptr), 1);
    EXPECT_EQ(convert(cv, "\x82\xA0x").out, "?x");
    EXPECT_EQ(gl_cv_unload(cv), 0);
}

TEST_F(GlCvo, SameCodeSetNeedsNoConverter)
{
    CvoConverter *cv = reinterpret_cast<CvoConverter *>(&cv);
    EXPECT_EQ(gl_cv_load(&cv, "en_us.8859-1", "fr_fr.819", nullptr, nullptr), 0);
    EXPECT_EQ(cv, nullptr);
    cv = reinterpret_cast<CvoConverter *>(&cv);
    EXPECT_EQ(gl_cv_open(&cv, "en_us.utf8@x", "de_de.utf8"), 0);
    EXPECT_EQ(cv, nullptr);
    EXPECT_EQ(gl_cv_unload(nullptr), -1);
    EXPECT_DOUBLE_EQ(gl_iconv_expansion(nullptr), 1.0);
}

TEST_F(GlCvo, FailuresBeforeAConverterExistsGiveFixedRecords)
{
    struct Case {
        const char *what;
        std::function<int32_t(CvoConverter **)> open;
        int32_t error;
    };
    const Case cases[] = {
        {"unknown code set", [](CvoConverter **cv) { return gl_cv_load(cv, "en_us.nosuch", "en_us.utf8", nullptr, nullptr); }, GL_EINVAL},
        {"no code-set name", [](CvoConverter **cv) { return gl_cv_open(cv, "en_us", "en_us.utf8"); }, GL_ENOFILE},
        {"equal names", [](CvoConverter **cv) { return gl_iconv_open(cv, "utf8", "utf8"); }, GL_ENOFILE},
        {"names too long", [](CvoConverter **cv) {
             std::string a(600, 'a'), b(600, 'b');
             return gl_iconv_open(cv, a.c_str(), b.c_str());
         }, GL_ENOFILE},
    };
    for (const Case &c : cases) {
        CvoConverter *cv = nullptr;
        EXPECT_EQ(c.open(&cv), -1) << c.what;
        ASSERT_NE(cv, nullptr) << c.what;
        EXPECT_TRUE(gl_cv_is_failure_record(cv)) << c.what;
        EXPECT_EQ(_gl_get_error(cv), c.error) << c.what;
        /* Converting with it fails without touching it; releasing it is a no-op. */
        const char *in = "x";
        int32_t n = 1, room = 4;
        char buf[4], *out = buf;
        EXPECT_EQ(gl_miconv(cv, &in, &n, &out, &room, nullptr), -1);
        EXPECT_EQ(cv->error, c.error);
        EXPECT_EQ(gl_cv_unload(cv), 0) << c.what;
    }
}

int32_t routed_cell;
int32_t *routed_errno(void *)
{
    return &routed_cell;
}

TEST_F(GlCvo, FixedRecordsReportThroughAnInstalledErrorCell)
{
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_ERRNO, reinterpret_cast<gl_extfunc_t>(routed_errno)), 0);
    routed_cell = 0;
    CvoConverter *cv = nullptr;
    EXPECT_EQ(gl_cv_load(&cv, "en_us.nosuch", "en_us.utf8", nullptr, nullptr), -1);
    EXPECT_EQ(routed_cell, GL_EINVAL);
    EXPECT_EQ(gl_cv_unload(cv), 0);
}

TEST_F(GlCvo, AGivenDirectoryIsTheOnlyPlaceLookedAt)
{
    CvoConverter *cv = nullptr;
    /* The product has the object, the directory does not. */
    EXPECT_EQ(gl_cv_load(&cv, "utf8", "8859-1", nullptr, tmp.path().c_str()), -1);
    ASSERT_NE(cv, nullptr);
    EXPECT_FALSE(gl_cv_is_failure_record(cv));
    EXPECT_EQ(_gl_get_error(cv), GL_ENOFILE);
    EXPECT_EQ(gl_cv_unload(cv), 0);

    fs::copy_file(cv9_dir() + "/0333e01c.cvo", tmp.file("0333e01c.cvo"));
    ASSERT_EQ(gl_cv_load(&cv, "utf8", "8859-1", nullptr, tmp.path().c_str()), 1);
    EXPECT_EQ(convert(cv, "\xFF").out, "\xC3\xBF");
    EXPECT_EQ(gl_cv_unload(cv), 0);
}

TEST_F(GlCvo, GlPathReplacesTheProductDirectory)
{
    /* The code-set registry is looked for there too. */
    fs::copy_file(std::string(TRV_PRODUCT_DIR) + "/roz/cm3/registry", tmp.file("registry"));
    EnvGuard path("GL_PATH", tmp.path());
    CvoConverter *cv = nullptr;
    EXPECT_EQ(gl_cv_load(&cv, "utf8", "8859-1", nullptr, nullptr), -1);
    EXPECT_EQ(_gl_get_error(cv), GL_ENOFILE);
    gl_cv_unload(cv);
    fs::copy_file(cv9_dir() + "/0333e01c.cvo", tmp.file("0333e01c.cvo"));
    EXPECT_EQ(gl_cv_load(&cv, "utf8", "8859-1", nullptr, nullptr), 1);
    gl_cv_unload(cv);
}

TEST_F(GlCvo, OpenByNamesLooksForSourceUnderscoreTarget)
{
    EnvGuard path("GL_PATH", tmp.path());
    CvoConverter *cv = nullptr;
    EXPECT_EQ(gl_cv_open(&cv, "en_us.utf8", "en_us.8859-1"), -1);
    EXPECT_EQ(_gl_get_error(cv), GL_ENOFILE);
    gl_cv_unload(cv);

    fs::copy_file(cv9_dir() + "/0333e01c.cvo", tmp.file("8859-1_utf8.cvo"));
    ASSERT_EQ(gl_cv_open(&cv, "en_us.utf8@euro", "en_us.8859-1 "), 1);
    EXPECT_EQ(convert(cv, "\xE9").out, "\xC3\xA9");
    gl_cv_unload(cv);
    ASSERT_EQ(gl_iconv_open(&cv, "utf8", "8859-1"), 0);
    gl_cv_unload(cv);
    ASSERT_EQ(gl_iconv_open1(&cv, "8859-1_utf8.cvo"), 0);
    gl_cv_unload(cv);

    EXPECT_EQ(gl_iconv_open1(&cv, nullptr), -1);
    EXPECT_FALSE(gl_cv_is_failure_record(cv));
    EXPECT_EQ(_gl_get_error(cv), GL_ENOFILE);
    EXPECT_EQ(gl_cv_unload(cv), 0);
}

TEST_F(GlCvo, HeaderLineCountSaysHowManyLinesToSkip)
{
    struct Case {
        int lines;
        bool loads;
    };
    for (Case c : {Case{3, true}, Case{5, true}, Case{2, false}}) {
        ObjectSpec o = small_object();
        std::string text = object_text(o);
        if (c.lines != 3) {
            /* Two more lines in the header, or a count that skips none. */
            size_t at = text.find("HEADER_LINES=3\n");
            text.replace(at, 15, "HEADER_LINES=" + std::to_string(c.lines) + "\n" + (c.lines == 5 ? "A=1\nB=2\n" : ""));
        }
        CvoConverter *cv = nullptr;
        EXPECT_EQ(load_text(tmp, "h.cvo", text, &cv), c.loads ? 0 : -1) << c.lines;
        if (c.loads) {
            EXPECT_EQ(convert(cv, "AB").out, "ab");
        } else {
            EXPECT_EQ(_gl_get_error(cv), GL_ENOFILE);
        }
        gl_cv_unload(cv);
    }
}

TEST_F(GlCvo, MalformedObjectsAreRefusedWithTheirCodes)
{
    const std::string good = object_text(small_object());
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char *what;
        std::string text;
        int32_t error;
    };
    const std::string tbl = "1 1 1 00\n"; /* the table's first line */
    const Case cases[] = {
        {"wrong type", with("FILE_TYPE=codeset_conversion_object", "FILE_TYPE=locale_object"), GL_ENOFILE},
        {"wrong version", with("COMPILER_VERSION=9", "COMPILER_VERSION=8"), GL_ENOFILE},
        {"no '=' on line 3", with("HEADER_LINES=3", "HEADER_LINES 3"), GL_ENOFILE},
        {"header line too long", with("HEADER_LINES=3\n", "HEADER_LINES=4\n" + std::string(127, 'x') + "\n"), GL_ENOFILE},
        {"header without end", "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nN=9\n", GL_ENOFILE},
        {"empty file", "", GL_ENOFILE},
        {"stateful line not ended", with("\n0 0\n", "\n0 0 x\n"), 0},
        {"shift length 5", with("\n0000\n", "\n5000000000000\n"), 0},
        {"shift byte not hex", with("\n0000\n", "\n1zz000\n"), 0},
        {"widths line cut", with("1 1 0 0 1 1\n", "1 1 0 0 1\n1\n"), 0},
        {"target width 0", with("1 1 0 0 1 1\n", "1 0 0 0 1 1\n"), 0},
        {"target width 5", with("1 1 0 0 1 1\n", "1 5 0 0 1 1\n"), 0},
        {"expansion with a blank", with("\n1.0\n", "\n 1.0\n"), 0},
        {"expansion missing", with("\n1.0\n", "\n\n"), 0},
        {"expansion not finite", with("\n1.0\n", "\n1e999\n"), 0},
        {"expansion negative", with("\n1.0\n", "\n-2\n"), 0},
        {"entry longer than the target", with("1161", "1261"), MBT_READ_FORMAT},
        {"entry not hex", with("1161", "11zz"), MBT_READ_FORMAT},
        {"keys too long", with(tbl, "5 1 1 00\n"), MBT_READ_TOOLONG},
        {"table cut short", good.substr(0, good.size() - 20), MBT_READ_FORMAT},
        {"no table", good.substr(0, good.find(tbl)), MBT_READ_FORMAT},
        {"second table missing", with("\n0 0\n", "\n1 0\n"), MBT_READ_FORMAT},
    };
    for (const Case &c : cases) {
        CvoConverter *cv = nullptr;
        EXPECT_EQ(load_text(tmp, "bad.cvo", c.text, &cv), -1) << c.what;
        ASSERT_NE(cv, nullptr);
        EXPECT_FALSE(gl_cv_is_failure_record(cv)) << c.what;
        EXPECT_EQ(_gl_get_error(cv), c.error) << c.what;
        /* A converter that did not load converts nothing. */
        const char *in = "A";
        int32_t n = 1, room = 8;
        char buf[8], *out = buf;
        EXPECT_EQ(gl_miconv(cv, &in, &n, &out, &room, nullptr), -1) << c.what;
        EXPECT_EQ(gl_cv_unload(cv), 0);
    }
}

TEST_F(GlCvo, ShiftLineGivesTheFourSequences)
{
    ObjectSpec o = small_object();
    o.shifts = "10e10f00";
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "s.cvo", object_text(o), &cv), 0);
    EXPECT_EQ(cv->shift_len[0], 1);
    EXPECT_EQ(cv->shift_seq[0][0], 0x0E);
    EXPECT_EQ(cv->shift_len[1], 1);
    EXPECT_EQ(cv->shift_seq[1][0], 0x0F);
    EXPECT_EQ(cv->shift_len[2], 0);
    EXPECT_EQ(cv->shift_len[3], 0);
    gl_cv_unload(cv);

    o.shifts = "4A1b2C3d003aabbcc0";
    ASSERT_EQ(load_text(tmp, "s.cvo", object_text(o), &cv), 0);
    EXPECT_EQ(cv->shift_len[0], 4);
    EXPECT_EQ(cv->shift_seq[0][3], 0xD0);
    EXPECT_EQ(cv->shift_len[1], 0);
    EXPECT_EQ(cv->shift_len[2], 3);
    EXPECT_EQ(cv->shift_seq[2][2], 0xCC);
    gl_cv_unload(cv);
}

TEST_F(GlCvo, RoutineFollowsWidthsAndStates)
{
    struct Case {
        const char *what;
        std::string stateful;
        int tgt_min, tgt_max, src_min, src_max;
        CvRoutine want;
    };
    const Case cases[] = {
        {"byte to byte", "0 0", 1, 1, 1, 1, cv_conv_bytes},
        {"two-byte source units", "0 0", 1, 1, 2, 2, cv_conv_src_units},
        {"four-byte source units", "0 0", 4, 4, 4, 4, cv_conv_src_units},
        {"two-byte target units", "0 0", 2, 2, 1, 1, cv_conv_tgt_units},
        {"stateful source, target units", "1 0", 2, 2, 2, 2, cv_conv_tgt_units},
        {"widths that vary", "0 0", 1, 4, 1, 1, cv_conv_general},
        {"stateful target", "0 1", 1, 1, 1, 1, cv_conv_general},
    };
    for (const Case &c : cases) {
        ObjectSpec o;
        o.stateful = c.stateful;
        o.tgt_min = c.tgt_min;
        o.tgt_max = c.tgt_max;
        o.src_min = c.src_min;
        o.src_max = c.src_max;
        o.first = {{"A", entry(0x11, "a")}};
        if (c.stateful[0] == '1') o.second = {{"B", entry(0x11, "b")}};
        CvoConverter *cv = nullptr;
        ASSERT_EQ(load_text(tmp, "r.cvo", object_text(o), &cv), 0) << c.what;
        EXPECT_EQ(cv->routine, c.want) << c.what;
        gl_cv_unload(cv);
    }
}

TEST_F(GlCvo, ByteMapOfAWholeSingleByteObject)
{
    CvoConverter *cv = open_shipped(L1, CP1252);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->routine, cv_conv_bytes);
    ASSERT_NE(cv->byte_map, nullptr);
    for (int b = 0; b < 256; b++) {
        Conv r = convert(cv, std::string(1, static_cast<char>(b)));
        ASSERT_EQ(r.out.size(), 1u);
        EXPECT_EQ(cv->byte_map[b], static_cast<uint8_t>(r.out[0])) << b;
    }
    /* Unloading frees a map that nobody took; a taken map is the taker's
    ** (the leak check of the sanitizer build holds both to it). */
    EXPECT_EQ(gl_cv_unload(cv), 0);
    cv = open_shipped(THAI, L1);
    uint8_t *map = gl_cv_take_byte_map(cv);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(cv->byte_map, nullptr);
    EXPECT_EQ(map[(uint8_t)'A'], 'A');
    EXPECT_EQ(map[0xA1], '?');
    EXPECT_EQ(convert(cv, "\xA1").out, "?");
    EXPECT_EQ(gl_cv_unload(cv), 0);
    gl_mem_free(map);
}

TEST_F(GlCvo, ByteMapIsNotKeptWhenAByteHasNoMapping)
{
    ObjectSpec o = small_object(); /* 01 to 1F and 7F up have no entry */
    CvoConverter *cv = nullptr;
    ASSERT_EQ(load_text(tmp, "hole.cvo", object_text(o), &cv), 0);
    EXPECT_EQ(cv->routine, cv_conv_bytes);
    EXPECT_EQ(cv->byte_map, nullptr);
    EXPECT_EQ(cv->error, 0);
    EXPECT_EQ(convert(cv, "AB").out, "ab");
    Conv r = convert(cv, "A\x80");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, GL_EILSEQ);
    EXPECT_EQ(r.out, "a");
    gl_cv_unload(cv);

    o.no_byte_map = 1;
    o.first.push_back({"\x80", entry(0x11, "x")});
    ASSERT_EQ(load_text(tmp, "nomap.cvo", object_text(o), &cv), 0);
    EXPECT_EQ(cv->byte_map, nullptr);
    gl_cv_unload(cv);
}

TEST_F(GlCvo, OutputRoomFromTheExpansionFactor)
{
    ObjectSpec o = small_object();
    CvoConverter *cv = nullptr;
    for (auto [factor, n, want] : {std::tuple{"1.5", 10, 20}, std::tuple{"2.0", 10, 20}, std::tuple{"2", 0, 0},
                                   std::tuple{"0.25", 7, 7}, std::tuple{"3E0", 5, 15}, std::tuple{"4.0", -1, -1},
                                   std::tuple{"4.0", 0x40000000, -1}}) {
        o.expansion = factor;
        ASSERT_EQ(load_text(tmp, "x.cvo", object_text(o), &cv), 0) << factor;
        EXPECT_EQ(gl_cv_outbuflen(cv, n), want) << factor << " " << n;
        gl_cv_unload(cv);
    }
    cv = open_shipped(L1, UTF8);
    EXPECT_DOUBLE_EQ(gl_iconv_expansion(cv), 2.0);
    EXPECT_EQ(gl_cv_outbuflen(cv, 100), 200);
    gl_cv_unload(cv);
    cv = open_shipped(CP1252, UTF8); /* the euro sign and U+FFFD take three bytes */
    EXPECT_DOUBLE_EQ(gl_iconv_expansion(cv), 3.0);
    gl_cv_unload(cv);
}

/* Loads an object from the first size bytes of text, without the file
** search: the loader reads them through a stream that ends there (no
** stream at all when size is 0), and closes it. */
int32_t load_memory(std::string &text, size_t size, CvoConverter **cv)
{
    *cv = static_cast<CvoConverter *>(_gl_ext_calloc(1, sizeof(CvoConverter)));
    FILE *f = size == 0 ? nullptr : fmemopen(text.data(), size, "r");
    return cvo_load(f, *cv);
}

/* Damaged copies of a shipped object: cut at many places, and with bytes
** overwritten. None may be read out of bounds (the sanitizer build checks);
** a copy that still loads must convert without fault. The places of both
** objects are dealt in turn to DAMAGE_PIECES tests, which run side by side. */
struct Damage {
    const char *name;
    size_t dense;       /* every place below this one */
    size_t cut_step;    /* then every so many bytes */
    size_t change_step;
};
const Damage DAMAGES[] = {{"04e4e01c.cvo", 1500, 1, 1}, {"e006e01c.cvo", 300, 997, 4001}};
constexpr int DAMAGE_PIECES = 4;

/* The places of dm whose turn is piece (of DAMAGE_PIECES), in both ways. */
void damage_piece(const Damage &dm, size_t piece)
{
    const char *name = dm.name;
    const std::string good = trvtest::read_file(cv9_dir() + "/" + name);
    ASSERT_GT(good.size(), 1000u);
    std::string sample;
    for (int b = 1; b < 256; b++) sample += static_cast<char>(b);
    /* One copy, changed in place for each case and read through a stream
    ** over it: a cut is a stream that ends early, an overwritten byte is
    ** put back after its load. The loader reads only through the stream,
    ** so it sees exactly the bytes of the case, as it would a copy of them. */
    std::string work = good;
    /* The case, named only when a check fails. */
    auto what = [&](size_t at, char r) {
        return std::string(name) + " byte " + std::to_string(at) + " -> " + hex(std::string(1, r));
    };
    auto try_load = [&](size_t at, char r) {
        CvoConverter *cv = nullptr;
        int32_t rc = load_memory(work, work.size(), &cv);
        ASSERT_NE(cv, nullptr) << what(at, r);
        if (rc == 0) {
            const char *in = sample.data();
            int32_t n = static_cast<int32_t>(sample.size()), room = 4096;
            std::string out(4096, '\0');
            char *op = out.data();
            int32_t sub = 0;
            gl_miconv(cv, &in, &n, &op, &room, &sub);
        } else {
            EXPECT_EQ(rc, -1) << what(at, r);
        }
        EXPECT_EQ(gl_cv_unload(cv), 0);
    };
    /* Cuts: every place in the header and the first table lines, then spaced out. */
    size_t i = 0;
    for (size_t at = 0; at < good.size(); at += at < dm.dense ? 1 : dm.cut_step, i++) {
        if (i % DAMAGE_PIECES != piece) continue;
        CvoConverter *cv = nullptr;
        EXPECT_EQ(load_memory(work, at, &cv), -1) << name << " cut at " << at;
        gl_cv_unload(cv);
    }
    const char replacements[] = {'0', '1', '7', 'f', 'F', '9', ' ', '\n', 'x', '\0', '\xff'};
    i = 0;
    for (size_t at = 0; at < good.size(); at += at < dm.dense ? 1 : dm.change_step, i++) {
        if (i % DAMAGE_PIECES != piece) continue;
        for (char r : replacements) {
            if (good[at] == r) continue;
            work[at] = r;
            try_load(at, r);
            work[at] = good[at];
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

class DamagedShippedObjectsAreRefusedSafely : public GlCvo, public ::testing::WithParamInterface<int>
{
};

TEST_P(DamagedShippedObjectsAreRefusedSafely, Piece)
{
    const size_t piece = static_cast<size_t>(GetParam());
    for (const Damage &dm : DAMAGES) {
        damage_piece(dm, piece);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(GlCvo, DamagedShippedObjectsAreRefusedSafely, ::testing::Range(0, DAMAGE_PIECES));

/* The real wrapper converts only the pairs of its map: EUC-JP is not one
** of them, so its pair stays with the shipped object while a served pair
** goes to the bridge. */
TEST_F(GlCvo, BridgeThatDeclinesThePairLeavesItToTheObject)
{
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        std::string prod = tmp.path() + "/product";
        fs::create_directories(prod);
        fs::copy(std::string(TRV_PRODUCT_DIR) + "/roz", prod + "/roz", fs::copy_options::recursive);
        setenv("DIZUROZAVOR", prod.c_str(), 1);
        setenv("GL_USEGLU", "1", 1);
        gl_useglu(1);
        int32_t cell = 0;
        if (gl_init_glu(&cell) != 0 || !_gl_glu_on()) return 2;
        CvoConverter *cv = nullptr;
        if (gl_cv_load(&cv, "utf8", "ujis", nullptr, nullptr) != 1 || cv->is_bridge) return 3;
        const char *in = "\xA4\xA2";
        int32_t n = 2, room = 8;
        char buf[8], *out = buf;
        if (gl_miconv(cv, &in, &n, &out, &room, nullptr) != 0 || std::string(buf, out) != "\xE3\x81\x82") return 4;
        gl_cv_unload(cv);
        cv = nullptr;
        if (gl_cv_load(&cv, "utf8", "cp1252", nullptr, nullptr) != 1 || cv->is_bridge != 1) return 5;
        gl_cv_unload(cv);
#if TRV_TEST_ASAN
        /* While the wrapper is loaded: unloading it unmaps ICU's caches. */
        if (__lsan_do_recoverable_leak_check() != 0) return 99;
#endif
        if (gl_unload_glu() != 0) return 6;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err << r.out;
}

} // namespace
