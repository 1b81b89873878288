/*
** trevask against an instance that answers: the test listener runs on the
** server's sqlhosts entry, so the start-up probe's connect is accepted and
** the run stops with "An QVX instance is active." before any chunk is
** touched (every chunk and mirror file equals the copy taken before). Once
** the listener has ended (SIGTERM, waitpid) the same run restores.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesprit/morvist/tests/trevask_test_util.h"
#include "testsupport/listener_child.h"
#include "testsupport/trv_paths.h"

using trevasktest::run_trevask;
using trevasktest::Site;

namespace {

const char kActive[] = "Checking QVX server status (@trv_test)...\n\nAn QVX instance is active.\n";
const char kProbe[] = "Checking QVX server status (@trv_test)...\n";

/* Two chunks, one mirrored, with logs and saved pages: a restore writes
** into every one of these files. */
const char kServerDesc[] = "space 1\n"
                           "space 2\n"
                           "chunk 1 space=1 pages=200 path=c1\n"
                           "chunk 2 space=2 pages=120 path=c2 mirror=m2 offset=4 mirror-offset=2\n"
                           "plog chunk=1 page=40 pages=20\n"
                           "log 1 id=11 chunk=1 page=100 pages=40\n"
                           "log 2 id=12 chunk=2 page=80 pages=20\n"
                           "keep 12\n"
                           "save 1 pages=20-30\n"
                           "save 2 pages=0-49\n";
const std::vector<std::string> kFiles = {"c1", "c2", "m2"};

TEST(TrevaskListen, AnsweringInstanceStopsTheRunThenItsEndLetsItRestore)
{
    Site site(true, false);
    std::string maker = std::string(TRV_BIN_DIR) + "/mkrestorepoint";
    trvtest::write_file(site.tmp.file("server.desc"), kServerDesc);
    trvtest::ChildResult made = trvtest::run_program({maker, "make", site.tmp.file("server.desc"), site.rp_dir});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::vector<std::string> before;
    for (const std::string &f : kFiles) before.push_back(trvtest::read_file(site.tmp.file(f)));

    site.seed_sqlhosts(0);
    trvtest::ListenerChild listener;
    ASSERT_TRUE(listener.start(trevasktest::kServer, site.env()));
    ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
    ASSERT_GT(listener.port(), 0) << listener.out();
    site.set_sqlhosts_port(listener.port());

    trevasktest::Run r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 1) << r.out << r.err << "\nlistener:\n" << listener.out() << listener.err();
    EXPECT_EQ(r.err, kActive);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;
    /* The probe connected (capabilities, environment) and aborted. */
    EXPECT_TRUE(listener.wait_for("request 126\nrequest 81\n")) << listener.out();
    EXPECT_TRUE(listener.wait_for("aborted\n")) << listener.out();
    for (size_t i = 0; i < kFiles.size(); i++)
        EXPECT_TRUE(trvtest::read_file(site.tmp.file(kFiles[i])) == before[i]) << kFiles[i] << " was written";
    trvtest::ChildResult unchanged =
        trvtest::run_program({maker, "verify", "--made", site.tmp.file("server.desc")});
    EXPECT_EQ(unchanged.status, 0) << unchanged.out << unchanged.err;

    EXPECT_EQ(listener.stop(), 0) << listener.err();
    EXPECT_NE(listener.out().find("testlisten: stopped\n"), std::string::npos) << listener.out();

    /* Nothing listens on the port any more: the probe finds no server. */
    trevasktest::Run again = run_trevask({"-y"}, site.env());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.err, kProbe);
    EXPECT_NE(again.out.find("\nRestoring QVX server from " + site.rp_base + "\\0\n"), std::string::npos)
        << again.out;
    trvtest::ChildResult restored = trvtest::run_program({maker, "verify", site.tmp.file("server.desc")});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
}

/* The probe over the two pipe drivers: an "ipcpip" entry makes trevask
** start the staged norvald.exe (the test listener serving one connection
** on its standard input and output; its log joins trevask's standard
** error), an "ipcnmp" entry reaches a test listener on a named pipe. Either
** answers, so the run stops with the instance active and writes nothing. */
TEST(TrevaskListen, ProbeOverLocalAndNamedPipes)
{
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string host(name);
    host = host.substr(0, host.find('.'));
    for (const char *protocol : {"tripcpip", "tripcnmp"}) {
        SCOPED_TRACE(protocol);
        Site site(true, false);
        ASSERT_EQ(symlink((std::string(TRV_PRODUCT_DIR) + "/lib").c_str(), (site.product + "/lib").c_str()), 0);
        std::string maker = std::string(TRV_BIN_DIR) + "/mkrestorepoint";
        trvtest::write_file(site.tmp.file("server.desc"), kServerDesc);
        trvtest::ChildResult made = trvtest::run_program({maker, "make", site.tmp.file("server.desc"), site.rp_dir});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        std::vector<std::string> before;
        for (const std::string &f : kFiles) before.push_back(trvtest::read_file(site.tmp.file(f)));
        std::string key = "HKLM\\Software\\Vizururi\\SqlHosts\\" + std::string(trevasktest::kServer);
        site.regtool({"set", key, "HOST", "sz", host});
        site.regtool({"set", key, "SERVICE", "sz", std::string(protocol) == "tripcpip" ? "-" : "trv_probe_pipe"});
        site.regtool({"set", key, "PROTOCOL", "sz", protocol});
        site.regtool({"set", key, "OPTIONS", "sz", ""});

        trvtest::ListenerChild listener;
        if (std::string(protocol) == "tripcnmp") {
            ASSERT_TRUE(listener.start(trevasktest::kServer, site.env()));
            ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
        }
        trevasktest::Run r = run_trevask({"-y"}, site.env());
        EXPECT_EQ(r.status, 1) << r.out << r.err << "\nlistener:\n" << listener.out() << listener.err();
        /* The started program's log may come before the probe line's end. */
        EXPECT_EQ(r.err.rfind("Checking QVX server status (@trv_test)...", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nAn QVX instance is active.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;
        if (std::string(protocol) == "tripcpip") {
            EXPECT_NE(r.err.find("norvald: server " + std::string(trevasktest::kServer) + ", host " + host + "\n"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_TRUE(listener.wait_for("request 126\nrequest 81\n")) << listener.out();
            EXPECT_EQ(listener.stop(), 0) << listener.err();
        }
        for (size_t i = 0; i < kFiles.size(); i++)
            EXPECT_TRUE(trvtest::read_file(site.tmp.file(kFiles[i])) == before[i]) << kFiles[i] << " was written";
    }
}

} // namespace
