/*
** Smart large objects and routines by handle against the built testlisten
** over loopback TCP: the routine lookup (101, 104, 101), calls by handle
** (102, 5, 104 and reply 103) of the fifteen large-object routines,
** message 97 both ways in both length forms, the client-file exchange of
** reply 98, the server's own files, the LOWRITE fault, handles across a
** restart, and the refusals (-9810 with the ISAM code of the reason).
** Objects are read back through SQLite on the database file.
*/
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tests/tl_loopback_fixture.h"
#include "tools/testlisten/tl_routines.h"
#include "tools/testlisten/tl_sblob.h"
#include "testsupport/test_db_open.h"

namespace
{

using trvtest::tlw_int8;
using trvtest::tlw_lvarchar;
using trvtest::tlw_opaque;

enum {
    COL_SBINFO = 1, CREATE, RELEASE, OPEN, CLOSE, SEEK, LOCK, UNLOCK, TELL, TRUNCATE, FROM_FILE, TO_FILE, FILENAME,
    ALTER, STAT
};

/* A create-spec as the client's default makes it (full or compact form),
** in this machine's byte order. */
std::string spec(bool full, int32_t flags = 0, int64_t est = -1)
{
    std::string s(full ? 596 : 164, '\0');
    uint32_t magic = 0xdadafeed;
    memcpy(&s[0], &magic, 4);
    memcpy(&s[4], &flags, 4);
    uint64_t mag = est < 0 ? (uint64_t)-est : (uint64_t)est;
    uint32_t lo = (uint32_t)mag, hi = (uint32_t)(mag >> 32);
    int16_t sign = est < 0 ? -1 : 1;
    memcpy(&s[12], &lo, 4);
    memcpy(&s[16], &hi, 4);
    memcpy(&s[20], &sign, 2);
    return s;
}

int64_t host_int8(const std::string &b, size_t at)
{
    uint32_t lo = 0, hi = 0;
    int16_t sign = 0;
    memcpy(&lo, b.data() + at, 4);
    memcpy(&hi, b.data() + at + 4, 4);
    memcpy(&sign, b.data() + at + 8, 2);
    int64_t v = (int64_t)(((uint64_t)hi << 32) | lo);
    return sign < 0 ? -v : v;
}

std::string pattern(size_t n, int seed = 0)
{
    std::string d(n, '\0');
    for (size_t i = 0; i < n; i++) d[i] = (char)((i * 7 + (size_t)seed) % 251);
    return d;
}

/* The length of an object's stored value. */
const char kStoredLength[] = "SELECT length(data) FROM _tl_sblob WHERE id = ?";

class TlSblob : public TlLoopback
{
  public:
    std::unique_ptr<TlWireClient> w;
    bool names = true;

    void start(const std::vector<std::string> &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(listen(options));
        connect(std::string("@") + kServer, "c");
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out();
        w = std::make_unique<TlWireClient>(state);
        names = (w->caps()[0] & 0x20) != 0;
        ASSERT_TRUE(w->run("create database lo with log").done);
    }

    TlwReply call(int32_t handle, const std::vector<std::string> &values, bool info = false)
    {
        w->put_call(handle, values, info);
        return w->send_read();
    }
    std::string blob(const std::string &h) { return tlw_opaque("blob", h, names); }
    std::string text(const std::string &t) { return tlw_lvarchar(t, names); }

    /* Creates an object opened with mode: its handle and descriptor. */
    void create(int32_t mode, std::string *handle, int32_t *desc, bool full = true)
    {
        TlwReply r = call(CREATE, {tlw_opaque("qrv_lo_spec", spec(full), names), tlw_int(mode),
                                   blob(std::string(72, '\0'))});
        ASSERT_EQ(r.sqlcode, 0) << r.isam;
        ASSERT_EQ(r.results.size(), 2u);
        EXPECT_EQ(r.results[0].type, 40);
        ASSERT_EQ(r.results[0].bytes.size(), 72u);
        EXPECT_EQ(r.results[0].bytes.substr(0, 6), std::string("TLSBlo"));
        *handle = r.results[0].bytes;
        *desc = (int32_t)r.results[1].i;
    }
    TlwReply write(int32_t desc, const std::string &data, bool seek = false, int64_t off = 0, int whence = 0)
    {
        w->put_lo_write(desc, data, seek, off, whence);
        return w->send_read();
    }
    TlwReply read(int32_t desc, int32_t n, bool seek = false, int64_t off = 0, int whence = 0)
    {
        w->put_lo_read(desc, n, seek, off, whence);
        return w->send_read();
    }
    /* The object's bytes as the database file holds them (the server's
    ** view of them; SQL names another column of the object's id). */
    std::string stored(const std::string &handle, const char *sql = "SELECT data FROM _tl_sblob_bytes WHERE id = ?")
    {
        int64_t id = 0;
        for (int k = 0; k < 8; k++) id = (id << 8) | (uint8_t)handle[52 + k];
        sqlite3 *h = nullptr;
        test_db_open(db_file("lo").c_str(), &h);
        sqlite3_stmt *q = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(q, 1, id);
            if (sqlite3_step(q) == SQLITE_ROW)
                out.assign((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(h);
        return out;
    }
};

/* Every signature found whatever its blanks and case, handles 1 to 15;
** the full description before the handle; an unknown one -674. Golden
** bytes of replies 104 and 101. */
TEST_F(TlSblob, RoutineLookup)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int32_t h = 1; h <= 15; h++) {
        std::string sig = testlisten::tl_routine_signature(h);
        std::string odd;
        for (char c : sig) odd += c == '(' ? std::string(" ( ") : c == ',' ? std::string(" , ") : std::string(1, (char)toupper(c));
        w->put_lookup(odd, 0);
        TlwReply r = w->send_read();
        EXPECT_EQ(r.handle, h) << sig;
        EXPECT_EQ(r.raw, sqligolden::s16(101) + sqligolden::s32(h) + sqligolden::END);
    }
    w->put_lookup("function vizururi.qrv_lo_open(blob,integer)", 1);
    TlwReply r = w->send_read();
    EXPECT_EQ(r.raw, sqligolden::lo_lookup_described(OPEN)) << testing::PrintToString(r.raw);
    w->put_lookup("function vizururi.qrv_lo_nothing(integer)", 0);
    r = w->send_read();
    EXPECT_EQ(r.sqlcode, -674);
    EXPECT_EQ(r.text, "function vizururi.qrv_lo_nothing(integer)");
    EXPECT_EQ(r.handle, -1);
}

/* Create, write 70,000 bytes in pieces of 32,000, 32,000 and 6,000, read
** back at offsets (never more than asked, T 0 with one empty piece), seek,
** tell, stat, lock, unlock, truncate, alter, filename, release, close;
** the bytes checked in the database file. */
TEST_F(TlSblob, CreateWriteReadAndEveryRoutine)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(w->run("create table t (id integer, b blob)").done);
    TlwReply r = call(COL_SBINFO, {text("lo@" + std::string(kServer) + ":t.b"), tlw_opaque("qrv_lo_spec", spec(true), names)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    ASSERT_EQ(r.results.size(), 2u);
    ASSERT_EQ(r.results[0].bytes.size(), 596u);
    EXPECT_EQ(r.results[0].bytes.substr(40, 128), "sbspace" + std::string(121, ' '));
    EXPECT_EQ(call(COL_SBINFO, {text("lo:t.nope"), tlw_opaque("qrv_lo_spec", spec(true), names)}).sqlcode, -217);
    EXPECT_EQ(call(COL_SBINFO, {text("lo:gone.b"), tlw_opaque("qrv_lo_spec", spec(true), names)}).sqlcode, -206);
    /* A column's PUT space comes first: each column its own, in any of
    ** the clause's forms; a column without one keeps the default; the
    ** record goes with DROP TABLE. An owner named is the table's. */
    ASSERT_TRUE(w->run("create table \"vizururi\".p (id integer, b1 blob, b2 clob, b3 blob) put b1 in (sb1, sb9) "
                       "(log), b2 in sb2 extent size 16 lock mode row")
                    .done);
    const struct {
        const char *column, *space;
    } puts[] = {{"lo:p.b1", "sb1"}, {"lo:\"vizururi\".p.b2", "sb2"}, {"lo:p.b3", "sbspace"}};
    for (const auto &c : puts) {
        r = call(COL_SBINFO, {text(c.column), tlw_opaque("qrv_lo_spec", spec(true), names)});
        ASSERT_EQ(r.sqlcode, 0) << c.column;
        ASSERT_EQ(r.results.size(), 2u);
        EXPECT_EQ(r.results[0].bytes.substr(40, 128), c.space + std::string(128 - strlen(c.space), ' ')) << c.column;
    }
    ASSERT_TRUE(w->run("drop table p").done);
    ASSERT_TRUE(w->run("create table p (id integer, b1 blob)").done);
    r = call(COL_SBINFO, {text("lo:p.b1"), tlw_opaque("qrv_lo_spec", spec(true), names)});
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].bytes.substr(40, 128), "sbspace" + std::string(121, ' ')) << "the record went with the table";

    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(testlisten::TL_LO_RDWR, &h, &d));
    std::string data = pattern(70000);
    r = write(d, data);
    EXPECT_EQ(r.raw, sqligolden::lo_write_reply(70000));
    EXPECT_EQ(stored(h), data);

    r = read(d, 100, true, 0, 0);
    EXPECT_EQ(r.lo_count, 100);
    EXPECT_EQ(r.lo_data, data.substr(0, 100));
    r = read(d, 70000, true, 0, 0);
    EXPECT_EQ(r.lo_pieces, (std::vector<int32_t>{32000, 32000, 6000}));
    EXPECT_EQ(r.lo_data, data);
    r = read(d, 100, true, 69960, 0);
    EXPECT_EQ(r.lo_count, 40) << "never more than the object holds";
    EXPECT_EQ(r.lo_data, data.substr(69960));
    r = read(d, 0, true, 10, 0);
    EXPECT_EQ(r.raw, sqligolden::lo_read_reply({}, true)) << "T 0 and one empty piece";
    r = read(d, 5, true, -5, 2);
    EXPECT_EQ(r.lo_data, data.substr(69995));

    r = call(SEEK, {tlw_int(d), tlw_int8(1000), tlw_int(0), tlw_int8(0)});
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].i, 1000);
    r = read(d, 10);
    EXPECT_EQ(r.lo_data, data.substr(1000, 10)) << "from the position the seek set";
    r = call(TELL, {tlw_int(d), tlw_int8(0)});
    EXPECT_EQ(r.results.at(0).i, 1010);
    using sqligolden::s16;
    using sqligolden::s32;
    EXPECT_EQ(r.raw, s16(103) + s16(2) + s16(17) + s16(0) + s16(0) + sqligolden::int8_wire(1010) + s16(2) + s16(0) +
                         s16(0) + s32(0) + sqligolden::END)
        << "103: INT8 and INTEGER, no extended header";
    EXPECT_EQ(call(LOCK, {tlw_int(d), tlw_int8(0), tlw_int(0), tlw_int8(10), tlw_int(1)}).sqlcode, 0);
    EXPECT_EQ(call(UNLOCK, {tlw_int(d), tlw_int8(0), tlw_int(0), tlw_int8(10)}).sqlcode, 0);

    r = call(STAT, {tlw_int(d), tlw_opaque("qrv_lo_stat", std::string(644, '\0'), names)});
    ASSERT_EQ(r.sqlcode, 0);
    ASSERT_EQ(r.results.at(0).bytes.size(), 644u);
    EXPECT_EQ(host_int8(r.results[0].bytes, 4), 70000);
    EXPECT_EQ(host_int8(r.results[0].bytes, 40 + 12), -1) << "the embedded spec's estimated size";

    EXPECT_EQ(call(ALTER, {blob(h), tlw_opaque("qrv_lo_spec", spec(true, 18, 5000), names)}).sqlcode, 0);
    r = call(STAT, {tlw_int(d), tlw_opaque("qrv_lo_stat", std::string(644, '\0'), names)});
    EXPECT_EQ(host_int8(r.results.at(0).bytes, 40 + 12), 5000);

    EXPECT_EQ(call(TRUNCATE, {tlw_int(d), tlw_int8(100)}).sqlcode, 0);
    EXPECT_EQ(stored(h), data.substr(0, 100));
    EXPECT_EQ(call(TRUNCATE, {tlw_int(d), tlw_int8(101)}).isam, testlisten::TL_LO_E_ARG) << "truncate does not grow";
    r = call(FILENAME, {blob(h), text("x")});
    ASSERT_EQ(r.results.size(), 1u);
    char name[32];
    snprintf(name, sizeof name, "x.%016llx", (unsigned long long)(uint8_t)h[59]);
    EXPECT_EQ(r.raw, s16(103) + s16(1) + s16(43) + s16(0) + s16(0) + s16(0) + s16(0) + sqligolden::counted(name) +
                         sqligolden::END)
        << "103: LVARCHAR after the extended header";
    EXPECT_EQ(r.results[0].type, 43);
    EXPECT_EQ(r.results[0].bytes.substr(0, 2), "x.");
    EXPECT_EQ(call(RELEASE, {blob(h)}).sqlcode, 0);
    EXPECT_EQ(call(CLOSE, {tlw_int(d)}).sqlcode, 0);
    r = call(CLOSE, {tlw_int(d)});
    EXPECT_EQ(r.sqlcode, -9810);
    EXPECT_EQ(r.isam, testlisten::TL_LO_E_DESC);

}

/* A BLOB column stores the handle (type 41, extended id 10 "blob"; CLOB
** 11 "clob"); the handle read back from the row opens the object from
** another connection. */
TEST_F(TlSblob, BlobColumnRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(w->run("create table t (id integer, b blob, c clob)").done);
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(8, &h, &d));
    ASSERT_EQ(write(d, "in a row").lo_count, 8);
    TlwReply r = w->run("insert into t values (1, ?, ?)", {blob(h), tlw_opaque("clob", h, names)});
    ASSERT_TRUE(r.done) << r.sqlcode << " " << r.text;
    EXPECT_TRUE(w->run("insert into t values (2, ?, NULL)", {blob(std::string(5, 'x'))}).sqlcode != 0)
        << "a handle of another size";
    /* A handle from a host variable comes as a send-receive value (44)
    ** named "blob": taken as a BLOB value too. */
    if (names) {
        std::string sr = trvtest::tlw_s16(44) + trvtest::tlw_counted("") + trvtest::tlw_counted("blob") +
                         trvtest::tlw_s16(0) + trvtest::tlw_s16(0) + trvtest::tlw_s32(72) + h;
        r = w->run("insert into t values (3, ?, NULL)", {sr});
        EXPECT_TRUE(r.done) << r.sqlcode << " " << r.text;
        sr = trvtest::tlw_s16(44) + trvtest::tlw_counted("") + trvtest::tlw_counted("blob") + trvtest::tlw_s16(0) +
             trvtest::tlw_s16(0) + trvtest::tlw_s32(6) + std::string(6, 'x');
        EXPECT_EQ(w->run("insert into t values (4, ?, NULL)", {sr}).sqlcode, -201) << "a handle of another size";
    }
    w->put_prepare("select b, c from t where id = 1");
    w->put_code(22);
    w->put_code(49);
    w->put_code(16);
    w->put_code(11);
    r = w->send_read();
    ASSERT_EQ(r.cols.size(), 2u);
    EXPECT_EQ(r.cols[0].type, 41);
    EXPECT_EQ(r.cols[0].extid, 10);
    EXPECT_EQ(r.cols[0].type_name, "blob");
    EXPECT_EQ(r.cols[1].extid, 11);
    EXPECT_EQ(r.cols[1].type_name, "clob");
    ASSERT_EQ(r.row_images.size(), 1u);
    std::string image = std::string(1, '\0') + trvtest::tlw_s32(72) + h;
    EXPECT_EQ(r.row_images[0], image + image);
    /* as stored: the handle's 72 bytes */
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_file("lo").c_str(), &db), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = 1", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(std::string((const char *)sqlite3_column_blob(q, 0), (size_t)sqlite3_column_bytes(q, 0)), h);
    sqlite3_finalize(q);
    sqlite3_close(db);

    connect(std::string("lo@") + kServer, "other");
    ASSERT_EQ(sqlcode(), 0);
    TlWireClient w2(state);
    w2.put_prepare("select b from t where id = 1");
    w2.put_code(49);
    w2.put_code(16);
    w2.put_code(11);
    r = w2.send_read();
    ASSERT_EQ(r.row_images.size(), 1u);
    std::string from_row = r.row_images[0].substr(5);
    w2.put_call(OPEN, {blob(from_row), tlw_int(4)});
    r = w2.send_read();
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    w2.put_lo_read((int32_t)r.results.at(0).i, 100);
    EXPECT_EQ(w2.send_read().lo_data, "in a row");
}

/* Open modes: 0x4 reads only, 0x8 writes only (other bits such as 0x400
** accepted), 0x2 both; a forged handle, a descriptor not open, a value
** count other than the routine's, an unknown routine handle. */
TEST_F(TlSblob, OpenModesAndRefusals)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(8, &h, &d));
    EXPECT_EQ(write(d, "abcdef").lo_count, 6);
    TlwReply r = read(d, 3, true, 0, 0);
    EXPECT_EQ(r.lo_count, testlisten::TL_LO_E_MODE) << "write-only";
    EXPECT_EQ(r.lo_code, testlisten::TL_LO_E_MODE);
    struct Case {
        int32_t mode;
        bool reads, writes;
    } cases[] = {{4, true, false}, {8, false, true}, {1032, false, true}, {2, true, true}, {0x400 | 0x4, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        r = call(OPEN, {blob(h), tlw_int(c.mode)});
        ASSERT_EQ(r.sqlcode, 0);
        int32_t o = (int32_t)r.results.at(0).i;
        EXPECT_EQ(read(o, 3, true, 0, 0).lo_count, c.reads ? 3 : testlisten::TL_LO_E_MODE);
        EXPECT_EQ(write(o, "xy", true, 0, 0).lo_count, c.writes ? 2 : testlisten::TL_LO_E_MODE);
        EXPECT_EQ(call(CLOSE, {tlw_int(o)}).sqlcode, 0);
    }
    std::string forged = h;
    forged[60] ^= 1;
    r = call(OPEN, {blob(forged), tlw_int(4)});
    EXPECT_EQ(r.sqlcode, -9810);
    EXPECT_EQ(r.isam, testlisten::TL_LO_E_HANDLE);
    std::string other = h;
    other[59] ^= 1; /* another object id, the check word kept */
    EXPECT_EQ(call(OPEN, {blob(other), tlw_int(4)}).isam, testlisten::TL_LO_E_HANDLE);
    EXPECT_EQ(call(OPEN, {blob(h.substr(0, 71)), tlw_int(4)}).isam, testlisten::TL_LO_E_HANDLE);
    EXPECT_EQ(call(CLOSE, {tlw_int(999)}).isam, testlisten::TL_LO_E_DESC);
    EXPECT_EQ(call(CLOSE, {tlw_int(d), tlw_int(1)}).sqlcode, -254);
    EXPECT_EQ(call(99, {tlw_int(d)}).isam, testlisten::TL_LO_E_ROUTINE);
    EXPECT_EQ(call(TELL, {tlw_int(d), tlw_int8(0)}, true).results.at(0).i, 6) << "with the routine's identity (104)";
    /* the object's pieces must add up to the declared length */
    w->put_lo_write(d, pattern(120), true, 0, 0, 60, 100);
    r = w->send_read();
    EXPECT_EQ(r.lo_count, testlisten::TL_LO_E_PIECES) << "pieces past the declared length";
    EXPECT_EQ(r.lo_partial, 0);
    w->put_lo_write(d, pattern(60), true, 0, 0, 60, 100);
    w->put_raw(trvtest::tlw_s16(0));
    r = w->send_read();
    EXPECT_EQ(r.lo_count, testlisten::TL_LO_E_PIECES) << "an empty piece before the declared length";
    EXPECT_EQ(stored(h), "xycdef") << "a refused write changes nothing";
    EXPECT_TRUE(w->run("select 1 from systables where tabid = 1").sqlcode == 0) << "the connection goes on";
}

/* More than 256 objects open on one connection are refused; closing one
** makes room. */
TEST_F(TlSblob, AtMost256OpenObjects)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(4, &h, &d));
    for (int k = 1; k < 256; k++) ASSERT_EQ(call(OPEN, {blob(h), tlw_int(4)}).sqlcode, 0) << k;
    TlwReply r = call(OPEN, {blob(h), tlw_int(4)});
    EXPECT_EQ(r.sqlcode, -9810);
    EXPECT_EQ(r.isam, testlisten::TL_LO_E_TOOMANY);
    EXPECT_EQ(call(CREATE, {tlw_opaque("qrv_lo_spec", spec(true), names), tlw_int(8), blob(std::string(72, '\0'))}).isam,
              testlisten::TL_LO_E_TOOMANY);
    EXPECT_EQ(call(CLOSE, {tlw_int(d)}).sqlcode, 0);
    EXPECT_EQ(call(OPEN, {blob(h), tlw_int(4)}).sqlcode, 0);
}

/* A handle stays valid after the server restarts on its data directory,
** from another connection. */
TEST_F(TlSblob, HandleValidAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(8, &h, &d));
    ASSERT_EQ(write(d, "kept across").lo_count, 11);
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    ASSERT_EQ(listener.stop(), 0) << listener.err();
    trvtest::ListenerChild again; /* on a new port, which the entry then names */
    ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(again, kServer, {"-D", data.path()}));
    connect(std::string("lo@") + kServer, "second");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlwReply r = call(OPEN, {blob(h), tlw_int(4)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_EQ(read((int32_t)r.results.at(0).i, 100).lo_data, "kept across");
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    EXPECT_EQ(again.stop(), 0);
}

/* An object written a piece at a time past its end, each piece through its
** own open, write and close as the table restore writes extents, is
** copied only when its stored value has no room left: that value doubles,
** so 64 pieces see 7 stored lengths, not 64 copies of a growing object.
** Its size is what every reader sees (the reads, stat, another
** connection); bytes cut off by a truncation read as zero when it grows
** again, and a rolled-back write takes its growth with it. */
TEST_F(TlSblob, GrowingObjectIsCopiedOnlyWhenItsRoomIsUsedUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(testlisten::TL_LO_RDWR, &h, &d));
    ASSERT_EQ(call(CLOSE, {tlw_int(d)}).sqlcode, 0);
    std::string want;
    std::set<std::string> lengths;
    for (int k = 0; k < 64; k++) {
        TlwReply r = call(OPEN, {blob(h), tlw_int(testlisten::TL_LO_RDWR)});
        ASSERT_EQ(r.sqlcode, 0) << k;
        d = (int32_t)r.results.at(0).i;
        std::string piece = pattern(1000, k);
        ASSERT_EQ(write(d, piece, true, 0, 2).lo_count, 1000) << k;
        want += piece;
        ASSERT_EQ(call(CLOSE, {tlw_int(d)}).sqlcode, 0);
        lengths.insert(stored(h, kStoredLength));
    }
    EXPECT_EQ(lengths, (std::set<std::string>{"1000", "2000", "4000", "8000", "16000", "32000", "64000"}));
    EXPECT_EQ(stored(h), want);
    TlwReply r = call(OPEN, {blob(h), tlw_int(testlisten::TL_LO_RDWR)});
    ASSERT_EQ(r.sqlcode, 0);
    d = (int32_t)r.results.at(0).i;
    EXPECT_EQ(read(d, 70000, true, 0, 0).lo_data, want) << "never past the object's size";
    EXPECT_EQ(read(d, 100, true, -10, 2).lo_data, want.substr(63990));
    r = call(STAT, {tlw_int(d), tlw_opaque("qrv_lo_stat", std::string(644, '\0'), names)});
    EXPECT_EQ(host_int8(r.results.at(0).bytes, 4), 64000);

    /* shrunk and grown again: the bytes in between are zero */
    ASSERT_EQ(call(TRUNCATE, {tlw_int(d), tlw_int8(10)}).sqlcode, 0);
    ASSERT_EQ(write(d, "abcde", true, 20, 0).lo_count, 5);
    std::string now = want.substr(0, 10) + std::string(10, '\0') + "abcde";
    EXPECT_EQ(read(d, 100, true, 0, 0).lo_data, now);
    EXPECT_EQ(stored(h), now);
    EXPECT_EQ(stored(h, kStoredLength), "64000") << "a shrinking object keeps its stored value";

    /* a rolled-back write takes its growth with it */
    ASSERT_TRUE(w->run("begin work").done);
    ASSERT_EQ(write(d, pattern(100000, 9), true, 0, 2).lo_count, 100000);
    ASSERT_TRUE(w->run("rollback work").done);
    EXPECT_EQ(read(d, 100, true, 0, 0).lo_data, now);

    /* another connection reads the object's size, not its stored value */
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    connect(std::string("lo@") + kServer, "second");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    r = call(OPEN, {blob(h), tlw_int(4)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_EQ(read((int32_t)r.results.at(0).i, 100).lo_data, now);
}

/* A database whose objects were made before the table of sizes and the
** view of their bytes is given both at the first open: its objects are
** their whole stored values, and grow as any. */
TEST_F(TlSblob, ObjectsMadeBeforeTheTableOfSizesAreTheirWholeValues)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(testlisten::TL_LO_RDWR, &h, &d));
    ASSERT_EQ(write(d, "an older object").lo_count, 15);
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    ASSERT_EQ(listener.stop(), 0) << listener.err();
    sqlite3 *db = nullptr;
    ASSERT_EQ(test_db_open(db_file("lo").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP VIEW _tl_sblob_bytes; DROP TABLE _tl_sblob_size;", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    trvtest::ListenerChild again;
    ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(again, kServer, {"-D", data.path()}));
    connect(std::string("lo@") + kServer, "second");
    ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm;
    TlwReply r = call(OPEN, {blob(h), tlw_int(testlisten::TL_LO_RDWR)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    d = (int32_t)r.results.at(0).i;
    EXPECT_EQ(read(d, 100).lo_data, "an older object");
    EXPECT_EQ(write(d, ", grown", true, 0, 2).lo_count, 7);
    EXPECT_EQ(read(d, 100, true, 0, 0).lo_data, "an older object, grown");
    EXPECT_EQ(stored(h), "an older object, grown");
    EXPECT_EQ(stored(h, kStoredLength), "30");
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    EXPECT_EQ(again.stop(), 0) << again.err();
}

/* LOWRITE BYTES CODE: the write stops after BYTES bytes and answers CODE
** with BYTES as the partial count; without capability byte 1 bit 0x02 the
** read pieces carry 16-bit lengths and the refused write no partial
** count. */
TEST_F(TlSblob, LowriteFaultInBothLengthForms)
{
    for (const char *caps : {"", "EA78A00024225603"}) {
        SCOPED_TRACE(caps);
        std::string faults = dir.path() + "/faults";
        trvtest::write_file(faults, "LOWRITE 1000 -9810 1\n");
        std::vector<std::string> options = {"-F", faults};
        if (*caps != '\0') options.insert(options.end(), {"-C", caps});
        ASSERT_NO_FATAL_FAILURE(start(options));
        bool partial_form = (w->caps()[1] & 0x02) != 0;
        EXPECT_EQ(partial_form, *caps == '\0');
        std::string h;
        int32_t d = -1;
        ASSERT_NO_FATAL_FAILURE(create(2, &h, &d));
        std::string content = pattern(70000, 3);
        TlwReply r = write(d, content);
        EXPECT_EQ(r.raw, sqligolden::lo_write_reply(-9810, partial_form ? 1000 : -1));
        EXPECT_EQ(stored(h), content.substr(0, 1000));
        EXPECT_NE(listener.out().find("  fault: LOWRITE 1000 -9810"), std::string::npos);
        EXPECT_EQ(write(d, content, true, 0, 0).lo_count, 70000) << "its one run is taken";
        r = read(d, 3, true, 0, 0);
        EXPECT_EQ(r.raw, sqligolden::lo_read_reply({content.substr(0, 3)}, partial_form));
        rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
        ASSERT_EQ(listener.stop(), 0);
        for (const auto &e : std::filesystem::directory_iterator(data.path())) std::filesystem::remove_all(e.path());
    }
}

/* qrv_lo_to_file and qrv_lo_from_file with flag 0x2 use a file of the
** client through reply 98 (open, receive, close; open, send, close);
** without it a file of DIR/lofiles, whose name may hold no '/' nor "..". */
TEST_F(TlSblob, ClientAndServerFiles)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(2, &h, &d));
    std::string content = pattern(70001, 5);
    ASSERT_EQ(write(d, content).lo_count, 70001);

    TlwReply r = call(TO_FILE, {blob(h), text("out.bin"), tlw_int(2), tlw_int(0)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_EQ(r.file_ops, (std::vector<std::string>{"open out.bin", "receive", "close"}));
    EXPECT_EQ(w->files["out.bin"], content);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].i, 70001);
    EXPECT_EQ(r.results[1].bytes, "out.bin");

    w->files["in.bin"] = pattern(40000, 9);
    ASSERT_EQ(call(SEEK, {tlw_int(d), tlw_int8(10), tlw_int(0), tlw_int8(0)}).sqlcode, 0);
    r = call(FROM_FILE, {tlw_int(d), text("in.bin"), tlw_int(2), tlw_int(0), tlw_int(-1)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_EQ(r.file_ops, (std::vector<std::string>{"open in.bin", "send", "close"}));
    EXPECT_EQ(r.results.at(0).i, 40000);
    EXPECT_EQ(stored(h), content.substr(0, 10) + w->files["in.bin"] + content.substr(40010));
    w->refuse.push_back("missing.bin");
    r = call(FROM_FILE, {tlw_int(d), text("missing.bin"), tlw_int(2), tlw_int(0), tlw_int(-1)});
    EXPECT_EQ(r.sqlcode, -9810);
    EXPECT_EQ(r.isam, testlisten::TL_LO_E_CLIENT);
    EXPECT_EQ(r.file_ops, (std::vector<std::string>{"open missing.bin"}));

    /* the server's files */
    std::string before = stored(h);
    r = call(TO_FILE, {blob(h), text("kept.bin"), tlw_int(0), tlw_int(0)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_TRUE(r.file_ops.empty());
    std::ifstream f(data.path() + "/lofiles/kept.bin", std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), before);
    std::string h2;
    int32_t d2 = -1;
    ASSERT_NO_FATAL_FAILURE(create(8, &h2, &d2));
    r = call(FROM_FILE, {tlw_int(d2), text("kept.bin"), tlw_int(0), tlw_int(5), tlw_int(100)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    EXPECT_EQ(stored(h2), before.substr(5, 100));
    for (const char *bad : {"../x", "a/b", "..", "", "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        r = call(TO_FILE, {blob(h), text(bad), tlw_int(0), tlw_int(0)});
        EXPECT_EQ(r.sqlcode, -9810);
        EXPECT_EQ(r.isam, testlisten::TL_LO_E_FILE);
    }
    EXPECT_FALSE(std::filesystem::exists(data.path() + "/x"));
}

/* Without capability byte 1 bit 0x20 (-C EA5AA00024225603) the create-spec
** and status travel in their compact forms. */
TEST_F(TlSblob, CompactSpecs)
{
    ASSERT_NO_FATAL_FAILURE(start({"-C", "EA5AA00024225603", "-b", "blobs1,blobs2"}));
    ASSERT_EQ(w->caps()[1] & 0x20, 0);
    ASSERT_TRUE(w->run("create table t (id integer, b integer)").done);
    TlwReply r = call(COL_SBINFO, {text("t.b"), tlw_opaque("qrv_lo_spec", spec(false), names)});
    ASSERT_EQ(r.sqlcode, 0) << r.isam;
    ASSERT_EQ(r.results.at(0).bytes.size(), 164u);
    EXPECT_EQ(r.results[0].bytes.substr(40, 18), "blobs1" + std::string(12, ' ')) << "the first -b space";
    std::string h;
    int32_t d = -1;
    ASSERT_NO_FATAL_FAILURE(create(2, &h, &d, false));
    r = call(STAT, {tlw_int(d), tlw_opaque("qrv_lo_stat", std::string(212, '\0'), names)});
    ASSERT_EQ(r.results.at(0).bytes.size(), 212u);
    EXPECT_EQ(host_int8(r.results[0].bytes, 4), 0);
    EXPECT_EQ(call(CREATE, {tlw_opaque("qrv_lo_spec", std::string(200, '\0'), names), tlw_int(8),
                            blob(std::string(72, '\0'))})
                  .isam,
              testlisten::TL_LO_E_ARG)
        << "a spec of neither form's size";
}

} // namespace
