/*
** trevask's start-up probe against the real connection layer, run as the
** built program: the server's sqlhosts entry at a loopback port where
** nothing listens lets the run go on; a server without an entry, and a
** port where something accepts the connect but answers nothing a server
** would, both count as an active instance (exit 1), which keeps the
** restore away from chunks that may be in use. With -c no probe is made.
*/
#include <gtest/gtest.h>

#include <string>

#include "kesprit/morvist/tests/trevask_test_util.h"
#include "testsupport/loopback_peer.h"

using trevasktest::answer;
using trevasktest::run_trevask;
using trevasktest::Site;

namespace {

const char kProbe[] = "Checking QVX server status (@trv_test)...\n";
const char kActive[] = "Checking QVX server status (@trv_test)...\n\nAn QVX instance is active.\n";

TEST(TrevaskProbe, EntryAtAClosedPortFindsNoServerAndTheRunGoesOn)
{
    Site site;
    trevasktest::Run r = run_trevask({}, site.env(), answer("n\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kProbe);
    EXPECT_NE(r.out.find("OK to proceed (Y/N)? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("** Restore Point Aborted **"), std::string::npos) << r.out;
}

TEST(TrevaskProbe, ServerWithoutAnEntryCountsAsActive)
{
    Site site(true, false);
    trevasktest::Run r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, kActive);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;

    /* The clean-up makes no probe, so the missing entry does not stop it. */
    trevasktest::Run c = run_trevask({"-c"}, site.env(), answer("n\n"));
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_NE(c.out.find("** Restore Point Cleanup Aborted **"), std::string::npos) << c.out;
}

TEST(TrevaskProbe, ListenerThatAnswersNothingCountsAsActive)
{
    /* Something accepts the connect, reads the request and hangs up: not
    ** "no server", so the run stops rather than restore under it. */
    trvtest::LoopbackPeer peer;
    ASSERT_GT(peer.port(), 0);
    trvtest::LoopbackPeer::Script script;
    script.close_after = true;
    peer.set_script(script);
    Site site(true, false);
    site.seed_sqlhosts(peer.port());
    trevasktest::Run r = run_trevask({"-y"}, site.env());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, kActive);
    EXPECT_EQ(peer.accepts(), 1);
    EXPECT_EQ(r.out.find("Restoring"), std::string::npos) << r.out;
}

} // namespace
