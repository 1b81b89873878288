/*
** The world of the tests against the built test server (SQLite underneath)
** over loopback TCP: a platform root of the test's own with hosts and
** services, the server's security keys, a sqlhosts entry for the server
** on a port the system picks, the server started with the capability bytes of the
** case (`-C`), and the connection layer readied. Also one row of host
** values over the eight basic types.
*/
#ifndef SQLCLIENT_STMT_TESTS_SQLI_SERVER_FIXTURE_H
#define SQLCLIENT_STMT_TESTS_SQLI_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include "sqlclient/stmt/tests/sqli_peer.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "oslib/nt_security.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"

namespace sqlitest
{

inline const char kServer[] = "trv_s3";

/* The capability-byte cases: new records with 32-bit lengths (and short
** built-in records), and old records with 16-bit lengths. */
struct CapsCase {
    const char *name;
    const char *hex;
};

class SqliServer : public ::testing::TestWithParam<CapsCase>
{
  public:
    trvtest::TempDir dir;
    trvtest::TempDir data;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    std::vector<std::unique_ptr<trvtest::EnvVar>> cleared;
    rt_sql_state_t *state = nullptr;
    trvtest::ListenerChild listener;
    rt_statement_t stmt{};

    void SetUp() override
    {
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME", "VIZURURICONRETRY",
                              "OPTOFC", "OPTMSG", "DBAPICODE", "SQLIDEBUG", "VIZURURIASFDBG", "DBANSIWARN",
                              "FET_BUF_SIZE", "BIG_FET_BUF_SIZE"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
        /* An earlier case of this process may have left the layer started
        ** over its own platform root (a statement tried without a
        ** connection starts it): it is started afresh over this one. */
        sqlitest::end_connections_and_layer();
        ASSERT_EQ(rt_asf_init(state), 0);
        ASSERT_NO_FATAL_FAILURE(
            trvtest::start_on_free_port(listener, kServer, {"-D", data.path(), "-C", GetParam().hex}));
    }

    void TearDown() override
    {
        rt_stmt_reset(&stmt, state);
        sqlitest::end_connections_and_layer();
    }

    int32_t sqlcode() { return rt_sqlca()->sqlcode; }
    sqli_stream_t *s() { return state->connection->stream; }

    /* Ends the request and reads its reply into stmt. */
    int32_t reply()
    {
        rt_clear_sqlca(state);
        return sqli_read_reply(&stmt, 0, state);
    }
    void run(const char *text)
    {
        ASSERT_EQ(sqli_put_prepare_text(text, state), 0);
        sqli_put_code(49, state);
        sqli_put_code(7, state);
        sqli_put_code(11, state);
        ASSERT_EQ(reply(), 0);
        ASSERT_EQ(sqlcode(), 0) << text << " " << rt_sqlca()->sqlerrm;
    }
    rt_colrec_t *col(int i) { return static_cast<rt_colrec_t *>(stmt.stmt_coldesc) + i; }
    std::string name(int i) { return static_cast<const char *>(stmt.stmt_colnames) + col(i)->name_offset; }
};

/* One row of host values over the eight basic types. */
struct HostRow {
    int32_t a;
    int16_t b;
    char c[33];
    char d[65];
    dec_t e;
    double f;
    int32_t g;
    qrv_int8_t h;
    int16_t ind[8];

    void bind(sqlvar *v)
    {
        int types[8] = {HOST_INT, HOST_SHORT, HOST_CHAR, HOST_VARCHAR, HOST_DECIMAL, HOST_DOUBLE, HOST_DATE, HOST_INT8};
        void *data[8] = {&a, &b, c, d, &e, &f, &g, &h};
        int32_t lens[8] = {4, 2, 33, 65, (int32_t)sizeof(dec_t), 8, 4, (int32_t)sizeof(qrv_int8_t)};
        for (int i = 0; i < 8; i++) {
            memset(&v[i], 0, sizeof v[i]);
            v[i].sqltype = (int16_t)types[i];
            v[i].sqllen = lens[i];
            v[i].sqlvalue = static_cast<char *>(data[i]);
            v[i].sqlnull = &ind[i];
        }
    }
};

/* Three rows: every value set, every value but the first NULL, and the
** longest texts with a NULL DECIMAL and INT8. */
inline void sample_rows(HostRow rows[3])
{
    memset(rows, 0, 3 * sizeof rows[0]);
    rows[0].a = 1;
    rows[0].b = -7;
    strcpy(rows[0].c, "hello");
    strcpy(rows[0].d, "variable");
    ASSERT_EQ(dec_from_double(1234.5, &rows[0].e), 0);
    rows[0].f = 2.25;
    rows[0].g = 45000;
    int8_from_long8(5000000000LL, &rows[0].h);
    rows[1].a = 2;
    for (int i = 1; i < 8; i++) rows[1].ind[i] = -1;
    rows[2].a = 3;
    memset(rows[2].c, 'x', 32);
    memset(rows[2].d, 'y', 64);
    dec_set_null(&rows[2].e);
    rows[2].ind[4] = -1;
    rows[2].ind[7] = -1;
}

} // namespace sqlitest

#endif
