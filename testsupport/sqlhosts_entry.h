/*
** What a test needs before a client can look a server up: the hosts and
** services files of the platform root (the stand-in of the Windows
** drivers\etc folder) and sqlhosts records in the registry stand-in. The
** records are built zeroed and stamped, every field cut to its slot, so a
** test names only what differs between its entries.
*/
#ifndef TESTSUPPORT_SQLHOSTS_ENTRY_H
#define TESTSUPPORT_SQLHOSTS_ENTRY_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "registry/reg_layer.h"
#include "testsupport/trv_test.h"

namespace trvtest {

/* Writes root's hosts file (localhost on 127.0.0.1) and services file (one
** unrelated service), which the name service reads. */
inline void write_host_files(const std::string &root)
{
    std::string etc = root + "/windows/system32/drivers/etc";
    std::filesystem::create_directories(etc);
    write_file(etc + "/hosts", "127.0.0.1 localhost\n");
    write_file(etc + "/services", "trvsvc 1526/tcp\n");
}

/* One sqlhosts record: server on host with protocol, service and options. */
inline SqlhostsRecord sqlhosts_record(const std::string &server, const std::string &protocol,
                                      const std::string &service, const std::string &host = "127.0.0.1",
                                      const std::string &options = "")
{
    SqlhostsRecord r;
    memset(&r, 0, sizeof r);
    r.stamp = SQLHOSTS_RECORD_STAMP;
    snprintf(r.server, sizeof r.server, "%s", server.c_str());
    snprintf(r.host, sizeof r.host, "%s", host.c_str());
    snprintf(r.service, sizeof r.service, "%s", service.c_str());
    snprintf(r.protocol, sizeof r.protocol, "%s", protocol.c_str());
    snprintf(r.options, sizeof r.options, "%s", options.c_str());
    return r;
}

/* Makes server's loopback TCP entry on port the only sqlhosts record; call
** under ASSERT_NO_FATAL_FAILURE. */
inline void write_tcp_entry(const char *server, int port)
{
    SqlhostsRecord r = sqlhosts_record(server, "trsoctcp", std::to_string(port));
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 1, &r));
}

} // namespace trvtest

#endif
