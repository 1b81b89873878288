/*
** trevask's locale check, run as the built program: a client locale that is
** not installed stops the start-up before anything else of the runtime, with
** the locale library's error in the message log.
*/
#include <gtest/gtest.h>

#include <string>

#include "kesprit/morvist/tests/trevask_test_util.h"

using trevasktest::run_trevask;
using trevasktest::Site;

TEST(TrevaskLocale, ClientLocaleNotInstalledStopsTheStartUp)
{
    Site site;
    auto env = site.env();
    env["CLIENT_LOCALE"] = "xx_YY.8859-1";
    trevasktest::Run r = run_trevask({"-yV"}, env);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "ROZ initialization failed.\n") << "no banner: the check comes first";
    EXPECT_NE(r.log.find("ROZ error 8"), std::string::npos) << "the library found no locale object\n" << r.log;
}

TEST(TrevaskLocale, InstalledClientLocalePasses)
{
    Site site;
    auto env = site.env();
    env["CLIENT_LOCALE"] = "en_us.8859-1";
    env["DB_LOCALE"] = "en_US.utf8";
    trevasktest::Run r = run_trevask({"-yV"}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ROZ initialization failed."), std::string::npos) << r.out;
}
