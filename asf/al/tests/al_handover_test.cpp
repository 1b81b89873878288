/*
** Tests of the hand-over of associations to a child process: the records
** through a pool and back, the exec prepare's all-or-nothing rule and its
** refusals (each leaving the association working), damaged hand-over bytes
** read from a real pipe named by ASF_C, and a real child (this executable,
** started through CreateProcessA with inheritance) that rebuilds a
** listener, an accepted server association and a client association of an
** in-process listener and uses all three. Nothing sleeps: the parent waits
** on the child's output lines and its end.
*/
#include <gtest/gtest.h>

/* First: the socket calls it brings rename a few names. */
#include "asf/net/tests/drv_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "asf/al/al_internal.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/asfslsqi.h"
#include "asf/pfslsqi/tests/pf_test_util.h"
#include "asf/tl/tl_transport.h"
#include "oslib/nt_security.h"
#include "oslib/os_const.h"
#include "platform/win_crt.h"
#include "platform/windows.h"
#include "registry/reg_layer.h"
#include "sqlclient/core/rt_thread.h"
#include "testsupport/listener_child.h"
#include "testsupport/trv_test.h"
#include "testsupport/sqlhosts_entry.h"

#undef select

#include "asf/al/tests/al_peer_util.h"
#include "asf/al/tests/al_test_util.h"

namespace
{

using namespace alpeer;

// The name ties the tests together: SetUp seeds the security data and writes the sqlhosts entry
// under it, and the listener and the clients open by it. The rebuilt child connects with it too,
// through the environment it takes over from the parent.
const char kServer[] = "trv_hov";

// Builds an initialise request in a local and runs it with a synchronous status. The request's
// fields are the results as well: rebuilt associations come back in inherit[i].handle, so a caller
// that wants them must pass out. Giving links fills the three link areas; slot 0 is the
// listener's, 1 the server's and 2 the client's. The plain tests pass flags 0x11, the ones that
// take over a hand-over pass 0x10011.
int32_t init_layer(uint32_t flags, AsfInitParams *out = nullptr, AsfStatus *st_out = nullptr,
                   asf_link_status *links = nullptr)
{
    // The request carries only a pointer to this selection, and being static it outlives the call.
    static AsfProtocolSelect all = {"", -1, "", -1, 1};
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = flags;
    r.p.init.value_a = 10;
    r.p.init.value_c = 100;
    r.p.init.nselect = 1;
    r.p.init.select = &all;
    if (links != nullptr)
        for (int i = 0; i < 3; i++) r.p.init.inherit[i].link = &links[i];
    AsfStatus st = sync_status(nullptr);
    int32_t rc = asf_request(&st, &r);
    if (out != nullptr) *out = r.p.init;
    if (st_out != nullptr) *st_out = st;
    return rc;
}

/* Both directions between a client and the server association it reached. */
void exchange(asf_assoc *client, asf_assoc *server, const std::string &tag)
{
    // The ASSERT on a send leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The tag makes each round's text different, so a
    // leftover from an earlier round cannot pass for this one.
    ASSERT_EQ(send_text(client, "ping " + tag), 0);
    EXPECT_EQ(receive_text(server), "ping " + tag);
    ASSERT_EQ(send_text(server, "pong " + tag), 0);
    EXPECT_EQ(receive_text(client), "pong " + tag);
}

// Value 1 asks for the hand-over: on success the variables are published, the associations are
// dropped and the layer state is gone. The tests pass 0 for cleaning up, in TearDown and at the
// end of a child.
int32_t exec_prepare(int32_t flags, AsfStatus *out = nullptr)
{
    AsfRequest x;
    req_init(ASF_REQ_EXEC, &x);
    x.p.value.value = flags;
    AsfStatus s = sync_status(nullptr);
    int32_t rc = asf_request(&s, &x);
    if (out != nullptr) *out = s;
    return rc;
}

// An empty value counts as not published, which is also how the initialise treats it (see
// EmptyVariableAndMissingLinkAreaAreIgnored).
bool published(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr && *v != '\0';
}

/* A listener, the server association it accepted and the client. */
class AlHandover : public ::testing::Test
{
  protected:
    // Must stay ahead of root, whose initialiser reads dir.path(); members are built in the order
    // they are declared.
    trvtest::TempDir dir;
    trvtest::EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};
    trvtest::EnvVar failover{"VIZURURIFAILOVERTIME", nullptr};
    trvtest::EnvVar dbg{"VIZURURIASFDBG", nullptr};
    trvtest::EnvVar server{"VIZURURISERVER", kServer};
    trvtest::EnvVar sqlhosts{"VIZURURISQLHOSTS", nullptr};
    // Fixture members are destroyed after TearDown has run, so TearDown can still read the
    // descriptor numbers a hand-over put into these variables.
    trvtest::EnvVar vars[4] = {{"ASF_G", nullptr}, {"ASF_S", nullptr}, {"ASF_C", nullptr}, {"ASF_L", nullptr}};
    int port = 0;
    // Both link areas are handed over by address when the listener is opened and the connection
    // accepted, so they are members and live as long as the fixture does.
    asf_link_status listen_link = {0, 0};
    asf_link_status server_link = {0, 0};
    std::unique_ptr<Client> client;
    asf_assoc *listener = nullptr;
    asf_assoc *accepted = nullptr;
    // Associations a hand-over has dropped. The layer state that listed them is gone by then, so
    // the test keeps the handles and TearDown destroys them.
    std::vector<asf_assoc *> dropped;

    void SetUp() override
    {
        trvtest::write_host_files(dir.path());
        ASSERT_NE(rt_thread_state(), nullptr);
        ASSERT_NO_FATAL_FAILURE(altest::seed_security(kServer));
        // The layer state belongs to the process, not to the fixture, so state left by an earlier
        // test is freed before this one initialises.
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        ASSERT_EQ(init_layer(0x11), 0);
        /* Port 0: a listener binds a port the system picks, and the entry
        ** is written again with it once it listens. */
        port = 0;
        ASSERT_NO_FATAL_FAILURE(trvtest::write_tcp_entry(kServer, port));
    }
    // The order matters. The client is joined first, so that nothing of it still runs in the
    // layer; then the layer is ended, if a successful hand-over has not already removed it; then
    // the dropped associations are destroyed. Last, the descriptor each variable still names is
    // closed, unset and empty variables being passed over.
    void TearDown() override
    {
        if (client) client->join();
        if (asf_global_get(0) != nullptr) exec_prepare(0);
        for (asf_assoc *a : dropped) asf_assoc_destroy(a);
        for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) {
            const char *fd = getenv(v);
            if (fd != nullptr && *fd != '\0') close(atoi(fd));
        }
    }

    /* Listener, accepted server association and connected client. */
    void open_all()
    {
        // The steps depend on each other: the listener opens with port 0, its real port is read
        // back, and only then can the entry lead a client to it. The client is started before
        // accept_one and joined after it, because joining first would wait for a connection that
        // this thread has yet to accept.
        ASSERT_NO_FATAL_FAILURE(listen_on(kServer, &listen_link, &listener));
        port = bound_port(listener);
        ASSERT_GT(port, 0);
        ASSERT_NO_FATAL_FAILURE(trvtest::write_tcp_entry(kServer, port));
        client = std::make_unique<Client>(kServer);
        client->start();
        ASSERT_NO_FATAL_FAILURE(accept_one(listener, &server_link, &accepted));
        client->join();
        ASSERT_EQ(client->rc, 0) << client->st.asfcode << " " << client->st.errstr;
        ASSERT_NE(client->a(), nullptr);
    }
};

/* ---- records through a pool ---- */

struct PoolBuf {
    // The pool works directly on this buffer, so bytes has to be declared before pool and is
    // destroyed after the pool has been freed.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(AL_PACK_SIZE, 0);
    asf_pool *pool = asf_pool_new(0, nullptr, bytes.data(), AL_PACK_SIZE);
    ~PoolBuf() { asf_pool_free(pool); }
    /* A reading pool over the bytes packed so far. */
    asf_pool *reader()
    {
        // The size is what has been packed so far, not AL_PACK_SIZE, so reading beyond the packed
        // data counts as running past the end. The new pool starts with its own mark at the
        // beginning, and the caller frees it.
        asf_pool *r = asf_pool_new(0, nullptr, bytes.data(), pool->used);
        return r;
    }
};

// Keeps a null text and an empty one apart in a comparison: null becomes "<null>" while "" stays
// "". It also avoids building a std::string from a null pointer.
std::string text_or_null(const char *t)
{
    return t != nullptr ? std::string(t) : std::string("<null>");
}

// Packs a client's service block, payload and identity and rebuilds them from the bytes alone. The
// expected texts and numbers are those pft::Request fills in by default, apart from the user name
// and the list, which are set here.
TEST(AlPackRecords, ClientRecordsRoundTrip)
{
    pft::Request rq;
    asf_free(nullptr, rq.service->user);
    rq.service->user = nullptr; /* a null user name comes back null */
    rq.list({"first", "", "third one"});
    PoolBuf pb;
    // The slots are fixed: service block, payload, environment. A client association has no
    // environment here, so the third slot is null.
    void *table[3] = {rq.service, rq.payload, nullptr};
    ASSERT_EQ(asf_pack_assoc(pb.pool, ASF_KIND_CLIENT, table), 0);
    int64_t idoff = -1;
    ASSERT_EQ(asf_pack_identity(pb.pool, &rq.identity, &idoff), 0);
    asf_pool *rd = pb.reader();
    void *back[3] = {nullptr, nullptr, nullptr};
    // Unpacking has to follow the order of packing, association first and identity second. A
    // record is taken only where the pool's mark stands, as the "offset not at the mark" case
    // below shows.
    ASSERT_EQ(asf_unpack_assoc(rd, ASF_KIND_CLIENT, back), 0);
    auto *s = (ServiceBlock *)back[0];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->user, nullptr);
    EXPECT_STREQ(s->password, "s3cret");
    EXPECT_STREQ(s->protocol, "sqli");
    EXPECT_STREQ(s->client_version, "9.410");
    EXPECT_STREQ(s->service_text, "svc7");
    EXPECT_STREQ(s->name, "norvald");
    EXPECT_EQ(s->level, 316);
    EXPECT_STREQ(s->family.type, "soctcp");
    auto *p = (ConnectPayload *)back[1];
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->kind, PF_PAYLOAD_REPLY);
    // The list was packed as a reply payload, so record is read as a TextList. Its middle text is
    // empty and has to come back as "", not as null.
    auto *tl = (TextList *)p->record;
    ASSERT_EQ(tl->count, 3);
    EXPECT_STREQ(tl->texts[0], "first");
    EXPECT_STREQ(tl->texts[1], "");
    EXPECT_STREQ(tl->texts[2], "third one");
    ClientIdentity *id = nullptr;
    ASSERT_EQ(asf_unpack_identity(rd, idoff, &id), 0);
    EXPECT_STREQ(id->host, "hostA");
    EXPECT_STREQ(id->cwd, "/home/marta");
    EXPECT_STREQ(id->program, "/usr/bin/client");
    EXPECT_EQ(id->pid, 4242);
    EXPECT_EQ(id->text_b, nullptr);
    EXPECT_EQ(rd->used, pb.pool->used) << "every byte packed was taken, in order";
    // Clearing releases what the identity holds but not the block itself, which is why a second
    // free follows.
    asf_identity_clear(nullptr, id);
    asf_free(nullptr, id);
    asf_service_free(nullptr, s);
    asf_payload_free(nullptr, p);
    asf_pool_free(rd);
}

// Covers the records the client test leaves out: open parameters, environments and a status reply.
// The two environments are an empty one and one that holds an ordinary value, a null value and an
// empty value, which all have to stay distinct.
TEST(AlPackRecords, ServerRecordsStatusReplyAndEnvironments)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> env;
    } cases[] = {{{}}, {{{"DBDATE", "Y4MD-"}, {"EMPTY", nullptr}, {"LANG", ""}}}};
    for (const Case &c : cases) {
        pft::Request rq;
        rq.open(PF_OPEN_D, 0x11, "srv", "db1", nullptr, "t4");
        rq.environment(c.env);
        PoolBuf pb;
        void *table[3] = {rq.service, rq.payload, rq.env};
        ASSERT_EQ(asf_pack_assoc(pb.pool, ASF_KIND_LISTENER, table), 0);
        asf_pool *rd = pb.reader();
        void *back[3] = {nullptr, nullptr, nullptr};
        ASSERT_EQ(asf_unpack_assoc(rd, ASF_KIND_LISTENER, back), 0);
        auto *o = (OpenParams *)((ConnectPayload *)back[1])->record;
        EXPECT_EQ(o->kind, PF_OPEN_D);
        EXPECT_EQ(o->flags, 0x11u);
        EXPECT_STREQ(o->server, "srv");
        EXPECT_STREQ(o->database, "db1");
        EXPECT_EQ(o->text3, nullptr);
        EXPECT_STREQ(o->text4, "t4");
        auto *env = (rt_connenv_t *)back[2];
        // An empty environment still comes back as a record, with count 0 and a null names array,
        // rather than as a null pointer.
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(env->count, (int32_t)c.env.size());
        if (c.env.empty()) {
            EXPECT_EQ(env->names, nullptr);
        }
        for (size_t i = 0; i < c.env.size(); i++) {
            EXPECT_EQ(text_or_null(env->names[i]), text_or_null(c.env[i].first));
            EXPECT_EQ(text_or_null(env->values[i]), text_or_null(c.env[i].second));
        }
        asf_service_free(nullptr, (ServiceBlock *)back[0]);
        asf_payload_free(nullptr, (ConnectPayload *)back[1]);
        asf_env_free(nullptr, env);
        asf_pool_free(rd);
    }
    /* A status reply's entries keep their bytes, NULs included. */
    pft::Request rq;
    ReplyStatus *rs = rq.status_reply(-951, 2, 3, {{7, "abc"}, {9, ""}});
    // The text becomes 'a', NUL, 'c' with its length still 3. The check further down compares
    // three counted bytes, because a C string comparison would stop after the 'a'.
    rs->entries[0].bytes[1] = 0;
    PoolBuf pb;
    int64_t off = -1;
    ASSERT_EQ(asf_pack_reply(pb.pool, rq.payload, &off), 0);
    asf_pool *rd = pb.reader();
    ConnectPayload *p = nullptr;
    ASSERT_EQ(asf_unpack_reply(rd, off, &p), 0);
    auto *back = (ReplyStatus *)p->record;
    EXPECT_EQ(back->error, -951);
    ASSERT_EQ(back->count, 2);
    EXPECT_EQ(back->entries[0].id, 7);
    EXPECT_EQ(std::string((char *)back->entries[0].bytes, 3), std::string("a\0c", 3));
    EXPECT_EQ(back->entries[1].length, 0);
    asf_payload_free(nullptr, p);
    asf_pool_free(rd);
    /* An entry whose length is the largest 32-bit count: its byte text's
    ** stored length can never match (length + 1 is not even an int). */
    {
        // In the packed bytes a pointer field holds a 64-bit offset from the start of the buffer.
        // The first copy follows the payload's record field to the ReplyStatus, the second follows
        // its entries field to the array, and the length of entry 0 is then overwritten in a copy
        // of the bytes.
        int64_t status;
        memcpy(&status, pb.bytes.data() + off + offsetof(ConnectPayload, record), 8);
        int64_t arr;
        memcpy(&arr, pb.bytes.data() + status + offsetof(ReplyStatus, entries), 8);
        std::vector<uint8_t> damaged(pb.bytes.begin(), pb.bytes.begin() + pb.pool->used);
        int32_t huge = INT32_MAX;
        memcpy(damaged.data() + arr + offsetof(ReplyEntry, length), &huge, 4);
        asf_pool *bad = asf_pool_new(0, nullptr, damaged.data(), (int32_t)damaged.size());
        ConnectPayload *q = nullptr;
        EXPECT_EQ(asf_unpack_reply(bad, off, &q), ASF_E_HANDOVER);
        asf_payload_free(nullptr, q);
        asf_pool_free(bad);
    }
    /* Malformed records of this process are refused before packing. */
    rq.environment({{"A", "1"}});
    // Leaves an environment that counts one entry but has no values array. The value and the array
    // are freed by hand first, since nothing would point to them once the field is null.
    asf_free(nullptr, rq.env->values[0]);
    asf_free(nullptr, rq.env->values);
    rq.env->values = nullptr;
    void *table[3] = {nullptr, nullptr, rq.env};
    PoolBuf pb2;
    EXPECT_EQ(asf_pack_assoc(pb2.pool, ASF_KIND_SERVER, table), ASF_E_BADARG);
    // The mark still at 0 shows that the check comes before the first byte is written, so a
    // refused record leaves no half-packed data in the pool.
    EXPECT_EQ(pb2.pool->used, 0);
    // The kinds in use are 1 for a client, 2 for a server and 3 for a listener, so 4 is the first
    // number beyond them.
    EXPECT_EQ(asf_pack_assoc(pb2.pool, 4, table), ASF_E_BADARG);
    EXPECT_EQ(asf_pack_assoc(nullptr, 1, table), ASF_E_BADARG);
}

/* ---- damaged hand-over bytes read from a pipe named by ASF_C ---- */

/* A packed client association of pft::Request's records. */
std::vector<uint8_t> packed_client(int64_t *list_at = nullptr, int64_t *text_at = nullptr)
{
    // Lays the bytes out as the inheriting side reads them: an AsfInherited header with its own
    // size and the state, then the association's table and records, then the identity. The two
    // optional results tell a caller where to damage the list and its first text.
    pft::Request rq;
    rq.list({"one", "two", "three"});
    std::vector<uint8_t> bytes(AL_PACK_SIZE, 0);
    asf_pool *pool = asf_pool_new(0, nullptr, bytes.data(), AL_PACK_SIZE);
    AsfInherited h;
    memset(&h, 0, sizeof h);
    h.size = AL_INHERITED_SIZE;
    h.value = ASF_ST_OPEN;
    memcpy(asf_pool_alloc(pool, AL_INHERITED_SIZE, nullptr), &h, sizeof h);
    void *table[3] = {rq.service, rq.payload, nullptr};
    EXPECT_EQ(asf_pack_assoc(pool, ASF_KIND_CLIENT, table), 0);
    int64_t off;
    EXPECT_EQ(asf_pack_identity(pool, &rq.identity, &off), 0);
    // Cuts the buffer to the bytes really used, so that the damage cases shorten or overwrite real
    // data and not trailing zeros.
    bytes.resize((size_t)pool->used);
    asf_pool_free(pool);
    /* Where the TextList record and the first text lie: after the header,
    ** the table, the ServiceBlock and its five texts, the payload record. */
    if (list_at != nullptr || text_at != nullptr) {
        // The table of 8-byte offsets follows the header directly: slot 0 leads to the service
        // block, and slot 1, 8 bytes on, to the payload. From there the offsets are followed to
        // the list, to its array of texts and to the text "one".
        int64_t payload;
        memcpy(&payload, bytes.data() + AL_INHERITED_SIZE + 8, 8);
        int64_t list;
        memcpy(&list, bytes.data() + payload + offsetof(ConnectPayload, record), 8);
        if (list_at != nullptr) *list_at = list;
        int64_t arr;
        memcpy(&arr, bytes.data() + list + offsetof(TextList, texts), 8);
        int64_t first;
        memcpy(&first, bytes.data() + arr, 8);
        if (text_at != nullptr) *text_at = first;
    }
    return bytes;
}

/* Writes bytes into a pipe and names its read end in ASF_C. */
void pipe_into_asf_c(const std::vector<uint8_t> &bytes)
{
    int fds[2];
    // Nobody reads while the bytes are written, so the pipe has to hold them all or the loop would
    // block. The longest input is AL_PACK_SIZE + 1, that is 2057 bytes, well below the 65536 asked
    // for.
    ASSERT_EQ(_pipe(fds, 65536, _O_BINARY), 0);
    size_t done = 0;
    while (done < bytes.size()) {
        int n = _write(fds[1], bytes.data() + done, (unsigned)(bytes.size() - done));
        ASSERT_GT(n, 0);
        done += (size_t)n;
    }
    // With the write end closed the reader meets the end of the data after the last byte. Left
    // open, a reader that waits for the end would hang on the short cases.
    _close(fds[1]);
    setenv("ASF_C", std::to_string(fds[0]).c_str(), 1);
}

// A bare layer without listener or sqlhosts entry. It is initialised with 0x11, so the tests can
// set the variables themselves and call the inheriting functions directly, or free the layer and
// initialise it again with 0x10011.
class AlInherit : public ::testing::Test
{
  protected:
    trvtest::EnvVar vars[4] = {{"ASF_G", nullptr}, {"ASF_S", nullptr}, {"ASF_C", nullptr}, {"ASF_L", nullptr}};
    void SetUp() override
    {
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
        ASSERT_EQ(init_layer(0x11), 0);
    }
    void TearDown() override
    {
        if (asf_global_get(0) != nullptr) al_global_free(nullptr);
    }
};

TEST_F(AlInherit, DamagedBytesFailAndKeepNothing)
{
    int64_t list_at = 0, text_at = 0;
    const std::vector<uint8_t> good = packed_client(&list_at, &text_at);
    ASSERT_GT(list_at, 0);
    // The bytes come in by value, so each case damages its own copy and good stays whole for the
    // next one.
    auto put32 = [](std::vector<uint8_t> b, size_t at, int32_t v) {
        memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto put64 = [](std::vector<uint8_t> b, size_t at, int64_t v) {
        memcpy(b.data() + at, &v, 8);
        return b;
    };
    std::vector<uint8_t> too_long = good;
    // One byte more than the largest hand-over. The added bytes are zero and the records before
    // them are intact, so it is the length alone that is wrong.
    too_long.resize(AL_PACK_SIZE + 1, 0);
    std::vector<uint8_t> no_nul = good;
    int32_t len;
    // A text is stored as a 4-byte length that counts the NUL, followed by its bytes. For "one"
    // the length is 4, so its NUL lies at text_at + 4 + 4 - 1 = text_at + 7, and that byte is
    // replaced.
    memcpy(&len, good.data() + text_at, 4);
    no_nul[(size_t)text_at + 4 + (size_t)len - 1] = 'x';
    // Nearly all cases end in ASF_E_HANDOVER. The exception is offset 4: it lies inside the bytes,
    // but it is not where the reading pool's mark stands, and the pool answers that with
    // ASF_E_NOMEM. Whoever changes the pool's checks should expect that difference to show here.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2), ASF_E_HANDOVER},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + AL_INHERITED_SIZE), ASF_E_HANDOVER},
        {"less than a header", std::vector<uint8_t>(good.begin(), good.begin() + 10), ASF_E_HANDOVER},
        {"first word not 28", put32(good, 0, 2056), ASF_E_HANDOVER},
        {"state outside the table", put32(good, 4, 99), ASF_E_HANDOVER},
        {"table offset past the end", put64(good, AL_INHERITED_SIZE, 1 << 20), ASF_E_HANDOVER},
        {"negative offset", put64(good, AL_INHERITED_SIZE, -7), ASF_E_HANDOVER},
        {"offset not at the mark", put64(good, AL_INHERITED_SIZE, 4), ASF_E_NOMEM},
        {"a count of a million", put32(good, (size_t)list_at + offsetof(TextList, count), 1000000), ASF_E_HANDOVER},
        {"a negative count", put32(good, (size_t)list_at + offsetof(TextList, count), -1), ASF_E_HANDOVER},
        {"a text length past the end", put32(good, (size_t)text_at, 5000), ASF_E_HANDOVER},
        {"a text without its NUL", no_nul, ASF_E_HANDOVER},
        {"more than 2056 bytes", too_long, ASF_E_HANDOVER},
    };
    asf_link_status link = {0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(pipe_into_asf_c(c.bytes));
        AsfInitParams init;
        memset(&init, 0, sizeof init);
        // Only the client's slot gets a link area, matching the kind asked for and the variable
        // ASF_C.
        init.inherit[2].link = &link;
        AsfStatus st = sync_status(nullptr);
        EXPECT_EQ(al_inherit_assocs(ASF_KIND_CLIENT, &st, &init), -1);
        EXPECT_EQ(st.asfcode, c.code);
        // A failed rebuild must leave nothing behind: no association in the layer's client list
        // and no handle in the request. The cases also run one after another on the same layer, so
        // a leftover would show up in the next one.
        EXPECT_EQ(asf_global_get(0)->clients, nullptr);
        EXPECT_EQ(init.inherit[2].handle, nullptr);
        EXPECT_EQ(getenv("ASF_C"), nullptr) << "the variable goes once read";
    }
    /* A descriptor text that is not one. */
    for (const char *v : {"abc", "12x", "100000", "-3"}) {
        // These never reach the reading of records, yet end with the same code as damaged bytes,
        // so a caller has one code to expect for a hand-over it cannot use.
        setenv("ASF_C", v, 1);
        AsfInitParams init;
        memset(&init, 0, sizeof init);
        init.inherit[2].link = &link;
        AsfStatus st = sync_status(nullptr);
        EXPECT_EQ(al_inherit_assocs(ASF_KIND_CLIENT, &st, &init), -1) << v;
        EXPECT_EQ(st.asfcode, ASF_E_HANDOVER) << v;
    }
}

/* The server's hand-over is read first and is damaged: the initialise
** fails, and the listener's and client's variables, which it never came to,
** are removed too and their pipes closed (their write ends see no reader). */
TEST_F(AlInherit, FailedKindRemovesEveryLaterVariable)
{
    std::vector<uint8_t> bad = packed_client();
    // Ten bytes are less than the 28-byte header, so the server's hand-over fails before any
    // record is looked at.
    bad.resize(10);
    int fds[2];
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
    ASSERT_EQ(_write(fds[1], bad.data(), (unsigned)bad.size()), (int)bad.size());
    _close(fds[1]);
    setenv("ASF_S", std::to_string(fds[0]).c_str(), 1);
    int later[2][2];
    const char *names[2] = {"ASF_L", "ASF_C"};
    // The write ends stay open here on purpose; they are how the test later learns whether the
    // read ends were closed.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(_pipe(later[i], 4096, _O_BINARY), 0);
        setenv(names[i], std::to_string(later[i][0]).c_str(), 1);
    }
    // SetUp has already initialised the layer with 0x11, so that state is freed and the next call
    // is a first initialise that reads the variables.
    al_global_free(nullptr);
    asf_link_status links[3] = {};
    AsfInitParams init;
    AsfStatus st;
    EXPECT_EQ(init_layer(0x10011, &init, &st, links), -1);
    EXPECT_EQ(st.asfcode, ASF_E_HANDOVER);
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_EQ(getenv(v), nullptr) << v;
    for (int i = 0; i < 2; i++) {
        // An empty pipe can be written to at once, so poll returns without waiting in either case.
        // What tells them apart is POLLERR, which a pipe's write end reports once no read end is
        // open.
        struct pollfd p = {later[i][1], POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << names[i];
        EXPECT_NE(p.revents & POLLERR, 0) << names[i] << ": the read end is closed";
        _close(later[i][1]);
    }
}

TEST_F(AlInherit, EmptyVariableAndMissingLinkAreaAreIgnored)
{
    asf_link_status links[3] = {};
    // An empty variable means that nothing was handed over: the initialise succeeds and the client
    // slot stays without a handle, although its link area was given.
    setenv("ASF_C", "", 1);
    al_global_free(nullptr);
    AsfInitParams init;
    AsfStatus st;
    EXPECT_EQ(init_layer(0x10011, &init, &st, links), 0) << st.asfcode;
    EXPECT_EQ(asf_global_get(0)->clients, nullptr);
    EXPECT_EQ(init.inherit[2].handle, nullptr);
    /* Without the kind's link area the variable is left alone. */
    setenv("ASF_C", "7", 1);
    // All link areas are null here. The call succeeds and leaves the 7 in place, so the kind is
    // passed over before its variable is taken.
    AsfInitParams none;
    memset(&none, 0, sizeof none);
    AsfStatus st2 = sync_status(nullptr);
    EXPECT_EQ(al_inherit_assocs(ASF_KIND_CLIENT, &st2, &none), 0);
    EXPECT_STREQ(getenv("ASF_C"), "7");
}

TEST_F(AlInherit, LayerValuesComeBack)
{
    asf_global *g = asf_global_get(0);
    g->value_b = 5;
    g->value_c = 77;
    g->value_a = 12;
    AsfStatus st = sync_status(nullptr);
    ASSERT_EQ(al_handover_global(&st), 0);
    ASSERT_TRUE(published("ASF_G"));
    // Zeroing the fields between the two calls makes sure that the values checked below came
    // through the pipe and were not simply still there.
    g->value_b = 0;
    g->value_c = 0;
    g->value_a = 0;
    ASSERT_EQ(al_inherit_global(&st), 0);
    EXPECT_EQ(g->value_b, 5);
    EXPECT_EQ(g->value_c, 77);
    EXPECT_EQ(g->value_a, 12);
    EXPECT_FALSE(published("ASF_G"));
    /* A short record. */
    std::vector<uint8_t> shorter(20, 0);
    // The first word states the full size, 28, but only 20 bytes follow in all. The failure
    // therefore comes from the missing 8 bytes and not from a wrong size word.
    int32_t size = 28;
    memcpy(shorter.data(), &size, 4);
    int fds[2];
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
    ASSERT_EQ(_write(fds[1], shorter.data(), 20), 20);
    _close(fds[1]);
    setenv("ASF_G", std::to_string(fds[0]).c_str(), 1);
    EXPECT_EQ(al_inherit_global(&st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_HANDOVER);
}

/* ---- the parent's exec prepare ---- */

TEST_F(AlHandover, TwoClientsPublishNothingAndDropNothing)
{
    ASSERT_NO_FATAL_FAILURE(open_all());
    AsfStatus s0 = sync_status(nullptr);
    // A bare second client, never connected, is put into the layer's list by hand. Its presence
    // raises the client count to 2, which is all the exec prepare needs to refuse, as one variable
    // carries one association.
    asf_assoc *second = asf_assoc_new(&s0, ASF_KIND_CLIENT, nullptr);
    ASSERT_NE(second, nullptr);
    asf_global *g = asf_global_get(0);
    ASSERT_EQ(al_list_insert(second, &second->body->next, g->mutex, &g->clients, &g->nclients), 0);
    AsfStatus st;
    EXPECT_EQ(exec_prepare(1, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_MANYASSOC);
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_FALSE(published(v)) << v;
    EXPECT_EQ(g->servers, accepted);
    EXPECT_EQ(accepted->body->state, ASF_ST_OPEN);
    ASSERT_NO_FATAL_FAILURE(exchange(client->a(), accepted, "still here"));
    // Taken off the list before it is destroyed, or the list would keep a pointer to freed memory
    // for the exec_prepare(0) in TearDown.
    ASSERT_EQ(al_list_remove(g->mutex, &g->clients, second, &g->nclients), 0);
    asf_assoc_destroy(second);
}

/* Associations the child could not use are refused before anything is
** dropped: the server (packed first) and the refused client keep working. */
TEST_F(AlHandover, RefusalsLeaveEveryAssociationWorking)
{
    ASSERT_NO_FATAL_FAILURE(open_all());
    asf_assoc *c = client->a();
    struct Case {
        const char *what;
        uint8_t session_flags;
        int32_t protocol_id;
        int32_t code;
    } cases[] = {
        {"framed session", SL_FRAMED, 0, ASF_E_HANDOVER},
        {"multiplexed session", SL_FRAMED | SL_MUX, 0, ASF_E_HANDOVER},
        {"secure connection", 0, DRV_PROTO_SSL, ASF_E_NOTSUPP},
    };
    // Each case only marks the live client as something that cannot be handed over; the connection
    // underneath stays plain. The old flags and protocol number are put back before exchange runs,
    // because that has to work on the real connection. A protocol_id of 0 in the table means that
    // it is left as it is.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        uint8_t flags = c->session->flags;
        int32_t proto = c->transport->conn.protocol_id;
        c->session->flags |= k.session_flags;
        if (k.protocol_id != 0) c->transport->conn.protocol_id = k.protocol_id;
        AsfStatus st;
        EXPECT_EQ(exec_prepare(1, &st), -1);
        EXPECT_EQ(st.asfcode, k.code) << st.errstr;
        c->session->flags = flags;
        c->transport->conn.protocol_id = proto;
        for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_FALSE(published(v)) << v;
        EXPECT_EQ(accepted->body->state, ASF_ST_OPEN);
        // The transport is checked as well as the association: a server that had been packed and
        // half taken down could still show an open association state.
        EXPECT_EQ(accepted->transport->state, TL_ST_OPEN);
        ASSERT_NO_FATAL_FAILURE(exchange(c, accepted, k.what));
    }
}

std::string self_exe()
{
    char path[4096];
    // readlink writes no terminating NUL, so one byte of the buffer is held back for it. On
    // failure the result is an empty text.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

/* The child's side of HandsAllThreeKindsToAChild: it rebuilds the three
** associations, passes data between the client and the server association,
** accepts a new connection on the listener and reports each step on a line. */
TEST(AlHandoverChild, DISABLED_Rebuild)
{
    // Started by hand with disabled tests enabled, there would be nothing to rebuild, so the test
    // skips itself. The parent notices a skip by the count of passed tests.
    if (getenv("ASF_C") == nullptr) GTEST_SKIP() << "run by AlHandover.HandsAllThreeKindsToAChild";
    ASSERT_NE(rt_thread_state(), nullptr);
    ASSERT_EQ(security_init(), 0);
    asf_link_status links[3] = {};
    AsfInitParams init;
    AsfStatus st;
    // Flags 0x10011 with all three link areas make this initialise read the parent's variables;
    // afterwards they must be gone, so that a process started from here does not take them for its
    // own.
    ASSERT_EQ(init_layer(0x10011, &init, &st, links), 0) << st.asfcode << " " << st.errstr;
    asf_assoc *l = init.inherit[0].handle, *s = init.inherit[1].handle, *c = init.inherit[2].handle;
    ASSERT_TRUE(l != nullptr && s != nullptr && c != nullptr);
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_EQ(getenv(v), nullptr) << v;
    printf("rebuilt %d %d %d\n", l->body->kind, s->body->kind, c->body->kind);
    auto *reply = (TextList *)c->body->payload;
    (void)reply;
    // Client and server association are the two ends of the parent's one connection, and both now
    // live in this process. Data sent on either end therefore comes back on the other, without
    // help from the parent.
    ASSERT_EQ(send_text(c, "from the child's client"), 0);
    printf("server got: %s\n", receive_text(s).c_str());
    ASSERT_EQ(send_text(s, "from the child's server"), 0);
    printf("client got: %s\n", receive_text(c).c_str());
    // Shows that the listener itself came over working and not just as a record: a fresh client
    // finds it by the entry holding the parent's port, and the rebuilt listener accepts it.
    Client again(kServer);
    again.start();
    asf_link_status second_link = {0, 0};
    asf_assoc *second = nullptr;
    ASSERT_NO_FATAL_FAILURE(accept_one(l, &second_link, &second));
    again.join();
    ASSERT_EQ(again.rc, 0);
    printf("listener accepted\n");
    // Standard output is a pipe here and so is buffered in blocks. Flushing now gets the step
    // lines to the parent even if the closing call goes wrong.
    fflush(stdout);
    exec_prepare(0);
}

TEST_F(AlHandover, HandsAllThreeKindsToAChild)
{
    ASSERT_NO_FATAL_FAILURE(open_all());
    asf_assoc *c = client->a();
    // Kept here because the layer state that lists them is gone after a successful prepare; the
    // loop below checks their state and TearDown destroys them.
    dropped = {listener, accepted, c};
    AsfStatus st;
    ASSERT_EQ(exec_prepare(1, &st), 0) << st.asfcode << " " << st.errstr;
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_TRUE(published(v)) << v;
    EXPECT_EQ(asf_global_get(0), nullptr) << "the layer state goes after the hand-over";
    for (asf_assoc *a : dropped) EXPECT_EQ(a->body->state, ASF_ST_DROPPED);

    // The child is this same executable restricted to one disabled test. The text is held in a
    // std::string because CreateProcessA takes a writable command line, which line.data() gives.
    std::string line = self_exe() + " --gtest_also_run_disabled_tests --gtest_filter=AlHandoverChild.DISABLED_Rebuild";
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    // The parent's own copy of the write end has to go before the reading starts. While it is open
    // the pipe has a writer, and the read loop would not end when the child does.
    CloseHandle(w);
    std::string out;
    char buf[512];
    // The output is read to its end before the wait for the process. The other way round, a child
    // that fills the pipe would wait for a reader while the parent waits for it.
    DWORD n = 0;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(r);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << out;
    EXPECT_NE(out.find("rebuilt 3 2 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("server got: from the child's client\n"), std::string::npos) << out;
    EXPECT_NE(out.find("client got: from the child's server\n"), std::string::npos) << out;
    EXPECT_NE(out.find("listener accepted\n"), std::string::npos) << out;
    // The exit code alone is not enough: a run in which the test skipped itself, or in which the
    // filter matched nothing, also ends with 0. Only a test that really ran and passed gives a
    // count of 1.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

/* On a client association of the SQL test server: a leave check (84) and
** its answer, the farewell (56) and its echo, then the release. */
void leave_check_and_release(asf_assoc *c)
{
    // The lengths are given because the texts contain NULs and a plain C string would end at the
    // first byte. The request is 0x0054, which is 84, followed by 0x000c; the farewell is 0x0038,
    // which is 56.
    const std::string leave("\x00\x54\x00\x0c", 4), bye("\x00\x38", 2);
    ASSERT_EQ(send_text(c, leave), 0);
    std::string got;
    // The answer is six bytes long and may arrive in pieces, so it is collected until it is
    // complete. receive_text reports a failure as a text beginning with "<failed"; without the
    // check that text would be taken for part of the answer.
    while (got.size() < 6) {
        std::string more = receive_text(c);
        ASSERT_EQ(more.rfind("<failed", 0), std::string::npos) << more;
        got += more;
    }
    EXPECT_EQ(got, std::string("\x00\x54\x00\x00\x00\x0c", 6));
    ASSERT_EQ(send_text(c, bye), 0);
    EXPECT_EQ(receive_text(c), bye);
    AsfRequest d;
    req_init(ASF_REQ_DISCONNECT, &d);
    AsfStatus ds;
    EXPECT_EQ(request(c, &d, &ds), 0) << ds.asfcode << " " << ds.errstr;
}

/* The child's side of ClientOfTheTestListenerGoesToAChild: it rebuilds the
** client association, sends a leave check (84) and the farewell (56) and
** reads their answers, releases the association and says so. */
TEST(AlHandoverChild, DISABLED_TestListenerClient)
{
    if (getenv("ASF_C") == nullptr) GTEST_SKIP() << "run by AlHandover.ClientOfTheTestListenerGoesToAChild";
    ASSERT_NE(rt_thread_state(), nullptr);
    ASSERT_EQ(security_init(), 0);
    asf_link_status links[3] = {};
    AsfInitParams init;
    AsfStatus st;
    ASSERT_EQ(init_layer(0x10011, &init, &st, links), 0) << st.asfcode << " " << st.errstr;
    asf_assoc *c = init.inherit[2].handle;
    ASSERT_NE(c, nullptr);
    // The parent published only ASF_C, so the listener and server slots stay empty although their
    // link areas were given.
    EXPECT_EQ(init.inherit[0].handle, nullptr);
    EXPECT_EQ(init.inherit[1].handle, nullptr);
    ASSERT_NO_FATAL_FAILURE(leave_check_and_release(c));
    printf("child released\n");
    fflush(stdout);
    exec_prepare(0);
}

/* Runs this executable's test filter as a child through CreateProcessA with
** inheritance; its standard output and exit code. */
std::string run_child(const std::string &filter, DWORD *code)
{
    std::string line = self_exe() + " --gtest_also_run_disabled_tests --gtest_filter=" + filter;
    HANDLE r, w;
    *code = 99;
    // The exit code is preset to 99 and changes only when the child has ended within 60 seconds. A
    // pipe or process that could not be made, or a child that runs too long, therefore fails the
    // caller's check for 0.
    if (!CreatePipe(&r, &w, nullptr, 0)) return "";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(r);
        CloseHandle(w);
        return "";
    }
    // Without this the read loop below would go on waiting after the child has ended, since the
    // parent itself would still count as a writer.
    CloseHandle(w);
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(r);
    if (WaitForSingleObject(pi.hProcess, 60000) == (DWORD)WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return out;
}

/* A client association of the SQL test server handed to a child: the
** listener accepted one connection; the parent's drop sends nothing on it
** (the listener logs nothing between the accept and the child's requests);
** the child's leave check, farewell and release arrive on that connection. */
TEST_F(AlHandover, ClientOfTheTestListenerGoesToAChild)
{
    // Hides the fixture's member of the same name, which stays null in this test. The server is a
    // separate process here, so this process holds only a client association.
    trvtest::ListenerChild listener;
    ASSERT_NO_FATAL_FAILURE(trvtest::start_on_free_port(listener, kServer, {"-D", dir.path() + "/tl"}, {}, &port));
    /* The work database the test server makes at start. */
    client = std::make_unique<Client>(std::string("dizazevo@") + kServer);
    client->start();
    client->join();
    ASSERT_EQ(client->rc, 0) << client->st.asfcode << " " << client->st.errstr << "\n" << listener.out();
    ASSERT_TRUE(listener.wait_for("accepted: ")) << listener.out();
    asf_assoc *c = client->a();
    dropped = {c};
    AsfStatus st;
    ASSERT_EQ(exec_prepare(1, &st), 0) << st.asfcode << " " << st.errstr;
    // A variable appears only for a kind that has an association; with a client alone the server's
    // and listener's stay unpublished.
    EXPECT_TRUE(published("ASF_C"));
    EXPECT_FALSE(published("ASF_S"));
    EXPECT_FALSE(published("ASF_L"));
    EXPECT_EQ(c->body->state, ASF_ST_DROPPED);

    DWORD code = 99;
    std::string out = run_child("AlHandoverChild.DISABLED_TestListenerClient", &code);
    EXPECT_EQ(code, 0u) << out << "\nlistener:\n" << listener.out() << listener.err();
    EXPECT_NE(out.find("child released\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // The child has ended by now, but the listener writes its log in a process of its own, so the
    // test waits for the last line before it examines the text.
    ASSERT_TRUE(listener.wait_for("released\n")) << listener.out();
    const std::string &log = listener.out();
    // Exactly one accept shows that the child carried on with the parent's connection and did not
    // open a second one.
    EXPECT_EQ(listener.count("accepted: "), 1u) << log;
    size_t at = log.find("accepted: ");
    size_t first_request = log.find("request ", at);
    ASSERT_NE(first_request, std::string::npos) << log;
    EXPECT_EQ(log.find("receive ended", at), std::string::npos) << "the parent's drop ended nothing\n" << log;
    // The comparison runs from the first request to the end of the log, so the three lines must be
    // complete, in this order and with nothing after them.
    EXPECT_EQ(log.compare(first_request, std::string::npos, "request 84\nrequest 56\nreleased\n"), 0) << log;
    EXPECT_EQ(listener.stop(), 0) << listener.err();
}

/* A local pipe connection (the driver's server program on the other end)
** cannot be carried to a child: the driver's export answers -1 without a
** code, recorded as -25597; nothing is published or dropped and the
** connection goes on working. */
TEST_F(AlHandover, LocalPipeIsRefusedAndKeepsWorking)
{
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string host(name);
    // Keeps the host name up to its first dot, so "marlin.lan" would become "marlin"; a name
    // without a dot is kept whole.
    host = host.substr(0, host.find('.'));
    SqlhostsRecord recs[2];
    memset(recs, 0, sizeof recs);
    // Record 0 is kServer's entry again, so that both entries are in the list this call writes;
    // record 1 is the pipe server on this machine. The pipe entry has no port, and its service is
    // just "-".
    for (int i = 0; i < 2; i++) {
        recs[i].stamp = SQLHOSTS_RECORD_STAMP;
        snprintf(recs[i].server, sizeof recs[i].server, "%s", i == 0 ? kServer : "trv_hovpip");
        snprintf(recs[i].host, sizeof recs[i].host, "%s", i == 0 ? "127.0.0.1" : host.c_str());
        snprintf(recs[i].service, sizeof recs[i].service, "%s", i == 0 ? std::to_string(port).c_str() : "-");
        snprintf(recs[i].protocol, sizeof recs[i].protocol, "%s", i == 0 ? "trsoctcp" : "tripcpip");
    }
    ASSERT_EQ(0, QrvnRegSqlHostsEx2(nullptr, REG_MODE_WRITE, REG_ID_SQLHOSTS, 2, recs));
    /* The server program's log would come through standard error. */
    int saved = dup(2), devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    // Only the short stretch in which the client connects runs with standard error turned away.
    // The copy that dup2 places on 2 is passed on to a started program, while devnull itself is
    // closed on exec.
    dup2(devnull, 2);
    client = std::make_unique<Client>("@trv_hovpip");
    client->start();
    client->join();
    // Standard error is restored before the next ASSERT, which could leave the test early and so
    // keep it turned away for the rest of the run.
    dup2(saved, 2);
    close(saved);
    close(devnull);
    ASSERT_EQ(client->rc, 0) << client->st.asfcode << " " << client->st.errstr;
    asf_assoc *c = client->a();
    // Makes sure that the connection really is a pipe, so that the refusal below is for that
    // reason.
    ASSERT_EQ(c->transport->conn.protocol_id, DRV_PROTO_PIPE);
    AsfStatus st;
    EXPECT_EQ(exec_prepare(1, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_HANDOVER) << st.errstr;
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_FALSE(published(v)) << v;
    EXPECT_EQ(c->body->state, ASF_ST_OPEN);
    // The other end is a server program and not an association of this process, so exchange cannot
    // be used; a full leave check with farewell and release shows that the connection still works.
    ASSERT_NO_FATAL_FAILURE(leave_check_and_release(c));
}

} // namespace

namespace
{

/* The export without a variable: a heap text with the read descriptor's
** number, whose pipe holds the packed association; the association keeps
** the descriptor until it is dropped. */
TEST_F(AlHandover, ExportToAChildGivesTheDescriptorAsText)
{
    ASSERT_NO_FATAL_FAILURE(open_all());
    asf_assoc *c = client->a();
    // The export finds its association through the status, not through an argument. That is why
    // the last call below, with a status that has none, is refused with ASF_E_BADASSOC.
    AsfStatus st = sync_status(c);
    char *text = nullptr;
    ASSERT_EQ(asf_assoc_export_child(&st, &text), 0) << st.asfcode << " " << st.errstr;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(c->body->handover_valid, 1);
    EXPECT_EQ(std::to_string(c->body->handover_fd), text);
    for (const char *v : {"ASF_G", "ASF_S", "ASF_C", "ASF_L"}) EXPECT_FALSE(published(v)) << v;
    // One byte larger than the greatest allowed size: a packing that is too long then shows up as
    // n above AL_PACK_SIZE and is not cut down to a length that looks right.
    std::vector<uint8_t> got(AL_PACK_SIZE + 1);
    int n = _read(c->body->handover_fd, got.data(), (unsigned)got.size());
    ASSERT_GE(n, AL_INHERITED_SIZE);
    EXPECT_LE(n, AL_PACK_SIZE);
    AsfInherited h;
    memcpy(&h, got.data(), sizeof h);
    EXPECT_EQ(h.size, AL_INHERITED_SIZE);
    EXPECT_EQ(h.value, ASF_ST_OPEN);
    asf_free(nullptr, text);
    AsfStatus none = sync_status(nullptr);
    EXPECT_EQ(asf_assoc_export_child(&none, &text), -1);
    EXPECT_EQ(none.asfcode, ASF_E_BADASSOC);
}

/* The socket's number comes over the pipe as data: a number that names a
** file, a datagram socket or nothing in the child fails the rebuild with
** -25597 and the descriptor it named stays open and untouched. */
TEST_F(AlHandover, DescriptorThatIsNoStreamSocketIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(open_all());
    asf_assoc *c = client->a();
    AsfStatus st = sync_status(c);
    char *text = nullptr;
    ASSERT_EQ(asf_assoc_export_child(&st, &text), 0) << st.asfcode << " " << st.errstr;
    asf_free(nullptr, text);
    std::vector<uint8_t> good(AL_PACK_SIZE + 1);
    // Takes the packed bytes back out of the pipe, so the test has a genuine hand-over of a live
    // socket to alter.
    int n = _read(c->body->handover_fd, good.data(), (unsigned)good.size());
    ASSERT_GE(n, AL_INHERITED_SIZE + (int)sizeof(SockPriv));
    good.resize((size_t)n);
    /* The socket driver's block closes the packed bytes. */
    const size_t fd_at = good.size() - sizeof(SockPriv) + offsetof(SockPriv, fd);
    // Reads the number at the computed place and compares it with the client's real socket. If the
    // packed layout changes, the test stops here and does not go on to overwrite some other field.
    int32_t sock = 0;
    memcpy(&sock, good.data() + fd_at, 4);
    ASSERT_EQ(sock, ((SockPriv *)c->transport->conn.priv)->fd);

    int file = open((dir.path() + "/not-a-socket").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    SOCKET dgram = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(dgram, INVALID_SOCKET);
    /* A number far above those the pipes below take. */
    int gone = fcntl(file, F_DUPFD_CLOEXEC, 1000);
    // The file's duplicate was asked for at 1000 or above and is closed again. New descriptors
    // take the lowest free number, so the pipes opened in the loop do not land on this one and the
    // number stays unused.
    ASSERT_GE(gone, 1000);
    close(gone);
    struct Case {
        const char *what;
        int32_t fd;
        bool open_after;
    } cases[] = {
        {"a regular file", file, true},
        {"a datagram socket", (int32_t)dgram, true},
        {"a closed number", gone, false},
    };
    asf_global *g = asf_global_get(0);
    // The fixture's own client is in the list already, so the count is compared with this value
    // and not with 0.
    const int32_t clients = g->nclients;
    asf_link_status link = {0, 0};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = good;
        // The socket number is the only thing changed; all records around it stay valid, so the
        // refusal can only come from what the number names.
        memcpy(bytes.data() + fd_at, &k.fd, 4);
        ASSERT_NO_FATAL_FAILURE(pipe_into_asf_c(bytes));
        AsfInitParams init;
        memset(&init, 0, sizeof init);
        init.inherit[2].link = &link;
        AsfStatus in = sync_status(nullptr);
        EXPECT_EQ(al_inherit_assocs(ASF_KIND_CLIENT, &in, &init), -1);
        EXPECT_EQ(in.asfcode, ASF_E_HANDOVER) << in.errstr;
        EXPECT_EQ(init.inherit[2].handle, nullptr);
        EXPECT_EQ(g->nclients, clients);
        // fcntl gives -1 for a number that is not open. The file and the datagram socket have to
        // stay open after the refusal, because they belong to the process and not to the
        // hand-over.
        EXPECT_EQ(fcntl(k.fd, F_GETFD) != -1, k.open_after);
    }
    EXPECT_EQ(lseek(file, 0, SEEK_END), 0) << "nothing was written to the file";
    closesocket(dgram);
    close(file);
    // Exporting, unlike the exec prepare, does not drop the association, and the failed rebuilds
    // in the same process did not disturb it either.
    EXPECT_EQ(c->body->state, ASF_ST_OPEN);
}

} // namespace
