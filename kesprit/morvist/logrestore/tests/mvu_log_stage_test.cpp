/*
** The work-database connection and the SQL error lines against the test
** server: the lines mvu_sql_check_error writes for each kind of catalogue
** text, the admin prefix with and without a server, the connection's
** options as the statement log shows them, its transactions as the
** database file shows them, and the ways it fails.
*/
#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <regex>

#include "sqlclient/core/rt_env.h"

namespace
{

using namespace mvusql;

/* ---- the line builder ---- */

struct LineCase {
    // Names the row in each failure message, as the rows share the checks of one loop.
    const char *name;
    std::string text;
    // Reaches the line when text is empty: -1232 with "" gives "(rgetlmsg() returned -1232)". With
    // a text it leaves no trace.
    int32_t rc;
    const char *arg;
    std::string expected;
};

// The first %s takes the argument and other % signs pass through, so "100%% sure" keeps both of
// its signs. The newline cut comes after the argument is put in: "got %s." with "a\nb" ends as
// "got a".
TEST(SqlErrorLine, Table)
{
    // 1,023 bytes whose first two are the %s. With a 71-byte argument the full line would be 71 +
    // 1021 = 1092 bytes, and the expected text is its first 1039.
    std::string long_text(1023, 'x');
    long_text.replace(0, 2, "%s");
    std::string arg71(71, 'm');
    std::string cut = (arg71 + std::string(1021, 'x')).substr(0, 1039);
    // The two-byte character starts at offset 1038 and would end at 1040, one past the 1039 bytes
    // that fit. It is dropped whole, which leaves 1038 bytes.
    std::string utf8 = std::string(1038, 'a') + "\xc3\xa9" + "tail";
    const LineCase cases[] = {
        {"with %s", "The table %s is not in the database.", 0, "mytab", "The table mytab is not in the database."},
        {"without %s", "The system catalog could not be read.", 0, "mytab", "The system catalog could not be read."},
        {"%d stays", "Error %d in %s, 100%% sure", 0, "x", "Error %d in x, 100%% sure"},
        {"second %s stays", "%s and %s", 0, "a", "a and %s"},
        {"missing number", "", -1232, "x", "(rgetlmsg() returned -1232)"},
        {"cut at newline", "first %s\nsecond", 0, "line", "first line"},
        {"newline in sqlerrm", "got %s.", 0, "a\nb", "got a"},
        {"1,023 bytes with a 71-byte sqlerrm", long_text, 0, arg71.c_str(), cut},
        {"no split character", utf8, 0, "", std::string(1038, 'a')},
    };
    for (const auto &c : cases) {
        char out[MVU_SQLERR_LINE_SIZE];
        // No zero byte is left in the buffer, so the terminator that std::string(out) stops at has
        // to come from the call itself.
        memset(out, 0x55, sizeof out);
        size_t n = mvu_sql_error_line(out, sizeof out, c.text.c_str(), c.rc, c.arg);
        EXPECT_EQ(std::string(out), c.expected) << c.name;
        // The returned length leaves out the terminator and is the length after any cut, not the
        // length the full line would have had.
        EXPECT_EQ(n, c.expected.size()) << c.name;
        EXPECT_LT(n, sizeof out) << c.name;
    }
}

/* ---- mvu_sql_check_error ---- */

class CheckError : public ::testing::Test
{
  public:
    // Must stay the first member: root and msglog are built from its path, in the order of
    // declaration.
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    std::string msglog = dir.file("debug.out");
    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        msg_set_log_path(msglog.c_str());
        /* Debugging on (no component): error lines show module and line. */
        debug_set_flags(DBG_LOW);
        // The tests set and read the error state through the runtime, so a missing thread state
        // ends the test here.
        ASSERT_NE(rt_thread_state(), nullptr);
    }
    void TearDown() override
    {
        msg_log_close();
        debug_reset();
    }
    // Returns what the log holds after its header. The log is closed before it is read, and the
    // tests count on a later message opening it again and adding to its end.
    std::string body()
    {
        msg_log_close();
        std::string l = trvtest::file_exists(msglog) ? trvtest::read_file(msglog) : "";
        size_t p = l.find("-----------------------------------------\n");
        // 42 is the length of the dashed line with its newline. A log without that line is
        // returned whole, and one not yet written gives an empty string.
        return p == std::string::npos ? l : l.substr(p + 42);
    }
};

struct CheckCase {
    const char *name;
    int32_t code;
    // Gets a line of its own after the main code's line, but only if the main code is an error:
    // code 0 with -111 here writes nothing.
    int32_t secondary;
    const char *sqlerrm;
    int result;
    std::string lines;
};

// A negative code gives -1 and a first line naming the failed statement, then one line for each
// code that is not zero. Codes 0 and 100 give 0 and leave the log alone. The module is shown
// without directory or suffix: src/mod_a.cpp becomes mod_a.
TEST_F(CheckError, LinesByCode)
{
    const CheckCase cases[] = {
        {"100 writes nothing", 100, 0, "", 0, ""},
        {"0 writes nothing", 0, -111, "", 0, ""},
        {"-206 alone", -206, 0, "mytab", -1,
         "ERROR(mod_a       :  12) \"Prepare (x)\" failed\n"
         "ERROR(mod_a       :  12) -206: The table mytab is not in the database.\n"},
        {"-206 with a secondary code", -206, -111, "mytab", -1,
         "ERROR(mod_a       :  12) \"Prepare (x)\" failed\n"
         "ERROR(mod_a       :  12) -206: The table mytab is not in the database.\n"
         "ERROR(mod_a       :  12) -111: The system catalog could not be read.\n"},
        {"text without %s", -255, 0, "ignored", -1,
         "ERROR(mod_a       :  12) \"Prepare (x)\" failed\n"
         "ERROR(mod_a       :  12) -255: No transaction is open.\n"},
    };
    for (const auto &c : cases) {
        std::string before = body();
        rt_set_error_text_api(c.code, c.secondary, c.sqlerrm);
        EXPECT_EQ(mvu_sql_check_error("src/mod_a.cpp", 12, "Prepare (x)"), c.result) << c.name;
        /* The sqlca stays as the statement left it. */
        EXPECT_EQ(rt_sqlca()->sqlcode, c.code) << c.name;
        // The log grows from row to row, so what it held before the call is cut off and the rest
        // must be exactly this row's lines.
        EXPECT_EQ(body().substr(before.size()), c.lines) << c.name;
    }
}

// A code without a text still gets its line, for the main and the secondary code alike. The number
// in brackets is matched by a pattern, as the test does not fix its value.
TEST_F(CheckError, NumberWithoutText)
{
    rt_set_error_text_api(-31999, -31998, "x");
    EXPECT_EQ(mvu_sql_check_error("mod_b", 7, "CONNECT TO"), -1);
    std::regex expected("ERROR\\(mod_b\\s*:\\s*7\\) \"CONNECT TO\" failed\n"
                        "ERROR\\(mod_b\\s*:\\s*7\\) -31999: \\(rgetlmsg\\(\\) returned -?\\d+\\)\n"
                        "ERROR\\(mod_b\\s*:\\s*7\\) -31998: \\(rgetlmsg\\(\\) returned -?\\d+\\)\n");
    EXPECT_TRUE(std::regex_match(body(), expected)) << body();
}

/* ---- the admin connection ---- */

class Admin : public MvuSql
{
};

// The prefix is worked out once: neither the reset nor another server name in the environment
// changes it, and the second call adds no warning.
TEST_F(Admin, PrefixWithServerKeptForTheProcess)
{
    EXPECT_STREQ(mvu_admin_prefix(), "dizazevo@trv_e2:");
    ASSERT_NE(mvu_admin_slot(), nullptr);
    /* Not connected before: the warning once. */
    EXPECT_EQ(count_in_log("WARNING: Admin is not connected"), 1u);
    mvu_admin_reset();
    EXPECT_EQ(mvu_admin_slot(), nullptr);
    trvtest::EnvVar other("VIZURURISERVER", "other_srv");
    EXPECT_STREQ(mvu_admin_prefix(), "dizazevo@trv_e2:");
    EXPECT_EQ(count_in_log("Admin is not connected"), 1u);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
    EXPECT_TRUE(sent("set lock mode to wait 15"));
    EXPECT_TRUE(sent("SET ISOLATION TO DIRTY READ"));
    EXPECT_FALSE(sent("set explain on"));
}

TEST_F(Admin, PrefixWithoutServer)
{
    /* The runtime's own setting names the default server; the process
    ** environment names none. */
    static char setting[] = "VIZURURISERVER=trv_e2";
    // The array is static, so the string stays valid even if the runtime keeps the pointer, as
    // putenv does.
    ASSERT_EQ(rt_putenv(setting), 0);
    trvtest::EnvVar none("VIZURURISERVER", nullptr);
    // With a server still named in the environment the prefix would carry it, and the case tested
    // here could not arise.
    if (getenv("VIZURURISERVER") != nullptr) GTEST_SKIP() << "the setting reaches the environment";
    EXPECT_EQ(mvu_admin_connect(), 0) << log();
    ASSERT_NE(mvu_admin_slot(), nullptr);
    // The connection works although its server name is empty. The prefix then leaves out the @
    // part as well.
    EXPECT_STREQ(mvu_admin_slot()->server, "");
    EXPECT_STREQ(mvu_admin_prefix(), "dizazevo:");
}

// It is the presence of the variable that counts: an empty value turns explain on too.
TEST_F(Admin, ExplainWithEmptyValue)
{
    trvtest::EnvVar explain("ZEZ_SQEXPLAIN", "");
    EXPECT_EQ(mvu_admin_connect(), 0) << log();
    EXPECT_TRUE(sent("set explain on"));
    EXPECT_EQ(mvu_admin_connect(), 0);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Admin, NoServerAnswers)
{
    listener.stop();
    // A prefix made without a connection is not kept. The second round tries to connect again,
    // which is why each message is counted twice.
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(mvu_admin_prefix(), "dizazevo:");
        EXPECT_EQ(mvu_admin_slot(), nullptr);
    }
    EXPECT_EQ(count_in_log("WARNING: Admin is not connected"), 2u);
    EXPECT_EQ(count_in_log("ERROR: Failed to connect to dizazevo (-1)"), 2u) << log();
    EXPECT_EQ(count_in_log("CRITICAL ERROR: Connection to the database server 'trv_e2' has failed (SQLCODE: "), 2u)
        << log();
    EXPECT_EQ(mvu_admin_begin(), -1);
    EXPECT_EQ(mvu_admin_commit(), -1);
    // Unlike begin and commit, a rollback without a connection succeeds, as there is nothing to
    // undo.
    EXPECT_EQ(mvu_admin_rollback(), 0);
    EXPECT_EQ(ll_connection_count(), 0);
}

TEST_F(Admin, LockModeFailureKeepsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(set_faults("\"set lock mode to wait 15\" -244 0 2\n"));
    /* The slot's own option and the admin connection's both fail; the
    ** connection stays. */
    EXPECT_EQ(mvu_admin_connect(), -1);
    EXPECT_NE(mvu_admin_slot(), nullptr);
    EXPECT_EQ(count_in_log("\"set lock mode to wait\" failed"), 2u) << log();
    // The -1 above reported the option, not the connection, so the next call succeeds with the
    // slot that was kept.
    EXPECT_EQ(mvu_admin_connect(), 0);
    EXPECT_EQ(mvu_admin_set_connection(), 0);
}

// rows reads the database file and sees committed data only: the first insert is missing until the
// commit, and the second never shows.
TEST_F(Admin, TransactionsReachTheFile)
{
    ASSERT_EQ(mvu_admin_begin(), 0) << log();
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (1)"));
    EXPECT_EQ(rows("dizazevo"), "");
    ASSERT_EQ(mvu_admin_commit(), 0) << log();
    EXPECT_EQ(rows("dizazevo"), "1");
    ASSERT_EQ(mvu_admin_begin(), 0);
    ASSERT_NO_FATAL_FAILURE(exec("insert into t values (2)"));
    ASSERT_EQ(mvu_admin_rollback(), 0);
    EXPECT_EQ(rows("dizazevo"), "1");
    /* Outside a transaction nothing is committed or rolled back. */
    EXPECT_EQ(mvu_admin_commit(), 0);
    EXPECT_EQ(mvu_admin_rollback(), 0);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
}

TEST_F(Admin, DisconnectAllReopensTheLog)
{
    ll_conn_t *slot = nullptr;
    int32_t code = 0;
    ASSERT_NO_FATAL_FAILURE(create_db("other", "with log"));
    // A connection made directly at the lower level, without the admin calls. It must be closed
    // with the others, so both counts below go from 2 to 0.
    ASSERT_EQ(ll_connection_add(kServer, "other", &slot, &code), 0) << log();
    ASSERT_EQ(mvu_admin_set_connection(), 0) << log();
    ASSERT_EQ(ll_connection_count(), 2);
    EXPECT_EQ(mvu_admin_disconnect_all(), 0);
    EXPECT_EQ(mvu_admin_slot(), nullptr);
    EXPECT_EQ(ll_connection_count(), 0);
    EXPECT_EQ(ll_has_connection(), 0);
    EXPECT_EQ(MVU_SQLHasConnection(), 0);
    msg_write(MSG_WARNING, "after the disconnect");
    EXPECT_EQ(count_in_log("after the disconnect"), 1u);
    EXPECT_EQ(count_in_log("ERROR"), 0u) << log();
    /* The next call opens a new admin connection. */
    EXPECT_EQ(mvu_admin_set_connection(), 0) << log();
    // With every slot given back, the new connection starts again at slot 0.
    EXPECT_EQ(ll_slot_number(mvu_admin_slot()), 0);
}

// A single or double quote, a blank, an empty name and one of 129 bytes are each refused before
// anything is sent. The statement count therefore stays at the fixture's one.
TEST_F(Admin, ServerNamesRefused)
{
    const std::string long_name(129, 's');
    for (const char *name : {"trv'e2", "trv e2", "", long_name.c_str(), "a\"b"}) {
        trvtest::EnvVar srv("VIZURURISERVER", name);
        EXPECT_EQ(mvu_admin_connect(), -1) << name;
        EXPECT_EQ(mvu_admin_slot(), nullptr);
    }
    EXPECT_EQ(count_in_log("for an SQL statement"), 5u) << log();
    EXPECT_EQ(statement_count(), 1u); /* the fixture's CREATE TABLE */
}

} // namespace
