/* Tests of the message-server channel and the service calls, end to end: a
** fixture message server (this test program, started as the service
** "MsgServ" by nt_start_service) records what reaches its pipe. The test
** waits on the server's ready line in a FIFO and on its replies, never on
** the clock. */
#include "oslib/nt_api.h"
#include "platform/windows.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/trv_test.h"

namespace {

/* Appends a line to the file named by MSGSERV_LOG. */
void record(const std::string &line)
{
    const char *path = getenv("MSGSERV_LOG");
    if (path == nullptr) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!write(fd, l.data(), l.size());
    close(fd);
}

std::string shown(const char *p, DWORD n)
{
    std::string s;
    for (DWORD i = 0; i < n; i++) s += p[i] == '\0' ? std::string("\\0") : std::string(1, p[i]);
    return s;
}

/* The fixture message server. MSGSERV_MODE "refuse" answers the
** registration with 'N'; MSGSERV_READY names a FIFO that gets one line
** once the pipe is made. */
TEST(MsgServFixture, DISABLED_Serve)
{
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\TarrowMsgServ", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 1, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    if (const char *ready = getenv("MSGSERV_READY")) {
        int fd = open(ready, O_WRONLY);
        (void)!write(fd, "ready\n", 6);
        close(fd);
    }
    const char *mode = getenv("MSGSERV_MODE");
    bool refuse = mode != nullptr && strcmp(mode, "refuse") == 0;
    for (int clients = 0; clients < 1000; clients++) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
        bool first = true;
        for (;;) {
            char buf[8192];
            DWORD got = 0;
            if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr)) break;
            record((first ? "REG " : "MSG ") + shown(buf, got));
            const char *reply = (first && refuse) ? "N" : (got > 4 && buf[2] == 'X') ? "X" : "S";
            first = false;
            DWORD w;
            WriteFile(pipe, reply, 1, &w, nullptr);
        }
        DisconnectNamedPipe(pipe);
    }
}

class MsgServ : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = std::make_unique<trvtest::EnvVar>("TRV_PLATFORM_ROOT", dir_.path().c_str());
        server_ = std::make_unique<trvtest::EnvVar>("VIZURURISERVER", "msg_srv");
        log_ = std::make_unique<trvtest::EnvVar>("MSGSERV_LOG", dir_.file("log").c_str());
        fifo_ = dir_.file("ready");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        ready_ = std::make_unique<trvtest::EnvVar>("MSGSERV_READY", fifo_.c_str());
    }
    /* Registers this program's fixture as the service MsgServ. */
    void register_service()
    {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string line = std::string("\"") + self +
                           "\" --gtest_filter=MsgServFixture.DISABLED_Serve --gtest_also_run_disabled_tests";
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MsgServ", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, "ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE *>(line.c_str()),
                                 (DWORD)line.size() + 1),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    /* Starts the service and waits for the fixture's ready line. */
    void start()
    {
        int fd = open(fifo_.c_str(), O_RDWR); /* never blocks; read waits for the line */
        ASSERT_GE(fd, 0);
        uint32_t err = 0;
        ASSERT_EQ(nt_start_service("MsgServ", 0, nullptr, &err), 1) << err;
        char buf[16];
        ASSERT_GT(read(fd, buf, sizeof buf), 0);
        close(fd);
    }
    /* The fixture's process, from the service's volatile state. */
    pid_t server_pid()
    {
        HKEY k;
        DWORD pid = 0, type, len = sizeof pid;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MsgServ\\State", 0, KEY_READ,
                          &k) != ERROR_SUCCESS)
            return -1;
        RegQueryValueExA(k, "Pid", nullptr, &type, reinterpret_cast<LPBYTE>(&pid), &len);
        RegCloseKey(k);
        return (pid_t)pid;
    }
    void stop()
    {
        pid_t pid = server_pid();
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        /* The stand-in reaps its child; wait until the service is stopped. */
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE svc = OpenServiceA(scm, "MsgServ", SERVICE_ALL_ACCESS);
        HANDLE proc = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
        if (proc != nullptr) {
            WaitForSingleObject(proc, 20000);
            CloseHandle(proc);
        }
        SERVICE_STATUS st{};
        QueryServiceStatus(svc, &st);
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }
    void TearDown() override { stop(); }
    std::string log() { return trvtest::file_exists(dir_.file("log")) ? trvtest::read_file(dir_.file("log")) : ""; }

    trvtest::TempDir dir_;
    std::string fifo_;
    std::unique_ptr<trvtest::EnvVar> root_, server_, log_, ready_;
};

/* Each row runs in a child process: the channel's state is per process. */
TEST_F(MsgServ, EndToEnd)
{
    register_service();
    start();
    trvtest::ChildResult r = trvtest::run_in_child([] {
        if (msgserv_send('E', "first") != 2) return 1;
        if (msgserv_send('W', "second") != 1) return 2;
        std::string big(4092, 'b');
        if (msgserv_send('I', big.c_str()) != -1) return 3;
        if (msgserv_send('I', std::string(4091, 'c').c_str()) != 1) return 4;
        if (msgserv_send('X', "refused") != -1) return 5; /* the fixture answers X */
        if (msgserv_send_ex('I', "tail", "head %s", "arg", "doc") != 1) return 6;
        if (os_message_printf(stdout, "WARNING: low %d\n", 7) == 0) return 7;
        if (os_message_printf(stdout, "\n") == 0) return 8;
        FILE *other = tmpfile();
        if (os_message_printf(other, "ERROR: elsewhere") != 0) return 9;
        fclose(other);
        /* Longer than the message buffer: written whole here, not sent. */
        if (os_message_printf(stdout, "%s", std::string(5000, 'z').c_str()) == 0) return 10;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "WARNING: low 7\n\n" + std::string(5000, 'z'));
    EXPECT_EQ(log().find("zzzz"), std::string::npos);
    std::string l = log();
    EXPECT_NE(l.find("REG msg_srv\n"), std::string::npos) << l;
    EXPECT_NE(l.find("MSG S|E|first\\0\n"), std::string::npos) << l;
    EXPECT_NE(l.find("MSG S|W|second\\0\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("bbbb"), std::string::npos); /* the 4,092-byte text never went */
    EXPECT_NE(l.find("MSG S|I|cccc"), std::string::npos);
    EXPECT_NE(l.find("MSG S|I|head arg tail See Also:doc\\0\n"), std::string::npos) << l;
    EXPECT_NE(l.find("MSG S|W|WARNING: low 7\n\\0\n"), std::string::npos) << l;
    EXPECT_NE(l.find("MSG S|E|ERROR: elsewhere\\0\n"), std::string::npos) << l;
    /* "\n" alone is written locally and never sent. */
    EXPECT_EQ(l.find("MSG S|I|\n\\0"), std::string::npos) << l;
}

TEST_F(MsgServ, DownServerFailsQuicklyAndComesBack)
{
    register_service();
    start();
    std::string log_path = dir_.file("log");
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    /* The child keeps one channel while the parent kills and restarts the
    ** server between its sends; each step is a byte over the pipes. */
    pid_t kid = fork();
    if (kid == 0) {
        close(to_child[1]);
        close(from_child[0]);
        auto step = [&](int v) {
            char c = (char)(v + 10);
            (void)!write(from_child[1], &c, 1);
            (void)!read(to_child[0], &c, 1);
        };
        step(msgserv_send('I', "before"));   /* 2 */
        step(msgserv_send('I', "lost"));     /* -1: the server was killed */
        step(msgserv_send('I', "down"));     /* -2: one try, no wait */
        step(msgserv_send('I', "back"));     /* 1: restarted */
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    auto result = [&]() {
        char c = 0;
        EXPECT_EQ(read(from_child[0], &c, 1), 1);
        return (int)c - 10;
    };
    auto go = [&]() {
        char c = 'g';
        (void)!write(to_child[1], &c, 1);
    };
    EXPECT_EQ(result(), 2);
    stop();
    go();
    EXPECT_EQ(result(), -1);
    go();
    EXPECT_EQ(result(), -2);
    start();
    go();
    EXPECT_EQ(result(), 1);
    go();
    int status;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    std::string l = log();
    EXPECT_NE(l.find("S|I|back"), std::string::npos) << l;
    EXPECT_EQ(l.find("S|I|down"), std::string::npos) << l;
}

TEST_F(MsgServ, RefusedRegistrationAndNoService)
{
    /* No MsgServ in the table: -2, and the console still gets the text. */
    trvtest::ChildResult r = trvtest::run_in_child([] {
        if (msgserv_send('I', "nobody") != -2) return 1;
        return os_message_printf(stderr, "ERROR: local\n") != 0 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ERROR: local\n");
    register_service();
    trvtest::EnvVar mode("MSGSERV_MODE", "refuse");
    start();
    r = trvtest::run_in_child([] {
        if (msgserv_connect() != 0) return 1;
        return msgserv_send('I', "after refusal") == -2 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log().find("after refusal"), std::string::npos);
}

TEST_F(MsgServ, ServiceCallSendsByteTwoAndText)
{
    const char *name = "\\\\.\\pipe\\TarrowService_msg_srv";
    HANDLE s = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024,
                                1, nullptr);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    trvtest::ChildResult r;
    std::thread caller([&] {
        r = trvtest::run_in_child([] {
            if (nt_service_call(std::string(1023, 'x').c_str()) != -1) return 1; /* 1,024 bytes: refused */
            return nt_service_call("trv_demo stop") == 1 ? 0 : 2;
        });
    });
    ASSERT_TRUE(ConnectNamedPipe(s, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    char buf[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), std::string("\2trv_demo stop"));
    DWORD w;
    WriteFile(s, "OK", 2, &w, nullptr);
    caller.join();
    EXPECT_EQ(r.status, 0);
    CloseHandle(s);
}

} // namespace
