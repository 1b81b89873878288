/* Tests of the named pipe driver over the stand-in's named pipes: address
** texts to pipe paths, the bounds of host, name and path, a listener whose
** accepts each create an instance, reads of at most 4096 bytes, the peer's
** end, and the waits of a client that finds every instance busy. Servers
** run on threads of the test; nothing waits by the clock but the driver's
** own pauses, which are what the busy tests measure. */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "asf/net/drv_pipes.h"
#include "asf/net/tests/drv_test_util.h"
#include "oslib/nt_api.h"
#include "platform/win_npipe.h"
#include "platform/win_security.h"
#include "testsupport/trv_cat.h"

using namespace drvtest;

namespace
{

std::string computer()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof name;
    return GetComputerNameA(name, &n) ? std::string(name, n) : std::string();
}

std::string lower(std::string s)
{
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

class NamedPipe : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        root_ = std::make_unique<trvtest::EnvVar>("TRV_PLATFORM_ROOT", dir_.path().c_str());
    }
    void TearDown() override { root_.reset(); }

    /* A listener on pipe name; its status code. */
    int32_t listen(Side &l, const std::string &name, int32_t bufsize = 0)
    {
        Params p(lower(computer()) + "|" + name + "|ipcnmp");
        p.opt.buffer_size = bufsize;
        return tl_listen(&l.st, &p.p, 0) == 0 ? 0 : l.st.asfcode;
    }
    int32_t connect(Side &c, const std::string &name, int32_t bufsize = 0)
    {
        Params p(lower(computer()) + "|" + name + "|ipcnmp");
        p.opt.buffer_size = bufsize;
        return tl_connect(&c.st, &p.p) == 0 ? 0 : c.st.asfcode;
    }
    /* Waits (60 s at most) until an instance of pipe name listens: its
    ** socket appears in the stand-in's pipe directory. */
    bool wait_for_instance(const std::string &name)
    {
        std::string dir = dir_.path() + "/pipe";
        std::filesystem::create_directories(dir);
        int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0) return false;
        inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat sb;
        bool there = false;
        while (!(there = stat((dir + "/" + name).c_str(), &sb) == 0 && S_ISSOCK(sb.st_mode))) {
            if (std::chrono::steady_clock::now() > deadline) break;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) {
                char buf[4096];
                (void)!read(fd, buf, sizeof buf);
            }
        }
        close(fd);
        return there;
    }
    /* An accept on its own thread. */
    std::future<int32_t> accept_async(Side &l, Side &into)
    {
        return std::async(std::launch::async, [&] {
            AsfStatus st = fresh_status(l.a);
            return tl_accept(&st, into.a, nullptr) == 0 ? 0 : st.asfcode;
        });
    }

    trvtest::TempDir dir_;
    std::unique_ptr<trvtest::EnvVar> root_;
};

int32_t put(Side &s, std::string data)
{
    rscbufctl b = {};
    b.buff = b.p = (uint8_t *)data.data();
    b.size = b.lbuff = (int32_t)data.size();
    b.type = -2;
    return s.conn().ops.write(&s.conn(), &b, &s.st);
}

/* One read through the driver into the association's receive buffer. */
std::string get_once(Side &s, int32_t *rc)
{
    rscbufctl *b = nullptr;
    *rc = s.conn().ops.read(&s.conn(), &b, &s.st);
    if (*rc != 0) return "";
    std::string out((const char *)b->p, (size_t)b->size);
    asf_assoc_put_buffer(s.a, DRV_SLOT_RECV, b);
    return out;
}

/* The path an address text gives, or "" when it does not resolve. */
std::string path_of(const std::string &text, int32_t *code)
{
    DrvAddrArea area;
    memset(&area, 0, sizeof area);
    AsfStatus st = fresh_status(nullptr);
    *code = 0;
    if (npipe_resolve(text.c_str(), &area, &st, nullptr, 0) != 0) {
        *code = st.asfcode;
        return "";
    }
    char path[NPIPE_PATH_MAX];
    if (npipe_build_name(&area, path) != 0) {
        *code = -1;
        return "";
    }
    return path;
}

TEST_F(NamedPipe, AddressTextsToPaths)
{
    std::string me = computer();
    ASSERT_FALSE(me.empty());
    std::string name278(278, 'n');
    struct Row {
        std::string text;
        int32_t code;
        std::string path;
    } rows[] = {
        {lower(me) + "|qvpipe|ipcnmp", 0, "\\\\.\\PIPE\\qvpipe"},
        {me + "|qvpipe|ipcnmp", 0, "\\\\.\\PIPE\\qvpipe"},
        {"srvhost|qvpipe|ipcnmp", 0, "\\\\srvhost\\PIPE\\qvpipe"},
        {"|qvpipe|ipcnmp", 0, "\\\\.\\PIPE\\qvpipe"},
        {"srvhost|qvpipe", DRV_E_ADDRESS, ""},
        {"", DRV_E_ADDRESS, ""},
        {std::string(15, 'h') + "|p|ipcnmp", 0, "\\\\" + std::string(15, 'h') + "\\PIPE\\p"},
        {std::string(16, 'h') + "|p|ipcnmp", DRV_E_ADDRESS, ""},
        {"|" + name278 + "|ipcnmp", 0, "\\\\.\\PIPE\\" + name278},
        {"|" + name278 + "n|ipcnmp", -1, ""},
        {trvtest::cat("|", std::string(280, 'n'), "|ipcnmp"), DRV_E_ADDRESS, ""},
        {trvtest::cat("|", std::string(400, 'n'), "|ipcnmp"), DRV_E_ADDRESS, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        int32_t code;
        EXPECT_EQ(path_of(r.text, &code), r.path);
        EXPECT_EQ(code, r.code);
    }
}

/* Connect: another computer is not reached (53 from the platform), one
** '|' never opens anything, and lengths are refused, not cut. */
TEST_F(NamedPipe, ConnectRefusals)
{
    int before = open_descriptors();
    struct Row {
        std::string text;
        int32_t code;
        int32_t oserr;
    } rows[] = {
        {"trv-other-host|qvpipe|ipcnmp", DRV_E_OS, w32err_to_errno(ERROR_BAD_NETPATH)},
        {lower(computer()) + "|nobody-listens|ipcnmp", DRV_E_OS, w32err_to_errno(ERROR_FILE_NOT_FOUND)},
        {"onebar|ipcnmp", DRV_E_CONNECT, 0},
        {std::string(16, 'h') + "|p|ipcnmp", DRV_E_ADDRESS, -1},
        {trvtest::cat("|", std::string(279, 'n'), "|ipcnmp"), DRV_E_ADDRESS, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        Side c;
        Params p(r.text);
        EXPECT_EQ(tl_connect(&c.st, &p.p), -1);
        EXPECT_EQ(c.st.asfcode, r.code);
        if (r.oserr >= 0) {
            EXPECT_EQ(c.st.oserr, r.oserr);
        }
        EXPECT_EQ(c.conn().priv, nullptr);
    }
    EXPECT_EQ(open_descriptors(), before);
}

/* A whole exchange: buffer option 4096 gives 32768; a 10000-byte message
** arrives as 4096, 4096 and 1808 bytes, the buffer keeping its capacity;
** the peer's close ends the next read with -25580, which the close keeps. */
TEST_F(NamedPipe, ExchangeAndPeerClose)
{
    Side l, s;
    ASSERT_EQ(listen(l, "xchg", 4096), 0);
    EXPECT_EQ(l.conn().bufsize, 32768);
    EXPECT_NE(l.conn().flags & DRV_LISTENING, 0u);
    auto acc = accept_async(l, s);
    {
        Side c;
        ASSERT_TRUE(wait_for_instance("xchg"));
        ASSERT_EQ(connect(c, "xchg", 4096), 0) << c.st.oserr;
        ASSERT_EQ(acc.get(), 0);
        EXPECT_EQ(c.conn().bufsize, 32768);
        EXPECT_EQ(s.conn().bufsize, 32768);
        EXPECT_NE(s.conn().flags & DRV_ACCEPTED, 0u);

        std::string msg(10000, '\0');
        for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i % 253);
        ASSERT_EQ(put(c, msg), 0);
        std::string got;
        for (int32_t want : {4096, 4096, 1808}) {
            int32_t rc2;
            std::string part = get_once(s, &rc2);
            ASSERT_EQ(rc2, 0);
            EXPECT_EQ((int32_t)part.size(), want);
            EXPECT_EQ(s.a->recvbuf != nullptr ? s.a->recvbuf->lbuff : -1, 32768);
            got += part;
        }
        EXPECT_TRUE(got == msg);
        ASSERT_EQ(put(s, "reply"), 0);
        int32_t rc3;
        EXPECT_EQ(get_once(c, &rc3), "reply");
    }
    int32_t rc;
    get_once(s, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(s.st.asfcode, DRV_E_OS);
    EXPECT_EQ(npipe_close(&s.conn(), 0, &s.st), 0);
    EXPECT_EQ(s.st.asfcode, DRV_E_OS) << "the close keeps the failure";
    EXPECT_EQ(s.conn().priv, nullptr);
}

/* Every instance busy: with no retry asked the open is still tried once
** more after one pause; with pauses of 1 s and 5 tries the connect fails
** with -908 no sooner than the pauses add up; a pause that is not a
** decimal is the default's; a client that waits is served by the next
** accept. */
TEST_F(NamedPipe, BusyPipeRetries)
{
    Side l, s1;
    ASSERT_EQ(listen(l, "busy"), 0);
    auto acc = accept_async(l, s1);
    Side c1;
    ASSERT_TRUE(wait_for_instance("busy"));
    ASSERT_EQ(connect(c1, "busy"), 0);
    ASSERT_EQ(acc.get(), 0);
    /* The only instance has its client. */
    HANDLE h = CreateFileA("\\\\.\\pipe\\busy", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);

    struct Row {
        const char *pause, *tries;
        int min_ms;
    } rows[] = {{"1", "0", 1000}, {"1", "5", 5000}, {"1x", "0", 3000} /* not a decimal: the default 3 s */};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pause) + "/" + r.tries);
        trvtest::EnvVar pause("QRVN_NPIPE_CONN_TIMEOUT", r.pause);
        trvtest::EnvVar tries("QRVN_NPIPE_CONN_RETRY", r.tries);
        Side c;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(connect(c, "busy"), DRV_E_CONNECT);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_GE(ms.count(), r.min_ms);
        EXPECT_EQ(c.conn().priv, nullptr);
    }

    /* A waiting client gets the instance the next accept makes. */
    Side s2, c2;
    trvtest::EnvVar pause("QRVN_NPIPE_CONN_TIMEOUT", "1");
    trvtest::EnvVar tries("QRVN_NPIPE_CONN_RETRY", "60");
    auto waiting = std::async(std::launch::async, [&] { return connect(c2, "busy"); });
    auto acc2 = accept_async(l, s2);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(acc2.get(), 0);
    ASSERT_EQ(put(c2, "second"), 0);
    int32_t rc;
    EXPECT_EQ(get_once(s2, &rc), "second");
}

/* A client that opened the pipe before the accept's wait: the wait
** answers ERROR_PIPE_CONNECTED, which the accept takes as its client
** connected. The order is made with the real calls: an instance of the
** name held by the test keeps the pipe open for a client, the client's
** connect returns once it is queued, and only then does the accept make
** its instance and wait on it, finding the client there. */
TEST_F(NamedPipe, ClientBeforeTheAcceptsWait)
{
    Side l, s, c;
    ASSERT_EQ(listen(l, "early"), 0);
    HANDLE held = CreateNamedPipeA("\\\\.\\pipe\\early", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(connect(c, "early"), 0) << c.st.oserr;
    AsfStatus st = fresh_status(l.a);
    ASSERT_EQ(tl_accept(&st, s.a, nullptr), 0) << st.asfcode << " " << st.oserr;
    EXPECT_NE(s.conn().flags & DRV_ACCEPTED, 0u);
    ASSERT_EQ(put(c, "came first"), 0);
    int32_t rc;
    EXPECT_EQ(get_once(s, &rc), "came first");
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(put(s, "served"), 0);
    EXPECT_EQ(get_once(c, &rc), "served");
    CloseHandle(held);
}

/* The slots the driver does not offer answer -25592. */
TEST_F(NamedPipe, UnofferedSlots)
{
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(drv_npipe_ops.write_urgent(nullptr, nullptr, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_NOTSUPP);
    EXPECT_STREQ(st.file, "");
    st = fresh_status(nullptr);
    EXPECT_EQ(drv_npipe_ops.import_conn(nullptr, nullptr, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_NOTSUPP);
    st = fresh_status(nullptr);
    EXPECT_EQ(drv_npipe_ops.release(nullptr, 0, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_NOTSUPP);
    EXPECT_STREQ(st.file, "nt_pipe");
}

} // namespace
