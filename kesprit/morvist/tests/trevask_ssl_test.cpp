/*
** trevask's start-up probe over "socssl": the test listener runs on the
** server's sqlhosts entry with protocol trsocssl and its own product
** directory, whose etc holds its conssl.cfg and key store; trevask's product
** directory holds client.kdb, found without any conssl.cfg. A server whose
** certificate a trusted issuer signed is found active over the secure
** connection; a server with a certificate the client refuses is still taken
** as active (the probe's connect fails with -28014, not with "no server"),
** and no chunk is touched either way. The same probe through a chain of
** communication support modules: the entry names csm=(ZIP), trevask and the
** listener each read a concsm.cfg of their own product directory naming
** csmzip; the listener logs the chain's open and the probe's messages.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"
#include "testsupport/listener_child.h"
#include "testsupport/trv_paths.h"

using trevasktest::run_trevask;
using trevasktest::Site;

namespace {

const char kActive[] = "Checking QVX server status (@trv_test)...\n\nAn QVX instance is active.\n";

const char kServerDesc[] = "space 1\n"
                           "chunk 1 space=1 pages=60 path=c1\n"
                           "plog chunk=1 page=20 pages=10\n"
                           "log 1 id=11 chunk=1 page=40 pages=10\n"
                           "save 1 pages=20-30\n";

void mk(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {std::string(TRV_BIN_DIR) + "/mkkeystore"};
    argv.insert(argv.end(), args.begin(), args.end());
    trvtest::ChildResult r = trvtest::run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(TrevaskSsl, ProbeOverASecureConnection)
{
    Site site(true, false);
    std::string maker = std::string(TRV_BIN_DIR) + "/mkrestorepoint";
    trvtest::write_file(site.tmp.file("server.desc"), kServerDesc);
    trvtest::ChildResult made = trvtest::run_program({maker, "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string before = trvtest::read_file(site.tmp.file("c1"));

    auto k = [&](const char *n) { return site.tmp.file(n); };
    ASSERT_NO_FATAL_FAILURE(mk({"issuer", k("ca")}));
    ASSERT_NO_FATAL_FAILURE(mk({"issuer", k("other")}));
    ASSERT_NO_FATAL_FAILURE(mk({"cert", k("srv"), "--signed-by", k("ca"), "--ip", "127.0.0.1"}));
    ASSERT_NO_FATAL_FAILURE(mk({"cert", k("bad"), "--signed-by", k("other"), "--ip", "127.0.0.1"}));
    /* trevask's side: the default key store, no configuration file. */
    ASSERT_NO_FATAL_FAILURE(mk({"store", site.product + "/etc/client.kdb", "--trust", k("ca")}));

    std::string path = std::string(TRV_PRODUCT_DIR) + "/lib:" + getenv("PATH");
    auto env = site.env();
    env["PATH"] = path;

    for (const char *server : {"srv", "bad"}) {
        SCOPED_TRACE(server);
        /* The listener's own product directory. */
        std::string lprod = site.tmp.file(std::string("listener-") + server);
        std::filesystem::create_directories(lprod + "/etc");
        for (const char *d : {"roz", "msg"})
            std::filesystem::create_directory_symlink(std::string(TRV_PRODUCT_DIR) + "/" + d, lprod + "/" + d);
        ASSERT_NO_FATAL_FAILURE(mk({"store", lprod + "/etc/server.kdb", "--key", k(server), "--stash",
                                    lprod + "/etc/server.sth"}));
        trvtest::write_file(lprod + "/etc/conssl.cfg", "# the listener's key store\n"
                                                       "SSL_KEYSTORE_FILE " + lprod + "/etc/server.kdb\n"
                                                       "SSL_KEYSTORE_STH " + lprod + "/etc/server.sth\n");
        site.seed_sqlhosts(0, "trsocssl");
        auto lenv = env;
        lenv["DIZUROZAVOR"] = lprod;
        trvtest::ListenerChild listener;
        ASSERT_TRUE(listener.start(trevasktest::kServer, lenv));
        ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
        ASSERT_GT(listener.port(), 0) << listener.out();
        site.set_sqlhosts_port(listener.port());

        trevasktest::Run r = run_trevask({"-y"}, env);
        EXPECT_EQ(r.status, 1) << r.out << r.err << "\nlistener:\n" << listener.out() << listener.err();
        EXPECT_EQ(r.err, kActive);
        EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;
        if (std::string(server) == "srv") {
            /* The probe's connect went through: capabilities, environment. */
            EXPECT_TRUE(listener.wait_for("request 126\nrequest 81\n")) << listener.out() << r.log << r.out;
        } else {
            /* The refused handshake is the listener's failed accept: its
            ** line may come after trevask has ended. */
            EXPECT_TRUE(listener.wait_for_err("asfcode -28014")) << listener.err();
            listener.stop();
            EXPECT_EQ(listener.out().find("request 126"), std::string::npos) << listener.out();
        }
        EXPECT_TRUE(trvtest::read_file(site.tmp.file("c1")) == before) << "c1 was written";
    }
}

/* trevask's probe through a chain of csmzip finds the server active. */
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

    site.seed_sqlhosts(0);
    site.regtool({"set", "HKLM\\Software\\Vizururi\\SqlHosts\\" + std::string(trevasktest::kServer), "OPTIONS", "sz",
                  "csm=(ZIP)"});
    auto env = site.env();
    auto lenv = env;
    lenv["DIZUROZAVOR"] = lprod;
    trvtest::ListenerChild listener;
    ASSERT_TRUE(listener.start(trevasktest::kServer, lenv));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
    ASSERT_GT(listener.port(), 0) << listener.out();
    site.set_sqlhosts_port(listener.port());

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
