/*
** The BYTE and TEXT locators over real memory, real files in a temporary
** directory and the program's functions: opening each kind in each mode,
** the sizes a receiver accepts, writes and reads that stop where they
** must, the codes every failure leaves; the file helpers' full writes; the
** temporary files of a descriptor area with their names and permissions.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/complex/tests/loc_make.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "testsupport/trv_test.h"

namespace
{

namespace fs = std::filesystem;

class RtLoc : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    fs::path root() { return fs::path(dir.path()); }

    void SetUp() override
    {
        ASSERT_NE(rt_thread_state(), nullptr);
        rt_clear_sqlca(rt_sql_state());
    }
    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
    int32_t sqlerrd1() { return rt_sqlca()->sqlerrd[1]; }

    static loc_t memory(int32_t size, char *buffer, int32_t type = 11) { return locmake::memory(size, buffer, type); }
    static std::string slurp(const std::string &path) { return locmake::slurp(path); }
};

/* Memory receivers by size: what the open does with the buffer and what
** a later write and close leave. */
TEST_F(RtLoc, MemoryReceiversBySize)
{
    std::string value(300, 'v');
    for (int i = 0; i < 300; i++) value[i] = (char)i;

    /* runtime buffer for 100 bytes */
    loc_t a = memory(-1, nullptr);
    ASSERT_EQ(blob_loc_open(&a, LOC_WONLY, 100, nullptr), 0);
    EXPECT_EQ(a.mem_size, 100);
    EXPECT_EQ(a.mem_flags & LOC_ALLOC, LOC_ALLOC);
    EXPECT_EQ(a.open_flags & 3, LOC_WONLY);
    a.value_size = 100;
    ASSERT_EQ(blob_loc_write(&a, value.data(), 60, nullptr), 0);
    ASSERT_EQ(blob_loc_write(&a, value.data() + 60, 40, nullptr), 0);
    ASSERT_EQ(blob_loc_close(&a, nullptr), 0);
    EXPECT_EQ(a.value_size, 100);
    EXPECT_EQ(std::string(a.mem_buffer, 100), value.substr(0, 100));

    /* a runtime buffer too small is replaced */
    ASSERT_EQ(blob_loc_open(&a, LOC_WONLY, 250, nullptr), 0);
    EXPECT_EQ(a.mem_size, 250);
    free(a.mem_buffer);

    /* 0 bytes: no buffer, success, and the cursor set */
    loc_t z = memory(-1, nullptr);
    z.mem_cursor = reinterpret_cast<char *>(&z);
    ASSERT_EQ(blob_loc_open(&z, LOC_WONLY, 0, nullptr), 0);
    EXPECT_EQ(z.mem_buffer, nullptr);
    EXPECT_EQ(z.mem_size, 0);
    EXPECT_EQ(z.mem_cursor, nullptr);
    EXPECT_EQ(blob_loc_write(&z, "x", 1, nullptr), -1);
    EXPECT_EQ(sqlcode(), -451);

    /* a 200-byte program buffer for 300 bytes */
    std::vector<char> buf(200, 0);
    loc_t p = memory(200, buf.data());
    EXPECT_EQ(blob_loc_open(&p, LOC_WONLY, 300, nullptr), -1);
    EXPECT_EQ(sqlcode(), -451);
    EXPECT_EQ(p.last_status, -451);
    EXPECT_EQ(p.null_ind, 300);

    /* with 0x20 it opens and keeps the first 200 bytes, the piece that
    ** crosses the end filling the buffer to its last byte */
    p = memory(200, buf.data());
    p.open_flags = LOC_BUFSIZE_ACCEPT;
    ASSERT_EQ(blob_loc_open(&p, LOC_WONLY, 300, nullptr), 0);
    p.value_size = 300;
    ASSERT_EQ(blob_loc_write(&p, value.data(), 150, nullptr), 0);
    EXPECT_EQ(blob_loc_write(&p, value.data() + 150, 150, nullptr), -1);
    EXPECT_EQ(p.last_status, -451);
    ASSERT_EQ(blob_loc_close(&p, nullptr), 0);
    EXPECT_EQ(p.value_size, 200);
    EXPECT_EQ(std::string(buf.data(), 200), value.substr(0, 200));

    /* 0x20 does not take a buffer below 112 bytes */
    loc_t q = memory(100, buf.data());
    q.open_flags = LOC_BUFSIZE_ACCEPT;
    EXPECT_EQ(blob_loc_open(&q, LOC_WONLY, 300, nullptr), -1);
    EXPECT_EQ(q.null_ind, 300);
}

/* A TEXT memory receiver is sized by the converter's expansion when the
** text is converted from the database's code set. */
TEST_F(RtLoc, TextReceiverSizedByExpansion)
{
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *cv = nullptr;
    ASSERT_GE(rt_cv_load(&cv, "en_US.utf8", "en_US.1252"), 0);
    ASSERT_NE(cv, nullptr);
    CvoConverter *saved = ls->db_to_client;
    ls->db_to_client = cv;
    double f = gl_iconv_expansion(cv);
    loc_t t = memory(-1, nullptr, 12);
    int32_t rc = blob_loc_open(&t, LOC_WONLY, 1001, nullptr);
    loc_t b = memory(-1, nullptr, 11);
    int32_t rb = blob_loc_open(&b, LOC_WONLY, 1001, nullptr);
    ls->db_to_client = saved;
    gl_cv_unload(cv);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rb, 0);
    EXPECT_GT(f, 1.0);
    EXPECT_EQ(t.mem_size, (int32_t)std::ceil(1001 * f));
    EXPECT_EQ(b.mem_size, 1001);
    free(t.mem_buffer);
    free(b.mem_buffer);
}

/* Sending from memory: value_size bounds the reads (10 after 8 asks for
** 2), and a value larger than the buffer is refused at open. */
TEST_F(RtLoc, MemoryReadsStopAtValueSize)
{
    char data[32] = "0123456789abcdef";
    loc_t l = memory(16, data);
    l.value_size = 10;
    ASSERT_EQ(blob_loc_open(&l, LOC_RONLY, 0, nullptr), 0);
    char out[16];
    int32_t n = -1;
    ASSERT_EQ(blob_loc_read(&l, out, 8, &n, nullptr), 0);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(blob_loc_read(&l, out, 8, &n, nullptr), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(out, 2), "89");
    ASSERT_EQ(blob_loc_read(&l, out, 8, &n, nullptr), 0);
    EXPECT_EQ(n, 0);

    loc_t big = memory(16, data);
    big.value_size = 17;
    EXPECT_EQ(blob_loc_open(&big, LOC_RONLY, 0, nullptr), -1);
    EXPECT_EQ(sqlcode(), -451);
    loc_t neg = memory(16, data);
    neg.value_size = -1;
    EXPECT_EQ(blob_loc_open(&neg, LOC_RONLY, 0, nullptr), -1);
}

/* A memory locator's bytes taken in place: cut by value_size as reads
** are, counted as read; a cursor outside the buffer is -451 and another
** kind -450. */
TEST_F(RtLoc, MemorySpansTakenInPlace)
{
    char data[32] = "0123456789abcdef";
    loc_t l = memory(16, data);
    l.value_size = 10;
    ASSERT_EQ(blob_loc_open(&l, LOC_RONLY, 0, nullptr), 0);
    const char *at = nullptr;
    int32_t n = -1;
    ASSERT_EQ(blob_loc_read_span(&l, 8, &at, &n, nullptr), 0);
    EXPECT_EQ(at, data);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(blob_loc_read_span(&l, 8, &at, &n, nullptr), 0);
    EXPECT_EQ(at, data + 8);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(blob_loc_read_span(&l, 8, &at, &n, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(l.bytes_moved, 10);
    ASSERT_EQ(blob_loc_close(&l, nullptr), 0);
    EXPECT_EQ(l.value_size, 10);

    loc_t stray = memory(16, data);
    stray.value_size = 16;
    ASSERT_EQ(blob_loc_open(&stray, LOC_RONLY, 0, nullptr), 0);
    stray.mem_cursor = data + 17;
    EXPECT_EQ(blob_loc_read_span(&stray, 8, &at, &n, nullptr), -1);
    EXPECT_EQ(stray.last_status, -451);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(at, nullptr);

    loc_t file;
    memset(&file, 0, sizeof file);
    file.kind = LOC_FILE_OPEN;
    file.file_handle = -1;
    EXPECT_EQ(blob_loc_read_span(&file, 8, &at, &n, nullptr), -1);
    EXPECT_EQ(file.last_status, -450);
}

/* Named files: blanks cut from the name, a name of 261 characters, an
** append that records the end of the file, and a read of a whole file. */
TEST_F(RtLoc, NamedFiles)
{
    std::string path = (root() / "value.bin").string();
    std::string named = path + "   ";
    loc_t w;
    memset(&w, 0, sizeof w);
    w.kind = LOC_FILE_NAME;
    w.file_name = named.data();
    w.value_size = -1;
    ASSERT_EQ(blob_loc_open(&w, LOC_WONLY, 5, nullptr), 0);
    ASSERT_EQ(blob_loc_write(&w, "hello", 5, nullptr), 0);
    ASSERT_EQ(blob_loc_close(&w, nullptr), 0);
    EXPECT_EQ(w.file_handle, -1);
    EXPECT_EQ(slurp(path), "hello");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    w.open_flags = LOC_APPEND;
    w.value_size = -1;
    ASSERT_EQ(blob_loc_open(&w, LOC_WONLY, 3, nullptr), 0);
    EXPECT_EQ(w.file_offset, 5);
    ASSERT_EQ(blob_loc_write(&w, "abc", 3, nullptr), 0);
    ASSERT_EQ(blob_loc_close(&w, nullptr), 0);
    EXPECT_EQ(slurp(path), "helloabc");

    loc_t r;
    memset(&r, 0, sizeof r);
    r.kind = LOC_FILE_NAME;
    r.file_name = path.data();
    r.value_size = -1;
    ASSERT_EQ(blob_loc_open(&r, LOC_RONLY, 0, nullptr), 0);
    char buf[16];
    int32_t n = 0;
    ASSERT_EQ(blob_loc_read(&r, buf, 16, &n, nullptr), 0);
    EXPECT_EQ(std::string(buf, (size_t)n), "helloabc");
    ASSERT_EQ(blob_loc_close(&r, nullptr), 0);
    EXPECT_EQ(r.value_size, 8);

    std::string longname(261, 'n');
    r.file_name = longname.data();
    EXPECT_EQ(blob_loc_open(&r, LOC_RONLY, 0, nullptr), -1);
    EXPECT_EQ(sqlcode(), -461);
    EXPECT_EQ(rt_file_open(longname.c_str(), 1), -1);
    EXPECT_EQ(sqlcode(), -466);
    std::string missing = (root() / "none").string();
    r.file_name = missing.data();
    EXPECT_EQ(blob_loc_open(&r, LOC_RONLY, 0, nullptr), -1);
    EXPECT_EQ(sqlcode(), -461);
}

/* An open file: the program's descriptor is read and written as it is,
** append recording its end. */
TEST_F(RtLoc, OpenFile)
{
    std::string path = (root() / "open.bin").string();
    int32_t fd = rt_file_open(path.c_str(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rt_file_write(fd, "12345", 5), 0);
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_FILE_OPEN;
    l.file_handle = fd;
    l.value_size = -1;
    l.open_flags = LOC_APPEND;
    ASSERT_EQ(blob_loc_open(&l, LOC_WONLY, 2, nullptr), 0);
    EXPECT_EQ(l.file_offset, 5);
    ASSERT_EQ(blob_loc_write(&l, "67", 2, nullptr), 0);
    ASSERT_EQ(blob_loc_close(&l, nullptr), 0);
    EXPECT_EQ(l.file_handle, fd);
    ASSERT_EQ(rt_file_close(fd), 0);
    EXPECT_EQ(slurp(path), "1234567");
}

/* A file that takes no more bytes: rt_file_write and the locator's write
** both fail with -464 rather than dropping the rest. */
TEST_F(RtLoc, FullDeviceFailsWrites)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    int32_t fd = rt_file_open("/dev/full", 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rt_file_write(fd, "abc", 3), -464);
    EXPECT_EQ(sqlcode(), -464);
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_FILE_OPEN;
    l.file_handle = fd;
    l.value_size = -1;
    ASSERT_EQ(blob_loc_open(&l, LOC_WONLY, 3, nullptr), 0);
    EXPECT_EQ(blob_loc_write(&l, "abc", 3, nullptr), -1);
    EXPECT_EQ(l.last_status, -464);
    rt_file_close(fd);
}

/* The program's functions: each failing in turn gives its code with the
** function's result as the secondary code; a read that reports more than
** it was asked for is refused; an unknown kind is -450. */
int32_t g_fail_at = 0;
int32_t cb_open(loc_t *, int32_t, int32_t) { return g_fail_at == 1 ? -71 : 0; }
int32_t cb_close(loc_t *) { return g_fail_at == 2 ? -72 : 0; }
int32_t cb_read(loc_t *, char *b, int32_t n)
{
    if (g_fail_at == 3) return -73;
    if (g_fail_at == 5) return n + 1;
    memset(b, 'r', (size_t)n);
    return n;
}
int32_t cb_write(loc_t *, char *, int32_t n) { return g_fail_at == 4 ? -74 : n; }

TEST_F(RtLoc, CallbacksAndUnknownKind)
{
    struct Case {
        int32_t fail_at;
        int32_t code;
        int32_t secondary;
    } cases[] = {{1, -452, -71}, {2, -453, -72}, {3, -454, -73}, {4, -455, -74}, {5, -454, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail_at);
        rt_clear_sqlca(rt_sql_state());
        g_fail_at = c.fail_at;
        loc_t l;
        memset(&l, 0, sizeof l);
        l.kind = LOC_USER;
        l.value_size = -1;
        l.open_fn = cb_open;
        l.close_fn = cb_close;
        l.read_fn = cb_read;
        l.write_fn = cb_write;
        char buf[8];
        int32_t n = 0;
        int32_t rc = blob_loc_open(&l, c.fail_at == 4 ? LOC_WONLY : LOC_RONLY, 4, nullptr);
        if (rc == 0 && c.fail_at >= 3) rc = c.fail_at == 4 ? blob_loc_write(&l, "abcd", 4, nullptr)
                                                          : blob_loc_read(&l, buf, 4, &n, nullptr);
        if (rc == 0 && c.fail_at == 2) rc = blob_loc_close(&l, nullptr);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(l.last_status, c.code);
        EXPECT_EQ(sqlcode(), c.code);
        EXPECT_EQ(sqlerrd1(), c.secondary);
    }
    g_fail_at = 0;
    loc_t u;
    memset(&u, 0, sizeof u);
    u.kind = 9;
    EXPECT_EQ(blob_loc_open(&u, LOC_RONLY, 0, nullptr), -1);
    EXPECT_EQ(sqlcode(), -450);
}

/* ---- temporary files ---- */

class RtTempFiles : public RtLoc
{
  protected:
    trvtest::EnvVar tmp{"TMP", nullptr};
    trvtest::EnvVar temp{"TEMP", nullptr};
    trvtest::EnvVar dbtemp{"DBTEMP", nullptr};

    std::string digits()
    {
        char d[6];
        snprintf(d, sizeof d, "%05u", (unsigned)(getpid() % 100000));
        return d;
    }
};

/* The name: tmp, three letters, the low five digits of the process id;
** a taken name steps the second letter. */
TEST_F(RtTempFiles, NamesStepPastTakenOnes)
{
    std::string base = root().string() + "/tmpNNNXXXXX";
    std::string t = base;
    ASSERT_NE(rt_mktemp(t.data()), nullptr);
    EXPECT_EQ(t, root().string() + "/tmpaaa" + digits());
    std::ofstream(t).put('x');
    std::string u = base;
    ASSERT_NE(rt_mktemp(u.data()), nullptr);
    EXPECT_EQ(u, root().string() + "/tmpaba" + digits());

    char letters[] = "zza";
    EXPECT_EQ(rt_mktemp_next(letters), -1);
    char mid[] = "aza";
    EXPECT_EQ(rt_mktemp_next(mid), 0);
    EXPECT_STREQ(mid, "baa");
}

/* Every name taken: null. */
TEST_F(RtTempFiles, AllNamesTaken)
{
    std::string d = digits();
    for (char a = 'a'; a <= 'z'; a++)
        for (char b = 'a'; b <= 'z'; b++) std::ofstream((root() / (std::string("tmp") + a + b + "a" + d)).string());
    std::string t = root().string() + "/tmpNNNXXXXX";
    EXPECT_EQ(rt_mktemp(t.data()), nullptr);
}

/* The directory: TMP, TEMP, DBTEMP in turn; files created new with 0600;
** a planted link is passed over and never written through; prepare and
** remove over an area with fewer BYTE/TEXT entries than locators. */
TEST_F(RtTempFiles, CreateInTheChosenDirectory)
{
    fs::create_directories(root() / "a");
    fs::create_directories(root() / "b");
    fs::create_directories(root() / "c");
    struct Env {
        const char *tmp, *temp, *dbtemp, *expect;
    } envs[] = {{"a", "b", "c", "a"}, {nullptr, "b", "c", "b"}, {nullptr, nullptr, "c", "c"}};
    for (const Env &e : envs) {
        std::string ta = e.tmp ? (root() / e.tmp).string() : "";
        std::string tb = e.temp ? (root() / e.temp).string() : "";
        std::string tc = e.dbtemp ? (root() / e.dbtemp).string() : "";
        trvtest::EnvVar v1{"TMP", e.tmp ? ta.c_str() : nullptr};
        trvtest::EnvVar v2{"TEMP", e.temp ? tb.c_str() : nullptr};
        trvtest::EnvVar v3{"DBTEMP", e.dbtemp ? tc.c_str() : nullptr};
        loc_t locs[1];
        memset(locs, 0, sizeof locs);
        locs[0].kind = LOC_FILE_NAME;
        char names[RT_TEMPNAME_SLOT];
        ASSERT_EQ(rt_loc_create_tempfiles(locs, 1, names), 0);
        EXPECT_EQ(fs::path(names).parent_path(), root() / e.expect);
        EXPECT_EQ(rt_loc_remove_files(locs, 1), 1);
        EXPECT_FALSE(fs::exists(names));
    }

    /* a link planted under the first name: passed over, its target untouched */
    std::string d = (root() / "a").string();
    trvtest::EnvVar v1{"TMP", d.c_str()};
    std::string target = (root() / "target").string();
    std::ofstream(target) << "keep";
    fs::create_symlink(target, root() / "a" / ("tmpaaa" + digits()));

    sqlvar vars[4];
    memset(vars, 0, sizeof vars);
    vars[0].sqltype = 2;
    vars[1].sqltype = 11;
    vars[2].sqltype = 0x100 | 12;
    vars[3].sqltype = 0;
    sqlda area;
    memset(&area, 0, sizeof area);
    area.sqld = 4;
    area.sqlvarp = vars;
    loc_t locs[3];
    memset(locs, 0x5A, sizeof locs);
    EXPECT_EQ(rt_loc_prepare_files(locs, 3, &area), 2);
    EXPECT_EQ(locs[0].blob_type, 11);
    EXPECT_EQ(locs[1].blob_type, 12);
    EXPECT_EQ(locs[1].value_size, -1);
    EXPECT_EQ(locs[1].open_flags, 3);
    EXPECT_EQ(locs[2].kind, LOC_FILE_NAME);
    EXPECT_EQ(locs[2].file_name, nullptr);
    char names[2 * RT_TEMPNAME_SLOT];
    ASSERT_EQ(rt_loc_create_tempfiles(locs, 2, names), 0);
    for (int i = 0; i < 2; i++) {
        struct stat st;
        ASSERT_EQ(lstat(locs[i].file_name, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(fs::path(locs[i].file_name).filename().string().substr(0, 6), i == 0 ? "tmpaba" : "tmpaca");
    }
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(rt_loc_remove_files(locs, 3), 3);
    EXPECT_FALSE(fs::exists(names));
}

/* A directory too long for the 273-byte slot: -1, no file. */
TEST_F(RtTempFiles, DirectoryTooLong)
{
    std::string d = root().string() + "/" + std::string(262 - root().string().size(), 'd');
    trvtest::EnvVar v1{"TMP", d.c_str()};
    loc_t l;
    memset(&l, 0, sizeof l);
    char names[RT_TEMPNAME_SLOT];
    EXPECT_EQ(rt_loc_create_tempfiles(&l, 1, names), -1);
}

} // namespace
