/* Tests of whole characters on streams: reading one character from files in
** a temporary directory in the shipped 8859-1, UTF-8, Shift-JIS and EUC-JP
** locales and in a hand-built code set whose characters (and terminator)
** are two bytes; streams whose descriptor fails and an fgetc hook that
** fails with no flag set; characters split across a stream's buffer (a pipe
** fed one byte at a time by another thread, a 1-byte buffer); reading
** lines; writing characters and strings, also to /dev/full. */
#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "locale/core/gl_mbio.h"
#include "locale/core/gl_query.h"
#include "locale/core/tests/gl_lcobject_util.h"
#include "locale/core/tests/gl_locale_fixture.h"
#include "locale/core/tests/gl_test_util.h"

namespace
{

/* ---- contexts ---- */

enum Cs { LATIN, UTF8, SJIS, EUCJP, WIDE2, CS_COUNT };
const char *const cs_names[CS_COUNT] = {"8859-1", "utf8", "sjis", "eucjp", "wide2"};

class GlMbio : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        const char *files[4] = {"en_us/0333.lco", "en_us/e01c.lco", "ja_jp/03a4.lco",
                                "ja_jp/e007.lco"};
        for (int i = 0; i < 4; i++) {
            gllc::Loaded l = gllc::load_whole(gllc::shipped(files[i]));
            ASSERT_EQ(l.read, 0) << files[i];
            ASSERT_EQ(l.finish, 0) << files[i];
            ctx[i] = l.ctx.release();
        }
        ctx[WIDE2] = glfix::ctype_context(glfix::wide2_table(), "wide2").release();
    }
    static void TearDownTestSuite()
    {
        for (GlLocale *&c : ctx) {
            gl_free_locale(c);
            c = nullptr;
        }
    }
    static GlLocale *loc(Cs cs)
    {
        ctx[cs]->error_cell = 0;
        return ctx[cs];
    }

    gltest::HookGuard hooks;
    trvtest::TempDir dir;

    /* A file of the temporary directory holding text, open for reading. */
    FILE *file_with(const std::string &text, const char *name = "input")
    {
        std::string path = dir.file(name);
        trvtest::write_file(path, text);
        FILE *f = fopen(path.c_str(), "r");
        EXPECT_NE(f, nullptr);
        return f;
    }

    static GlLocale *ctx[CS_COUNT];
};

GlLocale *GlMbio::ctx[CS_COUNT] = {};

std::string rest_of(FILE *f)
{
    std::string s;
    int c;
    while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    return s;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char h[4];
    for (unsigned char c : bytes) {
        snprintf(h, sizeof h, "%02X ", c);
        out += h;
    }
    return out;
}

/* ---- an fgetc hook over real streams that can be made to fail ---- */

enum Fail {
    NONE,   /* the stream ends at the end of the file */
    BROKEN, /* after `after` bytes the descriptor fails its reads */
    NOFLAG  /* after `after` bytes the hook gives -1 and sets no flag */
};

struct Breaker {
    Fail mode = NONE;
    int after = 0;
    int taken = 0;
    int bad_fd = -1; /* open for writing only: reads of it fail */
};
Breaker breaker;

int breaking_fgetc(FILE *f)
{
    if (breaker.mode != NONE && breaker.taken == breaker.after) {
        if (breaker.mode == NOFLAG) {
            breaker.mode = NONE; /* once */
            return -1;
        }
        /* The stream is unbuffered: its next read goes to the new descriptor. */
        dup2(breaker.bad_fd, fileno(f));
    }
    int c = fgetc(f);
    if (c != EOF) breaker.taken++;
    return c;
}

int caller_get(void *arg)
{
    return breaking_fgetc(static_cast<FILE *>(arg));
}

/* ---- reading one character ---- */

struct ReadCase {
    Cs cs;
    std::string input;
    Fail fail;
    int after;
    std::string bytes; /* the character's bytes, or those taken by a failure */
    int32_t err_getmb; /* 0: the character is read */
    int32_t err_fgetmb;
    int32_t err_fgetwc;
    gl_wchar_t wc;
    std::string rest; /* left on the stream (not looked at for BROKEN) */
};

const std::string Z1("\0", 1);

const ReadCase read_cases[] = {
    /* whole characters, the rest left on the stream */
    {LATIN, "Az", NONE, 0, "A", 0, 0, 0, 0x41, "z"},
    {LATIN, "\xE9\xFF", NONE, 0, "\xE9", 0, 0, 0, 0xE9, "\xFF"},
    {LATIN, "\xFF", NONE, 0, "\xFF", 0, 0, 0, 0xFF, ""},
    {UTF8, "\xC3\xA9x", NONE, 0, "\xC3\xA9", 0, 0, 0, 0xC3A9, "x"},
    {UTF8, "\xE2\x82\xAC\xE2", NONE, 0, "\xE2\x82\xAC", 0, 0, 0, 0xE282AC, "\xE2"},
    {UTF8, "\xF0\x9F\x98\x80!", NONE, 0, "\xF0\x9F\x98\x80", 0, 0, 0, 0xF09F9880, "!"},
    {SJIS, "\x82\xA0\x82", NONE, 0, "\x82\xA0", 0, 0, 0, 0x82A0, "\x82"},
    {SJIS, "\xB1\x41", NONE, 0, "\xB1", 0, 0, 0, 0xB1, "\x41"},
    {EUCJP, "\xA4\xA2z", NONE, 0, "\xA4\xA2", 0, 0, 0, 0xA4A2, "z"},
    {EUCJP, "\x8F\xB0\xA1\xA4", NONE, 0, "\x8F\xB0\xA1", 0, 0, 0, 0x8FB0A1, "\xA4"},
    {EUCJP, "\x8E\xB1", NONE, 0, "\x8E\xB1", 0, 0, 0, 0x8EB1, ""},
    {WIDE2, std::string("\x4E\x2D\x00\x41", 4), NONE, 0, "\x4E\x2D", 0, 0, 0, 0x4E2D, std::string("\x00\x41", 2)},
    {WIDE2, std::string("\x00\x41", 2), NONE, 0, std::string("\x00\x41", 2), 0, 0, 0, 0x41, ""},
    {WIDE2, Z1 + Z1 + "\x4E", NONE, 0, Z1 + Z1, 0, 0, 0, 0, "\x4E"}, /* the terminator */
    /* an invalid first byte: taken, the rest left */
    {UTF8, "\x80" "A", NONE, 0, "\x80", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "A"},
    {SJIS, "\xA0" "A", NONE, 0, "\xA0", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "A"},
    {EUCJP, "\xFF" "A", NONE, 0, "\xFF", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "A"},
    {WIDE2, std::string("\x41\x00", 2), NONE, 0, "\x41", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, Z1},
    /* an invalid continuation: the bytes up to it taken */
    {UTF8, "\xC3\x41" "B", NONE, 0, "\xC3\x41", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "B"},
    {UTF8, "\xF0\x9F\x98\x41", NONE, 0, "\xF0\x9F\x98\x41", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, ""},
    {SJIS, "\x82\x20" "C", NONE, 0, "\x82\x20", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "C"},
    {EUCJP, "\x8F\xB0\x41" "D", NONE, 0, "\x8F\xB0\x41", GL_EILSEQ, GL_EILSEQ, GL_EILSEQ, 0, "D"},
    /* end of input at a boundary and inside a character */
    {LATIN, "", NONE, 0, "", GL_EEND, GL_EEND, GL_EEND, 0, ""},
    {UTF8, "", NONE, 0, "", GL_EEND, GL_EEND, GL_EEND, 0, ""},
    {UTF8, "\xE2\x82", NONE, 0, "\xE2\x82", GL_EINVAL, GL_EINVAL, GL_EINVAL, 0, ""},
    {SJIS, "\x82", NONE, 0, "\x82", GL_EINVAL, GL_EINVAL, GL_EINVAL, 0, ""},
    {EUCJP, "\x8F\xB0", NONE, 0, "\x8F\xB0", GL_EINVAL, GL_EINVAL, GL_EINVAL, 0, ""},
    {WIDE2, Z1, NONE, 0, Z1, GL_EINVAL, GL_EINVAL, GL_EINVAL, 0, ""},
    /* a read error: the caller's callback only sees -1 */
    {LATIN, "A", BROKEN, 0, "", GL_EEND, GL_EIO, GL_EIO, 0, ""},
    {UTF8, "\xE2\x82\xAC", BROKEN, 1, "\xE2", GL_EINVAL, GL_EIO, GL_EIO, 0, ""},
    {EUCJP, "\x8F\xB0\xA1", BROKEN, 2, "\x8F\xB0", GL_EINVAL, GL_EIO, GL_EIO, 0, ""},
    {WIDE2, std::string("\x00\x41", 2), BROKEN, 1, Z1, GL_EINVAL, GL_EIO, GL_EIO, 0, ""},
    /* a failed read with no flag set */
    {LATIN, "A", NOFLAG, 0, "", GL_EEND, GL_EEND, GL_EREAD, 0, "A"},
    {UTF8, "\xE2\x82\xAC", NOFLAG, 2, "\xE2\x82", GL_EINVAL, GL_EINVAL, GL_EREAD, 0, "\xAC"},
    {SJIS, "\x82\xA0", NOFLAG, 1, "\x82", GL_EINVAL, GL_EINVAL, GL_EREAD, 0, "\xA0"},
};

TEST_F(GlMbio, ReadsOneCharacterAndConsumesWhatItExamined)
{
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_FGETC, reinterpret_cast<gl_extfunc_t>(breaking_fgetc)), 0);
    std::string wpath = dir.file("write-only");
    breaker.bad_fd = open(wpath.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(breaker.bad_fd, 0);
    for (const ReadCase &c : read_cases) {
        SCOPED_TRACE(std::string(cs_names[c.cs]) + " input " + hex(c.input) + " fail " +
                     std::to_string(c.fail) + "/" + std::to_string(c.after));
        bool ok = c.err_getmb == 0;
        for (int fn = 0; fn < 3; fn++) {
            SCOPED_TRACE(fn == 0 ? "gl_getmb" : fn == 1 ? "gl_full_fgetmb" : "gl_full_fgetwc");
            FILE *f = file_with(c.input);
            ASSERT_NE(f, nullptr);
            if (c.fail == BROKEN) setvbuf(f, nullptr, _IONBF, 0);
            breaker.mode = c.fail;
            breaker.after = c.after;
            breaker.taken = 0;
            GlLocale *l = loc(c.cs);
            char buf[8];
            memset(buf, '*', sizeof buf);
            int32_t expect_err = fn == 0 ? c.err_getmb : fn == 1 ? c.err_fgetmb : c.err_fgetwc;
            if (fn == 0) {
                int32_t len = -5;
                EXPECT_EQ(gl_getmb(l, buf, caller_get, f, &len), ok ? 0 : -1);
                EXPECT_EQ(len, static_cast<int32_t>(c.bytes.size()));
                EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes);
                EXPECT_EQ(std::string(buf + 4, 4), "****"); /* never beyond 4 bytes */
            } else if (fn == 1) {
                int32_t r = gl_full_fgetmb(l, buf, f);
                EXPECT_EQ(r, ok ? static_cast<int32_t>(c.bytes.size()) : -1);
                EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes);
            } else {
                EXPECT_EQ(gl_full_fgetwc(l, f), ok ? c.wc : GL_WEOF);
            }
            EXPECT_EQ(l->error_cell, expect_err);
            breaker.mode = NONE;
            if (c.fail != BROKEN) {
                EXPECT_EQ(hex(rest_of(f)), hex(c.rest));
            }
            fclose(f);
        }
    }
    close(breaker.bad_fd);
}

/* A walk that would need a fifth byte is refused before a fifth byte is
** stored: a damaged table goes on after four bytes. */
TEST_F(GlMbio, NeverStoresAFifthByte)
{
    glfix::Ctx c = glfix::ctype_context(glfix::utf8_table(), "utf8");
    /* The node of F0 9D 80 ends its keys with a fourth byte; make 80 go on. */
    MbNode *n = &c->ctype->root;
    for (uint8_t b : {0xF0, 0x9D, 0x80}) n = &n->children[n->child_index[b]];
    ASSERT_EQ(n->state_map[0x80], MBT_END);
    MbNode deeper = {};
    uint8_t deeper_map[256];
    memset(deeper_map, MBT_END, sizeof deeper_map);
    deeper.state_map = deeper_map;
    uint8_t index[256] = {};
    ASSERT_EQ(n->children, nullptr);
    ASSERT_EQ(n->child_index, nullptr);
    n->state_map[0x80] = MBT_INNER;
    n->children = &deeper;
    n->child_index = index;
    FILE *f = file_with("\xF0\x9D\x80\x80\x80z");
    char buf[4];
    int32_t len = 0;
    c->error_cell = 0;
    EXPECT_EQ(gl_getmb(c.get(), buf, caller_get, f, &len), -1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(c->error_cell, GL_EILSEQ);
    EXPECT_EQ(rest_of(f), "\x80z");
    fclose(f);
    f = file_with("\xF0\x9D\x80\x80\x80z");
    c->error_cell = 0;
    EXPECT_EQ(gl_full_fgetwc(c.get(), f), GL_WEOF);
    EXPECT_EQ(c->error_cell, GL_EILSEQ);
    fclose(f);
    n->state_map[0x80] = MBT_END;
    n->children = nullptr;
    n->child_index = nullptr;
}

/* ---- characters split across the end of a stream's buffer ---- */

/* Texts of whole characters of mixed widths, in two code sets. */
const std::string utf8_text = "a\xC3\xA9\xE2\x82\xAC" "b\xF0\x9F\x98\x80\n\xE3\x81\x82z";
const std::string euc_text = "a\xA4\xA2\x8F\xB0\xA1" "b\x8E\xB1\n\xA4\xA4z";

/* The wide values and byte counts a reader gets from f until it fails,
** and the error it ends with. */
struct Reading {
    std::vector<gl_wchar_t> wide;
    int32_t end_error = 0;
};

Reading read_wide_all(GlLocale *l, FILE *f)
{
    Reading r;
    l->error_cell = 0;
    for (int i = 0; i < 100; i++) {
        gl_wchar_t wc = gl_full_fgetwc(l, f);
        if (wc == GL_WEOF) break;
        r.wide.push_back(wc);
    }
    r.end_error = l->error_cell;
    return r;
}

Reading read_mb_all(GlLocale *l, FILE *f)
{
    Reading r;
    l->error_cell = 0;
    for (int i = 0; i < 100; i++) {
        char buf[4];
        int32_t n = gl_full_fgetmb(l, buf, f);
        if (n < 0) break;
        gl_wchar_t v = 0;
        for (int32_t k = 0; k < n; k++) v = (v << 8) | static_cast<uint8_t>(buf[k]);
        r.wide.push_back(v);
    }
    r.end_error = l->error_cell;
    return r;
}

/* A pipe whose writer thread puts one byte each time the reader asks for
** the next one, so that every character of more than one byte reaches the
** reader split over several reads, the reader blocked in between. */
struct PipeFeed {
    std::mutex m;
    std::condition_variable cv;
    int requests = 0;
    bool timed_out = false;
};
PipeFeed *feed = nullptr;

int asking_fgetc(FILE *f)
{
    {
        std::lock_guard<std::mutex> lock(feed->m);
        feed->requests++;
    }
    feed->cv.notify_all();
    return fgetc(f);
}

template <typename ReadAll>
Reading read_through_pipe(GlLocale *l, const std::string &text, ReadAll read_all)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    PipeFeed pf;
    feed = &pf;
    int32_t cell = 0;
    gl_setextfunc(&cell, GL_EXT_FGETC, reinterpret_cast<gl_extfunc_t>(asking_fgetc));
    std::thread writer([&pf, &text, wfd = fds[1]] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (size_t k = 0; k < text.size(); k++) {
            std::unique_lock<std::mutex> lock(pf.m);
            if (!pf.cv.wait_until(lock, deadline, [&] { return pf.requests > static_cast<int>(k); })) {
                pf.timed_out = true;
                break;
            }
            lock.unlock();
            if (write(wfd, &text[k], 1) != 1) break;
        }
        close(wfd);
    });
    FILE *f = fdopen(fds[0], "r");
    Reading r = read_all(l, f);
    writer.join();
    fclose(f);
    gl_setextfunc(&cell, GL_EXT_FGETC, nullptr);
    feed = nullptr;
    EXPECT_FALSE(pf.timed_out);
    return r;
}

TEST_F(GlMbio, CharactersSplitAcrossTheBufferReadAsFromAPlainFile)
{
    struct Case {
        Cs cs;
        const std::string &text;
        size_t chars;
    };
    const Case cases[] = {{UTF8, utf8_text, 8}, {EUCJP, euc_text, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(cs_names[c.cs]);
        for (bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "gl_full_fgetwc" : "gl_full_fgetmb");
            auto read_all = wide ? read_wide_all : read_mb_all;
            FILE *plain = file_with(c.text, "plain");
            Reading expect = read_all(loc(c.cs), plain);
            fclose(plain);
            ASSERT_EQ(expect.wide.size(), c.chars);
            EXPECT_EQ(expect.end_error, GL_EEND);

            FILE *tiny = file_with(c.text, "tiny");
            char one[1];
            ASSERT_EQ(setvbuf(tiny, one, _IOFBF, 1), 0);
            Reading small = read_all(loc(c.cs), tiny);
            fclose(tiny);
            EXPECT_EQ(small.wide, expect.wide);
            EXPECT_EQ(small.end_error, GL_EEND);

            Reading piped = read_through_pipe(loc(c.cs), c.text, read_all);
            EXPECT_EQ(piped.wide, expect.wide);
            EXPECT_EQ(piped.end_error, GL_EEND);
        }
    }
}

/* ---- lines ---- */

struct LineCase {
    Cs cs;
    std::string input;
    int32_t size;
    bool ok;
    std::string stored; /* what the buffer holds afterwards */
    int32_t error;
    std::string rest;
};

const std::string Z2 = Z1 + Z1;

const LineCase line_cases[] = {
    /* exact size: the line's bytes and the terminator; one byte less */
    {LATIN, "abc\nz", 5, true, "abc\n" + Z1, 0, "z"},
    {LATIN, "abc\nz", 4, false, "abc", GL_E2BIG, "z"},
    {LATIN, "abcd\n", 4, false, "abcd", GL_E2BIG, ""}, /* the newline consumed */
    {UTF8, "a\xE2\x82\xAC\nz", 6, true, "a\xE2\x82\xAC\n" + Z1, 0, "z"},
    {UTF8, "a\xE2\x82\xAC\nz", 5, false, "a\xE2\x82\xAC", GL_E2BIG, "z"},
    {UTF8, "a\xE2\x82\xAC\nz", 3, false, "a", GL_E2BIG, "\nz"}, /* the euro sign gone */
    {EUCJP, "\x8F\xB0\xA1\n", 5, true, "\x8F\xB0\xA1\n" + Z1, 0, ""},
    {SJIS, "\x82\xA0\x82\xA2\n", 6, true, "\x82\xA0\x82\xA2\n" + Z1, 0, ""},
    /* the last line without a newline; an empty stream */
    {LATIN, "abc", 10, false, "abc", GL_EEND, ""},
    {UTF8, "", 10, false, "", GL_EEND, ""},
    {UTF8, "a\xE2\x82", 10, false, "a", GL_EINVAL, ""},
    {UTF8, "a\x80\nz", 10, false, "a", GL_EILSEQ, "\nz"},
    /* FF in a single-byte code set is a character */
    {LATIN, "\xFF\xFE\n", 4, true, "\xFF\xFE\n" + Z1, 0, ""},
    /* the two-byte code set: newline 00 0A, terminator 00 00; a lone 0A is no newline */
    {WIDE2, std::string("\x00\x41\x00\x0A\x4E", 5), 6, true, std::string("\x00\x41\x00\x0A", 4) + Z2, 0, "\x4E"},
    {WIDE2, std::string("\x00\x41\x00\x0A", 4), 5, false, std::string("\x00\x41", 2), GL_E2BIG, ""},
    {WIDE2, std::string("\x00\x41\x00\x0A", 4), 1, false, "", GL_E2BIG, std::string("\x00\x0A", 2)},
    {WIDE2, std::string("\x0A\x00\x0A", 3), 6, false, "", GL_EILSEQ, std::string("\x00\x0A", 2)},
};

TEST_F(GlMbio, ReadsLinesUpToTheNewline)
{
    for (const LineCase &c : line_cases) {
        SCOPED_TRACE(std::string(cs_names[c.cs]) + " input " + hex(c.input) + " size " +
                     std::to_string(c.size));
        FILE *f = file_with(c.input);
        GlLocale *l = loc(c.cs);
        std::vector<char> buf(static_cast<size_t>(c.size) + 4, '*');
        char *r = gl_fgetmbs(l, buf.data(), c.size, f);
        EXPECT_EQ(r, c.ok ? buf.data() : nullptr);
        EXPECT_EQ(hex(std::string(buf.data(), c.stored.size())), hex(c.stored));
        if (c.stored.size() < static_cast<size_t>(c.size)) {
            EXPECT_EQ(buf[c.stored.size()], '*');
        }
        EXPECT_EQ(l->error_cell, c.error);
        EXPECT_EQ(hex(rest_of(f)), hex(c.rest));
        fclose(f);
    }
}

struct WideLineCase {
    Cs cs;
    std::string input;
    int32_t size;
    bool ok;
    std::vector<gl_wchar_t> stored;
    int32_t error;
    std::string rest;
};

const WideLineCase wide_line_cases[] = {
    {LATIN, "ab\nz", 4, true, {'a', 'b', 10, 0}, 0, "z"},
    {LATIN, "ab\nz", 3, false, {'a', 'b'}, GL_E2BIG, "z"},
    {LATIN, "\xFF\n", 3, true, {0xFF, 10, 0}, 0, ""},
    {LATIN, "ab", 9, false, {'a', 'b'}, GL_EEND, ""},
    {UTF8, "\xC3\xA9\xE2\x82\xAC\nz", 4, true, {0xC3A9, 0xE282AC, 10, 0}, 0, "z"},
    {UTF8, "\xC3\xA9\xE2\x82\xAC\nz", 1, false, {0xC3A9}, GL_E2BIG, "\nz"},
    {UTF8, "\xC3\xA9\xE2\x82", 9, false, {0xC3A9}, GL_EINVAL, ""},
    {EUCJP, "\x8F\xB0\xA1\xA4\xA2\n", 9, true, {0x8FB0A1, 0xA4A2, 10, 0}, 0, ""},
    {WIDE2, std::string("\x4E\x2D\x00\x0A", 4), 3, true, {0x4E2D, 10, 0}, 0, ""},
};

TEST_F(GlMbio, ReadsWideLinesUpToTheNewline)
{
    for (const WideLineCase &c : wide_line_cases) {
        SCOPED_TRACE(std::string(cs_names[c.cs]) + " input " + hex(c.input) + " size " +
                     std::to_string(c.size));
        FILE *f = file_with(c.input);
        GlLocale *l = loc(c.cs);
        std::vector<gl_wchar_t> buf(static_cast<size_t>(c.size) + 2, 0xDEAD);
        gl_wchar_t *r = gl_fgetwcs(l, buf.data(), c.size, f);
        EXPECT_EQ(r, c.ok ? buf.data() : nullptr);
        EXPECT_EQ(std::vector<gl_wchar_t>(buf.begin(), buf.begin() + c.stored.size()), c.stored);
        if (!c.ok) {
            EXPECT_EQ(buf[c.stored.size()], 0xDEADu);
        }
        EXPECT_EQ(l->error_cell, c.error);
        EXPECT_EQ(hex(rest_of(f)), hex(c.rest));
        fclose(f);
    }
}

/* A single-byte read that fails: FF only when the stream reports nothing. */
TEST_F(GlMbio, SingleByteLinesTellAFailedReadFromTheByteFF)
{
    int32_t cell = 0;
    ASSERT_EQ(gl_setextfunc(&cell, GL_EXT_FGETC, reinterpret_cast<gl_extfunc_t>(breaking_fgetc)), 0);
    std::string wpath = dir.file("write-only");
    breaker.bad_fd = open(wpath.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(breaker.bad_fd, 0);
    struct Case {
        Fail fail;
        bool wide;
        bool ok;
        int32_t error;
    };
    const Case cases[] = {
        {NOFLAG, false, true, 0},       /* -1 with no flag: the byte FF */
        {BROKEN, false, false, GL_EIO}, /* a stream error is no character */
        {NOFLAG, true, false, GL_EEND},
        {BROKEN, true, false, GL_EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fail) + (c.wide ? " wide" : ""));
        FILE *f = file_with("ab\n");
        setvbuf(f, nullptr, _IONBF, 0);
        breaker = {c.fail, 1, 0, breaker.bad_fd};
        GlLocale *l = loc(LATIN);
        char buf[8] = {};
        gl_wchar_t wbuf[8] = {};
        bool ok = c.wide ? gl_fgetwcs(l, wbuf, 8, f) != nullptr : gl_fgetmbs(l, buf, 8, f) != nullptr;
        breaker.mode = NONE;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(l->error_cell, c.error);
        if (c.ok) {
            EXPECT_EQ(hex(std::string(buf, 5)), hex(std::string("a\xFF" "b\n", 4) + Z1));
        }
        /* what was read stays */
        if (c.wide) {
            EXPECT_EQ(wbuf[0], static_cast<gl_wchar_t>('a'));
        } else {
            EXPECT_EQ(buf[0], 'a');
        }
        fclose(f);
    }
    close(breaker.bad_fd);
}

/* ---- output ---- */

/* A put-byte callback over a real stream that refuses after a budget. */
struct Budget {
    FILE *f;
    int left;
};

int budget_put(int byte, void *arg)
{
    auto *b = static_cast<Budget *>(arg);
    if (b->left-- <= 0) return -1;
    return fputc(byte, b->f) == EOF ? -1 : 0;
}

TEST_F(GlMbio, PutsWholeCharactersAndTheTerminator)
{
    struct Case {
        Cs cs;
        std::string ch;
        int32_t n;
        bool counted;
        int budget;
        int32_t result;
        int32_t count;
        int32_t error;
        std::string written;
    };
    const Case cases[] = {
        {UTF8, "\xE2\x82\xAC", -1, false, 9, 0, 3, 0, "\xE2\x82\xAC"},
        {UTF8, "\xE2\x82\xAC" "z", 2, false, 9, -1, 0, GL_EINVAL, ""}, /* cut by n */
        {UTF8, "\x80", 4, false, 9, -1, 0, GL_EILSEQ, ""},
        {UTF8, "\xE2\x82\xAC", 4, false, 2, -1, 2, GL_EIO, "\xE2\x82"}, /* the third put fails */
        {UTF8, "\xE2\x82\xAC", 0, false, 9, -1, 0, GL_EINVAL, ""},
        {UTF8, Z1, -1, false, 9, 0, 1, 0, Z1},
        {EUCJP, "\x8F\xB0\xA1", -1, false, 9, 0, 3, 0, "\x8F\xB0\xA1"},
        {WIDE2, Z2, -1, false, 9, 0, 2, 0, Z2}, /* the terminator: two zero bytes */
        {WIDE2, Z2, -1, false, 1, -1, 1, GL_EIO, Z1},
        {WIDE2, Z2, -1, true, 9, 0, 2, 0, Z2},
        {WIDE2, std::string("\x00\x41", 2), -1, true, 9, 0, 2, 0, std::string("\x00\x41", 2)},
        {WIDE2, Z1, 1, true, 9, -1, 0, GL_EINVAL, ""},
        {LATIN, "\xE9", -1, false, 9, 0, 1, 0, "\xE9"},
        {LATIN, Z1, -1, false, 9, 0, 1, 0, Z1},
        {LATIN, Z1, 4, true, 9, 0, 1, 0, Z1},
        {LATIN, "\xE9", 0, false, 9, -1, 0, GL_EINVAL, ""},
        {LATIN, "\xE9", 0, true, 9, -1, 0, GL_EINVAL, ""},
        {LATIN, "\xE9", 4, false, 0, -1, 0, GL_EIO, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(cs_names[c.cs]) + " " + hex(c.ch) + " n " + std::to_string(c.n) +
                     (c.counted ? " counted" : ""));
        std::string path = dir.file("out");
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        Budget b = {f, c.budget};
        GlLocale *l = loc(c.cs);
        int32_t count = -5;
        auto put = c.counted ? _qrv_gl_putmb : gl_putmb;
        EXPECT_EQ(put(l, c.ch.data(), c.n, budget_put, &b, &count), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(l->error_cell, c.error);
        fclose(f);
        EXPECT_EQ(hex(trvtest::read_file(path)), hex(c.written));
    }
    int32_t count = -5;
    EXPECT_EQ(gl_putmb(loc(UTF8), nullptr, -1, budget_put, nullptr, &count), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(GlMbio, WritesCharactersAndStringsToStreams)
{
    struct Case {
        Cs cs;
        int kind; /* 0 gl_fputmbs, 1 gl_fputwc, 2 gl_fputwcs, 3 gl_fputmb */
        std::string mb;
        std::vector<gl_wchar_t> wide;
        int32_t result; /* 0 success, -1 failure */
        int32_t error;
        std::string written;
    };
    const Case cases[] = {
        {UTF8, 0, "", {}, 0, 0, ""},
        {UTF8, 0, "a\xE2\x82\xAC", {}, 0, 0, "a\xE2\x82\xAC"},
        {UTF8, 0, "a\xE2\x82\xAC\x80z", {}, -1, GL_EILSEQ, ""}, /* nothing written */
        {UTF8, 0, "a\xE2\x82", {}, -1, GL_EILSEQ, ""},
        {LATIN, 0, "a\x85\xFF", {}, 0, 0, "a\x85\xFF"},
        {WIDE2, 0, std::string("\x00\x41\x4E\x2D\x00\x00", 6), {}, 0, 0, std::string("\x00\x41\x4E\x2D", 4)},
        {WIDE2, 0, std::string("\x00\x41\x41\x00\x00\x00", 6), {}, -1, GL_EILSEQ, ""},
        {UTF8, 1, "", {0xE282AC}, 0, 0, "\xE2\x82\xAC"},
        {UTF8, 1, "", {0x20AC}, -1, GL_EILSEQ, ""}, /* a code point is no packed character */
        {UTF8, 1, "", {0}, 0, 0, Z1},
        {WIDE2, 1, "", {0x41}, 0, 0, std::string("\x00\x41", 2)},
        {WIDE2, 1, "", {0}, 0, 0, Z2},
        {LATIN, 1, "", {0xE9}, 0, 0, "\xE9"},
        {LATIN, 1, "", {0x141}, -1, GL_EILSEQ, ""}, /* not 'A' */
        {SJIS, 2, "", {0x82A0, 'x', 0xB1, 0}, 0, 0, "\x82\xA0x\xB1"},
        {EUCJP, 2, "", {0xA4A2, 0xFFFF, 'z', 0}, -1, GL_EILSEQ, "\xA4\xA2"}, /* stops at the failure */
        {UTF8, 3, "\xF0\x9F\x98\x80z", {}, 0, 0, "\xF0\x9F\x98\x80"},
        {UTF8, 3, "\xF0\x9F\x98", {}, -1, GL_EILSEQ, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(cs_names[c.cs]) + " kind " + std::to_string(c.kind) + " " + hex(c.mb));
        std::string path = dir.file("out");
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        GlLocale *l = loc(c.cs);
        std::string mb = c.mb + Z2 + Z2; /* a terminator in every code set */
        switch (c.kind) {
        case 0:
            EXPECT_EQ(gl_fputmbs(l, mb.data(), f), c.result);
            break;
        case 1:
            EXPECT_EQ(gl_fputwc(l, c.wide[0], f), c.result == 0 ? c.wide[0] : GL_WEOF);
            break;
        case 2:
            EXPECT_EQ(gl_fputwcs(l, c.wide.data(), f), c.result);
            break;
        default:
            EXPECT_EQ(gl_fputmb(l, mb.data(), f), c.result == 0 ? mb.data() : nullptr);
            break;
        }
        EXPECT_EQ(l->error_cell, c.error);
        fclose(f);
        EXPECT_EQ(hex(trvtest::read_file(path)), hex(c.written));
    }
}

/* Unbuffered writes to a device that is always full fail at once. */
TEST_F(GlMbio, WriteErrorsOfTheStreamAreReported)
{
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    GlLocale *l = loc(UTF8);
    EXPECT_EQ(gl_fputmbs(l, "a\xE2\x82\xAC", full), -1);
    EXPECT_EQ(l->error_cell, GL_EIO);
    l = loc(UTF8);
    EXPECT_EQ(gl_fputmb(l, "\xE2\x82\xAC", full), nullptr);
    EXPECT_EQ(l->error_cell, GL_EIO);
    l = loc(EUCJP);
    EXPECT_EQ(gl_fputwc(l, 0xA4A2, full), GL_WEOF);
    EXPECT_EQ(l->error_cell, GL_EIO);
    l = loc(LATIN);
    const gl_wchar_t ws[] = {'a', 'b', 0};
    EXPECT_EQ(gl_fputwcs(l, ws, full), -1);
    EXPECT_EQ(l->error_cell, GL_EIO);
    l = loc(WIDE2);
    int32_t count = -5;
    auto put = [](int byte, void *arg) {
        unsigned char b = static_cast<unsigned char>(byte);
        return fwrite(&b, 1, 1, static_cast<FILE *>(arg)) == 1 ? 0 : -1;
    };
    EXPECT_EQ(gl_putmb(l, Z2.data(), -1, put, full, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(l->error_cell, GL_EIO);
    fclose(full);
}

/* ---- round trips ---- */

/* Every character of the single-byte code set and a wide sample of the
** others, newline included, written as wide text and read back by lines. */
TEST_F(GlMbio, WideTextRoundTripsThroughAFile)
{
    for (Cs cs : {LATIN, UTF8, SJIS, EUCJP, WIDE2}) {
        SCOPED_TRACE(cs_names[cs]);
        GlLocale *l = loc(cs);
        std::vector<gl_wchar_t> text;
        if (cs == LATIN) {
            for (gl_wchar_t b = 1; b < 256; b++) text.push_back(b);
        } else {
            size_t k = 0;
            glfix::for_each_key(l->ctype, &l->ctype->root, [&](const MbKey &key, uint16_t) {
                gl_wchar_t v = 0;
                for (uint32_t i = 0; i < key.len; i++) v = (v << 8) | key.bytes[i];
                /* all of the first 256 keys, then one in 97 */
                if (v != 0 && (k < 256 || k % 97 == 0)) text.push_back(v);
                k++;
            });
            text.push_back(10);
        }
        ASSERT_GT(text.size(), 200u);
        ASSERT_LT(text.size(), 1u << 16);
        std::vector<gl_wchar_t> ws = text;
        ws.push_back(0);
        std::string path = dir.file("round");
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_EQ(gl_fputwcs(l, ws.data(), f), 0) << l->error_cell;
        fclose(f);
        f = fopen(path.c_str(), "r");
        std::vector<gl_wchar_t> back;
        std::vector<gl_wchar_t> buf(1 << 17);
        gl_wchar_t *line = buf.data();
        l->error_cell = 0;
        for (int i = 0; i < 100000 && gl_fgetwcs(l, line, 1 << 17, f) != nullptr; i++)
            for (gl_wchar_t *p = line; *p != 0; p++) back.push_back(*p);
        EXPECT_EQ(l->error_cell, GL_EEND);
        fclose(f);
        if (cs == LATIN) {
            /* the line after the last newline has none: gl_fgetwcs gives it
            ** up, and it stays in the buffer */
            for (gl_wchar_t b = 11; b < 256; b++) back.push_back(line[b - 11]);
        }
        EXPECT_EQ(back, text);
    }
}

} // namespace
