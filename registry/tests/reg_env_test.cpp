/* Tests of the environment settings in the registry: the whole record in
** both directions with its long forms and locale texts, single values, the
** value list and NAME=VALUE writes. */
#include "registry/reg_internal.h"
#include "registry/tests/reg_test_util.h"

#include <cstdlib>
#include <string>
#include <vector>

using regtest::RegTest;

namespace {

/* A resize callback that records the sizes asked for. */
std::vector<size_t> g_sizes;
int g_fail_at = -1; /* the call (0-based) that gives no memory */

// The number of sizes recorded so far is the number of this call, so clearing g_sizes starts the
// numbering again. A refused call is recorded too and leaves p allocated, as a failing realloc
// does.
void *recording_realloc(void *p, size_t size)
{
    int call = (int)g_sizes.size();
    g_sizes.push_back(size);
    if (call == g_fail_at) return nullptr;
    return realloc(p, size);
}

// The record comes from calloc, malloc or realloc, so it must go back through free and not delete.
struct RecordFree {
    void operator()(EnvRecord *r) const { free(r); }
};
using RecordPtr = std::unique_ptr<EnvRecord, RecordFree>;

class EnvTest : public RegTest {
  protected:
    void SetUp() override
    {
        // The globals outlive a single test, so sizes or a failure set by the one before would
        // otherwise carry over.
        g_sizes.clear();
        g_fail_at = -1;
    }
    /* A zeroed record of the fixed size, as the runtime makes it. */
    static RecordPtr blank()
    {
        // It comes from calloc to match RecordFree.
        return RecordPtr(static_cast<EnvRecord *>(calloc(1, ENV_RECORD_SIZE)));
    }
    /* Reads the user's record into a fresh one. */
    static int32_t read(RecordPtr *out)
    {
        // Starting from null, the first resize call acts as a plain allocation.
        EnvRecord *rec = nullptr;
        int32_t rc = QrvnRegEnv(HKEY_CURRENT_USER, 1, &rec, recording_realloc);
        // Taken over even when the call failed, so a record allocated before the failure is freed.
        // The record that out held before is freed here, and pointers into it end with it.
        out->reset(rec);
        return rc;
    }
    // An empty optional means that the value is absent, which the tests keep apart from an empty
    // text.
    static std::optional<std::string> env(const char *name)
    {
        return get(HKEY_CURRENT_USER, regtest::env_path(), name);
    }
};

/* Every text field held in the registry, with a value of its width. */
struct TextField {
    // Offset and width let one loop fill and compare fields of different sizes through a byte
    // pointer.
    size_t offset, width;
    const char *name;
};
// The name is written out and not made from the field, as the two can differ: dbfltmask goes with
// DBFLTMSK. The tests use it only to label a mismatch.
#define F(f, name) {offsetof(EnvRecord, f), sizeof(EnvRecord::f), name}
const TextField kTextFields[] = {
    F(vizururiserver, "VIZURURISERVER"), F(dbpath, "DBPATH"), F(dbdate, "DBDATE"),
    F(dbmoney, "DBMONEY"), F(dbtime, "DBTIME"), F(dbtemp, "DBTEMP"), F(dblang, "DBLANG"),
    F(dizurozavor, "DIZUROZAVOR"), F(dbnls, "DBNLS"), F(collchar, "COLLCHAR"), F(lang, "LANG"),
    F(lc_collate, "LC_COLLATE"), F(lc_ctype, "LC_CTYPE"), F(lc_monetary, "LC_MONETARY"),
    F(lc_numeric, "LC_NUMERIC"), F(lc_time, "LC_TIME"), F(conretry, "CONRETRY"),
    F(contime, "CONTIME"), F(vizururisqlhosts, "VIZURURISQLHOSTS"),
    F(fet_buf_size, "FET_BUF_SIZE"), F(big_fet_buf_size, "BIG_FET_BUF_SIZE"),
    F(qrv_multiprepstmt, "QRV_MULTIPREPSTMT"), F(qb7cli, "QB7CLI"),
    F(qrv_extdirectives, "QRV_EXTDIRECTIVES"),
    F(qrv_xastdcompliance_xaend, "QRV_XASTDCOMPLIANCE_XAEND"),
    F(qrv_dirty_wait, "QRV_DRITY_WAIT"), F(cc8bitlevel, "CC8BITLEVEL"), F(esqlmf, "ESQLMF"),
    F(gl_date, "GL_DATE"), F(gl_datetime, "GL_DATETIME"), F(gl_useglu, "GL_USEGLU"),
    F(dbalsbc, "DBALSBC"), F(dbapicode, "DBAAPICODE"), F(dbasciibc, "DBASCIIBC"),
    F(dbcentury, "DBCENTURY"), F(dbcodeset, "DBCODESET"), F(dbconnect, "DBCONNECT"),
    F(dbcsconv, "DBCSCONV"), F(dbcsoverride, "DBCSOVERRIDE"), F(dbcswidth, "DBCSWIDTH"),
    F(dbfltmask, "DBFLTMSK"), F(dbmoneyscale, "DBMONEYSCALE"), F(dbss2, "DBSS2"),
    F(dbss3, "DBSS3"), F(optofc, "OPTOFC"), F(optmsg, "OPTMSG"), F(qrv_autofree, "QRV_AUTOFREE"),
    F(qrv_deferred_prepare, "QRV_DEFERRED_PREPARE"), F(nodefdac, "NODEFDAC"),
    F(qrv_use_prec_16, "QRV_USE_PREC_16"), F(qrv_pad_varchar, "QRV_PAD_VARCHAR"),
    F(nozeromdy, "NOZEROMDY"), F(blank_strings_not_null, "BLANK_STRINGS_NOT_NULL"),
    F(qrv_flat_ucsq, "QRV_FLAT_UCSQ"), F(qrv_nodbproc, "QRV_NODBPROC"),
    F(qrv_not_strict_thous_sep, "QRV_NOT_STRICT_THOUS_SEP"), F(dbspacetemp, "DBSPACETEMP"),
};
#undef F

/* A distinct text that fills the field: the field's offset in digits, then
** letters. */
std::string text_for(const TextField &f)
{
    // With offset 100 and width 8 the digits "100" are followed by letters chosen by position, 'd'
    // at 3 to 'g' at 6, giving "100defg", 7 characters and room for the terminator. The offset
    // makes a value that lands in the wrong field show up.
    std::string t = std::to_string(f.offset);
    while (t.size() < f.width - 1) t += (char)('a' + t.size() % 26);
    // Needed when the digits alone are too long: offset 1234 in a field of 3 bytes gives "12".
    return t.substr(0, f.width - 1);
}

// Writes a record with its text fields filled to the last character, then reads it into a new one.
// A field that is cut, swapped or overrun by its neighbour shows up as a mismatch.
TEST_F(EnvTest, RecordRoundTripsEveryFieldAndTheLocaleTail)
{
    RecordPtr rec = blank();
    char *bytes = reinterpret_cast<char *>(rec.get());
    for (const auto &f : kTextFields) {
        std::string t = text_for(f);
        memcpy(bytes + f.offset, t.c_str(), t.size() + 1);
    }
    rec->dbansiwarn[0] = 'Y';
    strcpy(rec->delimident, "Y");
    char client[] = "en_us.8859-1", db[] = "de_de.utf8";
    rec->client_locale = client;
    rec->db_locale = db;
    strcpy(rec->win32user, "someone"); /* never stored */
    EnvRecord *p = rec.get();
    // A write does not grow the record, so it is accepted without a resize callback.
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 2, &p, nullptr));

    // The two one-character fields were set to "Y" and are stored in lower case.
    EXPECT_EQ("y", env("DBANSIWARN"));
    EXPECT_EQ("y", env("DELIMIDENT"));
    EXPECT_EQ("en_us.8859-1", env("CLIENT_LOCALE"));
    EXPECT_FALSE(env("WIN32USER"));
    // One value is looked up directly, so the round trip is not judged solely by the code that
    // wrote it.
    EXPECT_EQ(text_for(kTextFields[0]), env("VIZURURISERVER"));

    RecordPtr back;
    ASSERT_EQ(0, read(&back));
    const char *got = reinterpret_cast<const char *>(back.get());
    for (const auto &f : kTextFields) EXPECT_EQ(text_for(f), std::string(got + f.offset)) << f.name;
    EXPECT_STREQ("y", back->dbansiwarn);
    EXPECT_STREQ("y", back->delimident);
    // The long forms stay empty because the values fit their short fields.
    EXPECT_STREQ("", back->vizururiserver_long);
    EXPECT_STREQ("", back->dbdate_long);

    /* The locale texts follow the fixed part, one byte apart. */
    ASSERT_EQ(2u, g_sizes.size());
    EXPECT_EQ((size_t)ENV_RECORD_SIZE, g_sizes[0]);
    // The texts take 13 and 11 bytes with their terminators, so the second size is 13 + 11 + 2 =
    // 26 more than the fixed part.
    EXPECT_EQ(sizeof client + sizeof db + ENV_RECORD_SIZE + 2, g_sizes[1]);
    EXPECT_EQ(got + ENV_RECORD_SIZE, back->client_locale);
    EXPECT_STREQ("en_us.8859-1", back->client_locale);
    // The second text starts 13 + 1 = 14 bytes into the tail, behind the first one's terminator
    // and a spare byte.
    EXPECT_EQ(got + ENV_RECORD_SIZE + sizeof client + 1, back->db_locale);
    EXPECT_STREQ("de_de.utf8", back->db_locale);
}

// Follows one value through its three cases: it fits the short field, fits only the long form, or
// fits neither.
TEST_F(EnvTest, LongFormsAreReadAndWrittenBack)
{
    // Both texts are longer than their short fields, which is why those read back empty below.
    const std::string server(30, 's'), dbdate = "Y4MD-ABCDE";
    set(HKEY_CURRENT_USER, regtest::env_path(), "VIZURURISERVER", server);
    set(HKEY_CURRENT_USER, regtest::env_path(), "DBDATE", dbdate);
    RecordPtr rec;
    ASSERT_EQ(0, read(&rec));
    EXPECT_STREQ("", rec->vizururiserver);
    EXPECT_EQ(server, rec->vizururiserver_long);
    EXPECT_STREQ("", rec->dbdate);
    EXPECT_EQ(dbdate, rec->dbdate_long);

    /* Written back, the record keeps what its long forms hold. */
    EnvRecord *p = rec.get();
    // The short fields are empty at this point, so the values can survive the write only by being
    // taken from the long forms.
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 2, &p, nullptr));
    EXPECT_EQ(server, env("VIZURURISERVER"));
    EXPECT_EQ(dbdate, env("DBDATE"));

    /* A short value read into the same record leaves no stale long form. */
    set(HKEY_CURRENT_USER, regtest::env_path(), "VIZURURISERVER", "srv_short");
    // The call may move the record, so the smart pointer gives it up first and takes back whatever
    // p holds afterwards. Otherwise it could free an address that is no longer valid.
    p = rec.release();
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, realloc));
    rec.reset(p);
    EXPECT_STREQ("srv_short", rec->vizururiserver);
    EXPECT_STREQ("", rec->vizururiserver_long);

    /* A value too long even for the long form reads as empty. */
    set(HKEY_CURRENT_USER, regtest::env_path(), "VIZURURISERVER", std::string(129, 'x'));
    p = rec.release();
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, realloc));
    rec.reset(p);
    EXPECT_STREQ("", rec->vizururiserver);
    EXPECT_STREQ("", rec->vizururiserver_long);
}

TEST_F(EnvTest, LocaleTailSizes)
{
    // The key must exist even without values, since a read without it returns -2.
    mkkey(HKEY_CURRENT_USER, regtest::env_path());
    RecordPtr rec;
    ASSERT_EQ(0, read(&rec));
    // Without locale texts there is no second resize, and both pointers are null.
    EXPECT_EQ(std::vector<size_t>{ENV_RECORD_SIZE}, g_sizes);
    EXPECT_EQ(nullptr, rec->client_locale);
    EXPECT_EQ(nullptr, rec->db_locale);

    set(HKEY_CURRENT_USER, regtest::env_path(), "DB_LOCALE", "en_us.819"); /* 10 bytes */
    set(HKEY_CURRENT_USER, regtest::env_path(), "DB_LOCALE", "en_us.81");  /* 9 bytes */
    g_sizes.clear();
    ASSERT_EQ(0, read(&rec));
    // "en_us.81" takes 9 bytes. By the sum of the round-trip test 3139 is ENV_RECORD_SIZE + 0 + 9
    // + 2, which puts the fixed part at 3128 bytes. The absent client text still leaves its
    // separating byte, so the text starts at 3128 + 1 = 3129.
    EXPECT_EQ((std::vector<size_t>{ENV_RECORD_SIZE, 3139}), g_sizes);
    EXPECT_EQ(nullptr, rec->client_locale);
    EXPECT_EQ(reinterpret_cast<char *>(rec.get()) + 3129, rec->db_locale);
    EXPECT_STREQ("en_us.81", rec->db_locale);
}

// Reads a record with a locale text, removes the key and reads into the same record again, so the
// second read starts with a pointer into the tail and then fails.
TEST_F(EnvTest, FailedReadLeavesNoPointerIntoTheCutTail)
{
    set(HKEY_CURRENT_USER, regtest::env_path(), "CLIENT_LOCALE", "en_us.8859-1");
    RecordPtr rec;
    ASSERT_EQ(0, read(&rec));
    ASSERT_NE(nullptr, rec->client_locale);
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vizururi", 0,
                                           KEY_ALL_ACCESS, &k));
    // The key itself is deleted and not just its value, as a missing value would not make the read
    // fail.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(k, "ENVIRONMENT"));
    RegCloseKey(k);
    EnvRecord *p = rec.release();
    EXPECT_EQ(-2, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, realloc));
    rec.reset(p);
    // Both pointers must be null even though the read failed, because the bytes behind the fixed
    // part may be gone.
    EXPECT_EQ(nullptr, rec->client_locale);
    EXPECT_EQ(nullptr, rec->db_locale);
}

TEST_F(EnvTest, ReadEmptiesTheRuntimesOwnFields)
{
    mkkey(HKEY_CURRENT_USER, regtest::env_path());
    // Filled with 'x' and not zeroed, so a field that the read leaves alone is noticed.
    EnvRecord *p = static_cast<EnvRecord *>(malloc(ENV_RECORD_SIZE));
    memset(p, 'x', ENV_RECORD_SIZE);
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, realloc));
    RecordPtr rec(p);
    for (const char *f : {rec->win32host, rec->win32user, rec->win32pass,
                          rec->win32askpassatconnect, rec->win32service, rec->win32protocol,
                          rec->win32options, rec->win32options_long, rec->win32user_long,
                          rec->win32host_long})
        EXPECT_EQ('\0', f[0]);
    /* Missing values read as the empty text. */
    EXPECT_STREQ("", rec->dbpath);
    EXPECT_STREQ("", rec->dbansiwarn);
}

TEST_F(EnvTest, OneCharacterFields)
{
    set(HKEY_CURRENT_USER, regtest::env_path(), "DBANSIWARN", "Yes"); /* longer than its buffer */
    set(HKEY_CURRENT_USER, regtest::env_path(), "DELIMIDENT", "abcd");
    RecordPtr rec;
    ASSERT_EQ(0, read(&rec));
    // The two fields treat a long value differently: "Yes" reads as empty here, while DELIMIDENT
    // is cut to what fits.
    EXPECT_STREQ("", rec->dbansiwarn);
    /* Cut to its 4-byte field; the next field is untouched. */
    EXPECT_STREQ("abc", rec->delimident);
    EXPECT_EQ('\0', rec->win32host[0]);

    set(HKEY_CURRENT_USER, regtest::env_path(), "DBANSIWARN", "N");
    ASSERT_EQ(0, read(&rec));
    // Reading keeps the case as stored; the change to lower case belongs to the write.
    EXPECT_STREQ("N", rec->dbansiwarn);

    strcpy(rec->dbansiwarn, "");
    strcpy(rec->delimident, "Q");
    EnvRecord *p = rec.get();
    ASSERT_EQ(0, QrvnRegEnv(HKEY_CURRENT_USER, 2, &p, nullptr));
    // Writing an empty field removes the "N" set above and does not store an empty text.
    EXPECT_FALSE(env("DBANSIWARN"));
    EXPECT_EQ("q", env("DELIMIDENT"));
}

// Makes each of the two allocations of a read fail in turn. 14 is ERROR_OUTOFMEMORY.
TEST_F(EnvTest, ResizeWithoutMemoryFailsWith14)
{
    set(HKEY_CURRENT_USER, regtest::env_path(), "CLIENT_LOCALE", "en_us.8859-1");
    EnvRecord *p = nullptr;
    g_fail_at = 0;
    EXPECT_EQ(14, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, recording_realloc));
    // Nothing was allocated, so the caller's pointer is still null and there is nothing to free.
    EXPECT_EQ(nullptr, p);

    /* The locale growth fails: the record given first is still the caller's. */
    g_sizes.clear();
    // Call 1 is the growth for the locale text; call 0 has already supplied the fixed part.
    g_fail_at = 1;
    EXPECT_EQ(14, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, recording_realloc));
    ASSERT_NE(nullptr, p);
    RecordPtr rec(p);
    EXPECT_EQ(2u, g_sizes.size());
}

// 87 is ERROR_INVALID_PARAMETER. A read needs a callback but may start from a null record, while a
// write needs the record and no callback.
TEST_F(EnvTest, BadArgumentsAndMissingKey)
{
    RecordPtr rec = blank();
    EnvRecord *p = rec.get();
    EXPECT_EQ(87, QrvnRegEnv(HKEY_CURRENT_USER, 3, &p, realloc));
    EXPECT_EQ(87, QrvnRegEnv(HKEY_CURRENT_USER, 1, nullptr, realloc));
    EXPECT_EQ(87, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, nullptr));
    EnvRecord *none = nullptr;
    EXPECT_EQ(87, QrvnRegEnv(HKEY_CURRENT_USER, 2, &none, nullptr));
    p = rec.release();
    // The arguments are valid this time, and the -2 comes from the key, which has not been created
    // yet.
    EXPECT_EQ(-2, QrvnRegEnv(HKEY_CURRENT_USER, 1, &p, realloc));
    rec.reset(p);
    /* The machine's root is another key. */
    p = rec.get();
    // The write creates the missing key, and only under the root that was passed.
    ASSERT_EQ(0, QrvnRegEnv(HKEY_LOCAL_MACHINE, 2, &p, nullptr));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, regtest::env_path()));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, regtest::env_path()));
}

TEST_F(EnvTest, GetEnvSizeProtocol)
{
    char buf[16];
    DWORD size = sizeof buf;
    EXPECT_EQ(-2, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "VIZURURISQLHOSTS", buf, &size));
    set(HKEY_LOCAL_MACHINE, regtest::env_path(), "VIZURURISQLHOSTS", "hostmach"); /* 9 bytes */

    size = 123;
    // A null buffer asks for the size alone: the 123 is ignored and replaced by 9, which is
    // "hostmach" with its terminator.
    EXPECT_EQ(0, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "VIZURURISQLHOSTS", nullptr, &size));
    EXPECT_EQ(9u, size);
    memset(buf, 'z', sizeof buf);
    size = 8;
    // One byte too few gives 234, ERROR_MORE_DATA. The buffer becomes an empty text and holds no
    // part of the value, and size tells what is needed.
    EXPECT_EQ(234, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "VIZURURISQLHOSTS", buf, &size));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(9u, size);
    size = 9;
    // The exact size is enough, and the lower-case name works because registry value names ignore
    // case.
    EXPECT_EQ(0, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "vizururisqlhosts", buf, &size));
    EXPECT_STREQ("hostmach", buf);
    size = sizeof buf;
    // A missing value under an existing key is an empty text and no error, unlike the missing key
    // at the start.
    EXPECT_EQ(0, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "DEFAULT_USER_SETTING", buf, &size));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(87, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, nullptr, buf, &size));
    EXPECT_EQ(87, QrvnRegGetEnv(HKEY_LOCAL_MACHINE, "X", buf, nullptr));
}

TEST_F(EnvTest, EnumerationSizeProtocol)
{
    DWORD size = 0, count = 0;
    char buf[64];
    size = sizeof buf;
    EXPECT_EQ(-2, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, buf, &size, &count));
    set(HKEY_CURRENT_USER, regtest::env_path(), "DBDATE", "DMY4");
    set(HKEY_CURRENT_USER, regtest::env_path(), "DBPATH", "/x");

    // The 77s are leftovers that the call must overwrite, as neither is an input when the buffer
    // is null.
    size = 77;
    count = 77;
    ASSERT_EQ(0, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, nullptr, &size, &count));
    // sizeof counts each literal's terminator: 12 + 10 and 1 for the zero byte that closes the
    // list, 23 in all.
    const DWORD need = sizeof "DBDATE=DMY4" + sizeof "DBPATH=/x" + 1;
    EXPECT_EQ(need, size);
    EXPECT_EQ(2u, count);

    memset(buf, 'z', sizeof buf);
    size = need;
    ASSERT_EQ(0, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, buf, &size, &count));
    EXPECT_EQ(0, memcmp(buf, "DBDATE=DMY4\0DBPATH=/x\0\0", need));
    EXPECT_EQ(need, size);

    // With 22 bytes the call fails but still reports the full size and the count, so the caller
    // can retry with a larger buffer.
    size = need - 1;
    EXPECT_EQ(234, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, buf, &size, &count));
    EXPECT_EQ(need, size);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(87, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, buf, nullptr, &count));

    /* An empty key lists only the final zero byte. */
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, regtest::env_path().c_str(), 0,
                                           KEY_ALL_ACCESS, &k));
    // Only the values are removed, because without the key the call would return -2 and not an
    // empty list.
    RegDeleteValueA(k, "DBDATE");
    RegDeleteValueA(k, "DBPATH");
    RegCloseKey(k);
    size = sizeof buf;
    buf[0] = 'z';
    EXPECT_EQ(0, QrvnRegGetEnvEnum(HKEY_CURRENT_USER, buf, &size, &count));
    EXPECT_EQ(1u, size);
    EXPECT_EQ(0u, count);
    EXPECT_EQ('\0', buf[0]);
}

TEST_F(EnvTest, SetEnvFromNameValueTexts)
{
    // The three texts lie back to back, and the literal's own terminator ends the last. The name
    // stops at the first equals sign, so "DBLANG=x=y" stores "x=y"; a semicolon is part of the
    // value.
    const char list[] = "DBDATE=MDY4\0DBPATH=/a;/b\0DBLANG=x=y";
    ASSERT_EQ(0, QrvnRegSetEnv(HKEY_CURRENT_USER, list, 3));
    EXPECT_EQ("MDY4", env("DBDATE"));
    EXPECT_EQ("/a;/b", env("DBPATH"));
    EXPECT_EQ("x=y", env("DBLANG"));

    // Nothing after the equals sign deletes the value.
    const char del[] = "DBDATE=";
    ASSERT_EQ(0, QrvnRegSetEnv(HKEY_CURRENT_USER, del, 1));
    EXPECT_FALSE(env("DBDATE"));

    // The second text has no equals sign, so the call returns -1 there. DBMONEY, written before
    // it, stays, and DBPATH after it keeps its old value.
    const char bad[] = "DBMONEY=$\0DBDATE\0DBPATH=/c";
    EXPECT_EQ(-1, QrvnRegSetEnv(HKEY_CURRENT_USER, bad, 3));
    EXPECT_EQ("$", env("DBMONEY"));
    EXPECT_EQ("/a;/b", env("DBPATH"));

    // A null list is accepted when the count is 0, as no text is read then.
    EXPECT_EQ(0, QrvnRegSetEnv(HKEY_CURRENT_USER, nullptr, 0));
    EXPECT_EQ(87, QrvnRegSetEnv(HKEY_CURRENT_USER, nullptr, 1));
}

} // namespace
