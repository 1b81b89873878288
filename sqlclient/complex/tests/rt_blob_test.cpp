/*
** BYTE and TEXT transfer over a real loopback association to a scripted
** server: the requests the client puts (compared byte for byte), values
** received in pieces into locators and files, TEXT converted across piece
** and chunk boundaries, the replies out of place that must keep the
** stream in step or give the connection up, the array exchange of an
** array FETCH over a real fetch buffer, and the pieces of sent values.
*/
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/complex/tests/loc_make.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"

namespace
{

using namespace sqlitest;
namespace fs = std::filesystem;

const std::string END = s16(12);

/* A descriptor image of a value of size n (first position 1), flags. */
std::string desc(int64_t n, int flags = 0)
{ return blob_desc_image(n, flags); }
const uint8_t *img(const std::string &d) { return reinterpret_cast<const uint8_t *>(d.data()); }

/* A value as pieces of the given sizes and the empty piece. */
std::string pieces(const std::string &v, const std::vector<size_t> &sizes)
{
    std::string out;
    size_t at = 0;
    for (size_t n : sizes) {
        out += s16(39) + s16((int)n) + padded(v.substr(at, n));
        at += n;
    }
    return out + s16(39) + s16(0);
}
std::string error_reply(int code) { return s16(13) + s16(code) + s16(0) + s16(0) + counted(""); }

/* The request of one value for statement 5. */
std::string request_of(const std::string &d) { return s16(4) + s16(5) + s16(38) + d + END; }

class RtBlob : public SqliCurrent
{
  protected:
    void SetUp() override
    {
        SqliCurrent::SetUp();
        stmt.stmt_id = 5;
        register_conn();
    }
    static loc_t memory(int32_t size, char *buffer, int32_t type = 11) { return locmake::memory(size, buffer, type); }
    static std::string slurp(const std::string &path) { return locmake::slurp(path); }
    bool gone() { return state->connection == nullptr; }
};

/* 3,000 bytes in pieces of random sizes land whole; the request is the
** statement id, 38 and the descriptor as it came. */
TEST_F(RtBlob, ReceivesPiecesOfAnySize)
{
    std::string v(3000, '\0');
    std::mt19937 rng(7);
    for (char &c : v) c = (char)(rng() & 0xFF);
    std::vector<size_t> sizes;
    for (size_t left = v.size(); left > 0;) {
        size_t n = std::min(left, (size_t)(1 + rng() % 1500));
        sizes.push_back(n);
        left -= n;
    }
    std::string d = desc(3000);
    ASSERT_TRUE(peer.send(pieces(v, sizes) + END));
    loc_t l = memory(-1, nullptr);
    int32_t ind = 99;
    ASSERT_EQ(rt_blob_receive_locator(img(d), 11, 56, &l, &ind, state, &stmt), 0) << sqlcode();
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(l.value_size, 3000);
    EXPECT_EQ(std::string(l.mem_buffer, 3000), v);
    EXPECT_EQ(client_sent(request_of(d).size()), request_of(d));
    EXPECT_EQ(state->busy, 0);
    free(l.mem_buffer);

    /* the same pieces into a named file */
    std::string path = dir.path() + "/random.bin";
    ASSERT_TRUE(peer.send(pieces(v, sizes) + END));
    ASSERT_EQ(rt_blob_receive_file(img(d), 56, path.c_str(), 0, &ind, 11, state, &stmt), 0) << sqlcode();
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(slurp(path), v);
    EXPECT_EQ(client_sent(request_of(d).size()), request_of(d));
}

/* Pieces the receive buffer holds whole are taken into a memory locator in
** one pass; what lands, the size, the indicator and the next reply read
** are those of the same pieces written to a named file one at a time: many
** small odd and even pieces, pieces that end exactly at a program buffer,
** one past it (cut at the last whole piece, or at the buffer's last byte
** with 0x20), and a descriptor larger than the value sent. */
TEST_F(RtBlob, WholePiecesIntoMemoryAsIntoAFile)
{
    std::mt19937 rng(23);
    std::string v(6000, '\0');
    for (char &c : v) c = (char)(rng() & 0xFF);
    std::vector<size_t> small;
    for (size_t left = v.size(); left > 0;) {
        size_t n = std::min(left, (size_t)(1 + rng() % 37));
        small.push_back(n);
        left -= n;
    }
    struct Case {
        const char *name;
        std::vector<size_t> sizes;
        int32_t buffer; /* -1: the runtime's */
        int flags;      /* the descriptor's */
        int64_t announced;
    } cases[] = {
        {"small pieces into the runtime's buffer", small, -1, 0, 6000},
        {"small pieces into a program buffer of the value's size", small, 6000, 0, 6000},
        {"1,024-byte pieces ending at the buffer", {1024, 1024, 1024, 1024, 1024, 880}, 6000, 0, 6000},
        {"a program buffer a piece short", {1024, 1024, 1024, 1024, 1024, 880}, 5120, 0x10, 6000},
        {"a program buffer short inside a piece, 0x20", small, 4999, 0x10, 6000},
        {"a descriptor larger than the value", {1024, 1024, 1024, 1024, 1024, 880}, -1, 0, 9000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t sent = 0;
        for (size_t n : c.sizes) sent += n;
        std::string wire = pieces(v, c.sizes) + END + pieces("after", {5}) + END;
        std::string d = desc(c.announced, c.flags);
        /* the file: every piece one at a time */
        std::string path = dir.path() + "/whole.bin";
        ASSERT_TRUE(peer.send(wire));
        int32_t find = 99;
        ASSERT_EQ(rt_blob_receive_file(img(d), 56, path.c_str(), 0, &find, 11, state, &stmt), 0) << sqlcode();
        loc_t after = memory(-1, nullptr);
        int32_t ind = 99;
        ASSERT_EQ(rt_blob_receive_locator(img(desc(5)), 11, 56, &after, &ind, state, &stmt), 0);
        EXPECT_EQ(std::string(after.mem_buffer, 5), "after");
        free(after.mem_buffer);
        std::string in_file = slurp(path);
        EXPECT_EQ(in_file.size(), sent);
        /* memory */
        std::vector<char> program(c.buffer > 0 ? (size_t)c.buffer + 16 : 0, 'g');
        loc_t l = memory(c.buffer, c.buffer > 0 ? program.data() : nullptr);
        if (std::string(c.name).find("0x20") != std::string::npos) l.open_flags |= LOC_BUFSIZE_ACCEPT;
        ASSERT_TRUE(peer.send(wire));
        int32_t mind = 99;
        ASSERT_EQ(rt_blob_receive_locator(img(d), 11, 56, &l, &mind, state, &stmt), 0) << sqlcode();
        size_t held = c.buffer > 0 ? std::min(sent, (size_t)c.buffer) : sent;
        if (c.buffer > 0 && (int32_t)sent > c.buffer && (l.open_flags & LOC_BUFSIZE_ACCEPT) == 0) {
            /* without 0x20 the value is cut at the last whole piece */
            size_t whole = 0;
            for (size_t n : c.sizes) {
                if (whole + n > (size_t)c.buffer) break;
                whole += n;
            }
            held = whole;
        }
        EXPECT_EQ(l.value_size, (int32_t)held);
        EXPECT_TRUE(std::string(l.mem_buffer, held) == in_file.substr(0, held));
        EXPECT_EQ(mind, held < sent ? 1 : find);
        if (c.buffer > 0) EXPECT_EQ(std::string(program.data() + c.buffer, 16), std::string(16, 'g'));
        else free(l.mem_buffer);
        after = memory(-1, nullptr);
        ASSERT_EQ(rt_blob_receive_locator(img(desc(5)), 11, 56, &after, &ind, state, &stmt), 0);
        EXPECT_EQ(std::string(after.mem_buffer, 5), "after");
        free(after.mem_buffer);
    }
}

/* A value of more than 4 MiB (a program's buffer that large takes its
** pieces around the processor's caches) in pieces of random sizes up to
** the largest a piece can be, odd ones with their pad: into a program
** buffer that starts off the 16-byte grid, whose bytes beyond the value
** stay as they were, and into a buffer the runtime allocates. */
TEST_F(RtBlob, LargeValuesLandWhole)
{
    const size_t n = (4u << 20) + 5;
    std::string v(n, '\0');
    std::mt19937 rng(11);
    for (char &c : v) c = (char)(rng() & 0xFF);
    std::vector<size_t> sizes;
    for (size_t left = n; left > 0;) {
        size_t k = std::min(left, (size_t)(1 + rng() % 32767));
        sizes.push_back(k);
        left -= k;
    }
    std::string wire = pieces(v, sizes) + END;
    std::string d = desc((int64_t)n);
    std::vector<char> program(n + 64, 'g');
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "program buffer" : "runtime buffer");
        loc_t l = own ? memory((int32_t)n, program.data() + 1) : memory(-1, nullptr);
        /* the peer writes while the client reads: the value is more than
        ** the sockets hold */
        bool sent = false;
        std::thread writer([&] { sent = peer.send(wire); });
        int32_t ind = 99;
        int32_t rc = rt_blob_receive_locator(img(d), 11, 56, &l, &ind, state, &stmt);
        writer.join();
        ASSERT_TRUE(sent);
        ASSERT_EQ(rc, 0) << sqlcode();
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(l.value_size, (int32_t)n);
        EXPECT_TRUE(std::string(l.mem_buffer, n) == v);
        EXPECT_EQ(client_sent(request_of(d).size()), request_of(d));
        if (own) {
            EXPECT_EQ(l.mem_buffer, program.data() + 1);
            EXPECT_EQ(program[0], 'g');
            EXPECT_EQ(std::string(program.data() + 1 + n, 63), std::string(63, 'g'));
        } else {
            free(l.mem_buffer);
        }
    }
}

/* TEXT split inside multibyte characters, across pieces and across the
** 1,028-byte chunks of one piece, equals the whole text converted. */
TEST_F(RtBlob, TextSplitInsideCharactersConverts)
{
    for (const char *db : {"ja_JP.ujis", "ja_JP.sjis"}) {
        SCOPED_TRACE(db);
        CvoConverter *to_db = nullptr, *to_client = nullptr;
        ASSERT_GE(rt_cv_load(&to_db, db, "en_US.utf8"), 0);
        ASSERT_GE(rt_cv_load(&to_client, "en_US.utf8", db), 0);
        std::string utf8 = "x";
        for (int i = 0; i < 700; i++) utf8 += "\xe6\x97\xa5\xe6\x9c\xac"; /* two kanji */
        std::string dbtext(utf8.size() * 2, '\0');
        const char *ip = utf8.data();
        int32_t il = (int32_t)utf8.size();
        char *op = dbtext.data();
        int32_t room = (int32_t)dbtext.size();
        int32_t subst = 0;
        ASSERT_EQ(gl_miconv(to_db, &ip, &il, &op, &room, &subst), 0);
        dbtext.resize(op - dbtext.data());
        /* an odd first piece splits every character after it; the big one
        ** crosses chunk boundaries */
        std::vector<size_t> sizes = {2, 3, 2000, dbtext.size() - 2005};
        rt_locale_state_t *ls = rt_thread_locale_state();
        CvoConverter *saved = ls->db_to_client;
        ls->db_to_client = to_client;
        std::string d = desc((int64_t)dbtext.size());
        ASSERT_TRUE(peer.send(pieces(dbtext, sizes) + END));
        loc_t l = memory(-1, nullptr, 12);
        int32_t ind = 0;
        int32_t rc = rt_blob_receive_locator(img(d), 12, 56, &l, &ind, state, &stmt);
        ls->db_to_client = saved;
        gl_cv_unload(to_db);
        gl_cv_unload(to_client);
        ASSERT_EQ(rc, 0) << sqlcode();
        EXPECT_EQ(l.value_size, (int32_t)utf8.size());
        EXPECT_EQ(std::string(l.mem_buffer, (size_t)l.value_size), utf8);
        free(l.mem_buffer);
        client_sent(request_of(d).size());
    }
}

/* NULL into a named file: an empty file, indicator -1, nothing sent. */
TEST_F(RtBlob, NullIntoNamedFile)
{
    std::string path = dir.path() + "/null.bin";
    std::ofstream(path) << "old";
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_FILE_NAME;
    l.file_name = path.data();
    int32_t ind = 0;
    ASSERT_EQ(rt_blob_receive_locator(img(desc(0, 1)), 12, 56, &l, &ind, state, &stmt), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(l.null_ind, -1);
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(s->send_cursor, s->send_start);
    /* the file form too */
    std::ofstream(path) << "old";
    ASSERT_EQ(rt_blob_receive_file(img(desc(0, 1)), 56, path.c_str(), 0, &ind, 11, state, &stmt), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(s->send_cursor, s->send_start);
}

/* A full program buffer: cut at its end, indicator 1, the rest skipped so
** that the next reply is read in step. */
TEST_F(RtBlob, FullProgramBufferCutsAndKeepsStep)
{
    std::string v(300, 'q');
    for (int i = 0; i < 300; i++) v[i] = (char)('a' + i % 26);
    std::string w = "next value";
    ASSERT_TRUE(peer.send(pieces(v, {151, 149}) + END + pieces(w, {10}) + END));
    std::vector<char> buf(200, 0);
    loc_t l = memory(200, buf.data());
    int32_t ind = 0;
    ASSERT_EQ(rt_blob_receive_locator(img(desc(300, 0x10)), 11, 56, &l, &ind, state, &stmt), 0) << sqlcode();
    EXPECT_EQ(ind, 1);
    EXPECT_EQ(sqlcode(), 0);
    EXPECT_EQ(l.value_size, 200);
    EXPECT_EQ(std::string(buf.data(), 200), v.substr(0, 200));
    loc_t m = memory(-1, nullptr);
    ASSERT_EQ(rt_blob_receive_locator(img(desc(10)), 11, 56, &m, &ind, state, &stmt), 0);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(std::string(m.mem_buffer, 10), w);
    free(m.mem_buffer);
}

/* A server that sends more than its descriptor announced into a buffer
** the runtime allocated for the announced size: the value is cut, and the
** caller learns it by the truncation indicator, as for its own buffer; the
** bytes held are the value's first ones and the stream stays in step. Both
** receivers: the single value and the next value of a fetched row. */
TEST_F(RtBlob, MoreThanAnnouncedIntoTheRuntimeBuffer)
{
    std::string v(6000, '\0');
    for (size_t i = 0; i < v.size(); i++) v[i] = (char)('a' + i % 23);
    const std::vector<size_t> sizes = {1024, 1024, 1024, 1024, 1024, 880};
    struct {
        int64_t announced;
        int flags;
    } const cases[] = {{3000, 0}, {5120, 0}, {3000, 0x10}, {1, 0}, {0, 0}};
    for (bool next : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << (next ? "next" : "single") << " announced " << c.announced
                                            << " flags " << c.flags);
            std::string w = "next value";
            ASSERT_TRUE(peer.send(pieces(v, sizes) + END));
            loc_t l = memory(-1, nullptr);
            int32_t ind = 99, nodata = 0;
            std::string d = desc(c.announced, c.flags);
            if (next) {
                ASSERT_EQ(rt_blob_receive_next(img(d), 11, 56, &l, &ind, &nodata, state), 0) << sqlcode();
                ASSERT_EQ(sqli_get_short(state->connection->stream), 12);
            } else {
                ASSERT_EQ(rt_blob_receive_locator(img(d), 11, 56, &l, &ind, state, &stmt), 0) << sqlcode();
            }
            EXPECT_EQ(ind, 1) << "value_size " << l.value_size;
            EXPECT_GE(l.value_size, 0);
            EXPECT_LT(l.value_size, 6000);
            if (l.value_size > 0) {
                EXPECT_EQ(std::string(l.mem_buffer, (size_t)l.value_size), v.substr(0, (size_t)l.value_size));
            }
            free(l.mem_buffer);
            /* in step: the next value is read whole */
            ASSERT_TRUE(peer.send(pieces(w, {10}) + END));
            loc_t m = memory(-1, nullptr);
            ASSERT_EQ(rt_blob_receive_locator(img(desc(10)), 11, 56, &m, &ind, state, &stmt), 0);
            EXPECT_EQ(ind, 0);
            EXPECT_EQ(std::string(m.mem_buffer, 10), w);
            free(m.mem_buffer);
        }
    }
}

/* A file on /dev/full: -1, the stream in step for the next value. */
TEST_F(RtBlob, FileThatTakesNothingFails)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    std::string v(2500, 'z');
    ASSERT_TRUE(peer.send(pieces(v, {1200, 1300}) + END + pieces("ok", {2}) + END));
    int32_t ind = 0;
    EXPECT_EQ(rt_blob_receive_file(img(desc(2500)), 56, "/dev/full", 0, &ind, 11, state, &stmt), -1);
    EXPECT_EQ(sqlcode(), -464);
    EXPECT_FALSE(gone());
    std::string path = dir.path() + "/ok.bin";
    ASSERT_EQ(rt_blob_receive_file(img(desc(2)), 56, path.c_str(), (int32_t)path.size(), &ind, 11, state, &stmt), 0);
    EXPECT_EQ(slurp(path), "ok");
}

/* The end of a value and errors in its place, each followed by a value
** that must still be read in step. */
TEST_F(RtBlob, EndRepliesAndErrors)
{
    struct Case {
        const char *name;
        std::string reply;
        int32_t rc;
        int32_t code;
        bool closed;
    } cases[] = {
        {"13 instead of a piece", error_reply(-201) + END, -1, -201, false},
        {"13 after the empty piece", pieces("abc", {3}) + error_reply(-202) + END, 0, -202, false},
        {"10 then 12", pieces("abc", {3}) + s16(10) + END, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_sqlca();
        stmt.stmt_flags = 0;
        ASSERT_TRUE(peer.send(c.reply + pieces("xy", {2}) + END));
        loc_t l = memory(-1, nullptr);
        int32_t ind = 0;
        EXPECT_EQ(rt_blob_receive_locator(img(desc(3)), 11, 56, &l, &ind, state, &stmt), c.rc);
        EXPECT_EQ(sqlcode(), c.code);
        EXPECT_EQ((stmt.stmt_flags & RT_STMT_SERVER_CLOSED) != 0, c.closed);
        free(l.mem_buffer);
        clear_sqlca();
        loc_t m = memory(-1, nullptr);
        ASSERT_EQ(rt_blob_receive_locator(img(desc(2)), 11, 56, &m, &ind, state, &stmt), 0);
        EXPECT_EQ(std::string(m.mem_buffer, 2), "xy");
        free(m.mem_buffer);
    }
}

/* Under OPTMSG a deferred reply before the first piece is read first; a
** 56 there ends the value and the connection. */
TEST_F(RtBlob, DeferredRepliesUnderOptmsg)
{
    conn->optmsg = 1;
    std::string done = s16(15) + s16(0) + s32(4) + s32(0) + s32(0);
    ASSERT_TRUE(peer.send(done + END + pieces("abcd", {4}) + END));
    loc_t l = memory(-1, nullptr);
    int32_t ind = 0;
    ASSERT_EQ(rt_blob_receive_locator(img(desc(4)), 11, 56, &l, &ind, state, &stmt), 0) << sqlcode();
    EXPECT_EQ(std::string(l.mem_buffer, 4), "abcd");
    free(l.mem_buffer);
    ASSERT_TRUE(peer.send(s16(56)));
    loc_t m = memory(-1, nullptr);
    EXPECT_EQ(rt_blob_receive_locator(img(desc(4)), 11, 56, &m, &ind, state, &stmt), -1);
    EXPECT_TRUE(gone());
    free(m.mem_buffer);
}

/* Wire faults: a protocol error (-408) and the connection given up. */
TEST_F(RtBlob, WireFaultsGiveTheConnectionUp)
{
    struct Case {
        const char *name;
        std::string reply;
        std::string d;
        int32_t desclen;
    } cases[] = {
        {"negative piece length", s16(39) + s16(-2), desc(10), 56},
        {"descriptor length 55", "", desc(10), 55},
        {"negative size", "", desc(-5), 56},
        {"size above 32 bits", "", [] {
             std::string d = desc(1);
             blob_desc_t bd;
             blob_desc_decode(&bd, img(d));
             bd.f32a[1] = INT32_MIN;
             bd.f32a[2] = INT32_MAX;
             uint8_t b[56];
             blob_desc_encode(&bd, b);
             return std::string(reinterpret_cast<char *>(b), 56);
         }(), 56},
        {"a code out of place", s16(15), desc(10), 56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (gone()) {
            ASSERT_NO_FATAL_FAILURE(reopen(state));
        }
        stmt.stmt_id = 5;
        clear_sqlca();
        if (!c.reply.empty()) {
            ASSERT_TRUE(peer.send(c.reply));
        }
        loc_t l = memory(-1, nullptr);
        int32_t ind = 0;
        EXPECT_EQ(rt_blob_receive_locator(img(c.d), 11, c.desclen, &l, &ind, state, &stmt), -1);
        EXPECT_EQ(sqlcode(), -408);
        EXPECT_TRUE(gone());
        free(l.mem_buffer);
    }
}

/* The descriptors of this process open on path (read from /proc/self/fd). */
int open_on(const std::string &path)
{
    int n = 0;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc/self/fd", ec)) {
        fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec && target == fs::path(path)) n++;
    }
    return n;
}

/* A value into a named file that fails on the wire (an error reply whose
** end is out of place, a cut piece, a value whose end is out of place)
** leaves no descriptor open on the file, through each receive (the end
** replies are read by rt_blob_receive_next's caller): a long-running
** client must not run out of them. */
TEST_F(RtBlob, FailedValueLeavesNoFileOpen)
{
    std::string path = dir.path() + "/failed.bin";
    struct Case {
        const char *name;
        std::string reply;
        bool past_the_value; /* fails after the pieces */
    } cases[] = {
        {"an error then a code out of place", error_reply(-201) + s16(15), false},
        {"a negative piece length", s16(39) + s16(-2), false},
        {"a value then a code out of place", pieces("abc", {3}) + s16(15), true},
    };
    enum { LOCATOR, FILE_FORM, NEXT };
    for (const Case &c : cases) {
        for (int how : {LOCATOR, FILE_FORM, NEXT}) {
            if (how == NEXT && c.past_the_value) continue;
            SCOPED_TRACE(std::string(c.name) + (how == LOCATOR ? ", locator" : how == FILE_FORM ? ", file" : ", next"));
            if (gone()) {
                ASSERT_NO_FATAL_FAILURE(reopen(state));
            }
            stmt.stmt_id = 5;
            clear_sqlca();
            ASSERT_TRUE(peer.send(c.reply));
            loc_t l;
            memset(&l, 0, sizeof l);
            l.kind = LOC_FILE_NAME;
            l.file_name = path.data();
            int32_t ind = 0, nodata = 0;
            std::string d = desc(3);
            int32_t rc = how == LOCATOR     ? rt_blob_receive_locator(img(d), 11, 56, &l, &ind, state, &stmt)
                         : how == FILE_FORM ? rt_blob_receive_file(img(d), 56, path.c_str(), 0, &ind, 11, state, &stmt)
                                            : rt_blob_receive_next(img(d), 11, 56, &l, &ind, &nodata, state);
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(gone());
            EXPECT_EQ(open_on(path), 0);
        }
    }
}

/* ---- array fetch ---- */

class RtBlobArray : public RtBlob
{
  protected:
    std::vector<uint8_t> buf;
    loc_t locs[10];
    int16_t inds[10];
    int32_t ints[10];
    int16_t int_inds[10];
    sqlvar vars[2];
    sqlda area;

    /* Ten rows of an INTEGER and a BYTE column; rows 2, 5 and 8 NULL. */
    void rows()
    {
        stmt.stmt_ncols = 2;
        rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, 2));
        ASSERT_NE(recs, nullptr);
        recs[0].type = 2;
        recs[0].length = 4;
        recs[1].type = 11;
        recs[1].length = 56;
        recs[1].col_offset = 4;
        stmt.stmt_coldesc = recs;
        stmt.stmt_rowlen = 60;
        for (int i = 0; i < 10; i++) {
            std::string row = s32(i) + desc(3 + i, (i == 2 || i == 5 || i == 8) ? 1 : 0);
            buf.insert(buf.end(), row.begin(), row.end());
        }
        stmt.stmt_buf = buf.data();
        stmt.stmt_bufpos = buf.data();
        stmt.stmt_bufsize = (int32_t)buf.size();
        memset(locs, 0, sizeof locs);
        for (loc_t &l : locs) {
            l.kind = LOC_MEMORY;
            l.mem_size = -1;
        }
        memset(vars, 0, sizeof vars);
        vars[0].sqltype = 102;
        vars[0].sqllen = 4;
        vars[0].sqlvalue = reinterpret_cast<char *>(ints);
        vars[0].sqlnull = int_inds;
        vars[1].sqltype = 11;
        vars[1].sqllen = sizeof(loc_t);
        vars[1].sqlvalue = reinterpret_cast<char *>(locs);
        vars[1].sqlnull = inds;
        memset(&area, 0, sizeof area);
        area.sqld = 2;
        area.sqlvarp = vars;
    }
    void TearDown() override
    {
        rt_colrecs_free(stmt.stmt_coldesc, 2, 1);
        for (loc_t &l : locs)
            if (l.kind == LOC_MEMORY && (l.mem_flags & LOC_ALLOC)) free(l.mem_buffer);
        RtBlob::TearDown();
    }
};

/* Ten rows with three NULLs: 92 carries 7 and seven requests follow; the
** values land in their locators, the indicators in their slots. */
TEST_F(RtBlobArray, TenRowsThreeNull)
{
    ASSERT_NO_FATAL_FAILURE(rows());
    int32_t h = rt_fetch_decode_blob_columns(&stmt, &area, 10);
    ASSERT_EQ(h, 7);
    EXPECT_EQ(vars[1].sqlnull, inds + 9);
    for (int i = 0; i < 10; i++) EXPECT_EQ(inds[i], (i == 2 || i == 5 || i == 8) ? -1 : 0) << i;
    EXPECT_EQ(locs[5].null_ind, -1);
    EXPECT_EQ(locs[4].blob_type, 11);

    /* what the fetch puts around the requests */
    ASSERT_EQ(sqli_put_short(92, s), 0);
    ASSERT_EQ(sqli_put_short(h, s), 0);
    ASSERT_EQ(sqli_put_stmt_id(5, state), 0);
    std::string expect = s16(92) + s16(7) + s16(4) + s16(5);
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(rt_fetch_request_blobs(&stmt, 0, nullptr, &area, state), 0);
        if (!(i == 2 || i == 5 || i == 8)) expect += s16(38) + desc(3 + i);
        stmt.stmt_bufpos += 60;
    }
    ASSERT_EQ(sqli_send_end(state, s), 0);
    expect += END;
    EXPECT_EQ(client_sent(expect.size()), expect);

    /* row 0's value is cut: its program buffer of 112 bytes takes a
    ** smaller part of the 200 bytes that come (the descriptor's flag 0x10) */
    std::vector<char> small(112);
    locs[0].kind = LOC_MEMORY;
    locs[0].mem_size = 112;
    locs[0].mem_buffer = small.data();
    locs[0].open_flags |= LOC_BUFSIZE_ACCEPT;
    std::string reply = pieces(std::string(200, 'A'), {200});
    for (int i = 1; i < 10; i++)
        if (!(i == 2 || i == 5 || i == 8)) reply += pieces(std::string((size_t)(3 + i), (char)('A' + i)), {(size_t)(3 + i)});
    ASSERT_TRUE(peer.send(reply + END));
    stmt.stmt_bufpos = buf.data();
    int32_t total = 0;
    for (int k = 0; k < 10; k++) {
        int32_t got = rt_fetch_receive_blobs(&stmt, 0, nullptr, &area, 0, k, state);
        ASSERT_GE(got, 0) << k;
        total += got;
        stmt.stmt_bufpos += 60;
    }
    EXPECT_EQ(total, 7);
    ASSERT_EQ(rt_fetch_end_reply(state, &stmt), 0);
    EXPECT_EQ(vars[1].sqlvalue, reinterpret_cast<char *>(&locs[9]));
    /* each row's indicator in its own slot: the cut one 1 */
    for (int i = 0; i < 10; i++) EXPECT_EQ(inds[i], i == 0 ? 1 : (i == 2 || i == 5 || i == 8) ? -1 : 0) << i;
    EXPECT_EQ(rt_sqlca()->sqlwarn[1], 'W');
    EXPECT_EQ(locs[0].value_size, 112);
    EXPECT_EQ(std::string(small.data(), 112), std::string(112, 'A'));
    for (int i = 1; i < 10; i++) {
        if (i == 2 || i == 5 || i == 8) continue;
        EXPECT_EQ(locs[i].value_size, 3 + i);
        EXPECT_EQ(std::string(locs[i].mem_buffer, (size_t)(3 + i)), std::string((size_t)(3 + i), (char)('A' + i)));
    }
    EXPECT_EQ(sqlcode(), 0);
}

/* Receivers of the wrong kind, without a value, or a file: refused before
** anything is asked. */
TEST_F(RtBlobArray, WrongReceivers)
{
    struct Case {
        int16_t type;
        bool value;
        int32_t code;
    } cases[] = {{102, true, -608}, {11, false, -402}, {116, true, -999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        buf.clear();
        rt_colrecs_free(stmt.stmt_coldesc, 2, 1);
        ASSERT_NO_FATAL_FAILURE(rows());
        vars[1].sqltype = c.type;
        if (!c.value) vars[1].sqlvalue = nullptr;
        clear_sqlca();
        EXPECT_EQ(rt_fetch_request_blobs(&stmt, 0, nullptr, &area, state), c.code);
        EXPECT_EQ(sqlcode(), c.code);
        EXPECT_EQ(s->send_cursor, s->send_start);
    }
}

/* A row whose collection length points past the row, and one whose
** variable-length item is cut: -1219 before anything is asked. */
TEST_F(RtBlobArray, CutImagesAreFoundFirst)
{
    for (int type : {19, 43}) {
        SCOPED_TRACE(type);
        buf.clear();
        rt_colrecs_free(stmt.stmt_coldesc, 2, 1);
        ASSERT_NO_FATAL_FAILURE(rows());
        rt_colrec_t *recs = static_cast<rt_colrec_t *>(stmt.stmt_coldesc);
        recs[0].type = (int16_t)type;
        /* every row: a 4-byte image (header only) for the first column,
        ** whose length the third row makes run past its end */
        for (int i = 0; i < 10; i++) {
            uint8_t *row = buf.data() + 60 * i;
            if (type == 19)
                memcpy(row, i == 2 ? "\x00\x00\x00\x40" : "\x00\x00\x00\x00", 4);
        }
        if (type == 43) {
            /* five-byte header: flag and length; the row keeps 60 bytes */
            std::vector<uint8_t> b2;
            for (int i = 0; i < 10; i++) {
                std::string row = std::string(1, '\0') + s32(i == 6 ? 200 : 0) + desc(3) ;
                row.resize(61 - 1, '\0');
                b2.insert(b2.end(), row.begin(), row.end());
            }
            buf = b2;
            stmt.stmt_buf = buf.data();
            stmt.stmt_bufpos = buf.data();
        }
        clear_sqlca();
        EXPECT_EQ(rt_fetch_decode_blob_columns(&stmt, &area, 10), -1);
        EXPECT_EQ(sqlcode(), -1219);
        EXPECT_EQ(s->send_cursor, s->send_start);
        EXPECT_FALSE(gone());
    }
}

/* Rows with lengths of their own: the walk takes each row's end from the
** row-length table; a length past the buffer is a cut row. */
TEST_F(RtBlobArray, RowLengthTable)
{
    ASSERT_NO_FATAL_FAILURE(rows());
    int32_t table[3 + 11] = {-1, 600, 10};
    for (int i = 0; i < 10; i++) table[3 + i] = 60;
    stmt.stmt_rowlens_mode = 1;
    stmt.stmt_putlens = table;
    EXPECT_EQ(rt_fetch_decode_blob_columns(&stmt, &area, 10), 7);
    vars[1].sqlnull = inds;
    table[3 + 9] = 61;
    clear_sqlca();
    EXPECT_EQ(rt_fetch_decode_blob_columns(&stmt, &area, 10), -1);
    EXPECT_EQ(sqlcode(), -1219);
    vars[1].sqlnull = inds;
    table[3 + 9] = 60;
    table[3 + 4] = 30; /* the BYTE descriptor of row 4 cut by its row's end */
    clear_sqlca();
    EXPECT_EQ(rt_fetch_decode_blob_columns(&stmt, &area, 10), -1);
    EXPECT_EQ(sqlcode(), -1219);
    stmt.stmt_putlens = nullptr;
    stmt.stmt_rowlens_mode = 0;
}

/* ---- sending ---- */

class RtBlobSend : public RtBlob
{
  protected:
    /* The client's bytes: 41 and the count, then pieces until each value's
    ** empty piece; returns the values' bytes in pieces' sizes. */
    std::vector<std::vector<int>> piece_sizes;
    std::string values;

    void read_values(int count, const std::string &wire)
    {
        ASSERT_GE(wire.size(), 4u);
        EXPECT_EQ(wire.substr(0, 4), s16(41) + s16(count));
        size_t at = 4;
        for (int v = 0; v < count; v++) {
            piece_sizes.emplace_back();
            for (;;) {
                ASSERT_LE(at + 4, wire.size());
                EXPECT_EQ(wire.substr(at, 2), s16(39));
                int n = ((uint8_t)wire[at + 2] << 8) | (uint8_t)wire[at + 3];
                at += 4;
                if (n == 0) break;
                piece_sizes.back().push_back(n);
                values += wire.substr(at, (size_t)n);
                at += (size_t)(n + (n & 1));
            }
        }
        EXPECT_EQ(at, wire.size());
    }
    /* Sends the one-entry list and returns what arrived. */
    int32_t send_one(sqlvar *v, int count = 1)
    {
        SQLI_BLOB_INPUTS(state) = count;
        sqlda list;
        memset(&list, 0, sizeof list);
        list.sqld = 1;
        list.sqlvarp = v;
        return rt_blob_send_inputs(&list, nullptr, state);
    }
    /* The next n bytes the client put, its send buffer flushed first (a
    ** value given up leaves message 40 for the request's end to send). */
    std::string flushed(size_t n)
    {
        EXPECT_EQ(sqli_flush(s), 0);
        return client_sent(n);
    }
    static sqlvar locator_var(loc_t *l)
    {
        sqlvar v;
        memset(&v, 0, sizeof v);
        v.sqltype = HOST_LOCATOR;
        v.sqllen = sizeof(loc_t);
        v.sqlvalue = reinterpret_cast<char *>(l);
        return v;
    }
};

/* Values from memory go in pieces of 1,024 bytes and the empty piece: 2,500
** bytes as 1,024, 1,024 and 452; an odd rest with its pad; 0 bytes as the
** empty piece alone; a buffer longer than value_size sends value_size.
** Values of many pieces fill the send buffer several times over (pieces
** cut by its end) and cross the spans the locator is read in. */
TEST_F(RtBlobSend, MemoryValueInPieces)
{
    struct Case {
        int size;
        int buffer;
        std::vector<int> sizes;
    };
    auto pieces = [](int n) {
        std::vector<int> v(n / 1024, 1024);
        if (n % 1024 != 0) v.push_back(n % 1024);
        return v;
    };
    std::vector<Case> cases = {
        {2500, 2500, {1024, 1024, 452}},
        {1025, 1025, {1024, 1}},
        {0, 16, {}},
        {1500, 4000, {1024, 476}},
        {65536, 65536, pieces(65536)},
        {65537, 65537, pieces(65537)},
        {200001, 250000, pieces(200001)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string v((size_t)c.buffer, '\0');
        for (int i = 0; i < c.buffer; i++) v[i] = (char)(i * 7);
        loc_t l = memory(c.buffer, v.data());
        l.value_size = c.size;
        sqlvar var = locator_var(&l);
        ASSERT_EQ(send_one(&var), 0);
        size_t wire = 4 + 4 * (c.sizes.size() + 1) + (size_t)c.size + (size_t)(c.size & 1);
        piece_sizes.clear();
        values.clear();
        read_values(1, client_sent(wire));
        ASSERT_EQ(piece_sizes.size(), 1u);
        EXPECT_EQ(piece_sizes[0], c.sizes);
        EXPECT_EQ(values, v.substr(0, (size_t)c.size));
        EXPECT_EQ(l.value_size, c.size);
        EXPECT_EQ(state->busy, 0);
    }
}

/* A named file with 0x10 goes to its end whatever value_size says. */
TEST_F(RtBlobSend, FileToItsEnd)
{
    std::string path = dir.path() + "/send.bin";
    std::string v(1500, 'f');
    std::ofstream(path, std::ios::binary) << v;
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_FILE_NAME;
    l.file_name = path.data();
    l.value_size = 10;
    l.open_flags = LOC_USEALL;
    sqlvar var = locator_var(&l);
    ASSERT_EQ(send_one(&var), 0);
    read_values(1, client_sent(4 + 4 + 1024 + 4 + 476 + 4));
    EXPECT_EQ(values, v);
    EXPECT_EQ(l.value_size, 1500);
}

/* 1,028 euro signs in cp1252 go as UTF-8: the first 1,024 bytes become one
** piece of 3,072 bytes, the last 4 one of 12. */
TEST_F(RtBlobSend, TextConvertedToTheDatabase)
{
    CvoConverter *cv = nullptr;
    ASSERT_GE(rt_cv_load(&cv, "en_US.utf8", "en_US.1252"), 0);
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *saved = ls->client_to_db;
    ls->client_to_db = cv;
    std::string v(1028, '\x80');
    loc_t l = memory(1028, v.data(), 12);
    l.value_size = 1028;
    sqlvar var = locator_var(&l);
    int32_t rc = send_one(&var);
    ls->client_to_db = saved;
    gl_cv_unload(cv);
    ASSERT_EQ(rc, 0);
    read_values(1, client_sent(4 + 4 + 3072 + 4 + 12 + 4));
    std::string euro;
    for (int i = 0; i < 1028; i++) euro += "\xe2\x82\xac";
    EXPECT_EQ(values, euro);
    EXPECT_EQ(piece_sizes[0], (std::vector<int>{3072, 12}));
}

int32_t read_fails(loc_t *, char *, int32_t) { return -9; }
int32_t close_fails(loc_t *) { return -8; }
int32_t open_ok(loc_t *, int32_t, int32_t) { return 0; }
int32_t read_some(loc_t *l, char *b, int32_t n)
{
    if (l->bytes_moved >= 5) return 0;
    memset(b, 'k', (size_t)(n < 5 ? n : 5));
    return n < 5 ? n : 5;
}

/* Failures give the value up with message 40: a failing read (-454), a
** file that cannot be read (-463), a failing close (-453), a name of 261
** characters (-461). */
TEST_F(RtBlobSend, FailuresGiveTheValueUp)
{
    loc_t r;
    memset(&r, 0, sizeof r);
    r.kind = LOC_USER;
    r.value_size = -1;
    r.open_fn = open_ok;
    r.read_fn = read_fails;
    r.close_fn = close_fails;
    sqlvar v = locator_var(&r);
    EXPECT_EQ(send_one(&v), -454);
    EXPECT_EQ(flushed(6), s16(41) + s16(1) + s16(40));

    r.read_fn = read_some;
    r.value_size = -1; /* the close left the bytes moved there */
    EXPECT_EQ(send_one(&v), -453);
    EXPECT_EQ(flushed(4 + 4 + 6 + 4 + 2), s16(41) + s16(1) + s16(39) + s16(5) + "kkkkk" + std::string(1, '\0') +
                                              s16(39) + s16(0) + s16(40));

    sqlvar f;
    memset(&f, 0, sizeof f);
    f.sqltype = HOST_LOB_STRING;
    std::string d = dir.path();
    f.sqlvalue = d.data();
    EXPECT_EQ(send_one(&f), -463);
    EXPECT_EQ(flushed(6), s16(41) + s16(1) + s16(40));

    std::string longname(261, 'n');
    f.sqlvalue = longname.data();
    EXPECT_EQ(send_one(&f), -461);
    EXPECT_EQ(flushed(6), s16(41) + s16(1) + s16(40));
    EXPECT_EQ(rt_blob_send_file(longname.c_str(), 0, 11, state), -461);
    EXPECT_EQ(flushed(2), s16(40));
}

/* Message 41's count, kept by the value encoder, equals the values sent
** when the list holds NULL locators, NULL indicators and other types. */
TEST_F(RtBlobSend, CountMatchesTheValuesSent)
{
    std::string path = dir.path() + "/in.txt";
    std::ofstream(path, std::ios::binary) << "file-value";
    std::string a = "locator-value";
    loc_t la = memory((int32_t)a.size(), a.data());
    la.value_size = (int32_t)a.size();
    loc_t lnull = memory(4, a.data());
    lnull.null_ind = -1;
    lnull.value_size = 4;
    loc_t lind = memory(4, a.data());
    lind.value_size = 4;
    int16_t minus = -1;
    int32_t number = 42;
    sqlvar vars[5];
    vars[0] = locator_var(&la);
    vars[1] = locator_var(&lnull);
    vars[2] = locator_var(&lind);
    vars[2].sqlnull = &minus;
    memset(&vars[3], 0, sizeof vars[3]);
    vars[3].sqltype = 102;
    vars[3].sqllen = 4;
    vars[3].sqlvalue = reinterpret_cast<char *>(&number);
    memset(&vars[4], 0, sizeof vars[4]);
    vars[4].sqltype = HOST_LOB_STRING;
    vars[4].sqlvalue = path.data();
    sqlda list;
    memset(&list, 0, sizeof list);
    list.sqld = 5;
    list.sqlvarp = vars;
    ASSERT_EQ(sqli_put_bind_values(5, &list, nullptr, state), 0) << sqlcode();
    ASSERT_EQ(SQLI_BLOB_INPUTS(state), 2);
    size_t message5 = (size_t)(s->send_cursor - s->send_start);
    ASSERT_EQ(rt_blob_send_inputs(&list, nullptr, state), 0);
    std::string tail = s16(41) + s16(2) + s16(39) + s16(13) + padded("locator-value") + s16(39) + s16(0) +
                       s16(39) + s16(10) + "file-value" + s16(39) + s16(0);
    std::string got = client_sent(message5 + tail.size());
    ASSERT_EQ(got.size(), message5 + tail.size());
    read_values(2, got.substr(message5));
    EXPECT_EQ(values, "locator-valuefile-value");
}

} // namespace
