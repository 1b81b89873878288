/*
** Helpers of the session tests: wire bytes of a framed packet, request
** texts, data both ways through an association's own buffers, and a client
** association that opens a session with sl_connect over the socket driver.
*/
#ifndef ASF_PFSLSQI_TESTS_SL_TEST_UTIL_H
#define ASF_PFSLSQI_TESTS_SL_TEST_UTIL_H

#include <cstring>
#include <initializer_list>
#include <string>

#include "asf/net/tests/drv_test_util.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "oslib/os_thread.h"

namespace sltest
{

inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b) s.push_back((char)x);
    return s;
}

inline std::string pattern(size_t n, int seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + (size_t)seed) % 26);
    return s;
}

/* A packet: the 6-byte header (length by default the body's + 6) and the
** body. */
inline std::string frame(uint8_t type, uint8_t flags, const std::string &body, int32_t length = -1,
                         int32_t field = 4096)
{
    int32_t len = length >= 0 ? length : (int32_t)body.size() + 6;
    return bytes({(len >> 8) & 0xFF, len & 0xFF, type, flags, (field >> 8) & 0xFF, field & 0xFF}) + body;
}

/* Sends text as one data packet from the association's own send buffer. */
inline int32_t send_text(drvtest::Side &side, const std::string &text)
{
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(side.a, DRV_SLOT_SEND, &b) != 0) return -2;
    memcpy(b->p, text.data(), text.size());
    b->size = (int32_t)text.size();
    return sl_send_data(&side.st, b);
}

/* The next piece of data of the session, "" on failure (*rc says). */
inline std::string receive_text(drvtest::Side &side, int32_t *rc)
{
    rscbufctl *d = nullptr;
    *rc = sl_receive_data(&side.st, &d);
    return *rc == 0 && d != nullptr ? std::string((const char *)d->p, (size_t)d->size) : "";
}

/* A client association with a session record, its transport parameters
** for the peer's port, and the reply of its open. */
struct Client {
    drvtest::Side side;
    drvtest::Params params;
    rscbufctl *reply = nullptr;
    std::string request;
    rscbufctl req;
    explicit Client(int port, int32_t bufsize = 0) : params(drvtest::address("127.0.0.1", port))
    {
        asf_assoc_set_request(&side.st, 0, "ol", "soctcp");
        params.opt.buffer_size = bufsize;
        memset(&req, 0, sizeof req);
    }
    ~Client()
    {
        if (s() != nullptr && s()->state != SL_ST_RELEASED) sl_release(&side.st, 10, nullptr);
        asf_free(nullptr, reply);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    SlSession *s() { return side.a->session; }
    AsfStatus &st() { return side.st; }
    int32_t connect(const std::string &r, int32_t flags = SL_FORM_BINARY | 2, int32_t version = 61)
    {
        request = r;
        req.p = (uint8_t *)request.data();
        req.size = (int32_t)request.size();
        return sl_connect(&side.st, flags, &params.p, version, &req, &reply, nullptr);
    }
    std::string body()
    {
        return reply != nullptr ? std::string((const char *)reply->buff, (size_t)reply->size) : "<none>";
    }
    int32_t send(const std::string &text) { return send_text(side, text); }
    std::string receive(int32_t *rc) { return receive_text(side, rc); }
};

/* A plain TCP client of the listener. Bytes written before the server
** accepts wait in the connection, so the server's first read takes them
** all (up to its buffer size). */
struct RawClient {
    SOCKET s = INVALID_SOCKET;
    explicit RawClient(int port)
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.S_un.S_addr = htonl(0x7f000001);
        sa.sin_port = htons((uint16_t)port);
        if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
        /* Bounds every read should the server never answer. */
        DWORD ms = 20000;
        if (s != INVALID_SOCKET) setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof ms);
    }
    ~RawClient()
    {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    bool write(const std::string &b)
    {
        size_t at = 0;
        for (int i = 0; i < 1000 && at < b.size(); i++) {
            int n = send(s, b.data() + at, (int)(b.size() - at), 0);
            if (n <= 0) return false;
            at += (size_t)n;
        }
        return at == b.size();
    }
    /* Reads until n bytes came or the server closed; what came. */
    std::string read(size_t n)
    {
        std::string got;
        char buf[4096];
        for (int i = 0; i < 1000 && got.size() < n; i++) {
            int r = recv(s, buf, sizeof buf, 0);
            if (r <= 0) break;
            got.append(buf, (size_t)r);
        }
        return got;
    }
    /* True when the server ended the connection (after any bytes). */
    bool closed_by_server()
    {
        char buf[256];
        for (int i = 0; i < 1000; i++) {
            int r = recv(s, buf, sizeof buf, 0);
            if (r <= 0) return true;
        }
        return false;
    }
};

} // namespace sltest

#endif
