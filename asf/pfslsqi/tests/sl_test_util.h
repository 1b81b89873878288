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

} // namespace sltest

#endif
