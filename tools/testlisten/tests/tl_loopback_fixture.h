/*
** Tests only: the built testlisten over real loopback TCP, started as a
** child on a port the system picks as the entry of the server "trv_tl", and the
** client's own connect and stream (testsupport/tl_wire_client.h) to drive
** it. Shared by the loopback tests of the served messages.
*/
#ifndef TOOLS_TESTLISTEN_TESTS_TL_LOOPBACK_FIXTURE_H
#define TOOLS_TESTLISTEN_TESTS_TL_LOOPBACK_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlclient/stmt/tests/sqli_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
#include "testsupport/listener_child.h"
#include "testsupport/tl_wire_client.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "tools/testlisten/tl_inject.h"

namespace
{

using trvtest::tlw_int;
using trvtest::tlw_null;
using trvtest::tlw_s16;
using trvtest::tlw_s32;
using trvtest::tlw_text;
using trvtest::TlwReply;
using trvtest::TlWireClient;

const char kServer[] = "trv_tl";

class TlLoopback : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    trvtest::TempDir data;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    std::vector<std::unique_ptr<trvtest::EnvVar>> cleared;
    rt_sql_state_t *state = nullptr;
    trvtest::ListenerChild listener;

    void SetUp() override
    {
        for (const char *v : {"VIZURURIFAILOVERTIME", "VIZURURISQLHOSTS", "VIZURURICONTIME", "VIZURURICONRETRY",
                              "OPTOFC", "OPTMSG", "DBAPICODE", "SQLIDEBUG", "VIZURURIASFDBG", "DBANSIWARN"})
            cleared.push_back(std::make_unique<trvtest::EnvVar>(v, nullptr));
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        state = rt_sql_state();
        ASSERT_NE(state, nullptr);
        ASSERT_NO_FATAL_FAILURE(trvtest::start_server_security(kServer));
    }

    void TearDown() override
    {
        sqlitest::end_connections_and_layer();
    }

    /* The listener on a port the system picks as kServer's entry, with
    ** options. */
    void listen(const std::vector<std::string> &options = {})
    {
        ASSERT_EQ(rt_asf_init(state), 0);
        std::vector<std::string> all = {"-D", data.path()};
        all.insert(all.end(), options.begin(), options.end());
        ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(listener, kServer, all));
    }

    int32_t sqlcode() { return rt_sqlca()->sqlcode; }

    /* A connection named name to target. */
    void connect(const std::string &target, const char *name)
    {
        rt_connect(0, RT_CONNECT_NAMED, target.c_str(), name, nullptr, 0);
    }

    std::string db_file(const char *name) { return data.path() + "/" + name + ".db"; }
};

} // namespace

#endif
