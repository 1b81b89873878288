/*
** Loopback throughput of the SQLI stream against the C library's send and
** recv: STREAM_MIB MiB written through sqli_put_bytes (and flushed) to a
** plain server that reads it, and read through sqli_get_bytes from a plain
** server that writes it, in 32 KB calls, over an association opened with a
** connect request (buffers of 32 KB, entry option b); the plain side makes
** the same exchange between two plain sockets. Prints each round, the
** median and minimum of each side and their ratios (stream / plain).
**
**   sqli_bench [ROUNDS] [STREAM_MIB]       default 3 rounds, 256 MiB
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

#include "asf/al/asfapi.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"

int plain_listen(int *port);
int plain_accept_connect(int l, const std::string &answer);
bool plain_sink(int fd, size_t total, size_t chunk);
bool plain_source(int fd, size_t total, size_t chunk);
double plain_exchange(bool put, size_t total, size_t chunk);
extern "C" int close(int fd);
extern "C" int shutdown(int fd, int how);
#ifndef SHUT_RDWR
#define SHUT_RDWR 2
#endif

namespace
{

const size_t kChunk = 32768;

AsfStatus status0()
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    return st;
}

/* A service block as a client of family "tr" fills it. */
ServiceBlock *make_service()
{
    ServiceBlock *sb = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    memcpy(sb->name, "bench", 6);
    sb->client_version = asf_strdup(nullptr, "9.410");
    sb->service_text = asf_strdup(nullptr, "svc");
    sb->protocol = asf_strdup(nullptr, "sqli");
    sb->level = 316;
    sb->user_kind = 1;
    sb->user = asf_strdup(nullptr, "bench");
    sb->password = asf_strdup(nullptr, "bench");
    memcpy(sb->family.prefix, "ol", 3);
    sb->family.version = 61;
    memcpy(sb->family.type, "soctcp", 7);
    sb->family.word3 = 1;
    return sb;
}

/* The accept packet of a family "tr" server: a session frame around a
** reply whose payload is a status without error. */
std::string accept_reply()
{
    ReplyStatus *rs = (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus));
    ConnectPayload *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
    pl->kind = PF_PAYLOAD_REPLY;
    pl->record = rs;
    rs->subkind = PF_REPLY_STATUS;
    int32_t version = 61;
    ServiceBlock *sb = make_service();
    rt_connenv_t *env = nullptr;
    std::vector<uint8_t> out(2050);
    rscbufctl b = {};
    b.p = b.buff = out.data();
    b.size = b.lbuff = (int32_t)out.size();
    AsfStatus st = status0();
    int32_t rc = pf_binary_message(&st, PF_ENV_REQUEST, 0, &b, &version, &sb, &pl, &env, nullptr);
    asf_payload_free(nullptr, pl);
    asf_service_free(nullptr, sb);
    if (rc != 0) return "";
    std::string body((char *)out.data(), (size_t)b.size);
    int32_t len = (int32_t)body.size() + 6;
    std::string h = {(char)(len >> 8), (char)len, (char)SL_T_ACCEPT, 0x3D, 0x10, 0};
    return h + body;
}

/* A connection record whose stream runs over a fresh association to a
** plain server; the server's socket in *server_fd. */
struct Link {
    rt_connection_t *conn = nullptr;
    int server_fd = -1;
    bool ok = false;
    Link()
    {
        int port = 0;
        int l = plain_listen(&port);
        if (l < 0) return;
        std::string answer = accept_reply();
        std::thread server([&] { server_fd = plain_accept_connect(l, answer); });
        ServiceBlock *sb = make_service();
        memset(sb->family.prefix, 0, 8);
        memset(sb->family.type, 0, 8);
        sb->family.version = -1;
        sb->family.word3 = -1;
        ConnectPayload *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        pl->kind = PF_PAYLOAD_OPEN;
        pl->record = asf_calloc(nullptr, sizeof(OpenParams));
        ((OpenParams *)pl->record)->kind = PF_OPEN_C;
        std::string target = "@srv|trsoctcp|127.0.0.1|" + std::to_string(port) + "|b=32768";
        asf_link_status link = {0, 0};
        AsfRequest r;
        req_init(ASF_REQ_CONNECT, &r);
        r.p.connect.target.kind = NS_TARGET_TEXT;
        r.p.connect.target.text = target.data();
        r.p.connect.link = &link;
        r.p.connect.service = sb;
        r.p.connect.options = pl;
        AsfStatus st = status0();
        st.timeout = 5000;
        int32_t rc = asf_request(&st, &r);
        /* A failed connect may never have reached the server. */
        if (rc != 0) shutdown(l, SHUT_RDWR);
        server.join();
        close(l);
        asf_service_free(nullptr, sb);
        asf_payload_free(nullptr, pl);
        if (rc != 0 || server_fd < 0) {
            fprintf(stderr, "connect failed: %d %s\n", st.asfcode, st.errstr);
            return;
        }
        conn = rt_conn_new("srv", "bench", nullptr, 0, nullptr);
        if (conn == nullptr) return;
        conn->stream->status.ascid = r.p.connect.handle;
        ok = sqli_stream_reset(conn->stream) == 0;
    }
    ~Link()
    {
        if (conn != nullptr) {
            AsfRequest q;
            req_init(ASF_REQ_DISCONNECT, &q);
            AsfStatus st = status0();
            st.ascid = conn->stream->status.ascid;
            asf_request(&st, &q);
            rt_conn_free(conn);
        }
        if (server_fd >= 0) close(server_fd);
    }
};

/* Seconds for total bytes through the stream (put: to a reading server,
** flushed; get: from a writing server), connect and set-up not counted;
** -1 on failure. */
double stream_exchange(bool put, size_t total)
{
    Link k;
    if (!k.ok) return -1;
    sqli_stream_t *s = k.conn->stream;
    bool peer_ok = false, ok = true;
    std::vector<uint8_t> m(kChunk, 'q');
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] {
        peer_ok = put ? plain_sink(k.server_fd, total, kChunk) : plain_source(k.server_fd, total, kChunk);
    });
    for (size_t done = 0; done < total && ok; done += kChunk)
        ok = (put ? sqli_put_bytes(m.data(), (int32_t)kChunk, s) : sqli_get_bytes(m.data(), (int32_t)kChunk, s)) == 0;
    if (put && ok) ok = sqli_flush(s) == 0;
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double checked(double secs)
{
    if (secs < 0) {
        fprintf(stderr, "a run failed\n");
        exit(1);
    }
    return secs;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char *name, int rounds, const std::function<double()> &stream,
             const std::function<double()> &plain)
{
    std::vector<double> a, b;
    for (int r = 1; r <= rounds; r++) {
        a.push_back(checked(stream()));
        b.push_back(checked(plain()));
        printf("%-22s round %d: stream %.3f s, plain %.3f s\n", name, r, a.back(), b.back());
    }
    double ma = median(a), mb = median(b);
    double na = *std::min_element(a.begin(), a.end()), nb = *std::min_element(b.begin(), b.end());
    printf("%-22s median: stream %.3f s, plain %.3f s, ratio %.2f\n", name, ma, mb, ma / mb);
    printf("%-22s minimum: stream %.3f s, plain %.3f s, ratio %.2f\n", name, na, nb, na / nb);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t mib = argc > 2 ? (size_t)atoll(argv[2]) : 256;
    if (rounds < 1 || mib < 1) {
        fprintf(stderr, "usage: sqli_bench [ROUNDS] [STREAM_MIB]\n");
        return 2;
    }
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    AsfStatus st = status0();
    if (asf_request(&st, &r) != 0) {
        fprintf(stderr, "initialise failed: %d\n", st.asfcode);
        return 1;
    }
    size_t total = mib << 20;
    compare("sqli_put_bytes", rounds, [&] { return stream_exchange(true, total); },
            [&] { return plain_exchange(true, total, kChunk); });
    compare("sqli_get_bytes", rounds, [&] { return stream_exchange(false, total); },
            [&] { return plain_exchange(false, total, kChunk); });
    return 0;
}
