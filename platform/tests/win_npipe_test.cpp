/* Tests of the stand-in's named pipes: message boundaries and the two read
** modes, several instances, transactions, the peer's end, names without
** case, a long platform root, names held by live or dead processes, and a
** disconnect while another thread reads.
** Clients in other processes are real children; nothing waits by the
** clock (a client's connect is queued until the server accepts it). */
#include "platform/windows.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oslib/nt_api.h"
#include "testsupport/trv_test.h"

namespace {

class NamedPipe : public ::testing::Test {
  protected:
    void SetUp() override { root_ = std::make_unique<trvtest::EnvVar>("TRV_PLATFORM_ROOT", dir_.path().c_str()); }
    trvtest::TempDir dir_;
    std::unique_ptr<trvtest::EnvVar> root_;
};

HANDLE make_server(const char *name, DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, DWORD max = 4)
{
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, mode, max, 1024, 1024, 1, nullptr);
}

/* The instance has its client: one that waited for it (TRUE) or one
** that opened the pipe first (ERROR_PIPE_CONNECTED). */
bool client_taken(HANDLE h) { return ConnectNamedPipe(h, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

bool put(HANDLE h, const std::string &s)
{
    DWORD n = 0;
    return WriteFile(h, s.data(), (DWORD)s.size(), &n, nullptr) && n == s.size();
}

/* One read of at most n bytes: the bytes, and the last error (0 on TRUE). */
std::pair<std::string, DWORD> get(HANDLE h, DWORD n)
{
    std::string buf(n, '\0');
    DWORD got = 0;
    SetLastError(0);
    BOOL ok = ReadFile(h, buf.data(), n, &got, nullptr);
    buf.resize(got);
    return {buf, ok ? 0 : GetLastError()};
}

TEST_F(NamedPipe, MessagesKeepTheirBoundaries)
{
    HANDLE s = make_server("\\\\.\\pipe\\TarrowMsgServ");
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    /* Another case, the other separator: the same pipe. */
    HANDLE c = CreateFileA("//./PIPE/tarrowmsgserv", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    /* The client came before the wait: connected, told apart as the
    ** platform does; asked again, the same answer. */
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);

    ASSERT_TRUE(put(s, "abc"));
    ASSERT_TRUE(put(s, ""));
    ASSERT_TRUE(put(s, "defgh"));
    /* A client starts in byte read mode: a read stops at a message's edge. */
    EXPECT_EQ(get(c, 10), std::make_pair(std::string("abc"), (DWORD)0));
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(c, &mode, nullptr, nullptr));
    EXPECT_EQ(get(c, 10), std::make_pair(std::string(""), (DWORD)0));
    EXPECT_EQ(get(c, 2), std::make_pair(std::string("de"), (DWORD)ERROR_MORE_DATA));
    EXPECT_EQ(get(c, 2), std::make_pair(std::string("fg"), (DWORD)ERROR_MORE_DATA));
    EXPECT_EQ(get(c, 2), std::make_pair(std::string("h"), (DWORD)0));

    /* The other way, and the server's byte mode across messages. */
    ASSERT_TRUE(put(c, "12"));
    ASSERT_TRUE(put(c, "345"));
    mode = PIPE_READMODE_BYTE;
    ASSERT_TRUE(SetNamedPipeHandleState(s, &mode, nullptr, nullptr));
    EXPECT_EQ(get(s, 1), std::make_pair(std::string("1"), (DWORD)0));
    EXPECT_EQ(get(s, 10), std::make_pair(std::string("2"), (DWORD)0));
    EXPECT_EQ(get(s, 10), std::make_pair(std::string("345"), (DWORD)0));

    /* The peer's end: reads see a broken pipe, writes no reader. */
    CloseHandle(c);
    EXPECT_EQ(get(s, 10).second, (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_FALSE(put(s, "x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
    /* Disconnected, the instance takes the next client. */
    ASSERT_TRUE(DisconnectNamedPipe(s));
    EXPECT_EQ(get(s, 10).second, (DWORD)ERROR_PIPE_LISTENING);
    HANDLE c2 = static_cast<HANDLE>(os_open_pipe_file("\\\\.\\pipe\\TarrowMsgServ"));
    ASSERT_NE(c2, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(client_taken(s));
    ASSERT_TRUE(put(c2, "again"));
    EXPECT_EQ(get(s, 10).first, "again");
    CloseHandle(c2);
    CloseHandle(s);
    /* With the last instance gone the pipe is gone. */
    EXPECT_EQ(CreateFileA("\\\\.\\pipe\\TarrowMsgServ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\TarrowMsgServ", NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipe, SeveralInstancesAndClientsInOtherProcesses)
{
    const char *name = "\\\\.\\pipe\\several";
    HANDLE inst[3];
    for (HANDLE &h : inst) {
        h = make_server(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 3);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(make_server(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 3), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
    EXPECT_TRUE(WaitNamedPipeA(name, 0));

    /* Each child connects, sends its number, and prints the reply. */
    std::vector<std::pair<pid_t, int>> kids;
    std::vector<trvtest::ChildResult> results(3);
    std::vector<std::thread> runners;
    for (int i = 0; i < 3; i++) {
        runners.emplace_back([&, i] {
            results[i] = trvtest::run_in_child([&, i] {
                char reply[64];
                DWORD got = 0;
                std::string req = "client " + std::to_string(i);
                if (!CallNamedPipeA(name, req.data(), (DWORD)req.size(), reply, sizeof reply, &got, 1000))
                    return 10 + (int)GetLastError() % 100;
                fwrite(reply, 1, got, stdout);
                return 0;
            });
        });
    }
    for (HANDLE h : inst) {
        ASSERT_TRUE(client_taken(h));
        auto [req, err] = get(h, 64);
        ASSERT_EQ(err, 0u);
        ASSERT_TRUE(put(h, "to " + req));
    }
    for (std::thread &t : runners) t.join();
    std::set<std::string> replies;
    for (auto &r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        replies.insert(r.out);
    }
    EXPECT_EQ(replies, (std::set<std::string>{"to client 0", "to client 1", "to client 2"}));
    for (HANDLE h : inst) CloseHandle(h);
}

TEST_F(NamedPipe, TransactionsNeedMessageMode)
{
    HANDLE s = make_server("\\\\.\\pipe\\tx");
    HANDLE c = static_cast<HANDLE>(os_open_pipe_file("\\\\.\\pipe\\tx"));
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(client_taken(s));
    char out[4];
    DWORD got = 99;
    EXPECT_FALSE(TransactNamedPipe(c, (void *)"q", 1, out, sizeof out, &got, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_PIPE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(c, &mode, nullptr, nullptr));
    ASSERT_TRUE(put(s, "reply-longer-than-four"));
    /* The reply is already there: the transaction writes, then reads it. */
    EXPECT_FALSE(TransactNamedPipe(c, (void *)"q", 1, out, sizeof out, &got, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(std::string(out, got), "repl");
    EXPECT_EQ(get(s, 10).first, "q");
    CloseHandle(c);
    CloseHandle(s);
}

TEST_F(NamedPipe, LongRootAndStaleOrLiveNames)
{
    std::string deep = dir_.path() + "/" + std::string(60, 'r') + "/" + std::string(60, 's');
    ASSERT_EQ(system(("mkdir -p " + deep).c_str()), 0);
    trvtest::EnvVar root("TRV_PLATFORM_ROOT", deep.c_str());
    const char *name = "\\\\.\\pipe\\deep";
    HANDLE s = make_server(name);
    ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE c = static_cast<HANDLE>(os_open_pipe_file(name));
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(client_taken(s));
    ASSERT_TRUE(put(c, "far"));
    EXPECT_EQ(get(s, 10).first, "far");
    CloseHandle(c);
    CloseHandle(s);
    /* A name held by another live process cannot be taken: the child holds
    ** it until the parent closes the go pipe. */
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t kid = fork();
    if (kid == 0) {
        close(ready[0]);
        close(go[1]);
        HANDLE held = make_server("\\\\.\\pipe\\held");
        char b = held == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!write(ready[1], &b, 1);
        (void)!read(go[0], &b, 1);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    ASSERT_EQ(b, 'y');
    EXPECT_EQ(make_server("\\\\.\\pipe\\held"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    close(go[1]);
    close(ready[0]);
    int status;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    /* Its end frees the name. */
    HANDLE taken = make_server("\\\\.\\pipe\\held");
    EXPECT_NE(taken, INVALID_HANDLE_VALUE);
    CloseHandle(taken);
    trvtest::ChildResult r;
    /* A process that died holding a name leaves it free to take. */
    r = trvtest::run_in_child([&] {
        HANDLE h = make_server("\\\\.\\pipe\\left-behind");
        _exit(h == INVALID_HANDLE_VALUE ? 1 : 0);
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    HANDLE again = make_server("\\\\.\\pipe\\left-behind");
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
    /* A name too long for any endpoint is refused, never cut. */
    std::string huge = "\\\\.\\pipe\\" + std::string(200, 'n');
    EXPECT_EQ(make_server(huge.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(make_server("\\\\.\\notpipe\\x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

/* A client asking whether the name is held (as a connect that finds no
** free instance does) never makes the server taking the name fail: one
** thread keeps asking while the first instance is made and closed again,
** 2,000 times. */
TEST_F(NamedPipe, ProbesOfTheNameNeverRefuseItsFirstInstance)
{
    const char *name = "\\\\.\\pipe\\probed";
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop.load()) WaitNamedPipeA(name, 0);
    });
    int refused = 0;
    DWORD last = 0;
    for (int i = 0; i < 2000; i++) {
        HANDLE s = make_server(name);
        if (s == INVALID_HANDLE_VALUE) {
            refused++;
            last = GetLastError();
            continue;
        }
        CloseHandle(s);
    }
    stop = true;
    prober.join();
    EXPECT_EQ(refused, 0) << "last error " << last;
}

TEST_F(NamedPipe, ServerMadeByTheOsLayerIsByteModeDuplex)
{
    HANDLE s = static_cast<HANDLE>(nt_create_pipe_server("\\\\.\\pipe\\bytes"));
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    HANDLE c = static_cast<HANDLE>(os_open_pipe_file("\\\\.\\pipe\\bytes"));
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(client_taken(s));
    ASSERT_TRUE(put(c, "abcdef"));
    EXPECT_EQ(get(s, 4), std::make_pair(std::string("abcd"), (DWORD)0));
    EXPECT_EQ(get(s, 4), std::make_pair(std::string("ef"), (DWORD)0));
    CloseHandle(c);
    CloseHandle(s);
    EXPECT_EQ(os_open_pipe_file("\\\\.\\pipe\\bytes"), INVALID_HANDLE_VALUE);
}

/* A server that disconnects an instance while another thread waits in a
** read on it: the read ends at once (a broken pipe, or not connected when
** the disconnect came first), and the descriptor stays the pipe's until the
** read has ended, so no call in progress ever uses a number that another
** file or socket took meanwhile. Several rounds, so that the read is inside
** its wait in most of them. */
TEST_F(NamedPipe, DisconnectEndsAReadInProgress)
{
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        HANDLE s = make_server("\\\\.\\pipe\\TarrowWake");
        ASSERT_NE(s, INVALID_HANDLE_VALUE);
        HANDLE c = static_cast<HANDLE>(os_open_pipe_file("\\\\.\\pipe\\TarrowWake"));
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(client_taken(s));
        ASSERT_TRUE(put(c, "first"));
        std::latch first_read(1);
        std::promise<std::pair<std::string, DWORD>> second;
        std::future<std::pair<std::string, DWORD>> result = second.get_future();
        std::thread reader([&] {
            std::pair<std::string, DWORD> a = get(s, 10);
            EXPECT_EQ(a.first, "first");
            first_read.count_down();
            second.set_value(get(s, 10));
        });
        first_read.wait();
        ASSERT_TRUE(DisconnectNamedPipe(s));
        /* a file opened now may take the number the connection had */
        trvtest::write_file(dir_.file("other"), "another file");
        HANDLE other = CreateFileA(dir_.file("other").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
        bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the read in progress went on after the disconnect";
        CloseHandle(c); /* ends a read the disconnect left waiting */
        reader.join();
        std::pair<std::string, DWORD> r = result.get();
        EXPECT_TRUE(r.second == (DWORD)ERROR_BROKEN_PIPE || r.second == (DWORD)ERROR_PIPE_LISTENING) << r.second;
        EXPECT_EQ(r.first, "");
        if (other != INVALID_HANDLE_VALUE) {
            char buf[32];
            DWORD got = 0;
            EXPECT_TRUE(ReadFile(other, buf, sizeof buf, &got, nullptr));
            EXPECT_EQ(std::string(buf, got), "another file");
            CloseHandle(other);
        }
        CloseHandle(s);
        if (!ended) break;
    }
}

} // namespace
