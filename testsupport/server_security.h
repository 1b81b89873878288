/*
** The registry keys the security layer reads for one server name, written
** into the test's platform root (the registry stand-in under
** TRV_PLATFORM_ROOT), then the layer started over them: no administrator,
** security officer or auditor group that exists, "users" as the users'
** group, user ids from 1000. The test listener started with the same root
** reads the same keys. A failure to write a key fails the calling test.
*/
#ifndef TESTSUPPORT_SERVER_SECURITY_H
#define TESTSUPPORT_SERVER_SECURITY_H

#include <gtest/gtest.h>

#include <string>

#include "oslib/nt_security.h"
#include "registry/reg_layer.h"

namespace trvtest {

/* Creates the key path and, when name is given, sets it to text (a string)
** or else to number (a DWORD). */
inline void server_reg_value(const std::string &path, const char *name, const std::string *text, DWORD number)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr && text != nullptr) {
        EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)text->c_str(), (DWORD)text->size() + 1),
                  ERROR_SUCCESS);
    } else if (name != nullptr) {
        EXPECT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, (const BYTE *)&number, sizeof number), ERROR_SUCCESS);
    }
    RegCloseKey(k);
}

/* Writes the security keys of server and starts the security layer over
** them; call it under ASSERT_NO_FATAL_FAILURE. */
inline void start_server_security(const char *server)
{
    char computer[64];
    DWORD n = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &n));
    std::string base = std::string("SOFTWARE\\Vizururi\\Tarrow\\") + server;
    std::string none = "trv_no_such_group", users = "users", comp = computer;
    server_reg_value(base + "\\Environment", nullptr, nullptr, 0);
    server_reg_value(base + "\\Security\\Users", "UIDSeed", nullptr, 1000);
    server_reg_value(base + "\\Security\\Users\\Usernames", nullptr, nullptr, 0);
    server_reg_value(base + "\\Security\\QVDBSA Group", "Name", &none, 0);
    server_reg_value(base + "\\Security\\QVDBSA Group", "Domain", &comp, 0);
    server_reg_value(base + "\\Security\\QVDBSSO Group", "Name", &none, 0);
    server_reg_value(base + "\\Security\\QVAAO Group", "Name", &none, 0);
    server_reg_value(base + "\\Security\\QVUSERS Group", "Name", &users, 0);
    ASSERT_EQ(security_init(), 0);
}

} // namespace trvtest

#endif
