/*
** The connection layer's entry: request checking before and after an
** initialise, parameter-area sizes, error recording, refusals by the state
** table and the association mutex after a refusal, and the drop of an
** aborted association when no request or one request is pending.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "asf/al/tests/al_test_util.h"

using namespace altest;

namespace {

struct FrontDoorRow {
    const char *what;
    int32_t type;
    bool with_assoc;     /* status names a live association */
    int32_t rc;
    int32_t asfcode;
};

/* One table walked in order: the rows before the initialise see no layer. */
TEST(AsfFrontDoor, RequestsBeforeAndAfterInitialise)
{
    free_layer();
    AsfStatus mk = fresh_status();
    /* An association made outside the dispatcher so the rows can show that
    ** a refused request does not touch it. */
    asf_assoc *a = asf_assoc_new(&mk, ASF_KIND_CLIENT, nullptr);
    ASSERT_NE(a, nullptr);
    a->body->state = ASF_ST_OPEN;

    const FrontDoorRow rows[] = {
        {"type 23, no layer", 23, true, -1, ASF_E_BADTYPE},
        {"type -1, no layer", -1, true, -1, ASF_E_BADTYPE},
        {"send before initialise", ASF_REQ_SEND, true, -1, ASF_E_NOTINIT},
        {"connect before initialise", ASF_REQ_CONNECT, false, -1, ASF_E_NOTINIT},
        {"initialise", ASF_REQ_INIT, false, 0, 0},
        {"initialise again", ASF_REQ_INIT, true, 0, 0},
        {"type 18 without association", 18, false, -1, ASF_E_BADASSOC},
        {"type 19 without association", 19, false, -1, ASF_E_BADASSOC},
        {"type 18 on an association", 18, true, -1, ASF_E_BADASSOC},
        {"type 19 on an association", 19, true, -1, ASF_E_BADASSOC},
        {"type 23 after initialise", 23, true, -1, ASF_E_BADTYPE},
        {"type -1 after initialise", -1, true, -1, ASF_E_BADTYPE},
        {"no-operation 14", ASF_REQ_NOP14, false, 0, 0},
    };
    for (const FrontDoorRow &row : rows) {
        SCOPED_TRACE(row.what);
        AsfStatus st = fresh_status(row.with_assoc ? a : nullptr);
        strcpy(st.errstr, "left over");
        AsfRequest r;
        memset(&r, 0, sizeof r);
        if (req_init(row.type, &r) != 0) r.type = row.type;
        static AsfProtocolSelect all = {"", -1, "", -1, 1};
        if (row.type == ASF_REQ_INIT) {
            r.p.init.flags = 0x11;
            r.p.init.nselect = 1;
            r.p.init.select = &all;
        }
        EXPECT_EQ(asf_request(&st, &r), row.rc);
        EXPECT_EQ(st.asfcode, row.asfcode);
        EXPECT_EQ(st.oserr, 0);
        if (row.asfcode != 0) {
            EXPECT_STREQ(st.errstr, "");
        }
        if (row.type == ASF_REQ_INIT) {
            EXPECT_EQ(st.ascid, nullptr);
            EXPECT_NE(asf_global_get(0), nullptr);
        } else if (row.with_assoc) {
            EXPECT_EQ(st.ascid, a) << "a refused request keeps the caller's handle";
        } else {
            EXPECT_EQ(st.ascid, nullptr);
        }
        /* The association was not touched. */
        EXPECT_EQ(asf_assoc_valid(a), 1);
        EXPECT_EQ(a->body->state, ASF_ST_OPEN);
        for (int i = 0; i < 4; i++) EXPECT_EQ(a->body->pending[i].busy, 0);
    }
    EXPECT_EQ(asf_assoc_destroy(a), 0);
    free_layer();
}

TEST(AsfFrontDoor, MissingBlocks)
{
    AsfStatus st = fresh_status();
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    EXPECT_EQ(asf_request(&st, nullptr), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(asf_request(nullptr, &r), -1);
}

TEST(AsfFrontDoor, ReqInitClearsExactlyTheTypesArea)
{
    /* type -> size of its parameter area; 0: refused */
    const int32_t sizes[] = {112, 88, 56, 144, 88, 72, 24, 24, 16, 24, 16, 16,
                             16,  16, 24, 24,  16, 16, 0,  0,  56, 88, 88, 0};
    for (int32_t type = -1; type <= 23; type++) {
        SCOPED_TRACE(type);
        AsfRequest r;
        memset(&r, 0xAB, sizeof r);
        int32_t size = type < 0 ? 0 : sizes[type];
        if (size == 0) {
            EXPECT_EQ(req_init(type, &r), -1);
            for (size_t i = 0; i < sizeof r; i++) ASSERT_EQ(((uint8_t *)&r)[i], 0xAB) << "byte " << i;
            continue;
        }
        EXPECT_EQ(req_init(type, &r), 0);
        EXPECT_EQ(r.type, type);
        for (int32_t i = 0; i < 144; i++)
            ASSERT_EQ(r.p.bytes[i], i < size ? 0 : 0xAB) << "area byte " << i;
    }
    EXPECT_EQ(req_init(ASF_REQ_INIT, nullptr), -1);
}

TEST(AsfSetError, KeepsFifteenCharactersOfTheFileName)
{
    struct Row {
        const char *file;
        const char *kept;
    } rows[] = {
        {"asf/al/asfapi", "asf/al/asfapi"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"exactly-15-char", "exactly-15-char"},
        {"", ""},
    };
    for (const Row &row : rows) {
        AsfStatus st = fresh_status();
        memset(st.file, 'x', sizeof st.file);
        EXPECT_EQ(asf_set_error(&st, -25546, 12, row.file, 321), -25546);
        EXPECT_EQ(st.asfcode, -25546);
        EXPECT_EQ(st.oserr, 12);
        EXPECT_STREQ(st.file, row.kept);
        EXPECT_EQ(st.line, 321);
    }
    AsfStatus st = fresh_status();
    strcpy(st.file, "before");
    EXPECT_EQ(asf_set_error(&st, -406, 12, nullptr, 7), -406);
    EXPECT_STREQ(st.file, "before") << "no name given: the old one stays";
    EXPECT_EQ(asf_set_error(nullptr, -908, 0, "tl", 1), -908);
    int32_t secs = 77;
    EXPECT_EQ(sl_timeout_setting(&secs), -1);
    EXPECT_EQ(secs, 77);
}

TEST(AsfTables, PendingRecordsAndRows)
{
    struct Row {
        int32_t type;
        int32_t slot;
    } rows[] = {{3, ASF_PEND_SEND},  {5, ASF_PEND_SEND},  {6, ASF_PEND_SEND},   {9, ASF_PEND_SEND},
                {16, ASF_PEND_SEND}, {1, ASF_PEND_RECV},  {4, ASF_PEND_RECV},   {7, ASF_PEND_RECV},
                {17, ASF_PEND_RECV}, {20, ASF_PEND_RECV}, {21, ASF_PEND_RECV},  {22, ASF_PEND_RECV},
                {8, ASF_PEND_INTR},  {12, ASF_PEND_INTR}, {10, ASF_PEND_ABORT}, {0, -1},
                {2, -1},             {11, -1},            {13, -1},             {14, -1},
                {15, -1},            {18, -1},            {19, -1},             {23, -1},
                {-1, -1},            {1000, -1}};
    for (const Row &row : rows) EXPECT_EQ(al_pending_index(row.type), row.slot) << row.type;
    EXPECT_EQ(asf_request_table[18].handler, nullptr);
    EXPECT_EQ(asf_request_table[14].handler, al_nop);
    EXPECT_EQ(asf_request_table[21].completion, al_accept_done);
}

class AsfStates : public Layer {};

struct StateRow {
    const char *what;
    int32_t state;
    uint32_t lock;
    int32_t type;
    int32_t preset_busy;  /* pending record marked busy first, -1 none */
    int32_t asfcode;
    int32_t state_after;
};

/* Refusals by the state table and by a busy record leave the association
** alive, in the table's next state, and its mutex free for other threads. */
TEST_F(AsfStates, RefusalsKeepTheAssociationAndItsMutexFree)
{
    const StateRow rows[] = {
        {"disconnect, new", 0, 0, ASF_REQ_DISCONNECT, -1, ASF_E_STATE, 0},
        {"disconnect, dropped", 7, 0, ASF_REQ_DISCONNECT, -1, ASF_E_STATE, 8},
        {"disconnect, new, locked", 0, ASF_ASSOC_LOCK, ASF_REQ_DISCONNECT, -1, ASF_E_STATE, 0},
        {"disconnect, dropped, locked", 7, ASF_ASSOC_LOCK, ASF_REQ_DISCONNECT, -1, ASF_E_STATE, 8},
        {"abort, released, locked", 6, ASF_ASSOC_LOCK, ASF_REQ_ABORT, -1, ASF_E_STATE, 6},
        {"send, opening", 0, 0, ASF_REQ_SEND, -1, ASF_E_STATE, 0},
        {"second send, locked", 1, ASF_ASSOC_LOCK, ASF_REQ_SEND, ASF_PEND_SEND, ASF_E_BUSY, 1},
        {"second receive", 1, 0, ASF_REQ_RECEIVE, ASF_PEND_RECV, ASF_E_BUSY, 1},
    };
    for (const StateRow &row : rows) {
        SCOPED_TRACE(row.what);
        asf_assoc *a = make(ASF_KIND_CLIENT, row.state);
        a->flags = row.lock;
        if (row.preset_busy >= 0) a->body->pending[row.preset_busy].busy = 1;
        AsfStatus st = fresh_status(a);
        AsfRequest r;
        req_init(row.type, &r);
        EXPECT_EQ(asf_request(&st, &r), -1);
        EXPECT_EQ(st.asfcode, row.asfcode);
        EXPECT_STREQ(st.file, "asf/al/asfapi");
        EXPECT_EQ(st.ascid, a);
        ASSERT_EQ(asf_assoc_valid(a), 1);
        EXPECT_EQ(a->body->state, row.state_after);
        int32_t t = al_pending_index(row.type);
        EXPECT_EQ(a->body->pending[t].busy, row.preset_busy >= 0 ? 1 : 0);
        EXPECT_EQ(a->body->pending[t].work.flags, 0u) << "a refused request leaves its record unused";
        DWORD got = WAIT_FAILED;
        std::thread([&] {
            got = WaitForSingleObject(a->mutex, 10000);
            if (got == WAIT_OBJECT_0) ReleaseMutex(a->mutex);
        }).join();
        EXPECT_EQ(got, (DWORD)WAIT_OBJECT_0) << "the association's mutex was left held";
    }
}

/* A send on an open association runs: it marks its record busy while the
** handler runs and completes it again (the association has no send buffer
** parked, so the send is refused as a foreign buffer). */
TEST_F(AsfStates, AllowedRequestRunsAndCompletes)
{
    asf_assoc *a = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    AsfStatus st = fresh_status(a);
    st.flags = ASF_ASYNC; /* made synchronous: only an interrupt stays asynchronous */
    AsfRequest r;
    req_init(ASF_REQ_SEND, &r);
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG);
    EXPECT_EQ(st.flags, (uint32_t)ASF_SYNC);
    EXPECT_EQ(st.ascid, a);
    EXPECT_EQ(a->body->state, ASF_ST_OPEN);
    EXPECT_EQ(a->body->pending[ASF_PEND_SEND].busy, 0);
    EXPECT_EQ(a->body->pending[ASF_PEND_SEND].work.flags, 0u);

    /* While a send runs, a receive of the same association is let through
    ** (its handler runs and answers), and a second send is refused. */
    a->body->pending[ASF_PEND_SEND].busy = 1;
    req_init(ASF_REQ_RECEIVE, &r);
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC) << "no connection to receive from";
    req_init(ASF_REQ_SEND, &r);
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BUSY);
    EXPECT_EQ(a->body->pending[ASF_PEND_SEND].busy, 1);
    a->body->pending[ASF_PEND_SEND].busy = 0;
}

static int g_async_calls;
static AsfStatus *g_async_status;
static AsfRequest *g_async_req;

static void note_async(AsfStatus *st, AsfRequest *r)
{
    g_async_calls++;
    g_async_status = st;
    g_async_req = r;
}

/* An asynchronous interrupt completes at once and calls the caller's
** completion function once; its record is free for the next interrupt. */
TEST_F(AsfStates, AsynchronousInterruptCompletes)
{
    asf_assoc *a = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    for (int i = 0; i < 2; i++) {
        g_async_calls = 0;
        AsfStatus st = fresh_status(a);
        st.flags = ASF_ASYNC;
        st.asyncfunc = note_async;
        AsfRequest r;
        req_init(ASF_REQ_INTERRUPT, &r);
        EXPECT_EQ(asf_request(&st, &r), -1);
        EXPECT_EQ(st.asfcode, ASF_E_BADASSOC) << "nothing connected to interrupt";
        EXPECT_EQ(st.flags, (uint32_t)ASF_ASYNC) << "an interrupt keeps its asynchronous block";
        EXPECT_EQ(g_async_calls, 1);
        EXPECT_EQ(g_async_status, &st);
        EXPECT_EQ(g_async_req, &r);
        EXPECT_EQ(a->body->pending[ASF_PEND_INTR].busy, 0);
    }
    /* Flags 0 count as synchronous: the interrupt completes normally. */
    g_async_calls = 0;
    AsfStatus st = fresh_status(a);
    st.flags = 0;
    st.asyncfunc = note_async;
    AsfRequest r;
    req_init(ASF_REQ_INTERRUPT, &r);
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC) << "not a record found unused";
    EXPECT_EQ(st.flags, (uint32_t)ASF_SYNC);
    EXPECT_EQ(g_async_calls, 0);
    EXPECT_EQ(a->body->pending[ASF_PEND_INTR].busy, 0);
}

/* Inquire codes 4 and 0x104 need no association; any other code does. */
TEST_F(AsfStates, InquireCodesThatNeedNoAssociation)
{
    const struct {
        int32_t code;
        int32_t asfcode;
    } rows[] = {{4, 0}, {0x104, 0}, {8, ASF_E_BADASSOC}, {0x110, ASF_E_BADASSOC}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        AsfStatus st = fresh_status();
        AsfRequest r;
        req_init(ASF_REQ_INQUIRE, &r);
        r.p.inquire.code = row.code;
        EXPECT_EQ(asf_request(&st, &r), row.asfcode == 0 ? 0 : -1);
        EXPECT_EQ(st.asfcode, row.asfcode) << "the handler ran only for codes without an association";
        EXPECT_EQ(st.ascid, nullptr);
    }
}

/* A connect's association is made by the dispatcher and destroyed again
** when the connect fails; the caller keeps no handle to it. */
TEST_F(AsfStates, FailedConnectLeavesNoAssociation)
{
    asf_link_status link = {0, 0};
    AsfStatus st = fresh_status();
    st.flags = ASF_ASYNC;
    AsfRequest r;
    req_init(ASF_REQ_CONNECT, &r);
    r.p.connect.link = &link;
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADARG) << "the completion keeps the handler's failure (no service)";
    EXPECT_EQ(st.ascid, nullptr);
    EXPECT_EQ(r.p.connect.handle, nullptr);
    EXPECT_EQ(st.flags, (uint32_t)ASF_SYNC) << "a connect always runs synchronously";
}

class AsfAbort : public Layer {};

/* The orders in which an abort and a pending receive can complete. */
struct AbortRow {
    const char *what;
    int32_t mode;
    bool receive_pending;
    bool receive_first;    /* the receive completes before the abort begins */
};

TEST_F(AsfAbort, DropHappensOnceWhateverTheOrder)
{
    const AbortRow rows[] = {
        {"abort, nothing pending", ASF_ABORT_USUAL, false, false},
        {"abort while a receive is pending", ASF_ABORT_USUAL, true, false},
        {"receive completes, then abort", ASF_ABORT_USUAL, true, true},
        {"immediate abort while a receive is pending", ASF_ABORT_NOW, true, false},
    };
    for (const AbortRow &row : rows) {
        SCOPED_TRACE(row.what);
        asf_assoc *other = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
        list(other);
        asf_assoc *a = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
        list(a);
        ASSERT_EQ(g->nclients, 2);

        AsfStatus rst = fresh_status(a);
        AsfRequest rreq;
        req_init(ASF_REQ_RECEIVE, &rreq);
        AsfStatus *rwork = nullptr;
        if (row.receive_pending) {
            ASSERT_NE(asf_request_begin(&rst, &rreq, nullptr, &rwork), nullptr);
        }
        if (row.receive_first) {
            rwork->asfcode = 0;
            asf_request_complete(ASF_REQ_RECEIVE, rwork);
            EXPECT_EQ(rst.asfcode, 0);
            EXPECT_EQ(rst.ascid, a);
        }

        AsfStatus ast = fresh_status(a);
        AsfRequest areq;
        req_init(ASF_REQ_ABORT, &areq);
        areq.p.value.value = row.mode;
        /* Through the dispatcher: the abort handler (al_abort) keeps the abort
        ** for a pending receive, else the association is dropped at once. */
        asf_request(&ast, &areq);
        bool deferred = row.receive_pending && !row.receive_first && row.mode == ASF_ABORT_USUAL;
        bool immediate_pending = row.receive_pending && !row.receive_first && row.mode == ASF_ABORT_NOW;
        if (deferred) {
            EXPECT_EQ(ast.ascid, a);
            ASSERT_EQ(asf_assoc_valid(a), 1);
            EXPECT_EQ(a->body->state, ASF_ST_ABORTING);
            EXPECT_EQ(g->nclients, 2);
        } else if (immediate_pending) {
            EXPECT_EQ(ast.ascid, nullptr);
            ASSERT_EQ(asf_assoc_valid(a), 1) << "the receive's working block still lies in it";
            EXPECT_EQ(a->body->state, ASF_ST_DROPPED);
            EXPECT_EQ(g->nclients, 1);
        } else {
            EXPECT_EQ(ast.ascid, nullptr);
            EXPECT_EQ(asf_assoc_valid(a), 0);
            EXPECT_EQ(g->nclients, 1);
        }
        if (row.receive_pending && !row.receive_first) {
            rwork->asfcode = -25582; /* the receive saw its connection go */
            asf_request_complete(ASF_REQ_RECEIVE, rwork);
            EXPECT_EQ(rst.asfcode, ASF_ABORTED);
            EXPECT_EQ(rst.oserr, 0);
            EXPECT_EQ(rst.ascid, nullptr);
            EXPECT_EQ(asf_assoc_valid(a), 0);
        }
        EXPECT_EQ(g->nclients, 1);
        EXPECT_EQ(g->clients, other);
        EXPECT_EQ(other->body->prev, nullptr);
        EXPECT_EQ(other->body->next, nullptr);
        ASSERT_EQ(al_list_remove(g->mutex, &g->clients, other, &g->nclients), 0);
    }
}

} // namespace
