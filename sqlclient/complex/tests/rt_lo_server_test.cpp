/*
** Smart large objects against the built test server over loopback TCP:
** the routines by handle, the handles, the operations, the data transfer of
** request 97, the refused write of the fault switch, the whole-object calls
** and the client files of reply 98, with the full and the compact handle
** forms (capability bytes with and without the long-identifier bit).
*/
#include "sqlclient/stmt/tests/sqli_server_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/rt_udr.h"
#include "sqlclient/stmt/rt_connect.h"

namespace
{

using namespace sqlitest;

// Gives n bytes that depend only on the seed, so an expected value can be made again or cut with
// substr. The generator runs modulo 2 to the 32nd, where the low bits repeat after a few steps;
// taking the top byte avoids short cycles, and a block that is lost, doubled or moved in a
// transfer shows up in the comparison.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 24);
    }
    return s;
}

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected bytes.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The large object calls take offsets and sizes as pointers to qrv_int8_t, so a value needs a
// named variable before it can be passed; this and the next helper convert to and from plain
// integers.
qrv_int8_t i8(int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    return x;
}

int64_t l8(const qrv_int8_t &v)
{
    int64_t out = 0;
    int8_to_long8(&v, &out);
    return out;
}

// Each test gets a fresh server, connection and logged database, and runs once for each capability
// case. Expectations that differ between the cases go through long_idents and partial_count, so
// the test bodies stay shared.
class LoServer : public SqliServer
{
  protected:
    // Path of the fault file handed to the server at start. A test writes a rule into it later,
    // while the server is running.
    std::string faults;
    // Looks at the second capability byte, the third and fourth hex digits: "EA7A..." gives true
    // and "8010..." gives false. The whole byte is compared, so a new case with any other value
    // there counts as compact.
    bool long_idents() const { return std::string(GetParam().hex).substr(2, 2) == "7A"; }
    // Whether a refused write reports how many bytes were stored. In the two cases used here this
    // goes together with the long identifiers.
    bool partial_count() const { return long_idents(); }

    void SetUp() override
    {
        // The variables are removed before the runtime is initialised and the connection made, so
        // settings of the surrounding shell cannot change the outcome. The guards are kept in a
        // member because they must live longer than SetUp.
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME", "VIZURURICONRETRY",
                              "OPTOFC", "OPTMSG", "DBAPICODE", "SQLIDEBUG", "VIZURURIASFDBG", "DBANSIWARN",
                              "QRV_LOB_XFERSIZE"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        // A fatal failure inside a helper only leaves that helper; this wrapper is what also ends
        // SetUp.
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        ASSERT_EQ(rt_asf_init(state), 0);
        faults = dir.path() + "/faults";
        // The capability bytes of the current case go to the server with -C, and the fault file's
        // path with -F, although that file does not exist yet.
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(
            listener, kServer, {"-D", data.path(), "-C", GetParam().hex, "-F", faults}));
        rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
        // The connect call's result is read from the sqlcode, and the server's own output is added
        // to the message to explain a failed start.
        ASSERT_EQ(sqlcode(), 0) << rt_sqlca()->sqlerrm << listener.out() << listener.err();
        ASSERT_NO_FATAL_FAILURE(run("create database lo with log"));
    }

    /* A new object holding bytes; its descriptor open for reading and
    ** writing. */
    int32_t make(const std::string &bytes, char handle[72])
    {
        // The checks here are non-fatal because gtest's ASSERT macros cannot be used in a function
        // that returns a value. Callers that depend on the descriptor therefore test it
        // themselves, and they also own it.
        qrv_lo_create_spec_t *spec = nullptr;
        EXPECT_EQ(qrv_lo_def_create_spec(&spec), 0);
        // Starting from 1 proves that the call really stores 0 on success; other tests do the
        // same.
        int32_t err = 1;
        int32_t fd = qrv_lo_create(spec, 2, handle, &err);
        EXPECT_GE(fd, 0) << sqlcode() << " " << err << " " << rt_sqlca()->sqlerrd[1];
        EXPECT_EQ(err, 0);
        EXPECT_EQ(qrv_lo_spec_free(spec), 0);
        // An empty string sends no write at all and leaves a new object of size 0.
        if (!bytes.empty()) {
            EXPECT_EQ(qrv_lo_write(fd, bytes.data(), (int32_t)bytes.size(), &err), (int32_t)bytes.size());
            EXPECT_EQ(err, 0);
        }
        return fd;
    }

    // Reads from offset 0 wherever the descriptor stands. The length may exceed the object: asking
    // for 2000 bytes of a 1000-byte object gives 1000, and the string is cut to the count
    // returned. A failed read gives an empty string.
    std::string read_all(int32_t fd, int32_t length)
    {
        std::string out((size_t)length, '\0');
        qrv_int8_t zero = i8(0);
        int32_t err = 1;
        int32_t n = qrv_lo_readwithseek(fd, out.data(), length, &zero, 0, &err);
        EXPECT_EQ(err, 0) << rt_sqlca()->sqlerrd[1];
        out.resize(n > 0 ? (size_t)n : 0);
        return out;
    }
};

TEST_P(LoServer, CreateWriteReadSeekTruncateStatAndRelease)
{
    char handle[72];
    // 70000 is more than a 16-bit length can count (65535), so the size cannot travel in one such
    // field.
    std::string bytes = pattern(70000, 1);
    int32_t fd = make(bytes, handle);
    ASSERT_GE(fd, 0);
    // Both handle forms begin with these four characters. The handle is binary, so just these
    // bytes are taken and it is not treated as a C string.
    EXPECT_EQ(std::string(handle, 4), "TLSB");

    /* read back whole, and 100 bytes where 40 are left */
    EXPECT_EQ(read_all(fd, 70000), bytes);
    qrv_int8_t off = i8(69960), pos;
    ASSERT_EQ(qrv_lo_seek(fd, &off, 0, &pos), 0) << sqlcode();
    EXPECT_EQ(l8(pos), 69960);
    char buf[100];
    int32_t err = 1;
    // From 69960 there are 40 bytes to the end of 70000. The short count is a success with error
    // 0, and the position then stands at the end.
    EXPECT_EQ(qrv_lo_read(fd, buf, 100, &err), 40);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(buf, 40), bytes.substr(69960));
    ASSERT_EQ(qrv_lo_tell(fd, &pos), 0);
    EXPECT_EQ(l8(pos), 70000);

    /* a write at an offset, then truncate, lock and unlock */
    qrv_int8_t at = i8(10);
    // Offset 10 lies below the later cut at 1000, so the three bytes must survive the truncation
    // and appear in the expected text.
    EXPECT_EQ(qrv_lo_writewithseek(fd, "abc", 3, &at, 0, &err), 3);
    EXPECT_EQ(err, 0);
    qrv_int8_t cut = i8(1000);
    ASSERT_EQ(qrv_lo_truncate(fd, &cut), 0) << sqlcode() << " " << rt_sqlca()->sqlerrd[1];
    qrv_int8_t zero = i8(0), range = i8(100);
    EXPECT_EQ(qrv_lo_lock(fd, &zero, 0, &range, 1), 0);
    // The unlock names the same start and length as the lock.
    EXPECT_EQ(qrv_lo_unlock(fd, &zero, 0, &range), 0);
    std::string want = bytes.substr(0, 1000);
    want.replace(10, 3, "abc");
    EXPECT_EQ(read_all(fd, 2000), want);

    /* status: the size, the embedded create-spec */
    qrv_lo_stat_t *st = nullptr;
    ASSERT_EQ(qrv_lo_stat(fd, &st), 0) << sqlcode();
    ASSERT_NE(st, nullptr);
    qrv_int8_t size;
    EXPECT_EQ(qrv_lo_stat_int8(st, &size), 0);
    EXPECT_EQ(l8(size), 1000);
    // This create-spec belongs to the status block: it is not freed on its own and must not be
    // used once the status is freed.
    qrv_lo_create_spec_t *cs = qrv_lo_stat_cspec(st);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(qrv_lo_specget_word3(cs), -1);
    // Ten bytes hold nine characters and the terminator, so the blank-padded name arrives as
    // "sbspace" and two blanks.
    char space[10];
    EXPECT_EQ(qrv_lo_specget_name(cs, space, 10), 0);
    EXPECT_STREQ(space, "sbspace  ");
    EXPECT_EQ(qrv_lo_stat_free(st), 0);

    /* alter the flags and estimate, seen by a later stat */
    qrv_lo_create_spec_t *spec = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
    qrv_lo_specset_flags(spec, 0x20);
    qrv_int8_t est = i8(123456);
    qrv_lo_specset_estbytes(spec, &est);
    // The change is made by handle while the descriptor is still open, and the next status through
    // that descriptor already shows it.
    EXPECT_EQ(qrv_lo_alter(handle, spec), 0) << sqlcode();
    qrv_lo_spec_free(spec);
    ASSERT_EQ(qrv_lo_stat(fd, &st), 0);
    EXPECT_EQ(qrv_lo_specget_flags(qrv_lo_stat_cspec(st)), 0x20);
    qrv_lo_specget_estbytes(qrv_lo_stat_cspec(st), &est);
    EXPECT_EQ(l8(est), 123456);
    qrv_lo_stat_free(st);

    char name[200];
    ASSERT_EQ(qrv_lo_filename(handle, "obj", name, sizeof name), 0) << sqlcode();
    EXPECT_EQ(std::string(name).substr(0, 4), "obj.");
    // The given name, a dot and 16 more characters make 20.
    EXPECT_EQ(strlen(name), 4u + 16u);

    EXPECT_EQ(qrv_lo_close(fd), 0);
    /* a second open reuses the cached routine handle */
    int32_t fd2 = qrv_lo_open(handle, 4, &err);
    EXPECT_GE(fd2, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read_all(fd2, 2000), want);
    EXPECT_EQ(qrv_lo_close(fd2), 0);
    EXPECT_EQ(qrv_lo_release(handle), 0);
}

TEST_P(LoServer, RefusedArgumentsSendNothing)
{
    EXPECT_EQ(qrv_lo_close(-1), QRV_LO_E_ARG);
    qrv_lo_create_spec_t *spec = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
    char handle[72];
    // Without an error cell the call is refused, even though the other arguments are good.
    EXPECT_EQ(qrv_lo_create(spec, 2, handle, nullptr), QRV_LO_E_ARG);
    qrv_lo_spec_free(spec);
    int32_t err = 0;
    char buf[4];
    // 40000 is turned down before anything is sent, while descriptor 5 further down is passed on
    // and refused by the server.
    EXPECT_EQ(qrv_lo_read(40000, buf, 4, &err), QRV_LO_E_ARG);
    EXPECT_EQ(err, QRV_LO_E_ARG);
    EXPECT_EQ(qrv_lo_read(0, buf, -1, &err), QRV_LO_E_ARG);
    EXPECT_EQ(qrv_lo_load_file(0, nullptr, 0), QRV_LO_E_ARG);
    /* no handle: refused, and the error cell says so instead of keeping
    ** what it held */
    err = 77;
    EXPECT_EQ(qrv_lo_open(nullptr, 4, &err), QRV_LO_E_ARG);
    EXPECT_EQ(err, QRV_LO_E_ARG);
    /* a descriptor the server does not know: -9810 with its code */
    EXPECT_EQ(qrv_lo_close(5), -9810);
    EXPECT_EQ(rt_sqlca()->sqlerrd[1], -12002);
    // A close returns the error code itself; a read returns -1, since its result is a byte count,
    // and puts the code in the error cell.
    EXPECT_EQ(qrv_lo_read(5, buf, 4, &err), -1);
    EXPECT_EQ(err, -9810);
    EXPECT_EQ(rt_sqlca()->sqlerrd[1], -12002);
    /* the connection still serves */
    int32_t fd = make("xy", handle);
    EXPECT_EQ(read_all(fd, 10), "xy");
}

TEST_P(LoServer, RefusedWriteGivesThePartialCount)
{
    char handle[72];
    int32_t fd = make("", handle);
    ASSERT_GE(fd, 0);
    // The rule lets 1000 bytes of a write through and then refuses it with -12007. It is used up
    // by one write, as the last write of this test shows.
    trvtest::write_file(faults, "LOWRITE 1000 -12007\n");
    std::string bytes = pattern(5000, 2);
    int32_t err = 0;
    int32_t n = qrv_lo_write(fd, bytes.data(), 5000, &err);
    EXPECT_EQ(err, -9810);
    EXPECT_EQ(rt_sqlca()->sqlerrd[1], -12007);
    // The 1000 bytes are stored in both cases, which the read below confirms. Only the full form
    // reports them; the compact form gives -1 and a count of 0, so a caller there cannot tell from
    // the result that the object changed.
    if (partial_count()) {
        EXPECT_EQ(n, 1000);
        EXPECT_EQ(qrv_lo_write_count(), 1000);
    } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(qrv_lo_write_count(), 0);
    }
    EXPECT_EQ(read_all(fd, 6000), bytes.substr(0, 1000));
    /* the next write goes through */
    EXPECT_EQ(qrv_lo_write(fd, "tail", 4, &err), 4);
    EXPECT_EQ(qrv_lo_write_count(), 4);
}

TEST_P(LoServer, WholeObjectsThroughMemory)
{
    char handle[72];
    std::string bytes = pattern(100000, 3);
    int32_t err = 1;
    // The call creates the object and fills the handle, which holds nothing before.
    ASSERT_EQ(qrv_lo_from_buffer(handle, (int32_t)bytes.size(), bytes.data(), &err), 0) << err;
    // The buffer must come from malloc, because the call replaces it with one of the needed size
    // through the pointer. The three old bytes are overwritten, and the caller frees whatever the
    // pointer holds at the end.
    char *buf = static_cast<char *>(malloc(3));
    memcpy(buf, "old", 3);
    ASSERT_EQ(qrv_lo_to_buffer(handle, (int32_t)bytes.size(), &buf, &err), 0) << err;
    EXPECT_EQ(std::string(buf, bytes.size()), bytes);
    /* a failure keeps the caller's buffer */
    char *kept = buf;
    char forged[72];
    memcpy(forged, handle, 72);
    // One flipped bit is enough for the server to refuse the handle.
    forged[60] ^= 1;
    EXPECT_EQ(qrv_lo_to_buffer(forged, 10, &buf, &err), -1);
    EXPECT_EQ(err, -9810);
    EXPECT_EQ(buf, kept);
    EXPECT_EQ(std::string(buf, 10), bytes.substr(0, 10));
    free(buf);
}

TEST_P(LoServer, LoadFileFromTheClientAndThroughTheServer)
{
    char handle[72];
    int32_t fd = make("", handle);
    ASSERT_GE(fd, 0);
    std::string bytes = pattern(70001, 4);
    std::string path = dir.path() + "/load.bin";
    trvtest::write_file(path, bytes);
    // With flag 0 the client opens the file and sends its bytes; with 0x10000000, below, the
    // server reads a file of its own.
    EXPECT_EQ(qrv_lo_load_file(fd, path.c_str(), 0), 0) << sqlcode();
    EXPECT_EQ(read_all(fd, 80000), bytes);

    EXPECT_EQ(qrv_lo_load_file(fd, (dir.path() + "/missing").c_str(), 0), QRV_LO_E_NOFILE);
    /* a directory opens but cannot be read */
    EXPECT_EQ(qrv_lo_load_file(fd, dir.path().c_str(), 0), QRV_LO_E_FILEREAD);

    /* the server's own file (its lofiles directory) */
    int32_t fd2 = make("", handle);
    std::filesystem::create_directories(data.path() + "/lofiles");
    chmod((data.path() + "/lofiles").c_str(), 0700);
    trvtest::write_file(data.path() + "/lofiles/srv.bin", "server bytes");
    // The bare name is looked up in the server's lofiles directory, not in the client's working
    // directory.
    EXPECT_EQ(qrv_lo_load_file(fd2, "srv.bin", 0x10000000), 0) << sqlcode() << " " << rt_sqlca()->sqlerrd[1];
    EXPECT_EQ(read_all(fd2, 100), "server bytes");
}

TEST_P(LoServer, ClientFilesThroughReply98)
{
    char handle[72];
    std::string bytes = pattern(75000, 5);
    int32_t fd = make(bytes, handle);
    ASSERT_GE(fd, 0);
    // The copies to client files below work from the handle and need no open descriptor.
    EXPECT_EQ(qrv_lo_close(fd), 0);

    std::string out = dir.path() + "/out.bin";
    int32_t result = 0;
    char *name = qrv_lo_to_file(handle, out.c_str(), 0x2, &result);
    ASSERT_NE(name, nullptr) << sqlcode() << " " << rt_sqlca()->sqlerrd[1];
    EXPECT_EQ(std::string(name), out);
    // The returned file name is allocated for the caller, who frees it; the copy call below writes
    // the name into the caller's array instead and refuses a null one.
    free(name);
    EXPECT_EQ(read_file(out), bytes);
    struct stat sb;
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    // The file must not carry the set-user-ID, set-group-ID or sticky bit.
    EXPECT_EQ(sb.st_mode & 07000, 0u);

    char copied[512] = {0};
    std::string out2 = dir.path() + "/out2.bin";
    EXPECT_EQ(qrv_lo_copy_to_file(handle, out2.c_str(), 0x2, copied), 0);
    EXPECT_EQ(std::string(copied), out2);
    EXPECT_EQ(read_file(out2), bytes);
    EXPECT_EQ(qrv_lo_copy_to_file(handle, out2.c_str(), 0x2, nullptr), QRV_LO_E_ARG);

    /* from a client file into a new object, 1 KiB flow checks on the way */
    trvtest::EnvVar xfer{"QRV_LOB_XFERSIZE", "1"};
    char h2[72];
    int32_t fd2 = make("", h2);
    std::string in = dir.path() + "/in.bin";
    std::string src = pattern(40000, 6);
    trvtest::write_file(in, src);
    EXPECT_EQ(qrv_lo_from_file(fd2, in.c_str(), 0x2, 0, -1), 0) << sqlcode() << " " << rt_sqlca()->sqlerrd[1];
    EXPECT_EQ(read_all(fd2, 50000), src);
    /* a missing client file: the client's error fails the routine */
    EXPECT_EQ(qrv_lo_from_file(fd2, (dir.path() + "/none").c_str(), 0x2, 0, -1), -9810);
    EXPECT_EQ(rt_sqlca()->sqlerrd[1], -12011);
    /* the connection still serves */
    EXPECT_EQ(qrv_lo_close(fd2), 0);
}

TEST_P(LoServer, ColumnInfoFillsTheCreateSpec)
{
    ASSERT_NO_FATAL_FAILURE(run("create table t (a integer)"));
    qrv_lo_create_spec_t *spec = nullptr;
    ASSERT_EQ(qrv_lo_def_create_spec(&spec), 0);
    strcpy(spec->spec_name2, "a name longer than eighteen characters");
    ASSERT_EQ(qrv_lo_col_info("t.a", spec), 0) << sqlcode() << " " << rt_sqlca()->sqlerrm;
    EXPECT_EQ(spec->magic, QRV_LO_SPEC_MAGIC);
    // The length is given because the field has no terminator when the name fills all 128 bytes,
    // as it does in the full form.
    std::string name(spec->spec_name1, 128);
    if (long_idents()) {
        EXPECT_EQ(name, "sbspace" + std::string(121, ' '));
    } else {
        /* the compact form: 18 characters came, the rest zero */
        EXPECT_EQ(name, "sbspace" + std::string(11, ' ') + std::string(110, '\0'));
    }
    // An unknown column gives the server's own code directly, not the -9810 of the routine calls.
    EXPECT_EQ(qrv_lo_col_info("t.nosuch", spec), -217);
    EXPECT_EQ(qrv_lo_col_info(nullptr, spec), QRV_LO_E_ARG);
    qrv_lo_spec_free(spec);
}

// Every test runs once with each row. The row's name becomes part of the test name, so gtest needs
// it to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Caps, LoServer,
                         ::testing::Values(CapsCase{"FullForms", "EA7AA00024225603"},
                                           CapsCase{"CompactForms", "8010200000000000"}),
                         [](const ::testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
