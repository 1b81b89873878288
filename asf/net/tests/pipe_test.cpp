/* Tests of the local pipe driver with real started programs: a product
** directory of the test's own whose lib/norvald.exe is a small shell
** program that logs its words to standard error and echoes its standard
** input ("quit" as server name: it ends at once). The test's standard
** error is a pipe while a program starts, so its line is waited for by
** reading, never by the clock. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asf/net/drv_pipes.h"
#include "asf/net/tests/drv_test_util.h"
#include "platform/win_winsock.h"
#include "testsupport/trv_cat.h"

using namespace drvtest;

namespace
{

const char kScript[] = "#!/bin/sh\n"
                       "echo \"norvald-script: [$1] [$2]\" >&2\n"
                       "case \"$1\" in quit) exit 0;; esac\n"
                       "exec cat\n";

std::string this_host()
{
    char name[256];
    if (gethostname(name, sizeof name) != 0) return "localhost";
    name[sizeof name - 1] = '\0';
    std::string h(name);
    return h.substr(0, h.find('.'));
}

/* A product directory at dir with the echoing program. */
void make_product(const std::string &dir)
{
    std::filesystem::create_directories(dir + "/lib");
    std::string prog = dir + "/lib/norvald.exe";
    trvtest::write_file(prog, kScript);
    chmod(prog.c_str(), 0755);
}

/* Standard error of this process goes to a pipe while the object lives in
** its first phase; lines are then read from the pipe. */
class StderrCapture
{
  public:
    StderrCapture()
    {
        saved_ = dup(2);
        if (pipe2(fds_, O_CLOEXEC) == 0) dup2(fds_[1], 2);
    }
    /* Standard error back; started programs keep the pipe's write end. */
    void restore()
    {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        close(fds_[1]);
        fds_[1] = -1;
    }
    ~StderrCapture()
    {
        restore();
        close(fds_[0]);
    }
    /* Waits (60 s at most) until text arrived; true when it did. */
    bool wait_for(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p = {fds_[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fds_[0], buf, sizeof buf);
            if (n <= 0) return got_.find(text) != std::string::npos;
            got_.append(buf, (size_t)n);
        }
        return true;
    }
    const std::string &text() const { return got_; }

  private:
    int saved_ = -1;
    int fds_[2] = {-1, -1};
    std::string got_;
};

class LocalPipe : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        product_ = dir_.path() + "/product";
        make_product(product_);
        env_ = std::make_unique<trvtest::EnvVar>("DIZUROZAVOR", product_.c_str());
    }
    std::string address() { return this_host() + "|x|ipcpip"; }

    /* Connects side with server name server; the status code. */
    int32_t connect(Side &side, const char *server, const std::string &text = "")
    {
        Params p(text.empty() ? address() : text);
        p.p.server = (char *)server;
        return tl_connect(&side.st, &p.p) == 0 ? 0 : side.st.asfcode;
    }
    PipePriv *priv(Side &s) { return (PipePriv *)s.conn().priv; }

    trvtest::TempDir dir_;
    std::string product_;
    std::unique_ptr<trvtest::EnvVar> env_;
};

/* Writes all of data through the driver with a buffer of the caller's. */
int32_t put(Side &s, std::string data)
{
    rscbufctl b = {};
    b.buff = b.p = (uint8_t *)data.data();
    b.size = b.lbuff = (int32_t)data.size();
    b.type = -2;
    return s.conn().ops.write(&s.conn(), &b, &s.st);
}

/* Reads until n bytes arrived or a read fails; what arrived. */
std::string take(Side &s, size_t n, int32_t *rc)
{
    std::string out;
    std::vector<uint8_t> area(4096);
    *rc = 0;
    while (out.size() < n) {
        rscbufctl b = {};
        b.buff = b.p = area.data();
        b.lbuff = b.size = (int32_t)area.size();
        rscbufctl *bp = &b;
        *rc = s.conn().ops.read(&s.conn(), &bp, &s.st);
        if (*rc != 0) break;
        out.append((const char *)b.p, (size_t)b.size);
    }
    return out;
}

TEST(LocalPipeAddress, ServerPathAndHost)
{
    net_setup();
    struct Row {
        const char *dir;
        const char *text;
        int32_t rc;
        const char *path;
        const char *host;
    } rows[] = {
        {"C:\\qv", "myhost|x|ipcpip", 0, "C:/qv/lib/norvald.exe", "myhost"},
        {"/opt/a b", "h", 0, "/opt/a b/lib/norvald.exe", "h"},
        {"/p", "", 0, "/p/lib/norvald.exe", ""},
        {nullptr, "h|x|ipcpip", -1, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        trvtest::EnvVar dz("DIZUROZAVOR", r.dir);
        DrvAddrArea area;
        memset(&area, 0, sizeof area);
        AsfStatus st = fresh_status(nullptr);
        ASSERT_EQ(pipe_server_path(r.text, &area, &st, nullptr, 0), r.rc);
        if (r.rc != 0) {
            EXPECT_EQ(st.asfcode, DRV_E_ADDRESS);
            continue;
        }
        const PipeAddrForm *f = (const PipeAddrForm *)(const void *)area.bytes;
        EXPECT_STREQ(f->program, r.path);
        EXPECT_STREQ(f->argv[0], r.path);
        EXPECT_STREQ(f->argv[1], "");
        EXPECT_STREQ(f->argv[2], r.host);
        EXPECT_EQ(f->argv[3], nullptr);
    }
    /* Bounds: a text of 400 characters, DIZUROZAVOR past 403 with the tail. */
    DrvAddrArea area;
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(pipe_server_path(nullptr, &area, &st, nullptr, 0), -1);
    EXPECT_EQ(st.asfcode, DRV_E_ADDRESS);
    trvtest::EnvVar dz("DIZUROZAVOR", "/p");
    st = fresh_status(nullptr);
    EXPECT_EQ(pipe_server_path(std::string(399, 'h').c_str(), &area, &st, nullptr, 0), 0);
    EXPECT_EQ(pipe_server_path(std::string(400, 'h').c_str(), &area, &st, nullptr, 0), -1);
    EXPECT_EQ(st.asfcode, DRV_E_ADDRESS);
    /* (The settings layer may refuse a long value before the driver sees
    ** it: either way the resolve fails, never cuts.) */
    std::string longer(404 - strlen("/lib/norvald.exe"), 'd');
    trvtest::EnvVar d2("DIZUROZAVOR", longer.c_str());
    st = fresh_status(nullptr);
    EXPECT_EQ(pipe_server_path("h", &area, &st, nullptr, 0), -1);
    EXPECT_EQ(st.asfcode, DRV_E_ADDRESS);

    /* This computer by its host name up to the first dot, any case. */
    std::string me = this_host();
    std::string upper = me;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(pipe_is_local_host((me + "|x|ipcpip").c_str()), 1);
    EXPECT_EQ(pipe_is_local_host((upper + "|x|ipcpip").c_str()), 1);
    EXPECT_EQ(pipe_is_local_host((me + ".corp|x|ipcpip").c_str()), 0);
    EXPECT_EQ(pipe_is_local_host("trv-other-host|x|ipcpip"), 0);
}

/* The started program gets its words (server, host), echoes a 300 KB
** message whole both ways, and holds no descriptor but its two pipes and
** standard error. */
TEST_F(LocalPipe, StartsTheProgramAndCarriesBytes)
{
    Side side;
    StderrCapture err;
    ASSERT_EQ(connect(side, "srv1"), 0) << side.st.errstr;
    err.restore();
    std::string line = "norvald-script: [srv1] [" + this_host() + "]";
    ASSERT_TRUE(err.wait_for(line)) << err.text();
    EXPECT_EQ(side.conn().bufsize, 4096);
    EXPECT_NE(side.conn().flags & DRV_CLIENT, 0u);
    PipePriv *p = priv(side);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(p->pid, 0);

    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 251);
    /* The echo drains while we write: write from a thread of our own. */
    int32_t wrc = -1;
    std::thread writer([&] { wrc = put(side, big); });
    int32_t rrc = 0;
    std::string back = take(side, big.size(), &rrc);
    writer.join();
    EXPECT_EQ(wrc, 0);
    EXPECT_EQ(rrc, 0);
    EXPECT_TRUE(back == big) << back.size();

    /* The child's descriptors: its standard three only. */
    std::set<std::string> fds;
    for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(p->pid) + "/fd"))
        fds.insert(e.path().filename().string());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

/* A product directory holding a blank, named with backslashes. */
TEST_F(LocalPipe, ProductDirectoryWithBlankAndBackslashes)
{
    std::string spaced = dir_.path() + "/my product";
    make_product(spaced);
    std::string back = spaced;
    for (char &c : back)
        if (c == '/') c = '\\';
    trvtest::EnvVar dz("DIZUROZAVOR", back.c_str());
    Side side;
    StderrCapture err;
    ASSERT_EQ(connect(side, "srv two"), 0) << side.st.errstr;
    err.restore();
    ASSERT_TRUE(err.wait_for("norvald-script: [srv two] [")) << err.text();
    ASSERT_EQ(put(side, "ping"), 0);
    int32_t rc;
    EXPECT_EQ(take(side, 4, &rc), "ping");
}

/* Another computer, or a missing program: nothing is started and no
** descriptor is left open. */
TEST_F(LocalPipe, RefusedWithoutStarting)
{
    int before = open_descriptors();
    {
        Side side;
        EXPECT_EQ(connect(side, "srv1", "trv-other-host|x|ipcpip"), DRV_E_CONNECT);
        EXPECT_EQ(side.conn().priv, nullptr);
    }
    std::string empty = dir_.path() + "/empty";
    std::filesystem::create_directories(empty);
    trvtest::EnvVar dz("DIZUROZAVOR", empty.c_str());
    {
        Side side;
        EXPECT_EQ(connect(side, "srv1"), DRV_E_NOSERVER);
        EXPECT_STREQ(side.st.errstr, (empty + "/lib/norvald.exe").c_str());
        EXPECT_EQ(side.conn().priv, nullptr);
    }
    EXPECT_EQ(open_descriptors(), before);
}

/* The program's end: the next read fails as the peer's close, with both
** handles closed; writes then fail the same way. */
TEST_F(LocalPipe, ServerEndingClosesBothHandles)
{
    Side side;
    ASSERT_EQ(connect(side, "quit"), 0) << side.st.errstr;
    int32_t rc;
    EXPECT_EQ(take(side, 1, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(side.st.asfcode, DRV_E_CLOSED);
    PipePriv *p = priv(side);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->read_handle, nullptr);
    EXPECT_EQ(p->write_handle, nullptr);
    side.st = fresh_status(side.a);
    EXPECT_EQ(put(side, "x"), -1);
    EXPECT_EQ(side.st.asfcode, DRV_E_CLOSED);
}

/* Close with 0x100 frees the buffers and keeps both handles open. */
TEST_F(LocalPipe, CloseWithHandOverBitKeepsHandles)
{
    Side side;
    ASSERT_EQ(connect(side, "srv1"), 0) << side.st.errstr;
    PipePriv *p = priv(side);
    HANDLE r = p->read_handle, w = p->write_handle;
    ASSERT_NE(side.a->sendbuf, nullptr);
    EXPECT_EQ(pipe_close(&side.conn(), 0x100, &side.st), 0);
    EXPECT_EQ(side.conn().priv, nullptr);
    EXPECT_EQ(side.a->sendbuf, nullptr);
    EXPECT_EQ(side.a->recvbuf, nullptr);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "kept", 4, &n, nullptr));
    char buf[8];
    ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "kept");
    CloseHandle(w);
    CloseHandle(r);
}

/* The server side: the first accept takes standard input and output, a
** second one in the same process is refused. */
TEST_F(LocalPipe, OneAcceptPerProcess)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        Side listener, first, second;
        Params p("h|x|ipcpip");
        if (tl_listen(&listener.st, &p.p, 0) != 0) return 1;
        DrvPeerAddress *peer = nullptr;
        if (tl_accept(&listener.st, first.a, &peer) != 0) return 2;
        if (peer == nullptr || peer->kind != 8 || strstr(peer->text, "||ipcpip") == nullptr) return 3;
        if (first.conn().start_mark != 0x3 || (first.conn().flags & DRV_ACCEPTED) == 0) return 4;
        drv_peer_free(peer);
        peer = nullptr;
        if (tl_accept(&listener.st, second.a, &peer) == 0) return 5;
        if (listener.st.asfcode != DRV_E_ACCEPT) return 6;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

/* Four threads connecting at once: each program gets its own words and
** echoes its own thread's bytes. */
TEST_F(LocalPipe, ConcurrentConnectsKeepTheirOwnWords)
{
    StderrCapture err;
    std::vector<std::thread> threads;
    std::vector<std::string> got(4);
    std::vector<int32_t> rcs(4, -1);
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&, i] {
            Side side;
            std::string server = trvtest::cat("t", i);
            Params p(address());
            p.p.server = server.data();
            if (tl_connect(&side.st, &p.p) != 0) return;
            std::string msg = "from thread " + std::to_string(i);
            if (put(side, msg) != 0) return;
            int32_t rc;
            got[i] = take(side, msg.size(), &rc);
            rcs[i] = rc;
        });
    }
    for (auto &t : threads) t.join();
    err.restore();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rcs[i], 0) << i;
        EXPECT_EQ(got[i], "from thread " + std::to_string(i));
        EXPECT_TRUE(err.wait_for("norvald-script: [t" + std::to_string(i) + "] [" + this_host() + "]"))
            << err.text();
    }
}

} // namespace
