/*
** csmseal's records as a peer could send them: two chains of the module
** (client and server) open over an in-memory pipe pair on two threads, then
** the server's chain reads wire bytes the test chooses. A record over
** 1 MiB, a record replayed (its sequence number no longer the expected one)
** and a record with one byte changed are refused with -5003 "record
** rejected" and deliver nothing; records cut across reads or several in one
** read deliver each text once, in order.
*/
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "asf/csm/csm.h"
#include "testsupport/trv_cat.h"
#include "testsupport/trv_test.h"

namespace {

/* One direction of the pipe pair: reads block until a write arrives. */
struct Pipe {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> q;
};

/* One side's transport: writes go to out, reads come from in. */
struct End {
    Pipe *in = nullptr, *out = nullptr;
    std::string current;
    CsmBuffer cb{};

    static int32_t write(void *u, CsmBuffer *b)
    {
        auto *e = (End *)u;
        if (b == nullptr || b->len < 0) return -1;
        std::lock_guard<std::mutex> g(e->out->mu);
        e->out->q.emplace_back((const char *)b->data, (size_t)b->len);
        e->out->cv.notify_all();
        return b->len;
    }
    static int32_t read(void *u, CsmBuffer **b)
    {
        auto *e = (End *)u;
        std::unique_lock<std::mutex> g(e->in->mu);
        if (!e->in->cv.wait_for(g, std::chrono::seconds(60), [e] { return !e->in->q.empty(); })) return -1;
        e->current = e->in->q.front();
        e->in->q.pop_front();
        e->cb.data = (uint8_t *)e->current.data();
        e->cb.len = (int32_t)e->current.size();
        *b = &e->cb;
        return e->cb.len;
    }
    static int32_t release(void *, CsmBuffer *b)
    {
        b->len = 0;
        return 1;
    }
    CsmIoOps ops() { return CsmIoOps{this, release, read, write}; }
};

/* Big-endian 32-bit length in front of a record. */
std::string be32(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

class CsmSeal : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    CsmConfig *cfg = nullptr;
    Pipe c2s, s2c;
    End cend, send;
    CsmIoOps cops{}, sops{};
    CsmOpenContext cctx{}, sctx{};
    CsmErrorBlock ceb{}, seb{};
    CsmConnParams cparams{}, sparams{};

    void SetUp() override
    {
        trvtest::write_file(dir.file("secret"), "the secret of the seal test\n");
        trvtest::write_file(dir.file("concsm.cfg"), "SEAL(\"" + std::string(TRV_PRODUCT_DIR) +
                                                        "/lib/csmseal.so\", \"secret=" + dir.file("secret") +
                                                        "\")\n");
        ASSERT_EQ(csm_config_load(&cfg, dir.file("concsm.cfg").c_str(), &ceb), 0) << ceb.code << ceb.msg;
        cend.in = &s2c;
        cend.out = &c2s;
        send.in = &c2s;
        send.out = &s2c;
        cops = cend.ops();
        sops = send.ops();
        int32_t sflags = 0, cflags = 0, src = -2;
        std::thread server([&] { src = csm_server_open(&sctx, cfg, &sops, &sparams, "SEAL", &sflags, &seb); });
        int32_t crc = csm_client_open(&cctx, cfg, &cops, &cparams, "SEAL", 0, &cflags, &ceb);
        server.join();
        ASSERT_EQ(crc, 0) << ceb.code << " " << ceb.msg;
        ASSERT_EQ(src, 0) << seb.code << " " << seb.msg;
        EXPECT_EQ(cflags & 3, 3);
        EXPECT_EQ(sflags & 3, 3);
    }
    void TearDown() override
    {
        CsmAbortReason r{0, "test"};
        if (cctx.chain != nullptr) csm_abort(&cctx, &r, &ceb);
        if (sctx.chain != nullptr) csm_abort(&sctx, &r, &seb);
        csm_config_free(&cfg, &ceb);
    }

    /* The client chain's record of text. */
    std::string seal(const std::string &text)
    {
        CsmBuffer in{(uint8_t *)text.data(), (int32_t)text.size()};
        CsmBuffer *out = nullptr;
        if (csm_write(cctx.chain, &in, &out, &ceb) != 0 || out == nullptr) {
            ADD_FAILURE() << "seal: " << ceb.code << " " << ceb.msg;
            return "";
        }
        std::string r((const char *)out->data, (size_t)out->len);
        csm_release_buffer(cctx.chain, out, 1, &ceb);
        return r;
    }

    /* Feeds wire to the server chain; the texts it delivered, "!" and the
    ** module code on a refusal. */
    std::string open(const std::string &wire)
    {
        std::string got;
        CsmBuffer in{(uint8_t *)wire.data(), (int32_t)wire.size()};
        CsmBuffer *input = &in;
        for (;;) {
            CsmBuffer *out = nullptr;
            memset(&seb, 0, sizeof seb);
            if (csm_read(sctx.chain, input, &out, &seb) != 0) return got + "!" + std::to_string(seb.module_code);
            if (seb.result == 2) return got; /* wants more wire bytes */
            if (out != nullptr) {
                got += trvtest::cat("[", std::string((const char *)out->data, (size_t)out->len), "]");
                csm_release_buffer(sctx.chain, out, 0, &seb);
            }
            if (seb.result == 0) return got;
        }
    }
};

TEST_F(CsmSeal, RecordsCutOrTogetherDeliverEachTextOnce)
{
    std::string a = seal("first text"), b = seal("second"), c = seal(std::string(5000, 'z'));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.find("first text"), std::string::npos) << "sealed";
    /* One record cut in three reads. */
    EXPECT_EQ(open(a.substr(0, 3)), "");
    EXPECT_EQ(open(a.substr(3, 10)), "");
    EXPECT_EQ(open(a.substr(13)), "[first text]");
    /* Two records and the start of a third in one read. */
    EXPECT_EQ(open(b + c.substr(0, 100)), "[second]");
    EXPECT_EQ(open(c.substr(100)), trvtest::cat("[", std::string(5000, 'z'), "]"));
}

TEST_F(CsmSeal, ReplayedRecordIsRefused)
{
    std::string a = seal("one");
    ASSERT_EQ(open(a), "[one]");
    /* The same record again: its sequence number is the previous one. */
    EXPECT_EQ(open(a), "!-5003");
    EXPECT_STREQ(seb.msg, "record rejected");
    EXPECT_EQ(seb.code, -5003);
}

TEST_F(CsmSeal, RecordOverOneMebibyteIsRefusedFromItsLength)
{
    /* The length alone refuses it: nothing of its body is awaited. */
    EXPECT_EQ(open(be32(1024 * 1024 + 8 + 16 + 1) + std::string(8, '\0')), "!-5003");
    EXPECT_STREQ(seb.msg, "record rejected");
    /* And the sending side refuses a text over 1 MiB. */
    std::string big(1024 * 1024 + 1, 'b');
    CsmBuffer in{(uint8_t *)big.data(), (int32_t)big.size()};
    CsmBuffer *out = nullptr;
    EXPECT_EQ(csm_write(cctx.chain, &in, &out, &ceb), -1);
    EXPECT_EQ(ceb.module_code, -5003);
}

TEST_F(CsmSeal, ChangedByteIsRefused)
{
    std::string a = seal("alpha");
    std::string changed = a;
    changed[changed.size() - 20] ^= 0x01;
    EXPECT_EQ(open(changed), "!-5003");
}

TEST_F(CsmSeal, SkippedRecordIsRefused)
{
    seal("lost on the way");
    std::string b = seal("beta");
    EXPECT_EQ(open(b), "!-5003") << "sequence 1 where 0 is expected";
}

TEST_F(CsmSeal, AOneMebibyteTextGoesThrough)
{
    std::string big(1024 * 1024, 'm');
    big[12345] = 'x';
    std::string r = seal(big);
    ASSERT_EQ(r.size(), big.size() + 12 + 16);
    EXPECT_EQ(open(r), "[" + big + "]");
}

/* A secret file of up to 4,096 bytes (the line ends closing it not
** counted) opens a chain; a longer one is refused with a clear message,
** never cut to its first 4,096 bytes. */
TEST(CsmSealSecret, LongerThanTheRoomIsRefused)
{
    struct Case {
        const char *name;
        std::string text;
        bool opens;
    } cases[] = {
        {"4,096 bytes", std::string(4096, 'k'), true},
        {"4,096 bytes and line ends", std::string(4096, 'k') + "\r\n\n", true},
        {"4,097 bytes", std::string(4097, 'k'), false},
        {"4,096 bytes, a line end and more", std::string(4096, 'k') + "\nk", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trvtest::TempDir dir;
        trvtest::write_file(dir.file("secret"), c.text);
        trvtest::write_file(dir.file("concsm.cfg"), "SEAL(\"" + std::string(TRV_PRODUCT_DIR) +
                                                        "/lib/csmseal.so\", \"secret=" + dir.file("secret") +
                                                        "\")\n");
        CsmConfig *cfg = nullptr;
        CsmErrorBlock eb{};
        ASSERT_EQ(csm_config_load(&cfg, dir.file("concsm.cfg").c_str(), &eb), 0) << eb.code << eb.msg;
        Pipe c2s, s2c;
        End cend, send;
        cend.in = &s2c;
        cend.out = &c2s;
        send.in = &c2s;
        send.out = &s2c;
        CsmIoOps cops = cend.ops(), sops = send.ops();
        CsmOpenContext ctx{}, sctx{};
        CsmConnParams params{}, sparams{};
        CsmErrorBlock seb{};
        int32_t flags = 0, sflags = 0, src = -2;
        /* the secret is read at the module's one initialisation, by
        ** whichever side comes first; the other repeats its failure */
        std::thread server([&] { src = csm_server_open(&sctx, cfg, &sops, &sparams, "SEAL", &sflags, &seb); });
        int32_t rc = csm_client_open(&ctx, cfg, &cops, &params, "SEAL", 0, &flags, &eb);
        server.join();
        if (c.opens) {
            EXPECT_EQ(rc, 0) << eb.code << " " << eb.msg;
            EXPECT_EQ(src, 0) << seb.code << " " << seb.msg;
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(src, 0);
            std::string said = std::string(eb.msg) + "|" + seb.msg;
            EXPECT_NE(said.find("csmseal: the secret file is longer than 4096 bytes"), std::string::npos) << said;
        }
        CsmAbortReason r{0, "test"};
        if (ctx.chain != nullptr) csm_abort(&ctx, &r, &eb);
        if (sctx.chain != nullptr) csm_abort(&sctx, &r, &seb);
        csm_config_free(&cfg, &eb);
    }
}

} // namespace
