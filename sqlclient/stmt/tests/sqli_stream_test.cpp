/*
** The SQLI stream over a real association: a connection record's stream
** opened with a connect request to a scripted server on loopback, which
** accepts the connect packet and then plays the server's bytes and keeps
** what the client sent. Field forms against the bytes on the wire, messages
** larger than a buffer, fields split across receives, a server that goes
** away inside a field, the length checks, the break callback, puts after a
** failed send and an abort from another thread during a wait. Nothing
** sleeps: the tests wait for the server's events or for the calls' return.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "sqlclient/stmt/tests/sqli_peer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_rows.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/loopback_peer.h"
#include "testsupport/trv_test.h"

#undef select

/* After the socket names: the initialise request has a field named select. */
#include "asf/al/tests/al_test_util.h"

namespace
{

using namespace sqlitest;

/* One field form: what its put writes and what its get reads back. */
struct FormRow {
    const char *what;
    std::function<int32_t(sqli_stream_t *)> put; /* null: read only */
    std::string wire;
    std::function<void(sqli_stream_t *)> get;
};

blob_desc_t sample_desc()
{
    blob_desc_t d;
    d.f16a[0] = 0x0102;
    d.f16a[1] = -2;
    for (int i = 0; i < 7; i++) d.f32a[i] = 0x10203040 + i;
    for (int i = 0; i < 4; i++) d.f16b[i] = (int16_t)(0x0A00 + i);
    for (int i = 0; i < 4; i++) d.f32b[i] = -1 - i;
    return d;
}

dec_t sample_dec(int32_t sign, std::vector<uint8_t> pairs, int32_t exponent)
{
    dec_t d;
    EXPECT_EQ(dec_build(&d, sign, exponent, pairs.data(), (int32_t)pairs.size()), 0);
    return d;
}

std::string stored(const dec_t &d)
{
    uint8_t b[32];
    dec_store(&d, b, d.ndigits + 1);
    return std::string((char *)b, (size_t)d.ndigits + 1);
}

TEST_F(SqliStream, FieldFormsOnTheWire)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const blob_desc_t desc = sample_desc();
    const dec_t d2 = sample_dec(0, {12, 34}, 1);                      /* -12.34: 3 bytes */
    dec_t zero;                                                       /* 0: the head byte alone */
    dec_from_long(0, &zero);
    const dec_t d16 = sample_dec(1, std::vector<uint8_t>(16, 77), 3); /* 17 bytes, the longest */
    const qrv_int8_t i8 = {5, 1, -1};
    const qrv_int8_t i8null = {0, 0, 0};
    std::string desc_wire = bytes({0x01, 0x02, 0xFF, 0xFE, 0x10, 0x20, 0x30, 0x40});
    const FormRow rows[] = {
        {"byte", [](sqli_stream_t *t) { return sqli_put_byte(-3, t); }, bytes({0xFD}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_byte(t), -3); }},
        {"ubyte/pad", [](sqli_stream_t *t) { return sqli_put_pad(t); }, bytes({0}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_ubyte(t), 0); }},
        {"short", [](sqli_stream_t *t) { return sqli_put_short(-2, t); }, bytes({0xFF, 0xFE}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_short(t), -2); }},
        {"ushort", [](sqli_stream_t *t) { return sqli_put_ushort(65535, t); }, bytes({0xFF, 0xFF}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_ushort(t), 65535); }},
        {"long", [](sqli_stream_t *t) { return sqli_put_long(0x01020304, t); }, bytes({1, 2, 3, 4}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_long(t), 0x01020304); }},
        {"long8", [](sqli_stream_t *t) { return sqli_put_long8(-2, t); },
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
         [](sqli_stream_t *t) { EXPECT_EQ(sqli_get_long8(t), -2); }},
        {"counted 3 is 2+3+1", [](sqli_stream_t *t) { return sqli_put_counted("abc", 3, t); },
         bytes({0, 3, 'a', 'b', 'c', 0}),
         [](sqli_stream_t *t) {
             char b[8] = {0};
             EXPECT_EQ(sqli_get_counted(b, sizeof b, t), 3);
             EXPECT_STREQ(b, "abc");
         }},
        {"counted 4 is 2+4", [](sqli_stream_t *t) { return sqli_put_counted("abcd", 4, t); },
         bytes({0, 4, 'a', 'b', 'c', 'd'}),
         [](sqli_stream_t *t) {
             char b[8] = {0};
             EXPECT_EQ(sqli_get_ushort(t), 4);
             EXPECT_EQ(sqli_get_padded(b, 4, t), 0);
             EXPECT_STREQ(b, "abcd");
         }},
        {"padded 1", [](sqli_stream_t *t) { return sqli_put_padded("z", 1, t); }, bytes({'z', 0}),
         [](sqli_stream_t *t) {
             char b = 0;
             EXPECT_EQ(sqli_get_padded(&b, 1, t), 0);
             EXPECT_EQ(b, 'z');
         }},
        {"float 1.0, data mode 1",
         [](sqli_stream_t *t) {
             t->data_mode = 1;
             return sqli_put_float(1.0, t);
         },
         bytes({0x3F, 0x80, 0, 0}),
         [](sqli_stream_t *t) {
             t->data_mode = 1;
             EXPECT_EQ(sqli_get_float(t), 1.0);
         }},
        {"float 1.0, data mode 0",
         [](sqli_stream_t *t) {
             t->data_mode = 0;
             return sqli_put_float(1.0, t);
         },
         bytes({0, 0, 0x80, 0x3F}),
         [](sqli_stream_t *t) {
             t->data_mode = 0;
             EXPECT_EQ(sqli_get_float(t), 1.0);
         }},
        {"float 1.0, data mode 2",
         [](sqli_stream_t *t) {
             t->data_mode = 2;
             return sqli_put_float(1.0, t);
         },
         bytes({0, 0, 0x80, 0x3F}),
         [](sqli_stream_t *t) {
             t->data_mode = 2;
             EXPECT_EQ(sqli_get_float(t), 1.0);
         }},
        {"double 1.0, data mode 1",
         [](sqli_stream_t *t) {
             t->data_mode = 1;
             return sqli_put_double(1.0, t);
         },
         bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}),
         [](sqli_stream_t *t) {
             t->data_mode = 1;
             EXPECT_EQ(sqli_get_double(t), 1.0);
         }},
        {"double 1.0, data mode 0",
         [](sqli_stream_t *t) {
             t->data_mode = 0;
             return sqli_put_double(1.0, t);
         },
         bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
         [](sqli_stream_t *t) {
             t->data_mode = 0;
             EXPECT_EQ(sqli_get_double(t), 1.0);
         }},
        {"INT8", [&](sqli_stream_t *t) { return sqli_put_int8(&i8, t); },
         bytes({0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 1}),
         [&](sqli_stream_t *t) {
             qrv_int8_t v;
             EXPECT_EQ(sqli_get_int8(&v, t), 0);
             EXPECT_EQ(v.low, 5u);
             EXPECT_EQ(v.high, 1u);
             EXPECT_EQ(v.sign, -1);
         }},
        {"INT8 NULL", [&](sqli_stream_t *t) { return sqli_put_int8(&i8null, t); },
         bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         [&](sqli_stream_t *t) {
             qrv_int8_t v = {9, 9, 1};
             EXPECT_EQ(sqli_get_int8(&v, t), 0);
             EXPECT_EQ(int8_is_null(&v), 1);
         }},
        {"BIGINT", [](sqli_stream_t *t) { return sqli_put_bigint(0x0102030405060708LL, t); },
         bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         [](sqli_stream_t *t) {
             int64_t v = 0;
             EXPECT_EQ(sqli_get_bigint(&v, t), 0);
             EXPECT_EQ(v, 0x0102030405060708LL);
         }},
        {"BIGINT NULL", [](sqli_stream_t *t) { return sqli_put_bigint(INT64_MIN, t); },
         bytes({0x80, 0, 0, 0, 0, 0, 0, 0}),
         [](sqli_stream_t *t) {
             int64_t v = 0;
             EXPECT_EQ(sqli_get_bigint(&v, t), 0);
             EXPECT_EQ(v, INT64_MIN);
         }},
        {"DECIMAL, odd stored length", [&](sqli_stream_t *t) { return sqli_put_decimal(&d2, t); },
         bytes({0, 3}) + stored(d2) + bytes({0}),
         [&](sqli_stream_t *t) {
             dec_t v;
             EXPECT_EQ(sqli_get_decimal(&v, t), 0);
             EXPECT_EQ(dec_compare(&v, &d2), 0);
         }},
        {"DECIMAL of 17 bytes", [&](sqli_stream_t *t) { return sqli_put_decimal(&d16, t); },
         bytes({0, 17}) + stored(d16) + bytes({0}),
         [&](sqli_stream_t *t) {
             dec_t v;
             EXPECT_EQ(sqli_get_decimal(&v, t), 0);
             EXPECT_EQ(dec_compare(&v, &d16), 0);
         }},
        {"DECIMAL zero, its head byte alone", [&](sqli_stream_t *t) { return sqli_put_decimal(&zero, t); },
         bytes({0, 1, 0x80, 0}),
         [&](sqli_stream_t *t) {
             dec_t v = d2;
             EXPECT_EQ(sqli_get_decimal(&v, t), 0);
             EXPECT_EQ(dec_compare(&v, &zero), 0);
             EXPECT_EQ(v.ndigits, 0);
         }},
        {"DECIMAL NULL leaves the destination", nullptr, bytes({0xFF, 0xFF}),
         [&](sqli_stream_t *t) {
             dec_t v = d2;
             EXPECT_EQ(sqli_get_decimal(&v, t), 0);
             EXPECT_EQ(dec_compare(&v, &d2), 0);
         }},
        {"descriptor round trip", [&](sqli_stream_t *t) { return sqli_put_blobdesc(&desc, t); },
         "", /* 56 bytes, checked below */
         [&](sqli_stream_t *t) {
             blob_desc_t v;
             memset(&v, 0, sizeof v);
             EXPECT_EQ(sqli_get_blobdesc(&v, t), 0);
             EXPECT_EQ(memcmp(&v, &desc, sizeof v), 0);
         }},
    };
    size_t seen = base;
    std::string all;
    for (const FormRow &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.put == nullptr) {
            all += row.wire;
            continue;
        }
        ASSERT_EQ(row.put(s), 0);
        if (row.wire.empty()) {
            std::string got = sent(BLOB_DESC_WIRE_SIZE, &seen);
            EXPECT_EQ(got.substr(0, desc_wire.size()), desc_wire);
            all += got;
        } else {
            EXPECT_EQ(sent(row.wire.size(), &seen), row.wire);
            all += row.wire;
        }
    }
    /* The server plays the same bytes back, all at once. */
    ASSERT_TRUE(peer.send(all));
    for (const FormRow &row : rows) {
        SCOPED_TRACE(row.what);
        row.get(s);
    }
    EXPECT_EQ(s->recv_count, 0);
    EXPECT_EQ(s->status.timeout, -1);
}

/* With buffers of 140 bytes, a message of many buffers arrives whole, and a
** 16-bit code whose bytes end one receive and begin the next reads right. */
TEST_F(SqliStream, SmallBuffers)
{
    ASSERT_NO_FATAL_FAILURE(open("b=140"));
    EXPECT_EQ(s->send_room, 140);
    std::string msg;
    for (int i = 0; i < 1000; i++) msg.push_back((char)(i * 7));
    ASSERT_EQ(sqli_put_short(4, s), 0);
    ASSERT_EQ(sqli_put_bytes(msg.data(), (int32_t)msg.size(), s), 0);
    ASSERT_EQ(sqli_send_end(rt_sql_state(), s), 0);
    EXPECT_EQ(rt_sql_state()->busy, 1) << "a reply is pending";
    rt_sql_state()->busy = 0;
    EXPECT_EQ(received(msg.size() + 4), bytes({0, 4}) + msg + bytes({0, 12}));
    sqli_end_hook(s);

    /* 139 filler bytes, then the code 0x1234 across the 140-byte boundary. */
    ASSERT_TRUE(peer.send(std::string(139, 'f') + bytes({0x12, 0x34})));
    char filler[139];
    ASSERT_EQ(sqli_get_raw(filler, sizeof filler, s), 0);
    ASSERT_EQ(s->recv_count, 1) << "the first receive ended after 140 bytes";
    EXPECT_EQ(sqli_peek_short(s), 0) << "one byte buffered: nothing to peek yet";
    EXPECT_EQ(s->recv_count, 1) << "and nothing consumed";
    EXPECT_EQ(s->status.timeout, -1) << "the time-out is restored";
    EXPECT_EQ(sqli_get_short(s), 0x1234);
    EXPECT_EQ(s->recv_count, 0);

    /* Peek with two bytes buffered does not consume them. The test waits
    ** for the peer's bytes with the layer's own blocking receive (30 s at
    ** most), never by polling a number of times. */
    ASSERT_TRUE(peer.send(bytes({0x80, 0x01})));
    s->status.timeout = 30000;
    ASSERT_EQ(sqli_fill(0, s), 0);
    s->status.timeout = -1;
    ASSERT_EQ(s->recv_count, 2) << "the peer's two bytes came within 30 s";
    EXPECT_EQ(sqli_peek_short(s), (int16_t)0x8001);
    EXPECT_EQ(s->recv_count, 2) << "the peek consumed nothing";
    EXPECT_EQ(sqli_get_ushort(s), 0x8001);
    /* Nothing more is on its way: a poll comes back at once with nothing. */
    EXPECT_EQ(sqli_poll(s), 0);
    EXPECT_EQ(sqli_peek_short(s), 0);
}

/* A large run read straight into the caller's memory: what the receive
** buffer holds comes first, the rest arrives from the connection without
** the layer's buffer, and never a byte past the run (the receive buffer is
** empty after it; the code behind it is read in its place). A run the
** server cuts short reads 0xFF for what is missing and records the error. */
TEST_F(SqliStream, DirectRunsIntoTheCallersMemory)
{
    ASSERT_NO_FATAL_FAILURE(open("b=140"));
    struct Case {
        const char *name;
        int32_t before; /* bytes read ahead of the run with the buffer */
        int32_t run;
    } cases[] = {
        {"part of it buffered", 100, 20000},
        {"exactly the direct minimum after the buffered part", 100, 40 + SQLI_DIRECT_MIN},
        {"below the minimum: through the buffer", 100, 40 + SQLI_DIRECT_MIN - 1},
        {"nothing buffered", 140, 30001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string run;
        for (int32_t i = 0; i < c.run; i++) run.push_back((char)(i * 131 + (i >> 9)));
        ASSERT_TRUE(peer.send(std::string((size_t)c.before, 'h') + run + bytes({0x12, 0x34})));
        std::vector<char> head((size_t)c.before);
        ASSERT_EQ(sqli_get_raw(head.data(), c.before, s), 0);
        std::vector<char> got((size_t)c.run + 8, '.');
        ASSERT_EQ(sqli_get_direct(got.data(), c.run, false, s), 0);
        EXPECT_TRUE(std::string(got.data(), (size_t)c.run) == run);
        EXPECT_EQ(std::string(got.data() + c.run, 8), std::string(8, '.'));
        if (c.run - (140 - c.before) >= SQLI_DIRECT_MIN) {
            EXPECT_EQ(s->recv_count, 0) << "the run ended where it was asked to";
        }
        EXPECT_EQ(sqli_get_short(s), 0x1234);
    }
    /* the server ends the stream inside the run */
    clear_sqlca();
    ASSERT_TRUE(peer.send_and_end(std::string(140, 'h') + std::string(5000, 'r')));
    char head[140];
    ASSERT_EQ(sqli_get_raw(head, sizeof head, s), 0);
    std::vector<char> got(10000, '.');
    EXPECT_EQ(sqli_get_direct(got.data(), 10000, true, s), -1);
    EXPECT_EQ(std::string(got.data(), 5000), std::string(5000, 'r'));
    EXPECT_EQ(std::string(got.data() + 5000, 5000), std::string(5000, '\xFF'));
    EXPECT_LT(sqlcode(), 0);
}

/* Pieces taken whole from the receive buffer in one pass read exactly as
** the same pieces read one field at a time: the same bytes, the same stop
** (the empty piece, another code, a length of 0x8000 or more, a piece past
** the room, a piece across the buffer's end) and the stream in step after
** it. Each case is read both ways from the same wire; the pass is seen to
** take pieces whenever the whole wire came in one receive. */
TEST_F(SqliStream, WholeBlobPiecesReadAsFieldsDo)
{
    ASSERT_NO_FATAL_FAILURE(open());
    auto piece = [](int n, char c) {
        std::string out = bytes({0, 39, (uint8_t)(n >> 8), (uint8_t)n}) + std::string((size_t)n, c);
        return (n & 1) != 0 ? out + std::string(1, '\0') : out;
    };
    std::string small;
    for (int i = 1; i <= 40; i++) small += piece(i, (char)('a' + i % 26));
    struct Case {
        const char *name;
        std::string wire; /* from the first piece's code on */
        int64_t room;
    } cases[] = {
        {"small pieces, odd and even, then the empty one", small + bytes({0, 39, 0, 0}), 100000},
        {"the room ends inside the pieces", small + bytes({0, 39, 0, 0}), 300},
        {"another code after a piece", piece(7, 'x') + piece(8, 'y') + bytes({0, 13, 0, 0}), 100000},
        {"a length of 0x8000 or more", piece(9, 'x') + bytes({0, 39, 0x80, 0x00}) + bytes({0, 12}), 100000},
        {"the largest piece", piece(0x7fff, 'z') + piece(3, 'w') + bytes({0, 39, 0, 0}), 100000},
        {"pieces across the buffer's end", [&] {
             std::string w;
             for (int i = 0; i < 40; i++) w += piece(1021, (char)('A' + i % 26));
             return w + bytes({0, 39, 0, 0});
         }(), 1 << 20},
    };
    for (const Case &c : cases) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", whole pieces" : ", one field at a time"));
            ASSERT_TRUE(peer.send(c.wire + bytes({0x12, 0x34})));
            ASSERT_EQ(sqli_get_short(s), 39);
            bool all_there = s->recv_count == (int32_t)c.wire.size();
            std::vector<char> got((size_t)c.room + 8, '.');
            int64_t n = 0, taken = 0;
            int32_t stop = 0, code = 39;
            for (;;) {
                if (whole) {
                    int64_t k = sqli_get_blob_pieces(got.data() + n, c.room - n, n % 2 == 0, s);
                    taken += k;
                    n += k;
                }
                stop = sqli_get_short(s);
                if (stop <= 0 || stop > c.room - n) break;
                ASSERT_EQ(sqli_get_padded(got.data() + n, stop, s), 0);
                n += stop;
                code = sqli_get_short(s);
                if (code != 39) break;
            }
            sqli_bulk_end();
            /* the reference: the wire's pieces up to the same stop */
            std::string want;
            int32_t want_stop = 0, want_code = 39;
            size_t at = 0;
            for (;;) {
                at += 2; /* the code */
                want_stop = (int16_t)(((uint8_t)c.wire[at] << 8) | (uint8_t)c.wire[at + 1]);
                at += 2;
                if (want_stop <= 0 || want_stop > c.room - (int64_t)want.size()) break;
                want += c.wire.substr(at, (size_t)want_stop);
                at += (size_t)want_stop + (want_stop & 1);
                want_code = ((uint8_t)c.wire[at] << 8) | (uint8_t)c.wire[at + 1];
                if (want_code != 39) {
                    at += 2;
                    break;
                }
            }
            EXPECT_EQ(n, (int64_t)want.size());
            EXPECT_TRUE(std::string(got.data(), (size_t)n) == want);
            EXPECT_EQ(std::string(got.data() + n, 8), std::string(8, '.'));
            EXPECT_EQ(stop, want_stop);
            EXPECT_EQ(code, want_code);
            if (whole && all_there && want.size() > 40) {
                EXPECT_GT(taken, 0) << "the pass took the buffered pieces";
            }
            /* the stream in step: what is left of the case, then the
            ** marker behind it */
            std::vector<char> rest(c.wire.size() - at + 1);
            ASSERT_EQ(sqli_get_raw(rest.data(), (int32_t)(c.wire.size() - at), s), 0);
            EXPECT_TRUE(std::string(rest.data(), c.wire.size() - at) == c.wire.substr(at));
            EXPECT_EQ(sqli_get_short(s), 0x1234);
        }
    }
}

/* The layer reads into a caller's memory only when it is marked as the
** caller's (type -2): any other descriptor is refused with nothing read,
** and the bytes then arrive through the layer's buffer. */
TEST_F(SqliStream, ReceiveIntoTheCallerRefusesALayerBuffer)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(peer.send("abcdef"));
    char mem[16];
    memset(mem, '.', sizeof mem);
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = reinterpret_cast<uint8_t *>(mem);
    b.lbuff = sizeof mem;
    b.type = -1;
    AsfRequest req;
    req_init(ASF_REQ_RECEIVE, &req);
    req.p.data.value16 = ASF_DATA_CALLERS;
    req.p.data.buf = &b;
    EXPECT_EQ(asf_request(&s->status, &req), -1);
    EXPECT_EQ(s->status.asfcode, ASF_E_BADARG);
    EXPECT_EQ(std::string(mem, sizeof mem), std::string(sizeof mem, '.'));
    s->status.asfcode = 0;
    b.type = -2;
    EXPECT_EQ(asf_request(&s->status, &req), 0);
    ASSERT_GT(b.size, 0);
    ASSERT_LE(b.size, 6);
    EXPECT_EQ(b.type, -2) << "still the caller's";
    std::string got(mem, (size_t)b.size);
    char rest[6];
    ASSERT_EQ(sqli_get_raw(rest, 6 - b.size, s), 0);
    EXPECT_EQ(got + std::string(rest, (size_t)(6 - b.size)), "abcdef");
}

/* The server ends its stream inside a 32-bit field: the missing bytes read
** 0xFF, the layer's error is in the sqlca, a code read afterwards is -1. */
TEST_F(SqliStream, PeerClosesInsideALong)
{
    ASSERT_NO_FATAL_FAILURE(open());
    clear_sqlca();
    ASSERT_TRUE(peer.send_and_end(bytes({0x00, 0x01})));
    EXPECT_EQ(sqli_get_long(s), 0x0001FFFF);
    EXPECT_LT(sqlcode(), 0);
    RecordProperty("sqlcode", sqlcode());
    EXPECT_EQ(sqli_get_short(s), -1);
    EXPECT_LT(sqlcode(), 0);
    EXPECT_EQ(sqli_skip_blocks(1, s), -1);
}

/* The longest stored DECIMAL is read: a DECIMAL(32) column's form of 18
** bytes (32 digits from the low half of a pair on take 17 pairs), as a
** server sends a value of such a column. It loads as dec_load loads it,
** the 17th pair rounded, and the field is read whole. */
TEST_F(SqliStream, LongestDecimalIsRead)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(dec_stored_len((32 << 8) | 0xFF), 18);
    ASSERT_EQ(dec_stored_len((32 << 8) | 1), 18);
    struct Case {
        const char *what;
        std::string stored;
    } cases[] = {
        {"positive, last pair rounded down",
         bytes({0xC1, 1, 23, 45, 67, 89, 1, 23, 45, 67, 89, 1, 23, 45, 67, 89, 1, 20})},
        {"positive, last pair rounded up", bytes({0xC1, 9, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 50})},
        {"negative", bytes({0x3E, 98, 76, 54, 32, 10, 98, 76, 54, 32, 10, 98, 76, 54, 32, 10, 98, 80})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.stored.size(), 18u);
        dec_t want;
        ASSERT_EQ(dec_load(reinterpret_cast<const uint8_t *>(c.stored.data()), 18, &want), 0);
        ASSERT_TRUE(peer.send(bytes({0, 18}) + c.stored + bytes({0, 7})));
        dec_t got;
        dec_set_null(&got);
        EXPECT_EQ(sqli_get_decimal(&got, s), 0);
        EXPECT_EQ(dec_compare(&got, &want), 0);
        EXPECT_EQ(sqli_get_short(s), 7) << "the field was read whole";
    }
}

/* Lengths from the wire are unsigned and checked before anything is copied. */
TEST_F(SqliStream, LengthsAreCheckedAndUnsigned)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const dec_t keep = sample_dec(1, {42}, 1);
    std::string play;
    play += bytes({0, 19}) + std::string(20, '\x01') + bytes({0, 7});         /* DECIMAL of 19, pad */
    play += bytes({0x80, 0x01}) + std::string(0x8002, 'x') + bytes({0, 8});  /* counted over the cap */
    play += bytes({0, 39, 0x9C, 0x41}) + std::string(40002, 'y');            /* a piece of 40001 */
    play += bytes({0, 39, 0, 0}) + bytes({0, 9});                            /* end of the block */
    play += bytes({0, 38}) + bytes({0, 10});                                 /* not a piece */
    ASSERT_TRUE(peer.send(play));

    dec_t v = keep;
    EXPECT_EQ(sqli_get_decimal(&v, s), -1);
    EXPECT_EQ(dec_compare(&v, &keep), 0) << "the destination is left alone";
    EXPECT_EQ(sqli_get_short(s), 7) << "the long field was read past";

    char small[16];
    memset(small, 'k', sizeof small);
    EXPECT_EQ(sqli_get_counted(small, sizeof small, s), -1);
    EXPECT_EQ(small[0], 'k');
    EXPECT_EQ(sqli_get_short(s), 8);

    EXPECT_EQ(sqli_skip_blocks(1, s), 0);
    EXPECT_EQ(sqli_get_short(s), 9);
    EXPECT_EQ(sqli_skip_blocks(1, s), -1);
    EXPECT_EQ(sqli_get_short(s), 10);

    /* Skips: counts and odd lengths. */
    ASSERT_TRUE(peer.send(std::string(4 + 20 + 56 + 4, 'q') + bytes({0, 11})));
    EXPECT_EQ(sqli_skip(3, s), 0);
    EXPECT_EQ(sqli_skip_int8s(2, s), 0);
    EXPECT_EQ(sqli_skip_blobdesc(s), 0);
    EXPECT_EQ(sqli_skip_shorts(2, s), 0);
    EXPECT_EQ(sqli_get_short(s), 11);
    EXPECT_EQ(sqli_skip(-1, s), -1);
    EXPECT_EQ(sqli_put_counted("x", 65536, s), -1);
    EXPECT_EQ(sqli_put_counted("x", -1, s), -1);
}

/* A failed send refuses further puts, writing nothing, until the reset. */
TEST_F(SqliStream, PutsAfterAFailedSend)
{
    ASSERT_NO_FATAL_FAILURE(open());
    asf_assoc *a = s->status.ascid;
    ASSERT_EQ(sqli_put_long(0x0A0B0C0D, s), 0);
    clear_sqlca();
    s->status.ascid = nullptr; /* the layer refuses a request without association */
    EXPECT_EQ(sqli_flush(s), -1);
    EXPECT_EQ(sqlcode(), ASF_E_BADASSOC);
    s->status.ascid = a;
    EXPECT_EQ(s->send_room, 4) << "the unsent bytes";
    uint8_t *cursor = s->send_cursor;
    std::string big(5000, 'b');
    EXPECT_EQ(sqli_put_bytes(big.data(), (int32_t)big.size(), s), -1);
    EXPECT_EQ(sqli_put_short(1, s), -1);
    EXPECT_EQ(sqli_put_long(1, s), -1);
    EXPECT_EQ(sqli_put_counted("ab", 2, s), -1);
    EXPECT_EQ(sqli_put_blobdesc(nullptr, s), -1);
    EXPECT_EQ(sqli_flush(s), -1);
    EXPECT_EQ(s->send_cursor, cursor) << "nothing written";
    EXPECT_EQ(s->send_room, 4);

    ASSERT_EQ(sqli_stream_reset(s), 0);
    ASSERT_EQ(sqli_put_short(77, s), 0);
    ASSERT_EQ(sqli_flush(s), 0);
    EXPECT_EQ(received(2), bytes({0, 77})) << "the refused bytes never left";
}

/* The break callback's calls, recorded by a plain function. */
struct Breaks {
    std::vector<int32_t> states;
    rt_connection_t *conn = nullptr;
    LoopbackPeer *peer = nullptr;
    std::string answer;
    bool cancel = false;
    std::latch *began = nullptr;
};
Breaks breaks;

int32_t on_break(int32_t state)
{
    breaks.states.push_back(state);
    if (state == 2 && breaks.cancel) breaks.conn->cancel_code = SQLI_E_CANCELLED;
    if (state == 2 && !breaks.cancel && breaks.peer != nullptr &&
        std::count(breaks.states.begin(), breaks.states.end(), 2) == 2)
        breaks.peer->send(breaks.answer);
    return 0;
}

int32_t on_break_form2(int32_t state, void *user)
{
    if (state == 1) static_cast<std::latch *>(user)->count_down();
    return 0;
}

TEST_F(SqliStream, BreakCallbackSlicesTheWait)
{
    ASSERT_NO_FATAL_FAILURE(open());
    breaks = Breaks();
    breaks.conn = conn;
    breaks.peer = &peer;
    breaks.answer = bytes({0x43, 0x21});
    conn->break_callback = reinterpret_cast<void *>(&on_break);
    conn->break_form = 0;
    conn->break_timeout = 20;

    /* No reply pending: no calls. */
    ASSERT_TRUE(peer.send(bytes({0, 1})));
    EXPECT_EQ(sqli_get_short(s), 1);
    EXPECT_TRUE(breaks.states.empty());

    mark = 1;
    EXPECT_EQ(sqli_get_short(s), 0x4321);
    ASSERT_GE(breaks.states.size(), 4u);
    EXPECT_EQ(breaks.states.front(), 1);
    EXPECT_EQ(breaks.states.back(), 0);
    for (size_t i = 1; i + 1 < breaks.states.size(); i++) EXPECT_EQ(breaks.states[i], 2);
    EXPECT_EQ(s->status.timeout, -1) << "no slice after the operation";

    /* A send: the wait begins and ends. */
    breaks.states.clear();
    ASSERT_EQ(sqli_put_short(5, s), 0);
    ASSERT_EQ(sqli_flush(s), 0);
    EXPECT_EQ(breaks.states, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(s->status.timeout, -1);

    /* The slice of the time-out list's entry for the connection's user data. */
    rt_timeout_entry_t other = {nullptr, 15, nullptr};
    rt_timeout_entry_t entry = {&breaks, 25, &other};
    conn->timeouts = &entry;
    conn->break_user_data = &breaks;
    int32_t last = -1;
    sqli_progress(1, &last, s);
    EXPECT_EQ(s->status.timeout, 25);
    EXPECT_EQ(sqli_progress(1, &last, s), 0);
    EXPECT_EQ(last, 1);
    conn->timeouts = nullptr;
    s->status.timeout = -1;

    /* Cancelled from the slice's call: -213 and 0xFF bytes. */
    breaks.states.clear();
    breaks.cancel = true;
    clear_sqlca();
    EXPECT_EQ(sqli_get_short(s), -1);
    EXPECT_EQ(sqlcode(), SQLI_E_CANCELLED);
    EXPECT_EQ(breaks.states, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(s->status.timeout, -1);
    mark = 0;
}

/* Another thread aborts the association while the stream waits: the wait
** ends with 0xFF bytes and a negative sqlcode, whatever code the layer
** used for it. */
TEST_F(SqliStream, AbortDuringAWait)
{
    ASSERT_NO_FATAL_FAILURE(open());
    std::latch began(1);
    conn->break_callback = reinterpret_cast<void *>(&on_break_form2);
    conn->break_form = 1;
    conn->break_user_data = &began;
    conn->break_timeout = 20;
    mark = 1;
    asf_assoc *a = s->status.ascid;
    int32_t abort_rc = 1;
    std::thread aborter([&] {
        began.wait();
        AsfStatus st = altest::fresh_status(a);
        AsfRequest q;
        req_init(ASF_REQ_ABORT, &q);
        q.p.value.value = ASF_ABORT_USUAL;
        abort_rc = asf_request(&st, &q);
    });
    clear_sqlca();
    int32_t value = sqli_get_long(s);
    aborter.join();
    mark = 0;
    EXPECT_EQ(value, -1);
    EXPECT_LT(sqlcode(), 0);
    EXPECT_EQ(abort_rc, 0);
    RecordProperty("sqlcode", sqlcode());
}

/* One request message: its encoder, the result and the bytes on the wire. */
struct RequestRow {
    const char *what;
    std::function<int32_t()> put;
    int32_t rc;
    std::string wire; /* empty: nothing written */
};

/* The simple request messages through the thread's current connection:
** each encoder's bytes on the wire, the length whose width follows
** capability byte 7 bit 0x02, and the refusals that write nothing. The
** server then plays lengths of both widths back. */
TEST_F(SqliStream, SimpleRequestMessages)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);

    uint8_t caps16[16] = {0};
    uint8_t caps32[16] = {0};
    caps32[7] = SQLI_CAP7_LONG_LENGTH;
    static const char *const strings[] = {"ab", "c", nullptr};
    static const char *const words[] = {"ab", "c", nullptr};
    static const char *const odd_words[] = {"ab", "cd", nullptr};
    static const char *const none[] = {nullptr};
    const std::string big(70000, 'n');
    const char *const too_long[] = {big.c_str(), nullptr};
    RequestRow rows[] = {
        {"length 65535, 16-bit", [&] { return sqli_put_length(state, caps16, 65535); }, 0, bytes({0xFF, 0xFF})},
        {"length 65536, 16-bit", [&] { return sqli_put_length(state, caps16, 65536); }, -1, ""},
        {"length 65536, 32-bit", [&] { return sqli_put_length(state, caps32, 65536); }, 0, bytes({0, 1, 0, 0})},
        {"length -1", [&] { return sqli_put_length(state, caps32, -1); }, -1, ""},
        {"code 49", [&] { return sqli_put_code(49, state); }, 0, bytes({0, 49})},
        {"statement id", [&] { return sqli_put_stmt_id(7, state); }, 0, bytes({0, 4, 0, 7})},
        {"rollback", [&] { return sqli_put_rollback(state); }, 0, bytes({0, 20, 0, 0})},
        {"savepoint", [&] { return sqli_put_savepoint("sp1", 2, state); }, 0,
         bytes({0, 137, 0, 3, 's', 'p', '1', 0, 0, 2})},
        {"release savepoint", [&] { return sqli_put_release_savepoint("sp", state); }, 0,
         bytes({0, 138, 0, 2, 's', 'p'})},
        {"rollback to", [&] { return sqli_put_rollback_to("", state); }, 0, bytes({0, 139, 0, 0})},
        {"savepoint name too long", [&] { return sqli_put_rollback_to(big.c_str(), state); }, -1, ""},
        {"free handle", [&] { return sqli_put_free_handle(0x01020304, state); }, 0,
         bytes({0, 105, 1, 2, 3, 4})},
        {"string list", [&] { return sqli_put_string_list(strings, state); }, 0,
         bytes({0, 2, 'a', 'b', 0, 1, 'c', 0, 0, 0})},
        {"no string list", [&] { return sqli_put_string_list(nullptr, state); }, 0, bytes({0, 0})},
        {"word list, even", [&] { return sqli_put_word_list(words, state); }, 0,
         bytes({0, 4, 'a', 'b', ' ', 'c'})},
        {"word list, odd", [&] { return sqli_put_word_list(odd_words, state); }, 0,
         bytes({0, 5, 'a', 'b', ' ', 'c', 'd', 0})},
        {"empty word list", [&] { return sqli_put_word_list(none, state); }, 0, bytes({0, 0})},
        {"word list too long", [&] { return sqli_put_word_list(too_long, state); }, -1, ""},
        {"scroll fetch, i16 size", [&] { return sqli_put_scroll_fetch(6, -2, 4096, state); }, 0,
         bytes({0, 23, 0, 6, 0xFF, 0xFF, 0xFF, 0xFE, 0x10, 0x00})},
        {"scroll fetch, size too big for i16", [&] { return sqli_put_scroll_fetch(1, 1, 65536, state); }, -1, ""},
        {"scroll fetch, byte 7 bit 0x01", [&] { conn->caps[7] = 0x01; return sqli_put_scroll_fetch(1, 3, 65536, state); }, 0,
         bytes({0, 23, 0, 1, 0, 0, 0, 3, 0, 1, 0, 0})},
        {"scroll fetch, byte 2 bit 0x20", [&] { conn->caps[7] = 0; conn->caps[2] = 0x20; return sqli_put_scroll_fetch(2, 0, 8, state); }, 0,
         bytes({0, 23, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8})},
        {"fetch, i16 size", [&] { conn->caps[2] = 0; return sqli_put_fetch(4096, state); }, 0, bytes({0, 9, 0x10, 0x00})},
        {"fetch, size too big for i16", [&] { return sqli_put_fetch(65536, state); }, -1, ""},
        {"fetch, negative size", [&] { return sqli_put_fetch(-1, state); }, -1, ""},
        {"fetch, byte 7 bit 0x01 only", [&] { conn->caps[7] = 0x01; return sqli_put_fetch(65536, state); }, 0,
         bytes({0, 9, 0, 1, 0, 0})},
        {"fetch, byte 2 bit 0x20", [&] { conn->caps[7] = 0; conn->caps[2] = 0x20; return sqli_put_fetch(32, state); }, 0,
         bytes({0, 9, 0, 0, 0, 32})},
        {"fetch, array size for byte 1 bit 0x40", [&] { conn->caps[2] = 0; conn->caps[1] = 0x40; rt_fetch_array_size = 5;
                                                        return sqli_put_fetch(10, state); }, 0,
         bytes({0, 9, 0, 10, 0, 5})},
        {"fetch, array size for byte 1 bit 0x80", [&] { conn->caps[1] = 0x80; return sqli_put_fetch(10, state); }, 0,
         bytes({0, 9, 0, 10, 0, 5})},
        {"fetch, no array size for byte 1 bit 0x20", [&] { conn->caps[1] = 0x20; return sqli_put_fetch(10, state); }, 0,
         bytes({0, 9, 0, 10})},
        {"name list request", [&] { conn->caps[1] = 0; return sqli_put_name_list_request(-2, strings, state); }, 0,
         bytes({0, 32, 0xFF, 0xFE, 0, 2, 'a', 'b', 0, 1, 'c', 0, 0, 0})},
        {"name list request without names", [&] { return sqli_put_name_list_request(7, nullptr, state); }, 0,
         bytes({0, 32, 0, 7, 0, 0})},
        {"name list request, name too long", [&] { return sqli_put_name_list_request(7, too_long, state); }, -1, ""},
    };
    struct ArraySize {
        ~ArraySize() { rt_fetch_array_size = 0; }
    } array_size;
    size_t seen = 0;
    for (const RequestRow &row : rows) {
        SCOPED_TRACE(row.what);
        int32_t before = s->send_room;
        EXPECT_EQ(row.put(), row.rc);
        if (row.wire.empty()) {
            EXPECT_EQ(s->send_room, before) << "nothing written";
            continue;
        }
        EXPECT_EQ(sent(row.wire.size(), &seen), row.wire);
    }

    ASSERT_TRUE(peer.send(bytes({0xFF, 0xFE, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(sqli_get_length(state, caps16), 65534) << "the 16-bit form is unsigned";
    EXPECT_EQ(sqli_get_length(state, caps32), 65536);
    EXPECT_EQ(sqli_get_length(state, caps32), -1) << "a negative 32-bit length is the caller's to refuse";

    /* Without a current connection nothing is written. */
    state->connection = nullptr;
    EXPECT_EQ(sqli_put_code(6, state), -1);
    EXPECT_EQ(sqli_put_length(state, caps16, 1), -1);
    EXPECT_EQ(sqli_get_length(state, caps16), -1);
    EXPECT_EQ(sqli_put_code(6, nullptr), -1);
}

/* An outgoing DBAPICODE hook that turns 'a' into 'b', to see which texts
** go through it. */
void a_to_b(const char *src, char *dst, int32_t len)
{
    for (int32_t i = 0; i < len; i++) dst[i] = src[i] == 'a' ? 'b' : src[i];
    dst[len] = '\0';
}

/* The text messages: statement texts as pieces and for PREPARE, the cursor
** and database names and a file's text, each against its bytes on the
** wire, with the 16-bit and 32-bit length forms, conversion into another
** database code set, a text that cannot be converted and the DBAPICODE
** hook. A refused message writes nothing. */
TEST_F(SqliStream, TextRequestMessages)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *to_latin1 = nullptr, *to_utf8 = nullptr;
    ASSERT_GE(rt_cv_load(&to_latin1, "en_US.819", "en_US.utf8"), 0);
    ASSERT_GE(rt_cv_load(&to_utf8, "en_US.utf8", "en_US.819"), 0);
    struct Current {
        rt_sql_state_t *st;
        rt_connection_t *saved;
        rt_locale_state_t *ls;
        CvoConverter *saved_cv;
        CvoConverter *a, *b;
        CvoConverter *saved_sys;
        ~Current()
        {
            st->connection = saved;
            ls->client_to_db = saved_cv;
            ls->client_to_sys = saved_sys;
            sqli_dbapicode_active = 0;
            sqli_dbapicode_to_db = saved_hook;
            gl_cv_unload(a);
            gl_cv_unload(b);
        }
        void (*saved_hook)(const char *, char *, int32_t) = sqli_dbapicode_to_db;
    } current{state, state->connection, ls, ls->client_to_db, to_latin1, to_utf8, ls->client_to_sys};
    state->connection = conn;
    ls->client_to_db = nullptr;

    auto caps = [&](int b7) { conn->caps[7] = (uint8_t)b7; };
    auto convert = [&](CvoConverter *cv) { ls->client_to_db = cv; };
    /* file names: client text (UTF-8) on a system whose names are 8859-1 */
    auto system_names = [&](CvoConverter *cv) { ls->client_to_sys = cv; };
    const std::string t65535(65535, 'x'), t65536(65536, 'y');
    const char *const p65535[] = {t65535.c_str(), nullptr};
    const char *const p65536[] = {t65536.c_str(), nullptr};
    const char *const p34[] = {"abc", "defg", nullptr};
    const char *const pcafe[] = {"caf\xc3\xa9", nullptr};
    const char *const pbad[] = {"ok", "\xff", nullptr};
    /* The 8859-1 converter substitutes what it cannot map; a byte that is
    ** no UTF-8 at all fails, with this locale error. */
    const int32_t bad = [&] {
        char *o = nullptr;
        int32_t n = 1;
        EXPECT_LT(rt_cs_convert_alloc(to_latin1, "\xff", &n, &o), 0);
        free(o);
        return rt_get_locale_error();
    }();
    ASSERT_LT(bad, 0);
    const char *const paaa[] = {"aaa", nullptr};
    const std::string prep65536 = "select " + std::string(65529, 'z') + "   ";
    auto file = [&](const std::string &name, const std::string &body) {
        std::string path = dir.path() + "/" + name;
        trvtest::write_file(path, body);
        return path;
    };
    const std::string f_abc = file("abc.sql", "abc");
    const std::string f_wide = file("wide.sql", std::string(40000, '\xe9'));
    const std::string f_aaa = file("aaa.sql", "aaa ");
    const std::string f_empty = file("empty.sql", "");
    file("caf\xe9.sql", "ok");
    file("n\xc3\xa9" "e.sql", "no");
    const std::string long_name(261, 'f');
    const std::string f_crlf = file("crlf.sql", "a\r\n\rb\r\n");
    std::string lines_raw, lines_read;
    for (int i = 0; i < 22000; i++) {
        lines_raw += "a\r\n";
        lines_read += "a\n";
    }
    const std::string f_lines = file("lines.sql", lines_raw);
    /* a directory opens, and its reading fails (it has an entry, so that
    ** its size is not 0 and a read is tried) */
    const std::string d_sub = dir.path() + "/sub.sql";
    std::filesystem::create_directory(d_sub);
    trvtest::write_file(d_sub + "/inside", "x");
    const std::string utf8_wide = [] { std::string w; for (int i = 0; i < 40000; i++) w += "\xc3\xa9"; return w; }();

    RequestRow rows[] = {
        {"pieces of 3 and 4 bytes", [&] { return sqli_put_command_text(p34, 2, state); }, 0,
         bytes({0, 1, 0, 2, 0, 7}) + "abcdefg" + bytes({0})},
        {"text of 65,535, 16-bit", [&] { return sqli_put_command_text(p65535, 0, state); }, 0,
         bytes({0, 1, 0, 0, 0xFF, 0xFF}) + t65535 + bytes({0})},
        {"text of 65,536, 16-bit", [&] { return sqli_put_command_text(p65536, 0, state); }, -460, ""},
        {"text of 65,536, 32-bit", [&] { caps(0x02); return sqli_put_command_text(p65536, 0, state); }, 0,
         bytes({0, 1, 0, 0, 0, 1, 0, 0}) + t65536},
        {"text of 65,535, 32-bit", [&] { return sqli_put_command_text(p65535, 0, state); }, 0,
         bytes({0, 1, 0, 0, 0, 0, 0xFF, 0xFF}) + t65535 + bytes({0})},
        {"prepare, trailing blanks", [&] { caps(0); return sqli_put_prepare_text("select ? from t  ", state); }, 0,
         bytes({0, 2, 0, 1, 0, 15}) + "select ? from t" + bytes({0})},
        {"prepare, all blank", [&] { return sqli_put_prepare_text("   ", state); }, 0, bytes({0, 2, 0, 0, 0, 0})},
        {"prepare of 65,536 after trimming, 16-bit", [&] { return sqli_put_prepare_text(prep65536.c_str(), state); }, -1, ""},
        {"prepare of 65,536, 32-bit", [&] { caps(0x02); return sqli_put_prepare_text(prep65536.c_str(), state); }, 0,
         bytes({0, 2, 0, 0, 0, 1, 0, 0}) + prep65536.substr(0, 65536)},
        {"cursor name", [&] { caps(0); return sqli_put_cursor_name("c1", state); }, 0, bytes({0, 3, 0, 2, 'c', '1'})},
        {"database", [&] { return sqli_put_database("stores", 2, state); }, 0,
         bytes({0, 36, 0, 6}) + "stores" + bytes({0, 2})},
        {"file text", [&] { return sqli_put_file_text((f_abc + "  ").c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0, 3, 'a', 'b', 'c', 0})},
        {"empty file", [&] { return sqli_put_file_text(f_empty.c_str(), state); }, 0, bytes({0, 1, 0, 0, 0, 0})},
        {"file missing", [&] { return sqli_put_file_text((dir.path() + "/none.sql").c_str(), state); }, -461, ""},
        {"file name of 261 bytes", [&] { return sqli_put_file_text(long_name.c_str(), state); }, -461, ""},
        {"file read in text mode", [&] { return sqli_put_file_text(f_crlf.c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0, 5, 'a', '\n', '\r', 'b', '\n', 0})},
        {"file of 66,000 bytes that text mode makes 44,000", [&] { return sqli_put_file_text(f_lines.c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0xAB, 0xE0}) + lines_read},
        {"file that cannot be read", [&] { return sqli_put_file_text(d_sub.c_str(), state); }, -463, ""},
        {"file named in client text, measured and opened by its system name",
         [&] { system_names(to_latin1); return sqli_put_file_text((dir.path() + "/caf\xc3\xa9.sql").c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0, 2, 'o', 'k'})},
        {"file named in client text whose system name no file has", [&] {
             int32_t rc = sqli_put_file_text((dir.path() + "/n\xc3\xa9" "e.sql").c_str(), state);
             system_names(nullptr);
             return rc; }, -461, ""},
        {"UTF-8 client to 8859-1 database", [&] { convert(to_latin1); return sqli_put_command_text(pcafe, 0, state); }, 0,
         bytes({0, 1, 0, 0, 0, 4, 'c', 'a', 'f', 0xE9})},
        {"prepare converted", [&] { return sqli_put_prepare_text("caf\xc3\xa9 ", state); }, 0,
         bytes({0, 2, 0, 0, 0, 4, 'c', 'a', 'f', 0xE9})},
        {"cursor name converted", [&] { return sqli_put_cursor_name("\xc3\xa9", state); }, 0,
         bytes({0, 3, 0, 1, 0xE9, 0})},
        {"cursor name that cannot convert goes as it is", [&] { return sqli_put_cursor_name("\xff", state); }, 0,
         bytes({0, 3, 0, 1, 0xFF, 0})},
        {"database converted", [&] { return sqli_put_database("d\xc3\xa9", 0, state); }, 0,
         bytes({0, 36, 0, 2, 'd', 0xE9, 0, 0})},
        {"text that cannot convert", [&] { return sqli_put_command_text(pbad, 0, state); }, bad, ""},
        {"prepare that cannot convert", [&] { return sqli_put_prepare_text("\xff", state); }, -1, ""},
        {"database that cannot convert", [&] { return sqli_put_database("\xff", 0, state); }, bad, ""},
        {"file text 65,535 only once converted, 16-bit", [&] { convert(to_utf8); return sqli_put_file_text(f_wide.c_str(), state); }, -461, ""},
        {"file text 65,535 only once converted, 32-bit", [&] { caps(0x02); return sqli_put_file_text(f_wide.c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0, 1, 0x38, 0x80}) + utf8_wide},
        {"DBAPICODE hook in place of conversion", [&] { caps(0); sqli_dbapicode_active = 1; sqli_dbapicode_to_db = a_to_b;
                                                        return sqli_put_command_text(paaa, 0, state); }, 0,
         bytes({0, 1, 0, 0, 0, 3, 'b', 'b', 'b', 0})},
        {"prepare through the hook", [&] { return sqli_put_prepare_text("a ? ", state); }, 0,
         bytes({0, 2, 0, 1, 0, 3, 'b', ' ', '?', 0})},
        {"file text never translated", [&] { convert(nullptr); return sqli_put_file_text(f_aaa.c_str(), state); }, 0,
         bytes({0, 1, 0, 0, 0, 4, 'a', 'a', 'a', ' '})},
    };
    size_t seen = 0;
    for (const RequestRow &row : rows) {
        SCOPED_TRACE(row.what);
        int32_t before = s->send_room;
        clear_sqlca();
        EXPECT_EQ(row.put(), row.rc);
        if (row.wire.empty()) {
            EXPECT_EQ(s->send_room, before) << "nothing written";
            EXPECT_LT(sqlcode(), 0) << "the failure is the thread's sqlcode";
            continue;
        }
        EXPECT_EQ(sqlcode(), 0);
        std::string got = sent(row.wire.size(), &seen);
        EXPECT_EQ(got.size(), row.wire.size());
        if (got != row.wire) { /* the first difference, not 65,536 bytes */
            size_t at = 0;
            while (at < got.size() && at < row.wire.size() && got[at] == row.wire[at]) at++;
            ADD_FAILURE() << "wire differs at byte " << at << ": "
                          << got.substr(at > 8 ? at - 8 : 0, 24) << " | " << row.wire.substr(at > 8 ? at - 8 : 0, 24);
        }
    }
}

/* The rows of an insert cursor: one length for all (odd lengths padded row
** by row, no columns at all, a partly stored row left out), each row with
** its own length as one message 17 per row or as message 133, the widths
** the capability bytes choose, the DBAPICODE hook, and row fields that
** contradict each other, which write nothing. */
TEST_F(SqliStream, InsertRowMessages)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt_sql_state_t *state = use_connection();
    ASSERT_NE(state, nullptr);
    struct Hook {
        void (*saved)(const char *, char *, int32_t) = sqli_dbapicode_to_db;
        ~Hook()
        {
            sqli_dbapicode_active = 0;
            sqli_dbapicode_to_db = saved;
        }
    } hook;

    uint8_t buf[64];
    memcpy(buf, "abcdefghijklmnopqrstuvwxyz", 26);
    int32_t lens[3 + 11] = {};
    rt_statement_t st;
    /* A cursor of fixed rows of len bytes, stored bytes in the buffer. */
    auto fixed = [&](int32_t len, int32_t stored, int32_t rows) {
        memset(&st, 0, sizeof st);
        st.stmt_type = 6;
        st.stmt_rowlen = len;
        st.stmt_rows = rows;
        st.stmt_buf = buf;
        st.stmt_bufpos = buf + stored;
    };
    /* A cursor whose rows carry the given lengths, stored one after another. */
    auto each = [&](std::initializer_list<int32_t> rowlens) {
        fixed(99, 0, 0);
        st.stmt_rowlens_mode = 1;
        st.stmt_putlens = lens;
        lens[RT_PUTLENS_LAST] = -1;
        lens[RT_PUTLENS_TOTAL] = 0;
        lens[RT_PUTLENS_CAPACITY] = 10;
        for (int32_t n : rowlens) {
            lens[RT_PUTLENS_FIRST + ++lens[RT_PUTLENS_LAST]] = n;
            lens[RT_PUTLENS_TOTAL] += n;
        }
        st.stmt_bufpos = buf + lens[RT_PUTLENS_TOTAL];
    };
    auto caps = [&](int b0, int b2, int b5) {
        conn->caps[0] = (uint8_t)b0;
        conn->caps[2] = (uint8_t)b2;
        conn->caps[5] = (uint8_t)b5;
    };

    RequestRow rows[] = {
        {"odd L, each row padded", [&] { fixed(3, 6, 0); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 3, 0, 2, 'a', 'b', 'c', 0, 'd', 'e', 'f', 0})},
        {"a partly stored row stays", [&] { fixed(3, 7, 0); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 3, 0, 2, 'a', 'b', 'c', 0, 'd', 'e', 'f', 0})},
        {"even L, i32 length and count", [&] { caps(0x08, 0x20, 0); fixed(4, 8, 0); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 0, 0, 4, 0, 0, 0, 2, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'})},
        {"L 0, the count alone", [&] { caps(0, 0, 0); fixed(0, 0, 5); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 0, 0, 5})},
        {"L 0, i32 count", [&] { caps(0, 0x20, 0); fixed(0, 0, 5); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 0, 0, 0, 0, 5})},
        {"no rows stored", [&] { caps(0, 0, 0); fixed(5, 0, 0); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 5, 0, 0})},
        {"per-row lengths, one message 17 each", [&] { each({3, 2}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 3, 0, 1, 'a', 'b', 'c', 0, 0, 17, 0, 2, 0, 1, 'd', 'e'})},
        {"per-row lengths, i32 lengths", [&] { caps(0x08, 0x20, 0); each({1}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 0, 0, 1, 0, 1, 'a', 0})},
        {"per-row lengths, message 133", [&] { caps(0, 0, 0x02); each({3, 2}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 133, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 2, 'd', 'e'})},
        {"per-row mode with a total of 0 sends fixed rows",
         [&] { caps(0, 0, 0x02); each({}); st.stmt_rowlen = 2; st.stmt_bufpos = buf + 4; return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 2, 0, 2, 'a', 'b', 'c', 'd'})},
        {"per-row rows of no bytes are still rows", [&] { caps(0, 0, 0x02); each({0, 0}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 133, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"per-row rows of no bytes, message 17 each", [&] { caps(0, 0, 0); each({0}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 0, 0, 1})},
        {"lengths past the bytes stored", [&] { each({3, 2}); st.stmt_bufpos = buf + 4; return sqli_put_rows(&st, state); }, -1, ""},
        {"last index past the capacity", [&] { each({3}); lens[RT_PUTLENS_LAST] = 11; return sqli_put_rows(&st, state); }, -1, ""},
        {"negative row length", [&] { each({3, 2}); lens[RT_PUTLENS_FIRST] = -1; return sqli_put_rows_counted(&st, state); }, -1, ""},
        /* The statement's buffer starts a byte into the array, so that the
        ** position before it is still a pointer into the array. */
        {"row position before the buffer", [&] { fixed(3, 0, 0); st.stmt_buf = buf + 1; return sqli_put_rows(&st, state); }, -1, ""},
        {"L too long for i16", [&] { caps(0, 0, 0); fixed(40000, 0, 0); return sqli_put_rows(&st, state); }, -1, ""},
        {"count too large for i16", [&] { fixed(0, 0, 40000); return sqli_put_rows(&st, state); }, -1, ""},
        {"rows through the DBAPICODE hook", [&] { sqli_dbapicode_active = 1; sqli_dbapicode_to_db = a_to_b;
                                                  fixed(2, 4, 0); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 17, 0, 2, 0, 2, 'b', 'b', 'c', 'd'})},
        {"counted rows through the hook", [&] { caps(0, 0, 0x02); each({1}); return sqli_put_rows(&st, state); }, 0,
         bytes({0, 133, 0, 1, 0, 0, 0, 1, 'b', 0})},
    };
    size_t seen = 0;
    for (const RequestRow &row : rows) {
        SCOPED_TRACE(row.what);
        int32_t before = s->send_room;
        state->busy = 0;
        EXPECT_EQ(row.put(), row.rc);
        EXPECT_EQ(state->busy, 0) << "the mark is down once the rows are written";
        if (row.wire.empty()) {
            EXPECT_EQ(s->send_room, before) << "nothing written";
            continue;
        }
        EXPECT_EQ(sent(row.wire.size(), &seen), row.wire);
    }
    EXPECT_EQ(sqli_put_rows(nullptr, state), -1);
    state->connection = nullptr;
    EXPECT_EQ(sqli_put_rows(&st, state), -1);
}

/* PREPARE in a multibyte client locale: the text is walked character by
** character, and a byte sequence that is no character is refused with -202
** before anything is written. */
TEST_F(SqliStream, PrepareTextInMultibyteLocale)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt_sql_state_t *state = rt_sql_state();
    ASSERT_NE(state, nullptr);
    GlLocale *utf8 = nullptr;
    int32_t flags[RT_CAT_COUNT] = {};
    ASSERT_EQ(rt_locale_create(&utf8, "en_US.utf8", flags), 0);
    rt_locale_handle_t *h = rt_thread_locale();
    struct Current {
        rt_sql_state_t *st;
        rt_connection_t *saved;
        rt_locale_handle_t *h;
        GlLocale *saved_ctx;
        GlLocale *mine;
        ~Current()
        {
            st->connection = saved;
            h->context = saved_ctx;
            gl_lc_unload(mine);
        }
    } current{state, state->connection, h, h->context, utf8};
    state->connection = conn;
    h->context = utf8;
    ASSERT_EQ(rt_thread_locale_context(), utf8);
    ASSERT_EQ(rt_context_single_byte(utf8), 0);

    clear_sqlca();
    int32_t before = s->send_room;
    EXPECT_EQ(sqli_put_prepare_text("select '\xc3' ?", state), -1);
    EXPECT_EQ(sqlcode(), -202);
    EXPECT_EQ(s->send_room, before) << "nothing written";

    clear_sqlca();
    EXPECT_EQ(sqli_put_prepare_text("select '\xc3\xa9', ? ", state), 0);
    EXPECT_EQ(sqlcode(), 0);
    size_t seen = 0;
    EXPECT_EQ(sent(20, &seen), bytes({0, 2, 0, 1, 0, 14}) + "select '\xc3\xa9', ?");
}

} // namespace
