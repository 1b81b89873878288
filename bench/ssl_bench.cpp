/*
** Secure sockets on loopback: a one-way stream in 32 KB calls through
** "socssl" (tl_send/tl_receive over the SSL layer and the toolkit), the same
** through "soctcp" in the same layer, and a direct SSL_write/SSL_read loop
** with OpenSSL on the same protocol version and cipher suite; then
** connects with their handshake per second through "socssl" against direct
** SSL_connect/SSL_accept, and against plain "soctcp" connects of the same
** layer (what the layer's own connect, accept and close cost). Prints each round, the median and minimum of each
** side and their ratios. The connect rounds are also shown split: the
** handshake alone (from the connect's start, the TCP connect's on the direct
** side, until both the connect and the accept returned) and the close, whose
** linger wait (SO_LINGER, 60 s unless the entry says otherwise) and closing
** alert the direct loop does not have.
**
**   ssl_bench [ROUNDS] [STREAM_MIB] [HANDSHAKES] [apart]    default 3, 256, 300
**
** By default one thread closes the client end, then the server end, on both
** sides. "apart" closes the two ends of each connect at once from two
** threads, as two programs would, on both sides alike: the client's
** lingering close then no longer waits for a peer that cannot act until it
** returns (the peer's acknowledgment of the end comes with its own close).
**
** Needs product/bin/mkkeystore and product/lib/zur8ssl_64.so of the build.
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "asf/net/drv_iface.h"
#include "asf/ns/ns_sqlhosts.h"
#include "asf/tl/tl_api.h"
#include "testsupport/trv_paths.h"

namespace
{

const size_t kChunk = 32768;
std::string g_dir;

/* The time the connect rounds spent in the handshake alone: the connect and
** the accept, not the close. */
double g_handshake_part = 0;

/* The connect rounds close the two ends of a connection at once ("apart"). */
bool g_close_apart = false;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}


/* A listener, a client and the accepted server of one protocol. */
struct Conn {
    asf_assoc *l = nullptr, *c = nullptr, *s = nullptr;
    AsfStatus ls, cs, ss;
    bool ok = false;
    explicit Conn(const char *proto)
    {
        AsfStatus st = asf_sync_status(nullptr);
        l = asf_assoc_new(&st, ASF_KIND_LISTENER, nullptr);
        c = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        s = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
        ls = asf_sync_status(l);
        cs = asf_sync_status(c);
        ss = asf_sync_status(s);
        EntryOptions o;
        memset(&o, 0, sizeof o);
        o.link_flags = 1;
        o.buffer_size = (int32_t)kChunk;
        std::string lt = std::string("127.0.0.1|0|") + proto;
        DrvParams p;
        memset(&p, 0, sizeof p);
        p.address.kind = 1;
        p.address.text = lt.data();
        p.options = &o;
        if (tl_listen(&ls, &p, 0) != 0) return;
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        getsockname(((SockPriv *)l->transport->conn.priv)->fd, (struct sockaddr *)&sa, &len);
        std::string ct = "127.0.0.1|" + std::to_string(ntohs(sa.sin_port)) + "|" + proto;
        p.address.text = ct.data();
        bool accepted = false;
        std::thread acc([&] { accepted = tl_accept(&ls, s, nullptr) == 0; });
        bool connected = tl_connect(&cs, &p) == 0;
        acc.join();
        ok = accepted && connected;
    }
    ~Conn()
    {
        for (auto [a, st] : {std::pair{c, &cs}, std::pair{s, &ss}, std::pair{l, &ls}}) {
            if (a->transport != nullptr) tl_close(st, 0);
            asf_assoc_destroy(a);
        }
    }
};

bool tl_stream(const char *proto, size_t total)
{
    Conn k(proto);
    if (!k.ok) return false;
    bool got_all = false;
    std::thread reader([&] {
        std::vector<uint8_t> b(kChunk);
        size_t got = 0;
        while (got < total) {
            rscbufctl rb;
            memset(&rb, 0, sizeof rb);
            rb.p = rb.buff = b.data();
            rb.size = rb.lbuff = (int32_t)kChunk;
            rb.type = -2;
            rscbufctl *bp = &rb;
            if (tl_receive(&k.ss, &bp) != 0) break;
            got += (size_t)rb.size;
        }
        got_all = got == total;
    });
    std::vector<uint8_t> m(kChunk, 's');
    bool ok = true;
    for (size_t sent = 0; sent < total && ok; sent += kChunk) {
        rscbufctl b;
        memset(&b, 0, sizeof b);
        b.p = b.buff = m.data();
        b.size = b.lbuff = (int32_t)kChunk;
        b.type = -2;
        ok = tl_send(&k.cs, &b) == 0;
    }
    reader.join();
    return ok && got_all;
}

/* ---- OpenSSL directly ---- */

SSL_CTX *g_server_ctx, *g_client_ctx;

SSL_CTX *direct_ctx(bool server)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (server) {
        SSL_CTX_use_certificate_file(ctx, (g_dir + "/srv.crt").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, (g_dir + "/srv.key").c_str(), SSL_FILETYPE_PEM);
    } else {
        SSL_CTX_load_verify_locations(ctx, (g_dir + "/ca.crt").c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

int tcp_listener(int *port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, (struct sockaddr *)&sa, sizeof sa);
    listen(l, 512);
    socklen_t len = sizeof sa;
    getsockname(l, (struct sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    return l;
}

int tcp_connect(int port)
{
    int c = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c, (struct sockaddr *)&sa, sizeof sa) != 0) {
        close(c);
        return -1;
    }
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return c;
}

std::string g_direct_suite;


/* One direct secure connection: the client and server SSL objects. */
bool direct_pair(int l, int port, SSL **cs, SSL **ss, int *cfd, int *sfd)
{
    *cs = *ss = nullptr;
    /* Timed from the TCP connect, as the layer's connect is. */
    auto t0 = std::chrono::steady_clock::now();
    *cfd = tcp_connect(port);
    *sfd = accept(l, nullptr, nullptr);
    if (*cfd < 0 || *sfd < 0) return false;
    int on = 1;
    setsockopt(*sfd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *cs = SSL_new(g_client_ctx);
    *ss = SSL_new(g_server_ctx);
    SSL_set_fd(*cs, *cfd);
    SSL_set_fd(*ss, *sfd);
    SSL_set1_host(*cs, "127.0.0.1");
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(*cs), "127.0.0.1");
    int srv = 0;
    std::thread t([&] { srv = SSL_accept(*ss); });
    int cli = SSL_connect(*cs);
    t.join();
    g_handshake_part += since(t0);
    if (cli == 1) g_direct_suite = std::string(SSL_get_version(*cs)) + " " + SSL_get_cipher_name(*cs);
    return cli == 1 && srv == 1;
}

void direct_close(SSL *cs, SSL *ss, int cfd, int sfd)
{
    SSL_free(cs);
    SSL_free(ss);
    close(cfd);
    close(sfd);
}

bool direct_stream(size_t total)
{
    int port = 0;
    int l = tcp_listener(&port);
    SSL *cs, *ss;
    int cfd, sfd;
    bool ok = direct_pair(l, port, &cs, &ss, &cfd, &sfd);
    g_handshake_part = 0; /* a stream's one handshake is not measured apart */
    close(l);
    if (!ok) return false;
    bool got_all = false;
    std::thread reader([&] {
        std::vector<uint8_t> b(kChunk);
        size_t got = 0;
        while (got < total) {
            size_t n = 0;
            if (SSL_read_ex(ss, b.data(), b.size(), &n) != 1) break;
            got += n;
        }
        got_all = got == total;
    });
    std::vector<uint8_t> m(kChunk, 's');
    for (size_t sent = 0; sent < total && ok; sent += kChunk) {
        size_t n = 0;
        ok = SSL_write_ex(cs, m.data(), kChunk, &n) == 1 && n == kChunk;
    }
    reader.join();
    direct_close(cs, ss, cfd, sfd);
    return ok && got_all;
}

bool direct_handshakes(int count)
{
    int port = 0;
    int l = tcp_listener(&port);
    bool ok = true;
    for (int i = 0; i < count && ok; i++) {
        SSL *cs, *ss;
        int cfd, sfd;
        ok = direct_pair(l, port, &cs, &ss, &cfd, &sfd);
        if (g_close_apart) {
            std::thread sc([&] {
                SSL_free(ss);
                close(sfd);
            });
            SSL_free(cs);
            close(cfd);
            sc.join();
        } else {
            direct_close(cs, ss, cfd, sfd);
        }
    }
    close(l);
    return ok;
}

bool tl_handshakes(const char *proto, int count)
{
    AsfStatus st = asf_sync_status(nullptr);
    asf_assoc *l = asf_assoc_new(&st, ASF_KIND_LISTENER, nullptr);
    AsfStatus ls = asf_sync_status(l);
    EntryOptions o;
    memset(&o, 0, sizeof o);
    o.link_flags = 1;
    std::string lt = std::string("127.0.0.1|0|") + proto;
    DrvParams p;
    memset(&p, 0, sizeof p);
    p.address.kind = 1;
    p.address.text = lt.data();
    p.options = &o;
    bool ok = tl_listen(&ls, &p, 0) == 0;
    std::string ct;
    if (ok) {
        struct sockaddr_in sa;
        socklen_t len = sizeof sa;
        getsockname(((SockPriv *)l->transport->conn.priv)->fd, (struct sockaddr *)&sa, &len);
        ct = "127.0.0.1|" + std::to_string(ntohs(sa.sin_port)) + "|" + proto;
    }
    for (int i = 0; i < count && ok; i++) {
        asf_assoc *c = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        asf_assoc *s = asf_assoc_new(&st, ASF_KIND_SERVER, nullptr);
        AsfStatus cs = asf_sync_status(c), ss = asf_sync_status(s);
        p.address.text = ct.data();
        bool accepted = false;
        auto t0 = std::chrono::steady_clock::now();
        std::thread acc([&] { accepted = tl_accept(&ls, s, nullptr) == 0; });
        bool connected = tl_connect(&cs, &p) == 0;
        acc.join();
        g_handshake_part += since(t0);
        ok = accepted && connected;
        if (g_close_apart) {
            std::thread sc([&] {
                if (s->transport != nullptr) tl_close(&ss, 0);
            });
            if (c->transport != nullptr) tl_close(&cs, 0);
            sc.join();
        } else {
            if (c->transport != nullptr) tl_close(&cs, 0);
            if (s->transport != nullptr) tl_close(&ss, 0);
        }
        asf_assoc_destroy(c);
        asf_assoc_destroy(s);
    }
    if (l->transport != nullptr) tl_close(&ls, 0);
    asf_assoc_destroy(l);
    return ok;
}

double seconds(const std::function<bool()> &fn)
{
    auto t0 = std::chrono::steady_clock::now();
    if (!fn()) {
        fprintf(stderr, "a run failed\n");
        exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char *name, const char *an, const char *bn, int rounds, const std::function<bool()> &a_fn,
             const std::function<bool()> &b_fn)
{
    std::vector<double> a, b, ha, hb;
    for (int r = 1; r <= rounds; r++) {
        g_handshake_part = 0;
        b.push_back(seconds(b_fn));
        hb.push_back(g_handshake_part);
        g_handshake_part = 0;
        a.push_back(seconds(a_fn));
        ha.push_back(g_handshake_part);
        printf("%-24s round %d: %s %.3f s, %s %.3f s\n", name, r, an, a.back(), bn, b.back());
    }
    auto line = [&](const char *what, const std::vector<double> &x, const std::vector<double> &y) {
        double mx = median(x), my = median(y);
        double nx = *std::min_element(x.begin(), x.end()), ny = *std::min_element(y.begin(), y.end());
        printf("%-24s %smedian: %s %.3f s, %s %.3f s, ratio %.2f\n", name, what, an, mx, bn, my, mx / my);
        printf("%-24s %sminimum: %s %.3f s, %s %.3f s, ratio %.2f\n", name, what, an, nx, bn, ny, nx / ny);
    };
    line("", a, b);
    if (hb[0] > 0 && ha[0] > 0) line("handshake alone, ", ha, hb);
    fflush(stdout);
}

bool run(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> av;
        for (const auto &s : argv) av.push_back(const_cast<char *>(s.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atol(argv[2]) : 256;
    int handshakes = argc > 3 ? atoi(argv[3]) : 300;
    if (rounds < 1 || mib < 1 || handshakes < 1) return 2;
    if (argc > 4) {
        if (strcmp(argv[4], "apart") != 0) return 2;
        g_close_apart = true;
    }

    char tmpl[] = "/tmp/ssl_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_dir = tmpl;
    std::string mk = std::string(TRV_PRODUCT_DIR) + "/bin/mkkeystore";
    mkdir((g_dir + "/etc").c_str(), 0700);
    if (!run({mk, "issuer", g_dir + "/ca"}) ||
        !run({mk, "cert", g_dir + "/srv", "--signed-by", g_dir + "/ca", "--ip", "127.0.0.1"}) ||
        !run({mk, "store", g_dir + "/etc/client.kdb", "--trust", g_dir + "/ca", "--key", g_dir + "/srv"})) {
        fprintf(stderr, "ssl_bench: mkkeystore failed\n");
        return 1;
    }
    setenv("DIZUROZAVOR", g_dir.c_str(), 1);
    std::string path = std::string(TRV_PRODUCT_DIR) + "/lib:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);

    AsfStatus st = asf_sync_status(nullptr);
    if (sock_init(&st, nullptr, DRV_PROTO_TCP, "soctcp") != 0 || ssl_init(&st) != 0) {
        fprintf(stderr, "ssl_bench: the SSL layer did not start: %d %s\n", st.asfcode, st.errstr);
        return 1;
    }
    g_server_ctx = direct_ctx(true);
    g_client_ctx = direct_ctx(false);
    if (!direct_handshakes(1)) {
        fprintf(stderr, "ssl_bench: the direct handshake failed\n");
        return 1;
    }
    printf("direct loop negotiates %s; the toolkit runs OpenSSL with the same settings\n",
           g_direct_suite.c_str());

    size_t total = mib << 20;
    std::string s = std::to_string(mib) + " MiB one way";
    compare((s + " (ssl)").c_str(), "socssl", "direct", rounds, [&] { return tl_stream("socssl", total); },
            [&] { return direct_stream(total); });
    compare((s + " (tcp)").c_str(), "socssl", "soctcp", rounds, [&] { return tl_stream("socssl", total); },
            [&] { return tl_stream("soctcp", total); });
    std::string h = std::to_string(handshakes) + " handshakes";
    compare(h.c_str(), "socssl", "direct", rounds, [&] { return tl_handshakes("socssl", handshakes); },
            [&] { return direct_handshakes(handshakes); });
    /* What the layer's own connect, accept and close cost without SSL. */
    std::string c = std::to_string(handshakes) + " connects";
    compare(c.c_str(), "socssl", "soctcp", rounds, [&] { return tl_handshakes("socssl", handshakes); },
            [&] { return tl_handshakes("soctcp", handshakes); });
    SSL_CTX_free(g_server_ctx);
    SSL_CTX_free(g_client_ctx);
    ssl_term();
    std::string rm = "rm -rf " + g_dir;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
