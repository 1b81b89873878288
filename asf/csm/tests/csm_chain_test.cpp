/*
** The CSM chain, its pump and the module interface, driven through the
** test modules (build/tests/csmtest): pass-through, transforming and
** ending modules, failing initialisations, handshake states and a peer
** exchange in the middle of a write. The chain's transport here is an
** in-memory queue standing in for the session layer (the glue's own
** transport is tested end to end over the test listener).
*/
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "asf/csm/csm.h"
#include "platform/win_module.h"
#include "testsupport/trv_test.h"

namespace {

// The transport double: written buffers are recorded in sent, and reads are served from to_read.
// One buffer, cb, backed by current, is reused for every read, so what a read returns holds only
// until the next one.
struct MemIo {
    std::vector<std::string> sent;
    std::deque<std::string> to_read;
    std::string current;
    CsmBuffer cb{};
    int releases = 0;

    static int32_t write(void *u, CsmBuffer *b)
    {
        auto *m = (MemIo *)u;
        if (b == nullptr) return -1;
        // The bytes are copied, so the record stays right after the caller reuses or releases its
        // buffer.
        m->sent.emplace_back((const char *)b->data, (size_t)b->len);
        return b->len;
    }
    static int32_t read(void *u, CsmBuffer **b)
    {
        auto *m = (MemIo *)u;
        // An empty queue is reported as a failed read instead of blocking, so a test that reads
        // too much fails rather than hangs.
        if (m->to_read.empty()) return -1;
        // The string is moved into current first because cb.data points into it; the queue entry
        // itself is gone after the pop.
        m->current = m->to_read.front();
        m->to_read.pop_front();
        m->cb.data = (uint8_t *)m->current.data();
        m->cb.len = (int32_t)m->current.size();
        *b = &m->cb;
        return m->cb.len;
    }
    static int32_t release(void *u, CsmBuffer *b)
    {
        auto *m = (MemIo *)u;
        // The memory belongs to this object, so release only counts the call and empties the
        // buffer.
        m->releases++;
        b->len = 0;
        return 1;
    }
    // The table carries this, so the object must stay in place and outlive the chain that uses it.
    CsmIoOps ops() { return CsmIoOps{this, release, read, write}; }
};

std::string lib(const char *kind)
{
    return std::string(TRV_CSMTEST_DIR) + "/" + kind + ".so";
}

// XOR with a fixed byte is its own inverse, so one helper gives the expected text for both
// directions: 'a' (0x61) becomes ';' (0x3B), and ';' becomes 'a' again.
std::string xored(const std::string &s)
{
    std::string r = s;
    for (char &c : r) c = (char)(c ^ 0x5A);
    return r;
}

// Every test gets its own directory, configuration and transport. Module libraries stay loaded at
// the operating system's discretion, but definitions start fresh with each configuration.
class CsmChainTest : public ::testing::Test
{
  public:
    trvtest::TempDir dir;
    CsmConfig *cfg = nullptr;
    MemIo io;
    CsmIoOps ops{};
    CsmOpenContext ctx{};
    CsmErrorBlock eb{};
    CsmConnParams params{};

    void SetUp() override
    {
        std::string text;
        // The library's base name in upper case becomes the definition name, so "plain" gives
        // PLAIN("<dir>/plain.so").
        for (const char *k : {"plain", "passive", "v4", "failinit", "state5", "pending", "ender", "send4", "noinit"}) {
            std::string name = k;
            for (char &c : name) c = (char)toupper(c);
            text += name + "(\"" + lib(k) + "\")\n";
        }
        // This file is never created. The load below must still succeed, so a missing library
        // shows up only when a chain is opened.
        text += "MISSING(\"" + dir.file("missing.so") + "\")\n";
        text += "ENDPLAIN ENDER, PLAIN\nENDPASS ENDER, PASSIVE\nGROUP PLAIN, PASSIVE\n";
        trvtest::write_file(dir.file("concsm.cfg"), text);
        ASSERT_EQ(csm_config_load(&cfg, dir.file("concsm.cfg").c_str(), &eb), 0) << eb.code << eb.msg;
        ops = io.ops();
    }
    void TearDown() override
    {
        // A failed open leaves no chain, so there may be nothing to abort. The abort comes before
        // the configuration is freed because instances point at its definitions.
        if (ctx.chain != nullptr) {
            CsmAbortReason r{0, "test"};
            csm_abort(&ctx, &r, &eb);
        }
        csm_config_free(&cfg, &eb);
    }
    int32_t open(const char *text, int32_t *flags)
    {
        // Clears code and result as well as the text, so nothing from an earlier open can satisfy
        // a later check.
        memset(&eb, 0, sizeof eb);
        return csm_client_open(&ctx, cfg, &ops, &params, text, 0, flags, &eb);
    }
    CsmInstance *module(int i)
    {
        CsmListNode *n = ctx.chain->instances.first;
        // The list begins with the head, so one extra step is taken: module(0) is the node after
        // it. With a single module, module(1) is the tail.
        for (int k = 0; k <= i && n != nullptr; k++) n = n->next;
        return n != nullptr ? (CsmInstance *)n->data : nullptr;
    }
};

/* Nothing takes part: the very buffer comes out, owned by the far end. */
TEST_F(CsmChainTest, PassThroughGivesTheVeryBuffer)
{
    // Starting at -1 shows that the open really stores the 0.
    int32_t flags = -1;
    ASSERT_EQ(open("PASSIVE", &flags), 0) << eb.code << eb.msg;
    EXPECT_EQ(flags, 0);
    std::string data = "hello";
    CsmBuffer in{(uint8_t *)data.data(), 5};
    CsmBuffer *out = nullptr;
    ASSERT_EQ(csm_write(ctx.chain, &in, &out, &eb), 0);
    EXPECT_EQ(out, &in);
    EXPECT_EQ(eb.result, 0);
    // After a write the owner is noted on the head's top frame and names the tail; after the read
    // below it is the other way round.
    EXPECT_EQ(csm_top(ctx.chain->head)->owner, ctx.chain->tail);
    EXPECT_EQ(csm_release_buffer(ctx.chain, out, 1, &eb), 0);
    EXPECT_EQ(io.releases, 1) << "the far end's buffer goes to the transport";
    ASSERT_EQ(csm_read(ctx.chain, &in, &out, &eb), 0);
    EXPECT_EQ(out, &in);
    EXPECT_EQ(csm_top(ctx.chain->tail)->owner, ctx.chain->head);
}

/* Only outgoing and incoming entries: opens at once, flags 3, both ways. */
TEST_F(CsmChainTest, TransformingModuleBothWays)
{
    int32_t flags = -1;
    ASSERT_EQ(open("PLAIN", &flags), 0) << eb.code << eb.msg;
    EXPECT_EQ(flags, 3);
    // The open succeeded without anything being sent to the peer.
    EXPECT_TRUE(io.sent.empty());
    std::string data = "abc";
    CsmBuffer in{(uint8_t *)data.data(), 3};
    CsmBuffer *out = nullptr;
    ASSERT_EQ(csm_write(ctx.chain, &in, &out, &eb), 0);
    // Fatal, because a pass-through here would make the text check below meaningless.
    ASSERT_NE(out, &in);
    EXPECT_EQ(std::string((char *)out->data, (size_t)out->len), xored("abc"));
    EXPECT_EQ(csm_release_buffer(ctx.chain, out, 1, &eb), 0);
    // The same input is used again, so the expected text also shows that the write left it
    // unchanged: an in-place XOR would make this read give "abc".
    ASSERT_EQ(csm_read(ctx.chain, &in, &out, &eb), 0);
    EXPECT_EQ(std::string((char *)out->data, (size_t)out->len), xored("abc"));
}

TEST_F(CsmChainTest, OpenFailures)
{
    struct {
        const char *text;
        int32_t code;
        std::string msg;
    } cases[] = {
        {"STATE5", CSM_E_NOTSENT, ""},
        {"V4", CSM_E_VERSION, "4: V4"},
        {"FAILINIT", -5004, "init refused"},
        {"NOINIT", CSM_E_NOINIT, lib("noinit")},
        {"MISSING", CSM_E_LOAD, dir.file("missing.so")},
        {"PLAIN, OTHER", CSM_E_OPTIONS, ""},
        {"", CSM_E_NONAME, ""},
        {"\"PLAIN\"", CSM_E_NOMEM, ""},
        {"UNKNOWN", CSM_E_UNDEFINED, "UNKNOWN"},
    };
    // All cases share one configuration, so V4 and FAILINIT have already failed once when they are
    // opened again below.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t flags = 0;
        EXPECT_EQ(open(c.text, &flags), -1);
        EXPECT_EQ(eb.code, c.code);
        EXPECT_EQ(std::string(eb.msg), c.msg);
        EXPECT_EQ(ctx.chain, nullptr) << "a failed open leaves no chain";
    }
    /* A wrong table version is never tried again: -1 without a code. */
    int32_t flags = 0;
    // The 0 checked next is the one open() put there before the call.
    EXPECT_EQ(open("V4", &flags), -1);
    EXPECT_EQ(eb.code, 0);
    /* A failed csm_init repeats its code. */
    EXPECT_EQ(open("FAILINIT", &flags), -1);
    EXPECT_EQ(eb.code, -5004);
}

TEST_F(CsmChainTest, StateTwoAtTheEndOfTheOpenLeavesDataPending)
{
    int32_t flags = 0;
    ASSERT_EQ(open("PENDING", &flags), 0) << eb.code;
    // The return value is still 0; only result tells the caller that data is waiting.
    EXPECT_EQ(eb.result, 1);
}

TEST_F(CsmChainTest, GroupInstancesTakeTheirOptionsInOrder)
{
    int32_t flags = 0;
    ASSERT_EQ(open("GROUP,\"one\",\"two\"", &flags), 0) << eb.code;
    ASSERT_NE(module(0), nullptr);
    EXPECT_STREQ(module(0)->def->name, "PLAIN");
    EXPECT_STREQ(module(0)->options, "one");
    EXPECT_STREQ(module(1)->def->name, "PASSIVE");
    EXPECT_STREQ(module(1)->options, "two");
    // The tail right after two modules shows that the group became exactly two instances.
    EXPECT_EQ(module(2)->kind, CSM_KIND_TAIL);
}

/* -5008 from incoming: the chain has ended (-14507), unless a module on the
** application side still takes part (-14509); passive ones end with it. */
TEST_F(CsmChainTest, EndingModule)
{
    struct {
        const char *text;
        int32_t code;
    } cases[] = {{"ENDER", CSM_E_ENDED}, {"ENDPLAIN", CSM_E_ACTIVE_BEYOND}, {"ENDPASS", CSM_E_ENDED}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t flags = 0;
        ASSERT_EQ(open(c.text, &flags), 0) << eb.code;
        std::string end = "END";
        CsmBuffer in{(uint8_t *)end.data(), 3};
        CsmBuffer *out = nullptr;
        EXPECT_EQ(csm_read(ctx.chain, &in, &out, &eb), -1);
        EXPECT_EQ(eb.code, c.code);
        // For ENDPLAIN only the code is checked, not the phases.
        if (c.code == CSM_E_ENDED) {
            EXPECT_EQ(module(0)->phase, CSM_PHASE_ENDED);
            // With ENDER alone the next instance is the tail, whose phase is not looked at.
            if (module(1)->kind == CSM_KIND_MODULE) {
                EXPECT_EQ(module(1)->phase, CSM_PHASE_ENDED);
            }
        }
        CsmAbortReason r{0, "test"};
        // The next case opens on the same ctx, so this chain has to be closed first.
        EXPECT_EQ(csm_abort(&ctx, &r, &eb), 0);
    }
}

/* State 4 in a write: the module's output goes to the peer first, then the
** module is called again at once with no input. */
TEST_F(CsmChainTest, PeerExchangeInTheMiddleOfAWrite)
{
    int32_t flags = 0;
    ASSERT_EQ(open("SEND4", &flags), 0) << eb.code;
    std::string data = "hi";
    CsmBuffer in{(uint8_t *)data.data(), 2};
    CsmBuffer *out = nullptr;
    ASSERT_EQ(csm_write(ctx.chain, &in, &out, &eb), 0) << eb.code << eb.msg;
    // Exactly one send: the transformed data is not written by csm_write itself but handed back in
    // out.
    EXPECT_EQ(io.sent, std::vector<std::string>{"MARK"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((char *)out->data, (size_t)out->len), xored("hi"));
    EXPECT_EQ(eb.result, 0);
    EXPECT_EQ(module(0)->phase, CSM_PHASE_ACTIVE);
    // The second call of the module must leave the frame count where it was, at the single bottom
    // frame.
    EXPECT_EQ(module(0)->depth, 1) << "no frame left behind";
    EXPECT_EQ(ctx.chain->head->depth, 1);
}

TEST_F(CsmChainTest, ReleaseBeforeAnyRunAndDump)
{
    int32_t flags = 0;
    ASSERT_EQ(open("PLAIN", &flags), 0);
    CsmBuffer b{};
    // On the same fresh chain the third argument decides the error: 0 gives CSM_E_NORUN, 2 gives
    // CSM_E_NOLOCK.
    EXPECT_EQ(csm_release_buffer(ctx.chain, &b, 0, &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_NORUN);
    EXPECT_EQ(csm_release_buffer(ctx.chain, &b, 2, &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_NOLOCK);
    // The out pointer is null too, but the missing chain is what gets reported.
    EXPECT_EQ(csm_write(nullptr, &b, nullptr, &eb), -1);
    EXPECT_EQ(eb.code, CSM_E_NOCHAIN);

    testing::internal::CaptureStdout();
    csm_dump("fresh", ctx.chain->head);
    // Without a title the title line is left out, while the leading blank line stays.
    csm_dump(nullptr, module(0));
    csm_dump(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nfresh\nCSM: VIRTUAL (HEAD)\nobj: DONE out: NO in: NO\n\n"
              "\nCSM: PLAIN \"\" (1 states)\nobj: DONE out: NO in: NO\n\n"
              "\nCSM: null\n\n");
}

/* Two threads open chains of one definition not yet initialised: its
** csm_init runs once. */
TEST_F(CsmChainTest, OneInitialisationUnderConcurrentOpens)
{
    // A configuration of its own gives a definition that no earlier open has initialised.
    trvtest::write_file(dir.file("two.cfg"), "TWICE(\"" + lib("pending") + "\")\n");
    CsmConfig *two = nullptr;
    ASSERT_EQ(csm_config_load(&two, dir.file("two.cfg").c_str(), &eb), 0);
    // This handle refers to the same loaded library the chains use, so its counter can be read
    // here. It is kept until the last read so that the library cannot be unloaded in between.
    HMODULE h = LoadLibraryA(lib("pending").c_str());
    ASSERT_NE(h, nullptr);
    auto *inits = (int32_t *)(void *)GetProcAddress(h, "csmtest_inits");
    ASSERT_NE(inits, nullptr);
    // Other tests in this process may have initialised the library already, so only the difference
    // counts.
    int32_t before = __atomic_load_n(inits, __ATOMIC_SEQ_CST);
    std::latch go(2);
    std::atomic<int> opened{0};
    // Each thread has its own context, error block and transport; only the configuration is
    // shared. The abort ends the chain before the local transport goes out of scope.
    auto run = [&] {
        CsmOpenContext c{};
        CsmErrorBlock e{};
        MemIo mio;
        CsmIoOps o = mio.ops();
        CsmConnParams p{};
        int32_t f = 0;
        // Neither thread goes on until both have arrived, which makes the two opens overlap as far
        // as possible.
        go.arrive_and_wait();
        if (csm_client_open(&c, two, &o, &p, "TWICE", 0, &f, &e) == 0) {
            opened++;
            CsmAbortReason r{0, "t"};
            csm_abort(&c, &r, &e);
        }
    };
    std::thread t1(run), t2(run);
    t1.join();
    t2.join();
    EXPECT_EQ(opened.load(), 2);
    // Two successful opens with a difference of 1 mean that one thread used the other's
    // initialisation.
    EXPECT_EQ(__atomic_load_n(inits, __ATOMIC_SEQ_CST) - before, 1);
    csm_config_free(&two, &eb);
    FreeLibrary(h);
}

} // namespace
