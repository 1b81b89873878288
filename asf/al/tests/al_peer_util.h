/*
** The layer's own client side for tests of the accept side and the
** hand-over: a connect request to a server name run on a thread of its
** own, synchronous requests on an association, and text through the lent
** send buffer and the received buffers. Include after the socket calls'
** renaming of select is undone.
*/
#ifndef ASF_AL_TESTS_AL_PEER_UTIL_H
#define ASF_AL_TESTS_AL_PEER_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "asf/al/al_internal.h"
#include "asf/net/drv_iface.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/tests/pf_test_util.h"

namespace alpeer
{

inline AsfStatus sync_status(asf_assoc *a, int32_t timeout = 5000)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = timeout;
    st.ascid = a;
    return st;
}

/* The client side: one connect request to a server name, run on its own
** thread; the records are the object's. */
struct Client {
    pft::Request rq;
    std::string target;
    asf_link_status link = {0, 0};
    AsfRequest r;
    AsfStatus st;
    int32_t rc = -2;
    std::thread thread;

    /* user null: the process's user without a password; else that user
    ** with password. */
    explicit Client(const std::string &server, const char *service = "norvald", const char *user = nullptr,
                    const char *password = nullptr)
        : target(server)
    {
        rq.open(PF_OPEN_C, 0, nullptr, nullptr);
        memset(rq.service->name, 0, sizeof rq.service->name);
        snprintf(rq.service->name, sizeof rq.service->name, "%s", service);
        memset(rq.service->family.prefix, 0, 8);
        memset(rq.service->family.type, 0, 8);
        rq.service->family.version = -1;
        rq.service->family.word3 = -1;
        asf_free(nullptr, rq.service->user);
        asf_free(nullptr, rq.service->password);
        rq.service->user = nullptr;
        rq.service->password = nullptr;
        rq.service->user_kind = 0;
        if (user != nullptr) {
            rq.service->user_kind = 1;
            rq.service->user = pft::dup(user);
            rq.service->password = pft::dup(password);
        }
        req_init(ASF_REQ_CONNECT, &r);
        r.p.connect.target.kind = NS_TARGET_TEXT;
        r.p.connect.target.text = target.data();
        r.p.connect.retry = 1;
        r.p.connect.link = &link;
        st = sync_status(nullptr);
    }
    ~Client() { join(); }
    void start()
    {
        r.p.connect.service = rq.service;
        r.p.connect.options = rq.payload;
        r.p.connect.env = rq.env;
        thread = std::thread([this] {
            rc = asf_request(&st, &r);
            /* The replies belong to the association from here on. */
            r.p.connect.reply_service = nullptr;
            r.p.connect.reply_payload = nullptr;
        });
    }
    void join()
    {
        if (thread.joinable()) thread.join();
    }
    asf_assoc *a() { return r.p.connect.handle; }
};

/* One synchronous request on association a. */
inline int32_t request(asf_assoc *a, AsfRequest *q, AsfStatus *out = nullptr)
{
    AsfStatus s = sync_status(a);
    int32_t rc = asf_request(&s, q);
    if (out != nullptr) *out = s;
    return rc;
}

/* Sends text on a through the lent send buffer. */
inline int32_t send_text(asf_assoc *a, const std::string &text)
{
    AsfRequest q;
    req_init(ASF_REQ_GETBUF, &q);
    if (request(a, &q) != 0 || q.p.buffer.buf == nullptr) return -1;
    rscbufctl *b = q.p.buffer.buf;
    if ((size_t)b->size < text.size()) return -1;
    memcpy(b->p, text.data(), text.size());
    b->size = (int32_t)text.size();
    req_init(ASF_REQ_SEND, &q);
    q.p.data.buf = b;
    q.p.data.value16 = -1;
    return request(a, &q);
}

/* The next buffer received on a, as text; "<rc asfcode>" on failure. */
inline std::string receive_text(asf_assoc *a)
{
    AsfRequest q;
    req_init(ASF_REQ_RECEIVE, &q);
    AsfStatus s;
    if (request(a, &q, &s) != 0 || q.p.data.buf == nullptr) return "<failed " + std::to_string(s.asfcode) + ">";
    std::string got((char *)q.p.data.buf->p, (size_t)q.p.data.buf->size);
    req_init(ASF_REQ_RELBUF, &q);
    request(a, &q);
    return got;
}

/* A listener on the entry of server (request 3, no accept check). */
inline void listen_on(const std::string &server, asf_link_status *link, asf_assoc **out)
{
    AsfRequest r;
    req_init(ASF_REQ_LISTEN, &r);
    r.p.listen.link = link;
    r.p.listen.accept_kind = 0;
    r.p.listen.target.kind = NS_TARGET_TEXT;
    std::string t = server;
    r.p.listen.target.text = t.data();
    AsfStatus s = sync_status(nullptr);
    ASSERT_EQ(asf_request(&s, &r), 0) << s.asfcode << " " << s.errstr;
    *out = r.p.listen.handle;
}

/* The port listener's socket bound: the one the system picked when its
** entry named port 0, which the test then writes into the entry for its
** clients; -1 for a listener without a socket. */
inline int bound_port(asf_assoc *listener)
{
    if (!asf_assoc_valid(listener) || listener->transport == nullptr) return -1;
    return sock_bound_port(&listener->transport->conn);
}

/* Accepts one connection on listener (request 4) and accepts it (5). */
inline void accept_one(asf_assoc *listener, asf_link_status *link, asf_assoc **out)
{
    AsfRequest ar;
    req_init(ASF_REQ_ACCEPT, &ar);
    ar.p.accept.link = link;
    AsfStatus as = sync_status(listener);
    ASSERT_EQ(asf_request(&as, &ar), 0) << as.asfcode << " " << as.errstr;
    *out = ar.p.accept.newassoc;
    pft::Request answer;
    answer.status_reply(0, 0, 0, {});
    AsfRequest rr;
    req_init(ASF_REQ_REPLY, &rr);
    rr.p.reply.version = -1;
    rr.p.reply.word3 = -1;
    rr.p.reply.service = answer.service;
    rr.p.reply.payload = answer.payload;
    ASSERT_EQ(request(*out, &rr), 0);
}

} // namespace alpeer

#endif
