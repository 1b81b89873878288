/*
** The SSL layer over the real toolkit (product/lib/zur8ssl_64.so) and over
** the test toolkits of asf/net/tests/zurlib: the loader's refusals, the
** configuration file, handshakes between a listener and a client of this
** process over loopback with certificates from mkkeystore, data across the
** buffer and record sizes, reads with a time-out, a send that would block,
** and eight threads connecting at once in a fresh process.
*/
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "asf/net/drv_iface.h"
#include "asf/net/tests/drv_test_util.h"
#include "asf/tl/tl_api.h"
#include "oslib/os_const.h"
#include "testsupport/trv_test.h"

using namespace drvtest;

namespace
{

std::string bin(const char *name)
{
    return std::string(TRV_BIN_DIR) + "/" + name;
}

/* Runs mkkeystore; fails the test when it does not succeed. */
void mk(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {bin("mkkeystore")};
    argv.insert(argv.end(), args.begin(), args.end());
    trvtest::ChildResult r = trvtest::run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

/* Certificates made once per process: issuers ca and other, an
** intermediate mid under ca, and server certificates for localhost,
** 127.0.0.1 and ::1 (good, expired, signed by other, signed by mid), one for
** other names and addresses. */
struct Keys {
    trvtest::TempDir dir;
    std::string p(const char *n) const { return dir.file(n); }
    Keys()
    {
        mk({"issuer", p("ca")});
        mk({"issuer", p("other")});
        mk({"issuer", p("mid"), "--signed-by", p("ca")});
        for (auto [name, issuer] : {std::pair{"srv", "ca"}, {"stranger", "other"}, {"leafmid", "mid"}})
            mk({"cert", p(name), "--signed-by", p(issuer), "--name", "localhost", "--ip", "127.0.0.1", "--ip",
                "::1"});
        mk({"cert", p("expired"), "--signed-by", p("ca"), "--name", "localhost", "--ip", "127.0.0.1",
            "--expired"});
        mk({"cert", p("wrongname"), "--signed-by", p("ca"), "--name", "elsewhere.example", "--ip", "127.0.0.2"});
    }
};

const Keys &keys()
{
    static Keys k;
    return k;
}

/* The product directory of a test: DIZUROZAVOR points at it, its etc holds
** conssl.cfg and key stores; product/lib leads PATH. The toolkit is shut
** down before and after, so each test loads it with its own files. */
class SslTest : public ::testing::Test
{
  protected:
    trvtest::TempDir prod;
    std::unique_ptr<trvtest::EnvVar> dir_var, path_var;

    void SetUp() override
    {
        net_setup();
        ssl_term();
        std::filesystem::create_directories(prod.path() + "/etc");
        dir_var = std::make_unique<trvtest::EnvVar>("DIZUROZAVOR", prod.path().c_str());
        std::string path = std::string(TRV_PRODUCT_DIR) + "/lib:" + (getenv("PATH") ? getenv("PATH") : "");
        path_var = std::make_unique<trvtest::EnvVar>("PATH", path.c_str());
    }
    void TearDown() override { ssl_term(); }

    std::string etc(const std::string &name) const { return prod.path() + "/etc/" + name; }
    void config(const std::string &text) { trvtest::write_file(etc("conssl.cfg"), text); }

    /* A key store of this process: trusting ca, holding the key and
    ** certificate of server (and its chain), with a stash when asked; the
    ** configuration names it. */
    void store(const std::string &server, const std::vector<std::string> &chain = {}, bool stash = false,
               bool name_stash = true)
    {
        std::vector<std::string> a = {"store", etc("test.kdb"), "--trust", keys().p("ca")};
        if (!server.empty()) a.insert(a.end(), {"--key", keys().p(server.c_str())});
        for (const auto &c : chain) a.insert(a.end(), {"--chain", keys().p(c.c_str())});
        if (stash) a.insert(a.end(), {"--stash", etc("test.sth")});
        ASSERT_NO_FATAL_FAILURE(mk(a));
        std::string cfg = "SSL_KEYSTORE_FILE " + etc("test.kdb") + "\n";
        if (stash && name_stash) cfg += "SSL_KEYSTORE_STH " + etc("test.sth") + "\n";
        config(cfg);
    }
};

/* A listener on a free loopback port and the address texts to reach it. */
/* The IPv4 loopback address at port (0: any). */
struct sockaddr_in loopback(int port)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
    return sa;
}

/* A plain socket connected to the loopback port (INVALID_SOCKET when the
** connect fails). */
SOCKET connect_plain(int port)
{
    SOCKET raw = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = loopback(port);
    if (connect(raw, (struct sockaddr *)&sa, sizeof sa) != 0) {
        closesocket(raw);
        return INVALID_SOCKET;
    }
    return raw;
}

struct SslListener {
    Side l{ASF_KIND_LISTENER};
    Params lp{"127.0.0.1|0|socssl"};
    int port = -1;
    int32_t rc;
    SslListener()
    {
        rc = tl_listen(&l.st, &lp.p, 0);
        if (rc == 0) port = port_of(l.fd());
    }
    std::string to(const std::string &host) const { return address(host, port, "socssl"); }
};

/* A connect from this thread and an accept on another, both outcomes. */
struct Pair {
    Side c, s{ASF_KIND_SERVER};
    int32_t crc = -1, src = -1;
    Pair(SslListener &lis, const std::string &host, int32_t bufsize = 0)
    {
        Params cp(lis.to(host));
        cp.opt.buffer_size = bufsize;
        std::thread acc([&] { src = tl_accept(&lis.l.st, s.a, nullptr); });
        crc = tl_connect(&c.st, &cp.p);
        acc.join();
    }
};

rscbufctl callers_buffer(uint8_t *p, int32_t n)
{
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = p;
    b.size = b.lbuff = n;
    b.type = -2;
    return b;
}

bool send_all(AsfStatus *st, std::vector<uint8_t> &data)
{
    rscbufctl b = callers_buffer(data.data(), (int32_t)data.size());
    return tl_send(st, &b) == 0;
}

/* Receives exactly n bytes in pieces of at most piece bytes. */
bool recv_all(AsfStatus *st, std::vector<uint8_t> &out, size_t n, int32_t piece = 4096)
{
    out.assign(n, 0);
    size_t got = 0;
    while (got < n) {
        int32_t want = (int32_t)std::min<size_t>((size_t)piece, n - got);
        rscbufctl b = callers_buffer(out.data() + got, want);
        rscbufctl *bp = &b;
        if (tl_receive(st, &bp) != 0) return false;
        got += (size_t)b.size;
    }
    return true;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : v) {
        x = x * 1103515245u + 12345u;
        c = (uint8_t)(x >> 16);
    }
    return v;
}

bool toolkit_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("zur8ssl_64.so") != std::string::npos) return true;
    return false;
}

/* ---- the loader ---- */

class SslLoader : public SslTest
{
  protected:
    trvtest::TempDir libdir;
    std::unique_ptr<trvtest::EnvVar> own_path;
    /* Puts the chosen test toolkit first on PATH as zur8ssl_64.so. */
    void use(const char *variant)
    {
        std::filesystem::copy_file(std::string(TRV_ZURLIB_DIR) + "/zurlib_" + variant + ".so",
                                   libdir.file("zur8ssl_64.so"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::string path = libdir.path() + ":" + getenv("PATH");
        own_path = std::make_unique<trvtest::EnvVar>("PATH", path.c_str());
        trvtest::write_file(etc("client.kdb"), "");
    }
};

TEST_F(SslLoader, MissingEntryPointIsRefusedAndUnloaded)
{
    use("short");
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(ssl_init(&st), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_TOOLKIT);
    EXPECT_STREQ(st.errstr, "The specified procedure could not be found.\r\n");
    std::ifstream maps("/proc/self/maps");
    std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find(libdir.path()), std::string::npos) << "nothing left loaded";
}

TEST_F(SslLoader, Versions)
{
    use("full");
    struct Row {
        const char *version;
        int32_t rc;
    } rows[] = {{"7.0.4.26", -1}, {"7.0.4.27", 0}, {"7.0.10.0", 0}, {"7.1", 0}, {"6.9.9.99", -1}, {"7.0.4", -1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version);
        trvtest::EnvVar v("ZURLIB_VERSION", row.version);
        AsfStatus st = fresh_status(nullptr);
        EXPECT_EQ(ssl_init(&st), row.rc);
        if (row.rc != 0) {
            EXPECT_EQ(st.asfcode, DRV_E_SSL_VERSION);
            EXPECT_EQ(st.oserr, 0);
            EXPECT_STREQ(st.errstr, "7.0.4.27");
        }
        ssl_term();
    }
}

TEST_F(SslLoader, NoToolkitOnTheSearchPath)
{
    trvtest::EnvVar path("PATH", "/nonexistent");
    trvtest::EnvVar ld("LD_LIBRARY_PATH", nullptr);
    AsfStatus st = fresh_status(nullptr);
    errno = OS_EACCES; /* another value before: the loader's own answer counts */
    EXPECT_EQ(ssl_init(&st), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_VERSION);
    EXPECT_EQ(st.oserr, OS_ENOENT);
    EXPECT_STREQ(st.errstr, "7.0.4.27");
}

/* Each call of the start-up failing in turn: -28014 with the toolkit's
** text, the environment closed when it was opened; then a start-up that
** succeeds. */
TEST_F(SslLoader, EachFailingStartUpCall)
{
    use("full");
    std::string log = libdir.file("calls.log");
    trvtest::EnvVar logv("ZURLIB_LOG", log.c_str());
    for (const char *call : {"zur_environment_open", "zur_attribute_get_buffer", "zur_attribute_set_callback",
                             "zur_attribute_set_buffer", "zur_attribute_set_enum", "zur_environment_init"}) {
        SCOPED_TRACE(call);
        trvtest::EnvVar f("ZURLIB_FAIL", call);
        std::filesystem::remove(log);
        AsfStatus st = fresh_status(nullptr);
        EXPECT_EQ(ssl_init(&st), -1);
        EXPECT_EQ(st.asfcode, DRV_E_SSL_TOOLKIT);
        EXPECT_STREQ(st.errstr, "zurlib: chosen failure");
        std::string calls = trvtest::read_file(log);
        bool opened = std::string(call) != "zur_environment_open";
        EXPECT_EQ(calls.find("zur_environment_close") != std::string::npos, opened) << calls;
    }
    AsfStatus st = fresh_status(nullptr);
    std::filesystem::remove(log);
    EXPECT_EQ(ssl_init(&st), 0) << st.errstr;
    /* The order of the start-up. */
    EXPECT_EQ(trvtest::read_file(log), "zur_environment_open\nzur_attribute_get_buffer\n"
                                       "zur_attribute_set_callback\nzur_attribute_set_buffer\n" +
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 10; i++) s += "zur_attribute_set_enum\n";
                                               return s;
                                           }() +
                                           "zur_environment_init\n");
    EXPECT_EQ(ssl_init(&st), 0) << "already open";
}

/* ---- conssl.cfg ---- */

TEST_F(SslTest, ConfigTable)
{
    std::string d = prod.path();
    std::string v511(511, 'k'), v512(512, 'k'), v600(600, 'k'), line700(700, 'x');
    struct Row {
        const char *name;
        std::string text; /* "-": no file */
        bool stash_exists;
        int32_t rc;
        std::string keystore, stash, err;
    } rows[] = {
        {"absent", "-", false, 0, d + "\\etc\\client.kdb", "", ""},
        {"absent with stash", "-", true, 0, d + "\\etc\\client.kdb", d + "\\etc\\client.sth", ""},
        {"comments blank indented", "# c\n\n   \n  SSL_KEYSTORE_FILE /a/b.kdb\n\tSSL_KEYSTORE_STH /a/b.sth\n",
         false, 0, "/a/b.kdb", "", ""},
        {"later overrides", "SSL_KEYSTORE_FILE /one\nSSL_KEYSTORE_FILE /two\n", false, 0, "/two", "", ""},
        {"value starting with #", "SSL_KEYSTORE_FILE #x\n", false, 0, d + "\\etc\\client.kdb", "", ""},
        {"key without value", "SSL_KEYSTORE_FILE\n", false, 0, d + "\\etc\\client.kdb", "", ""},
        {"511", "SSL_KEYSTORE_FILE " + v511 + "\n", false, 0, v511, "", ""},
        {"512", "SSL_KEYSTORE_FILE " + v512 + "\n", false, -1, "", "",
         "WARNING: SSL_KEYSTORE_FILE value too long in config file " + d + "\\etc\\conssl.cfg\n"},
        {"600 stash", "SSL_KEYSTORE_STH " + v600 + "\n", false, -1, "", "",
         "WARNING: SSL_KEYSTORE_STH value too long in config file " + d + "\\etc\\conssl.cfg\n"},
        {"600 other key", "OTHER " + v600 + "\nSSL_KEYSTORE_FILE /k\n", false, 0, "/k", "",
         "WARNING: OTHER value too long in config file " + d + "\\etc\\conssl.cfg\n"},
        {"700 line", "SSL_KEYSTORE_FILE /k" + line700 + "\n", false, -1, "", "",
         "WARNING: SSL_KEYSTORE_FILE line too long in config file " + d + "\\etc\\conssl.cfg\n"},
        {"700 line of another key", "X " + line700 + "\nSSL_KEYSTORE_FILE /k\n", false, 0, "/k", "",
         "WARNING: X line too long in config file " + d + "\\etc\\conssl.cfg\n"},
        {"unknown keys", "FOO bar\nSSL_KEYSTORE /x\nssl_keystore_file /y\n", false, 0, d + "\\etc\\client.kdb",
         "", ""},
        {"named stash missing", "SSL_KEYSTORE_STH /nonexistent/x.sth\n", false, 0, d + "\\etc\\client.kdb", "",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(etc("conssl.cfg"));
        std::filesystem::remove(etc("client.sth"));
        if (row.text != "-") config(row.text);
        if (row.stash_exists) trvtest::write_file(etc("client.sth"), "pass\n");
        SslConfig cfg;
        std::string err;
        trvtest::ChildResult r = trvtest::run_in_child([&] {
            int32_t rc = ssl_read_config(&cfg);
            printf("%d\n%s\n%s\n", rc, cfg.keystore, cfg.stash);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(row.rc) + "\n" + (row.rc == 0 ? row.keystore + "\n" + row.stash + "\n" : "\n\n"))
            << r.out;
        EXPECT_EQ(r.err, row.err);
    }
}

TEST_F(SslTest, ConfigPathTooLong)
{
    std::string deep = prod.path() + "/" + std::string(330, 'd');
    trvtest::EnvVar v("DIZUROZAVOR", deep.c_str());
    SslConfig cfg;
    EXPECT_EQ(ssl_read_config(&cfg), -1);
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(ssl_init(&st), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_CONFIG);
}

TEST(SslNames, LibraryNameAndVersions)
{
    char name[336];
    EXPECT_EQ(ssl_dll_name(name, "_64"), 0);
    EXPECT_STREQ(name, "zur8ssl_64.dll");
    EXPECT_EQ(ssl_dll_name(name, std::string(330, 'm').c_str()), -1);
    EXPECT_EQ(ssl_version_ok("7.0.4.27xyz", 8), 0) << "read within the length given";
    EXPECT_EQ(ssl_version_ok("7.0.4.26", 8), -1);
    EXPECT_EQ(ssl_version_ok("7.0.4.270", 8), 0);
    EXPECT_EQ(ssl_version_ok("7", 0), -1);
    EXPECT_EQ(ssl_io_nop(1, 2, nullptr), 0);
}

/* ---- handshakes ---- */

TEST_F(SslTest, GoodHandshakeByNameAndAddress)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0) << lis.l.st.asfcode << " " << lis.l.st.errstr;
    for (const char *host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Pair p(lis, host);
        ASSERT_EQ(p.crc, 0) << p.c.st.asfcode << " " << p.c.st.errstr;
        ASSERT_EQ(p.src, 0) << lis.l.st.asfcode << " " << lis.l.st.errstr;
        std::vector<uint8_t> m = pattern(100, 1), got;
        ASSERT_TRUE(send_all(&p.c.st, m));
        ASSERT_TRUE(recv_all(&p.s.st, got, m.size()));
        EXPECT_EQ(got, m);
    }
}

/* Without conssl.cfg the key store is etc\client.kdb, a path in the
** system's separator form that the toolkit opens. */
TEST_F(SslTest, DefaultKeyStore)
{
    ASSERT_NO_FATAL_FAILURE(mk({"store", etc("client.kdb"), "--trust", keys().p("ca"), "--key", keys().p("srv")}));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0) << lis.l.st.errstr;
    Pair p(lis, "127.0.0.1");
    EXPECT_EQ(p.crc, 0) << p.c.st.errstr;
    EXPECT_EQ(p.src, 0);
}

TEST_F(SslTest, ServerChainThroughAnIntermediate)
{
    ASSERT_NO_FATAL_FAILURE(store("leafmid", {"mid"}));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    Pair p(lis, "localhost");
    EXPECT_EQ(p.crc, 0) << p.c.st.errstr;
    EXPECT_EQ(p.src, 0);
}

/* The certificates a peer receives, as a plain OpenSSL client that checks
** nothing records them: with nothing after the key's own certificate in the
** store, the server completes its chain from the trusted issuers (the leaf,
** then ca); with an intermediate after it, the leaf and that intermediate. */
TEST_F(SslTest, CertificatesThePeerReceives)
{
    struct Case {
        const char *server;
        std::vector<std::string> chain, sent;
    };
    const Case cases[] = {{"srv", {}, {"srv", "ca"}}, {"leafmid", {"mid"}, {"leafmid", "mid"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        ASSERT_NO_FATAL_FAILURE(store(c.server, c.chain));
        SslListener lis;
        ASSERT_EQ(lis.rc, 0) << lis.l.st.errstr;
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL *ssl = SSL_new(ctx);
        SOCKET raw = connect_plain(lis.port);
        ASSERT_NE(raw, INVALID_SOCKET);
        SSL_set_fd(ssl, (int)raw);
        Side srv(ASF_KIND_SERVER);
        int32_t arc = -1;
        std::thread acc([&] { arc = tl_accept(&lis.l.st, srv.a, nullptr); });
        int crc = SSL_connect(ssl);
        acc.join();
        ASSERT_EQ(crc, 1);
        ASSERT_EQ(arc, 0) << lis.l.st.errstr;
        STACK_OF(X509) *got = SSL_get_peer_cert_chain(ssl);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ((size_t)sk_X509_num(got), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); i++) {
            FILE *f = fopen((keys().p(c.sent[i].c_str()) + ".crt").c_str(), "r");
            ASSERT_NE(f, nullptr) << c.sent[i];
            X509 *want = PEM_read_X509(f, nullptr, nullptr, nullptr);
            fclose(f);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(X509_cmp(sk_X509_value(got, (int)i), want), 0) << "certificate " << i;
            X509_free(want);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        closesocket(raw);
        if (srv.a->transport != nullptr) tl_close(&srv.st, 0);
        if (lis.l.a->transport != nullptr) tl_close(&lis.l.st, 0);
        ssl_term(); /* the next case's store is read by a new environment */
    }
}

/* Refused handshakes: the client's -28014 with the toolkit's text; the
** accept fails too and the listener serves the next connection; nothing is
** left behind. */
TEST_F(SslTest, RefusedServerCertificates)
{
    struct Row {
        const char *server;
        const char *host;
        const char *text;
    } rows[] = {
        {"stranger", "localhost", "The peer's certificate is not signed by a trusted issuer"},
        {"expired", "localhost", "The peer's certificate has expired or is not yet valid"},
        {"wrongname", "localhost", "The peer's certificate does not name the host"},
        {"wrongname", "127.0.0.1", "The peer's certificate does not name the host"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.server) + " " + row.host);
        ssl_term();
        ASSERT_NO_FATAL_FAILURE(store(row.server));
        int fds = open_descriptors();
        {
            SslListener lis;
            ASSERT_EQ(lis.rc, 0);
            {
                Pair p(lis, row.host);
                EXPECT_EQ(p.crc, -1);
                EXPECT_EQ(p.c.st.asfcode, DRV_E_SSL_TOOLKIT);
                EXPECT_STREQ(p.c.st.errstr, row.text);
                EXPECT_EQ(p.src, -1);
                EXPECT_EQ(lis.l.st.asfcode, DRV_E_SSL_TOOLKIT);
                EXPECT_EQ(p.c.a->transport == nullptr || p.c.conn().priv == nullptr, true);
            }
        }
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(ssl_socket_count(), 0);
    }
}

TEST_F(SslTest, EncryptedKeyWithAndWithoutItsStash)
{
    ASSERT_NO_FATAL_FAILURE(store("srv", {}, true));
    {
        SslListener lis;
        ASSERT_EQ(lis.rc, 0) << lis.l.st.errstr;
        Pair p(lis, "localhost");
        EXPECT_EQ(p.crc, 0) << p.c.st.errstr;
        EXPECT_EQ(p.src, 0);
    }
    ssl_term();
    /* The configuration names no stash and etc has no client.sth. */
    ASSERT_NO_FATAL_FAILURE(store("srv", {}, true, false));
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(ssl_init(&st), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_TOOLKIT);
    EXPECT_STREQ(st.errstr, "The private key cannot be decrypted (wrong or missing stash file)");
    /* A wrong pass phrase. */
    trvtest::write_file(etc("test.sth"), "wrong\n");
    config("SSL_KEYSTORE_FILE " + etc("test.kdb") + "\nSSL_KEYSTORE_STH " + etc("test.sth") + "\n");
    EXPECT_EQ(ssl_init(&st), -1);
    EXPECT_EQ(st.asfcode, DRV_E_SSL_TOOLKIT);
}

TEST_F(SslTest, MissingKeyStoreFailsTheConnectBeforeAnySocket)
{
    config("SSL_KEYSTORE_FILE " + etc("none.kdb") + "\n");
    int fds = open_descriptors();
    Side c;
    Params cp(address("127.0.0.1", free_port(), "socssl"));
    EXPECT_EQ(tl_connect(&c.st, &cp.p), -1);
    EXPECT_EQ(c.st.asfcode, DRV_E_SSL_TOOLKIT);
    EXPECT_STREQ(c.st.errstr, "The key store cannot be opened");
    EXPECT_EQ(open_descriptors(), fds);
    /* The next try loads again and succeeds once the store is there. */
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    AsfStatus st = fresh_status(nullptr);
    EXPECT_EQ(ssl_init(&st), 0) << st.errstr;
}

TEST_F(SslTest, ServerWithoutAKeyRefusesTheHandshake)
{
    ASSERT_NO_FATAL_FAILURE(store(""));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    Pair p(lis, "localhost");
    EXPECT_EQ(p.src, -1);
    EXPECT_STREQ(lis.l.st.errstr, "The key store holds no private key and certificate for a server");
    EXPECT_EQ(p.crc, -1);
    EXPECT_EQ(p.c.st.asfcode, DRV_E_SSL_TOOLKIT);
}

/* A plain peer that closes after part of the handshake: the accept side
** fails and the next connection is served; a client whose server closes
** the same way fails. */
TEST_F(SslTest, PeerClosingInTheHandshake)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    int fds = open_descriptors();
    {
        SOCKET raw = connect_plain(lis.port);
        ASSERT_NE(raw, INVALID_SOCKET);
        const char part[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00};
        ASSERT_EQ(send(raw, part, sizeof part, 0), (int)sizeof part);
        closesocket(raw);
        Side s(ASF_KIND_SERVER);
        EXPECT_EQ(tl_accept(&lis.l.st, s.a, nullptr), -1);
        EXPECT_EQ(lis.l.st.asfcode, DRV_E_SSL_TOOLKIT);
        EXPECT_STREQ(lis.l.st.errstr, "The peer closed the connection during the secure handshake");
    }
    {
        Pair p(lis, "localhost");
        EXPECT_EQ(p.crc, 0);
        EXPECT_EQ(p.src, 0);
    }
    EXPECT_EQ(open_descriptors(), fds);

    /* The client side: a plain listener reads the hello and closes. */
    SOCKET plain = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = loopback(0);
    ASSERT_EQ(bind(plain, (struct sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(plain, 1), 0);
    int pport = port_of((int32_t)plain);
    std::thread peer([&] {
        SOCKET s = accept(plain, nullptr, nullptr);
        char buf[16];
        recv(s, buf, sizeof buf, 0);
        closesocket(s);
    });
    Side c;
    Params cp(address("127.0.0.1", pport, "socssl"));
    EXPECT_EQ(tl_connect(&c.st, &cp.p), -1);
    EXPECT_EQ(c.st.asfcode, DRV_E_SSL_TOOLKIT);
    peer.join();
    closesocket(plain);
    EXPECT_EQ(ssl_socket_count(), 0);
}

/* ---- data ---- */

TEST_F(SslTest, MessagesBothWaysAcrossBufferAndRecordSizes)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    Pair p(lis, "localhost");
    ASSERT_EQ(p.crc, 0);
    ASSERT_EQ(p.src, 0);
    uint32_t seed = 0;
    for (size_t n : {(size_t)1, (size_t)4095, (size_t)4096, (size_t)4097, (size_t)16383, (size_t)16384,
                     (size_t)16385, (size_t)65543, (size_t)1 << 20}) {
        SCOPED_TRACE(n);
        for (int dir = 0; dir < 2; dir++) {
            AsfStatus *from = dir == 0 ? &p.c.st : &p.s.st;
            AsfStatus *to = dir == 0 ? &p.s.st : &p.c.st;
            std::vector<uint8_t> m = pattern(n, ++seed), got;
            bool sent = false;
            std::thread w([&] { sent = send_all(from, m); });
            bool received = recv_all(to, got, n, dir == 0 ? 4096 : 32768);
            w.join();
            ASSERT_TRUE(sent) << from->asfcode;
            ASSERT_TRUE(received) << to->asfcode;
            ASSERT_EQ(got, m);
        }
    }
}

/* One 16 KB record read in 4 KB pieces with a time-out: the pieces after
** the first are already decrypted and come without waiting on the socket;
** a read after them with nothing sent runs out with asfcode 6. */
TEST_F(SslTest, ReadsWithATimeOutWhileDecryptedBytesWait)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    Pair p(lis, "localhost");
    ASSERT_EQ(p.crc, 0);
    std::vector<uint8_t> m = pattern(16384, 7), got(16384);
    ASSERT_TRUE(send_all(&p.s.st, m));
    p.c.st.timeout = 5000;
    size_t have = 0;
    for (int i = 0; i < 4; i++) {
        rscbufctl b = callers_buffer(got.data() + have, 4096);
        rscbufctl *bp = &b;
        ASSERT_EQ(tl_receive(&p.c.st, &bp), 0) << i << " asfcode " << p.c.st.asfcode;
        have += (size_t)b.size;
        if (have == got.size()) break;
    }
    EXPECT_EQ(have, got.size());
    EXPECT_EQ(got, m);
    p.c.st.timeout = 100;
    uint8_t one[16];
    rscbufctl b = callers_buffer(one, sizeof one);
    rscbufctl *bp = &b;
    EXPECT_EQ(tl_receive(&p.c.st, &bp), -1);
    EXPECT_EQ(p.c.st.asfcode, ASF_TIMEOUT);
    /* The connection still works afterwards. */
    p.c.st.timeout = -1;
    std::vector<uint8_t> more = pattern(10, 8), got2;
    ASSERT_TRUE(send_all(&p.s.st, more));
    ASSERT_TRUE(recv_all(&p.c.st, got2, 10));
    EXPECT_EQ(got2, more);
}

/* A send with time-out 0 on a socket with a small send buffer while the
** peer reads nothing: asfcode 6 with oserr 0; the same buffer sent again
** without a time-out completes, and the peer reads the stream intact. */
TEST_F(SslTest, SendThatWouldBlockThenCompletes)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    Pair p(lis, "localhost");
    ASSERT_EQ(p.crc, 0);
    int small = 4096;
    ASSERT_EQ(setsockopt((SOCKET)p.c.fd(), SOL_SOCKET, SO_SNDBUF, (const char *)&small, sizeof small), 0);
    std::vector<uint8_t> m = pattern(8 << 20, 9);
    rscbufctl b = callers_buffer(m.data(), (int32_t)m.size());
    p.c.st.timeout = 0;
    ASSERT_EQ(tl_send(&p.c.st, &b), -1);
    EXPECT_EQ(p.c.st.asfcode, ASF_TIMEOUT);
    EXPECT_EQ(p.c.st.oserr, 0);
    std::vector<uint8_t> got;
    bool received = false;
    std::thread r([&] { received = recv_all(&p.s.st, got, m.size(), 32768); });
    p.c.st.timeout = -1;
    EXPECT_EQ(tl_send(&p.c.st, &b), 0) << p.c.st.asfcode;
    r.join();
    ASSERT_TRUE(received);
    EXPECT_TRUE(got == m);
}

/* The send callback on a full non-blocking socket: what went out before
** the socket would block is reported as sent (the toolkit must not send it
** again); a call that sends nothing records 6 and gives -1 with errno 35. */
TEST_F(SslTest, SendCallbackReportsThePartSent)
{
    Side l(ASF_KIND_LISTENER);
    Params lp("127.0.0.1|0|soctcp");
    ASSERT_EQ(tl_listen(&l.st, &lp.p, 0), 0);
    Side c;
    Params cp(address("127.0.0.1", port_of(l.fd()), "soctcp"));
    ASSERT_EQ(tl_connect(&c.st, &cp.p), 0);
    int32_t fd = c.fd();
    int small = 4096;
    ASSERT_EQ(setsockopt((SOCKET)fd, SOL_SOCKET, SO_SNDBUF, (const char *)&small, sizeof small), 0);
    ASSERT_EQ(drv_set_nonblocking(nullptr, fd, &c.st), 0);
    SockPriv *priv = (SockPriv *)c.conn().priv;
    char user[8];
    memcpy(user, &priv, sizeof user);
    std::vector<uint8_t> big(8 << 20, 'x');
    int n = ssl_io_write(fd, big.data(), (int)big.size(), user);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)big.size());
    /* Nothing more fits: -1 with errno 35. */
    int again = ssl_io_write(fd, big.data(), (int)big.size(), user);
    EXPECT_EQ(again, -1);
    EXPECT_EQ(errno, 35);
}

/* ---- threads ---- */

/* Run in a fresh process by ConcurrentConnectsLoadOnce. */
TEST_F(SslTest, DISABLED_EightConcurrentConnects)
{
    ASSERT_NO_FATAL_FAILURE(store("srv"));
    ASSERT_EQ(ssl_load_count(), 0);
    SslListener lis;
    ASSERT_EQ(lis.rc, 0);
    ssl_term(); /* the listen loaded it: start again with nothing loaded */
    ASSERT_FALSE(toolkit_mapped());
    const int n = 8;
    std::vector<std::unique_ptr<Side>> clients, servers;
    for (int i = 0; i < n; i++) {
        clients.push_back(std::make_unique<Side>());
        servers.push_back(std::make_unique<Side>(ASF_KIND_SERVER));
    }
    std::atomic<int> ok{0};
    std::thread acc([&] {
        for (int i = 0; i < n; i++)
            if (tl_accept(&lis.l.st, servers[(size_t)i]->a, nullptr) == 0) ok++;
    });
    std::vector<std::thread> ts;
    std::string to = lis.to("localhost");
    for (int i = 0; i < n; i++)
        ts.emplace_back([&, i] {
            Params cp(to);
            if (tl_connect(&clients[(size_t)i]->st, &cp.p) == 0) ok++;
        });
    for (auto &t : ts) t.join();
    acc.join();
    ASSERT_EQ(ok.load(), 2 * n);
    EXPECT_EQ(ssl_load_count(), 2) << "one load for the listen, one for the eight connects";
    /* ssl_term with sockets open: they go on working. */
    ssl_term();
    /* The accepts took the connections in their order of arrival: the
    ** server side of client 0 is the one whose peer is its port. */
    Side *peer = nullptr;
    for (auto &s : servers) {
        struct sockaddr_in sa;
        int len = (int)sizeof sa;
        if (getpeername((SOCKET)s->fd(), (struct sockaddr *)&sa, &len) == 0 &&
            ntohs(sa.sin_port) == port_of(clients[0]->fd()))
            peer = s.get();
    }
    ASSERT_NE(peer, nullptr);
    std::vector<uint8_t> m = pattern(5000, 3), got;
    ASSERT_TRUE(send_all(&clients[0]->st, m));
    ASSERT_TRUE(recv_all(&peer->st, got, m.size()));
    EXPECT_EQ(got, m);
    EXPECT_TRUE(toolkit_mapped());
    clients.clear();
    servers.clear();
    EXPECT_EQ(ssl_socket_count(), 0);
    EXPECT_FALSE(toolkit_mapped()) << "unloaded after the last close";
}

TEST_F(SslTest, ConcurrentConnectsLoadOnce)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    trvtest::ChildResult r = trvtest::run_program(
        {exe, "--gtest_also_run_disabled_tests", "--gtest_filter=SslTest.DISABLED_EightConcurrentConnects"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

} // namespace
