/*
** Test helper of the value types: runs a body in a new process whose
** locale and value variables are only those given, as a process readies
** its default locale and loads its conventions once (a fork of a process
** that ran other cases would inherit theirs).
*/
#ifndef SQLCLIENT_TYPES_TESTS_TYPES_CHILD_H
#define SQLCLIENT_TYPES_TESTS_TYPES_CHILD_H

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "testsupport/trv_test.h"

namespace typestest {

inline void in_child(const std::map<std::string, std::string> &env, const std::function<void()> &body,
                     int timeout_sec = 60)
{
    static const char *const k_vars[] = {"CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE",
                                         "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "DBLANG", "LANG",
                                         "LC_ALL", "DBMONEY", "USE_DTENV", "GL_DATETIME", "QRV_USE_PREC_16",
                                         "DBDATE", "GL_DATE", "DBTIME", "LOCPATH"};
    trvtest::TempDir root;
    trvtest::ChildResult r = trvtest::run_in_new_process([&] {
        for (const char *v : k_vars) unsetenv(v);
        setenv("TRV_PLATFORM_ROOT", root.path().c_str(), 1);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, timeout_sec);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace typestest

#endif
