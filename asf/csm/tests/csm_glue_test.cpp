/*
** The glue's checks: a resumed transport write whose saved remainder does
** not lie wholly inside the buffer given again (-28084, nothing sent), the
** transport release, the codes of the glue's calls without an association
** or context, and, on a live association (a client connected over loopback
** to an in-process listener, chains of the test modules opened on the
** client's association), a second open, a write cut short by a time-out
** and completed, and the reads after every module ended.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/csm/asf_csm.h"
#include "asf/ns/ns_server.h"
#include "asf/al/al_connect.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/listener_child.h"
#include "testsupport/trv_test.h"
#include "testsupport/sqlhosts_entry.h"

#undef select

#include "asf/al/tests/al_peer_util.h"
#include "asf/al/tests/al_test_util.h"

namespace {

TEST(CsmGlue, ResumedWriteOnlyFromWithinTheSameBuffer)
{
    uint8_t mem[64];
    CsmBuffer buf{mem + 16, 32};
    struct {
        const char *what;
        uint8_t *position;
        int32_t remaining;
    } cases[] = {
        {"starts before the buffer", mem + 8, 10},
        {"starts before and runs past its end", mem + 8, 48},
        {"starts past its end", mem + 50, 4},
        {"starts inside and runs past its end", mem + 40, 16},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        AsfStatus st;
        memset(&st, 0, sizeof st);
        CsmIoRecord rec;
        memset(&rec, 0, sizeof rec);
        rec.state = 3;
        rec.position = c.position;
        rec.remaining = c.remaining;
        rec.status = &st;
        EXPECT_EQ(csm_io_write(&rec, &buf), -1);
        EXPECT_EQ(st.asfcode, CSM_E_OTHERBUF);
        EXPECT_EQ(rec.state, 3) << "nothing sent, the remainder kept";
        EXPECT_EQ(rec.stage_mem, nullptr);
    }
    CsmIoRecord rec;
    memset(&rec, 0, sizeof rec);
    CsmBuffer empty{mem, 0};
    EXPECT_EQ(csm_io_write(&rec, &empty), 0) << "an empty buffer sends nothing";
    EXPECT_EQ(csm_io_write(nullptr, &buf), -1);
    EXPECT_EQ(csm_io_release(&rec, &buf), 1);
    EXPECT_EQ(buf.len, 0) << "the session's buffer is consumed";
    EXPECT_EQ(csm_io_release(nullptr, &buf), -1);
}

TEST(CsmGlue, CallsWithoutAssociationOrContext)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    uint8_t mem[8];
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = mem;
    b.size = b.lbuff = 8;
    EXPECT_EQ(asf_csm_active(&st), 0);
    EXPECT_EQ(asf_csm_writes(&st), 0);
    EXPECT_EQ(asf_csm_reads(nullptr), 0);
    EXPECT_EQ(asf_csm_write(nullptr, &b), -1);
    EXPECT_EQ(asf_csm_write(&st, &b), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_read(&st, nullptr), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    rscbufctl *out = nullptr;
    EXPECT_EQ(asf_csm_read(&st, &out), -1);
    EXPECT_EQ(st.asfcode, CSM_E_NOCONTEXT);
    EXPECT_EQ(asf_csm_close(&st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_check(&st, 0), 0);
    EXPECT_EQ(asf_csm_check(&st, 1), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_csm_return_buffer(&st, nullptr), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    CsmBuffer cb{mem, 1};
    EXPECT_EQ(asf_csm_release(&st, &cb, 0), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(asf_csm_release_if_any(&st, nullptr), 0);
    AsfCsmAnswer answer;
    EXPECT_EQ(asf_csm_server_open(&st, nullptr, nullptr, nullptr, nullptr, "ZIP", &answer), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
    EXPECT_EQ(answer.authenticated, 0);
}

/* ---- on a live association ---- */

using namespace alpeer;

const char kServer[] = "trv_csmglue";

/* A listener of the layer, the association it accepted and the connected
** client, with the CSM configuration of the test modules loaded. */
/* Freeing the layer's record unloads the CSM configuration it loaded: the
** terminate entry of each initialised module runs, once. */
TEST(CsmGlue, FreeingTheLayerUnloadsTheConfiguration)
{
    trvtest::TempDir dir;
    std::string lib = std::string(TRV_CSMTEST_DIR) + "/plain.so";
    trvtest::write_file(dir.file("concsm.cfg"), "PLAIN(\"" + lib + "\")\n");
    trvtest::EnvVar cfgvar("VIZURURICONCSMCFG", dir.file("concsm.cfg").c_str());
    HMODULE h = LoadLibraryA(lib.c_str());
    ASSERT_NE(h, nullptr);
    auto *terminates = (int32_t *)(void *)GetProcAddress(h, "csmtest_terminates");
    ASSERT_NE(terminates, nullptr);
    ASSERT_NE(rt_thread_state(), nullptr);
    altest::free_layer();
    AsfStatus st = altest::fresh_status();
    ASSERT_EQ(altest::init_layer(&st), 0);
    ASSERT_EQ(asf_csm_load_config(&st), 0) << st.asfcode << " " << st.errstr;
    /* a chain opened and aborted initialises the module */
    CsmOpenContext c{};
    CsmIoOps io{};
    CsmConnParams params{};
    CsmErrorBlock eb{};
    int32_t flags = 0;
    ASSERT_EQ(csm_client_open(&c, (CsmConfig *)asf_global_get(0)->csm_config, &io, &params, "PLAIN", 0, &flags, &eb), 0)
        << eb.code << " " << eb.msg;
    CsmAbortReason r{0, "test"};
    csm_abort(&c, &r, &eb);
    int32_t before = __atomic_load_n(terminates, __ATOMIC_SEQ_CST);
    ASSERT_EQ(al_global_free(nullptr), 0);
    EXPECT_EQ(__atomic_load_n(terminates, __ATOMIC_SEQ_CST) - before, 1);
    FreeLibrary(h);
}

class CsmGlueLive : public ::testing::Test
{
  protected:
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    std::unique_ptr<trvtest::EnvVar> cfgvar;
    asf_link_status listen_link = {0, 0};
    asf_link_status server_link = {0, 0};
    std::unique_ptr<Client> client;
    asf_assoc *listener = nullptr;
    asf_assoc *accepted = nullptr;
    ServerEntry login{};

    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        std::string text;
        for (const char *k : {"plain", "ender"}) {
            std::string name = k;
            for (char &c : name) c = (char)toupper(c);
            text += name + "(\"" + std::string(TRV_CSMTEST_DIR) + "/" + k + ".so\")\n";
        }
        trvtest::write_file(dir.file("concsm.cfg"), text);
        cfgvar = std::make_unique<trvtest::EnvVar>("VIZURURICONCSMCFG", dir.file("concsm.cfg").c_str());
        ASSERT_NE(rt_thread_state(), nullptr);
        ASSERT_NO_FATAL_FAILURE(altest::seed_security(kServer));
        altest::free_layer();
        AsfStatus ist = altest::fresh_status();
        ASSERT_EQ(altest::init_layer(&ist), 0);
        /* Port 0: the listener binds a port the system picks, which the
        ** entry then names for the client. */
        ASSERT_NO_FATAL_FAILURE(trvtest::write_tcp_entry(kServer, 0));
        ASSERT_NO_FATAL_FAILURE(listen_on(kServer, &listen_link, &listener));
        int port = bound_port(listener);
        ASSERT_GT(port, 0);
        ASSERT_NO_FATAL_FAILURE(trvtest::write_tcp_entry(kServer, port));
        client = std::make_unique<Client>(kServer);
        client->start();
        ASSERT_NO_FATAL_FAILURE(accept_one(listener, &server_link, &accepted));
        client->join();
        ASSERT_EQ(client->rc, 0) << client->st.asfcode << " " << client->st.errstr;
        AsfStatus cs = sync_status(client->a());
        ASSERT_EQ(asf_csm_load_config(&cs), 0) << cs.asfcode << " " << cs.errstr;
    }
    void TearDown() override
    {
        if (client) client->join();
        if (client && asf_assoc_valid(client->a())) {
            AsfStatus st = sync_status(client->a());
            asf_csm_abort(&st);
            asf_csm_unload(&st);
        }
        altest::free_layer();
    }

    int32_t open(const char *csm, AsfStatus *st)
    {
        *st = sync_status(client->a());
        return asf_csm_client_open(st, &login, nullptr, nullptr, nullptr, nullptr, nullptr, kServer, nullptr,
                                   nullptr, csm, 0, nullptr);
    }
    CsmContext *context() { return client->a()->creq->csm; }
};

/* A second open finds a context: -28082. */
TEST_F(CsmGlueLive, OpeningTwiceIsRefused)
{
    AsfStatus st;
    ASSERT_EQ(open("PLAIN", &st), 0) << st.asfcode << " " << st.errstr;
    EXPECT_EQ(asf_csm_active(&st), 1);
    EXPECT_EQ(open("PLAIN", &st), -1);
    EXPECT_EQ(st.asfcode, CSM_E_HASCONTEXT);
    /* The context found went, its chain aborted (nothing leaks). */
    EXPECT_EQ(asf_csm_active(&st), 0);
    EXPECT_EQ(open("PLAIN", &st), 0) << st.asfcode << " " << st.errstr;
}

/* An association with a chain is not handed over to a child (its modules'
** state stays in this process): nothing is packed. Without the chain it
** is. */
TEST_F(CsmGlueLive, AssociationWithAChainIsNotHandedOver)
{
    std::vector<uint8_t> bytes(AL_PACK_SIZE, 0);
    asf_pool *pool = asf_pool_new(0, nullptr, bytes.data(), AL_PACK_SIZE);
    ASSERT_NE(pool, nullptr);
    AsfStatus st;
    ASSERT_EQ(open("PLAIN", &st), 0) << st.asfcode << " " << st.errstr;
    st = sync_status(client->a());
    EXPECT_EQ(al_pack_assoc(&st, pool), -1);
    EXPECT_EQ(st.asfcode, ASF_E_HANDOVER);
    EXPECT_NE(std::string(st.errstr).find("CSM chain"), std::string::npos) << st.errstr;
    EXPECT_EQ(pool->used, 0) << "nothing packed";
    st = sync_status(client->a());
    ASSERT_EQ(asf_csm_abort(&st), 0);
    st = sync_status(client->a());
    EXPECT_EQ(al_pack_assoc(&st, pool), 0) << st.asfcode << " " << st.errstr;
    EXPECT_GT(pool->used, 0);
    asf_pool_free(pool);
}

/* Sends b on c through the layer's send request (the chain's write) with a
** time-out in milliseconds; the request's result, st filled. */
int32_t send_buffer(asf_assoc *c, rscbufctl *b, int32_t timeout, AsfStatus *st)
{
    AsfRequest q;
    req_init(ASF_REQ_SEND, &q);
    q.p.data.buf = b;
    q.p.data.value16 = -1;
    *st = sync_status(c, timeout);
    return asf_request(st, &q);
}

/* Sends buffers of fill bytes until one is cut short by the time-out; that
** buffer (still the caller's), or null. What went out whole is added to
** sent. */
rscbufctl *send_until_cut(asf_assoc *c, std::string *sent)
{
    for (int i = 0; i < 100000; i++) {
        AsfRequest q;
        req_init(ASF_REQ_GETBUF, &q);
        if (request(c, &q) != 0 || q.p.buffer.buf == nullptr || q.p.buffer.buf->size <= 16) return nullptr;
        rscbufctl *b = q.p.buffer.buf;
        std::string text((size_t)b->size, (char)('a' + i % 26));
        text.replace(0, std::to_string(i).size(), std::to_string(i));
        memcpy(b->p, text.data(), text.size());
        AsfStatus st;
        if (send_buffer(c, b, 100, &st) != 0) {
            EXPECT_EQ(st.asfcode, ASF_TIMEOUT) << st.errstr;
            if (st.asfcode != ASF_TIMEOUT) return nullptr;
            *sent += text;
            return b;
        }
        *sent += text;
    }
    return nullptr;
}

/* The server stops reading: a send times out cut short (state 6); given
** the same buffer again once the server reads, it completes and every byte
** arrives once, in order. Cut short again, another buffer is -28084. */
TEST_F(CsmGlueLive, WriteCutShortByATimeOutIsCompletedWithTheSameBuffer)
{
    AsfStatus st;
    ASSERT_EQ(open("PLAIN", &st), 0) << st.asfcode << " " << st.errstr;
    asf_assoc *c = client->a();
    std::string sent;
    rscbufctl *cut = send_until_cut(c, &sent);
    ASSERT_NE(cut, nullptr) << "the server's socket never filled";
    EXPECT_EQ(context()->state, 6);
    std::string got;
    std::thread reader([&] {
        while (got.size() < sent.size()) {
            std::string more = receive_text(accepted);
            if (more.rfind("<failed", 0) == 0) break;
            got += more;
        }
    });
    EXPECT_EQ(send_buffer(c, cut, -1, &st), 0) << st.asfcode << " " << st.errstr;
    reader.join();
    ASSERT_EQ(got.size(), sent.size());
    /* PLAIN sends every byte xor 0x5A. */
    for (char &ch : got) ch = (char)(ch ^ 0x5A);
    EXPECT_TRUE(got == sent) << "every byte once, in order";
    EXPECT_EQ(context()->state, 2);

    std::string more;
    rscbufctl *first = send_until_cut(c, &more);
    ASSERT_NE(first, nullptr);
    std::vector<uint8_t> other((size_t)first->lbuff + 16, 'o');
    rscbufctl another = *first;
    another.buff = other.data();
    another.p = other.data() + first->p_offset;
    /* The layer itself takes back only the buffer it lent... */
    EXPECT_EQ(send_buffer(c, &another, 100, &st), -1);
    EXPECT_EQ(st.asfcode, -25563);
    EXPECT_EQ(context()->state, 6);
    /* ...and the glue resumes only from within the buffer cut short. */
    st = sync_status(c, 100);
    EXPECT_EQ(asf_csm_write(&st, &another), -1);
    EXPECT_EQ(st.asfcode, CSM_E_OTHERBUF);
    EXPECT_EQ(context()->state, 10) << "broken";
    asf_assoc_put_buffer(c, DRV_SLOT_SEND, first);
}

/* A chain output longer than a session packet can carry (100,000 bytes,
** staged in pieces of at most 32761) arrives whole: the server reads every
** byte once, in order. */
TEST_F(CsmGlueLive, OutputLongerThanAPacketGoesOutInPieces)
{
    AsfStatus st;
    ASSERT_EQ(open("PLAIN", &st), 0) << st.asfcode << " " << st.errstr;
    std::string text(100000, '\0');
    for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + (i * 7) % 26);
    std::vector<uint8_t> mem(text.begin(), text.end());
    rscbufctl b;
    memset(&b, 0, sizeof b);
    b.p = b.buff = mem.data();
    b.size = b.lbuff = (int32_t)mem.size();
    b.type = -2;
    std::string got;
    std::thread reader([&] {
        while (got.size() < text.size()) {
            std::string more = receive_text(accepted);
            if (more.rfind("<failed", 0) == 0) break;
            got += more;
        }
    });
    st = sync_status(client->a(), -1);
    EXPECT_EQ(asf_csm_write(&st, &b), 0) << st.asfcode << " " << st.errstr;
    reader.join();
    ASSERT_EQ(got.size(), text.size());
    for (char &ch : got) ch = (char)(ch ^ 0x5A);
    EXPECT_TRUE(got == text) << "every byte once, in order";
}

/* The peer ends every module: the read is -14507 (state 9); a write is
** then refused (-28087) and a close allowed. Again, a read after the end is
** -28087 and breaks the context, whose close is refused and whose abort
** goes through. */
TEST_F(CsmGlueLive, ReadAfterEveryModuleEnded)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        AsfStatus st;
        ASSERT_EQ(open("ENDER", &st), 0) << st.asfcode << " " << st.errstr;
        ASSERT_EQ(send_text(accepted, "END"), 0);
        rscbufctl *out = nullptr;
        st = sync_status(client->a());
        EXPECT_EQ(asf_csm_read(&st, &out), -1);
        EXPECT_EQ(st.asfcode, CSM_E_ENDED) << st.errstr;
        EXPECT_EQ(context()->state, 9);
        AsfRequest q;
        req_init(ASF_REQ_GETBUF, &q);
        ASSERT_EQ(request(client->a(), &q), 0);
        rscbufctl *b = q.p.buffer.buf;
        b->size = 1;
        st = sync_status(client->a());
        EXPECT_EQ(asf_csm_write(&st, b), -1);
        EXPECT_EQ(st.asfcode, CSM_E_CTXSTATE);
        asf_csm_return_buffer(&st, b);
        EXPECT_EQ(context()->state, 9);
        if (round == 0) {
            st = sync_status(client->a());
            EXPECT_EQ(asf_csm_close(&st), 0) << st.asfcode << " " << st.errstr;
            EXPECT_EQ(asf_csm_active(&st), 0);
            continue;
        }
        st = sync_status(client->a());
        EXPECT_EQ(asf_csm_read(&st, &out), -1);
        EXPECT_EQ(st.asfcode, CSM_E_CTXSTATE);
        EXPECT_EQ(context()->state, 10);
        EXPECT_EQ(asf_csm_close(&st), -1);
        EXPECT_EQ(st.asfcode, CSM_E_CTXSTATE);
        EXPECT_EQ(asf_csm_abort(&st), 0);
        EXPECT_EQ(asf_csm_active(&st), 0);
    }
}

/* ---- the asynchronous connect ---- */

int g_async_done;
int32_t g_async_code;
void async_done(AsfStatus *s, AsfRequest *)
{
    g_async_done++;
    g_async_code = s->asfcode;
}

/* An asynchronous connect over an entry naming CSMs runs the attempt of
** the synchronous loop: testlisten, its entry naming the same CSMs, opens
** its chain per connection; the client opens its chain after the
** transport and reads the reply through it, the completion comes once with
** code 0 and the association's chain stays open. A user with a password
** over csmseal goes out without the password and the chain authenticates
** the user; the current user's login (kind 17, presented as a user login)
** over csmzip is checked by trusted host. A configuration that cannot be
** read ends the connect, as in the synchronous loop, with -14589 and its
** name (the listener has its own). */
TEST(CsmGlueAsync, ConnectThroughAChain)
{
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    trvtest::write_host_files(dir.path());
    const std::string lib = std::string(TRV_PRODUCT_DIR) + "/lib/";
    const std::string secret = dir.file("csm.secret");
    trvtest::write_file(secret, "the asynchronous connect's secret\n");
    trvtest::write_file(dir.file("concsm.cfg"), "ZIP(\"" + lib + "csmzip.so\", \"level=6\")\n"
                                                "SEAL(\"" + lib + "csmseal.so\", \"secret=" + secret + "\")\n");
    const std::string good = dir.file("concsm.cfg"), missing = dir.file("none.cfg");
    ASSERT_NE(rt_thread_state(), nullptr);
    ASSERT_NO_FATAL_FAILURE(altest::seed_security(kServer));
    struct {
        const char *option;
        const char *user, *password;
        const char *line; /* null: the connect fails */
    } cases[] = {
        {"csm=(SEAL,\"mode=seal\")", "trvcsmuser", "s3cret", "chain open: user authenticated by the chain\n"},
        {"csm=(ZIP)", nullptr, nullptr, "chain open: user checked by trusted host\n"},
        {"csm=(ZIP)", nullptr, nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.option);
        AsfStatus ust = altest::fresh_status();
        asf_csm_unload(&ust);
        altest::free_layer();
        AsfStatus ist = altest::fresh_status();
        ASSERT_EQ(altest::init_layer(&ist), 0);
        int port = drvtest::free_port();
        ASSERT_GT(port, 0);
        SqlhostsRecord r = trvtest::sqlhosts_record(kServer, "trsoctcp", std::to_string(port), "127.0.0.1", c.option);
        ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 1, &r));
        trvtest::ListenerChild listener;
        ASSERT_TRUE(listener.start(kServer, {{"VIZURURICONCSMCFG", good}}));
        ASSERT_TRUE(listener.wait_ready()) << listener.out() << listener.err();
        trvtest::EnvVar cfg{"VIZURURICONCSMCFG", (c.line != nullptr ? good : missing).c_str()};

        Client client(kServer, "norvald", c.user, c.password);
        client.r.p.connect.service = client.rq.service;
        client.r.p.connect.options = client.rq.payload;
        client.r.p.connect.env = client.rq.env;
        AsfStatus st;
        memset(&st, 0, sizeof st);
        st.flags = ASF_ASYNC;
        st.timeout = 20000;
        st.asyncfunc = async_done;
        asf_assoc *a = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
        ASSERT_NE(a, nullptr);
        st.ascid = a;
        g_async_done = 0;
        g_async_code = -1;
        EXPECT_EQ(al_do_connect(&st, &client.r.p.connect), 0);
        /* The replies belong to the association from here on. */
        client.r.p.connect.reply_service = nullptr;
        client.r.p.connect.reply_payload = nullptr;
        EXPECT_EQ(g_async_done, 1);
        EXPECT_EQ(st.asyncfunc, async_done) << "the caller's completion is put back";
        st.flags = ASF_SYNC;
        if (c.line == nullptr) {
            EXPECT_EQ(g_async_code, CSM_E_OPEN);
            EXPECT_NE(std::string(st.errstr).find(missing), std::string::npos) << st.errstr;
            EXPECT_EQ(asf_csm_active(&st), 0);
            al_do_disconnect(&st, a->body, ASF_REQ_ABORT, nullptr);
            asf_assoc_destroy(a);
            EXPECT_EQ(listener.stop(), 0) << listener.err();
            continue;
        }
        EXPECT_EQ(g_async_code, 0) << st.errstr << "\n" << listener.out() << listener.err();
        EXPECT_EQ(asf_csm_active(&st), 1) << "the client's chain is open";
        EXPECT_TRUE(listener.wait_for(c.line)) << listener.out() << listener.err();
        if (c.password != nullptr) {
            ASSERT_NE(a->body->entry, nullptr);
            EXPECT_NE(a->body->entry->password, nullptr) << "the entry's password is put back after the attempt";
        }
        EXPECT_EQ(al_do_disconnect(&st, a->body, ASF_REQ_ABORT, nullptr), 0);
        asf_assoc_destroy(a);
        EXPECT_EQ(listener.stop(), 0) << listener.err();
    }
    AsfStatus ust = altest::fresh_status();
    asf_csm_unload(&ust);
    altest::free_layer();
}

} // namespace
