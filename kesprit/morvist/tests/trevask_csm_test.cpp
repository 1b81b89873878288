/*
** trevask's start-up probe through a chain of communication support
** modules: the server's sqlhosts entry names csm=(ZIP); trevask and the test
** listener each read a concsm.cfg of their own product directory naming
** csmzip. The probe's connect goes through the chain (the listener logs the
** chain's open and the probe's first messages), the server is found
** active, and no chunk is touched.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"
#include "testsupport/listener_child.h"

using trevasktest::run_trevask;
using trevasktest::Site;

namespace {

const char kActive[] = "Checking QVX server status (@trv_test)...\n\nAn QVX instance is active.\n";

const char kServerDesc[] = "space 1\n"
                           "chunk 1 space=1 pages=60 path=c1\n"
                           "plog chunk=1 page=20 pages=10\n"
                           "log 1 id=11 chunk=1 page=40 pages=10\n"
                           "save 1 pages=20-30\n";

TEST(TrevaskCsm, ProbeThroughAChainSaysActive)
{
    Site site(true, false);
    std::string maker = std::string(TRV_BIN_DIR) + "/mkrestorepoint";
    trvtest::write_file(site.tmp.file("server.desc"), kServerDesc);
    trvtest::ChildResult made = trvtest::run_program({maker, "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string before = trvtest::read_file(site.tmp.file("c1"));

    const std::string cfg = "ZIP(\"" + std::string(TRV_PRODUCT_DIR) + "/lib/csmzip.so\", \"level=6\")\n";
    trvtest::write_file(site.product + "/etc/concsm.cfg", cfg);
    std::string lprod = site.tmp.file("listener");
    std::filesystem::create_directories(lprod + "/etc");
    for (const char *d : {"roz", "msg"})
        std::filesystem::create_directory_symlink(std::string(TRV_PRODUCT_DIR) + "/" + d, lprod + "/" + d);
    trvtest::write_file(lprod + "/etc/concsm.cfg", cfg);

    int port = trevasktest::ClosedPort().port();
    ASSERT_GT(port, 0);
    site.seed_sqlhosts(port);
    site.regtool({"set", "HKLM\\Software\\Vizururi\\SqlHosts\\" + std::string(trevasktest::kServer), "OPTIONS", "sz",
                  "csm=(ZIP)"});
    auto env = site.env();
    auto lenv = env;
    lenv["DIZUROZAVOR"] = lprod;
    trvtest::ListenerChild listener;
    ASSERT_TRUE(listener.start(trevasktest::kServer, lenv));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();

    trevasktest::Run r = run_trevask({"-y"}, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err << "\nlistener:\n" << listener.out() << listener.err();
    EXPECT_EQ(r.err, kActive);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;
    EXPECT_TRUE(listener.wait_for("request 126\nrequest 81\n")) << listener.out() << r.log << r.out;
    EXPECT_NE(listener.out().find("chain open: user checked by trusted host\n"), std::string::npos)
        << listener.out();
    EXPECT_TRUE(trvtest::read_file(site.tmp.file("c1")) == before) << "c1 was written";
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

} // namespace
