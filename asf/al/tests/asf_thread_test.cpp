/*
** The connection layer's entry on several threads: an abort and a pending
** receive completing at the same moment, many rounds, and the owner thread
** of the layer. Threads start together on a latch; nothing sleeps. Also the
** interleavings of an abort with a running send or receive taken one step
** at a time on one thread.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>

#include "asf/al/tests/al_test_util.h"

using namespace altest;

namespace {

class AsfRace : public Layer {};

/* A receive is pending; an abort begins and both complete on two threads
** released together. Whatever the interleaving, the association is dropped
** and destroyed exactly once, a receive that completes on an aborting
** association reports 2, and the rest of the client list is intact. */
TEST_F(AsfRace, AbortAndReceiveCompleteTogether)
{
    asf_assoc *other = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    list(other);
    int receive_dropped = 0, abort_dropped = 0;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        AsfStatus mk = fresh_status();
        asf_assoc *a = asf_assoc_new(&mk, ASF_KIND_CLIENT, nullptr);
        ASSERT_NE(a, nullptr);
        a->body->state = ASF_ST_OPEN;
        list(a);
        ASSERT_EQ(g->nclients, 2);

        AsfStatus rst = fresh_status(a);
        AsfRequest rreq;
        req_init(ASF_REQ_RECEIVE, &rreq);
        AsfStatus *rwork = nullptr;
        ASSERT_NE(asf_request_begin(&rst, &rreq, nullptr, &rwork), nullptr);

        AsfStatus ast = fresh_status(a);
        AsfRequest areq;
        req_init(ASF_REQ_ABORT, &areq);
        areq.p.value.value = ASF_ABORT_USUAL;
        bool abort_began = false;

        std::latch go(2);
        std::thread receiver([&] {
            go.arrive_and_wait();
            rwork->asfcode = -25582;
            asf_request_complete(ASF_REQ_RECEIVE, rwork);
        });
        std::thread aborter([&] {
            go.arrive_and_wait();
            AsfStatus *awork = nullptr;
            AsfAssocBody *body = asf_request_begin(&ast, &areq, nullptr, &awork);
            if (body == nullptr) return;
            abort_began = true;
            al_abort(awork, body, &areq); /* keeps the abort while the receive is pending */
            awork->asfcode = 0;
            asf_request_complete(ASF_REQ_ABORT, awork);
        });
        receiver.join();
        aborter.join();

        ASSERT_TRUE(abort_began) << "the abort found the association open or aborting";
        EXPECT_EQ(asf_assoc_valid(a), 0) << "dropped and destroyed";
        EXPECT_NE(rst.ascid == nullptr, ast.ascid == nullptr) << "exactly one caller saw it destroyed";
        if (rst.ascid == nullptr) {
            receive_dropped++;
            EXPECT_EQ(rst.asfcode, ASF_ABORTED);
            EXPECT_EQ(rst.oserr, 0);
        } else {
            abort_dropped++;
            EXPECT_EQ(ast.asfcode, 0);
        }
        EXPECT_TRUE(rst.asfcode == ASF_ABORTED || rst.asfcode == -25582);
        ASSERT_EQ(g->nclients, 1);
        EXPECT_EQ(g->clients, other);
        EXPECT_EQ(other->body->prev, nullptr);
        EXPECT_EQ(other->body->next, nullptr);
    }
    EXPECT_EQ(receive_dropped + abort_dropped, 300);
    RecordProperty("dropped_by_receive", receive_dropped);
    RecordProperty("dropped_by_abort", abort_dropped);
}

/* A receive begins (without the association's mutex) on one thread while
** an abort runs on another, both whole requests released together; an
** interrupt of the association runs throughout, so that the abort is always
** left to a later completion and the receive's handle stays good. Whatever
** the interleaving the receive ran before the abort (its own code, or 2 when
** the abort came while it ran) or was refused (-25598), and the interrupt's
** completion, last, drops and destroys the association. */
TEST_F(AsfRace, ReceiveBeginsWhileAnAbortRuns)
{
    asf_assoc *other = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    list(other);
    int ran = 0, aborted = 0, refused = 0;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        AsfStatus mk = fresh_status();
        asf_assoc *a = asf_assoc_new(&mk, ASF_KIND_CLIENT, nullptr);
        ASSERT_NE(a, nullptr);
        al_state_set(a->body, ASF_ST_OPEN);
        list(a);
        AsfStatus ist = fresh_status(a);
        AsfRequest ireq;
        req_init(ASF_REQ_INTERRUPT, &ireq);
        AsfStatus *iwork = nullptr;
        ASSERT_NE(asf_request_begin(&ist, &ireq, nullptr, &iwork), nullptr);

        AsfStatus rst = fresh_status(a), ast = fresh_status(a);
        AsfRequest rreq, areq;
        req_init(ASF_REQ_RECEIVE, &rreq);
        req_init(ASF_REQ_ABORT, &areq);
        areq.p.value.value = ASF_ABORT_USUAL;
        int32_t arc = -2;
        std::latch go(2);
        std::thread receiver([&] {
            go.arrive_and_wait();
            asf_request(&rst, &rreq);
        });
        std::thread aborter([&] {
            go.arrive_and_wait();
            arc = asf_request(&ast, &areq);
        });
        receiver.join();
        aborter.join();
        EXPECT_EQ(arc, 0);
        EXPECT_EQ(ast.asfcode, 0);
        ASSERT_EQ(asf_assoc_valid(a), 1) << "the running interrupt keeps it";
        EXPECT_EQ(al_state_get(a->body), ASF_ST_ABORTING);
        if (rst.asfcode == ASF_E_BADASSOC)
            ran++; /* nothing connected to receive from */
        else if (rst.asfcode == ASF_ABORTED)
            aborted++;
        else if (rst.asfcode == ASF_E_STATE)
            refused++;
        else
            ADD_FAILURE() << "receive ended with " << rst.asfcode;

        iwork->asfcode = 0;
        asf_request_complete(ASF_REQ_INTERRUPT, iwork);
        EXPECT_EQ(asf_assoc_valid(a), 0) << "dropped and destroyed by the last request";
        EXPECT_EQ(ist.ascid, nullptr);
        ASSERT_EQ(g->nclients, 1);
        EXPECT_EQ(g->clients, other);
    }
    EXPECT_EQ(ran + aborted + refused, 300);
    RecordProperty("receive_ran", ran);
    RecordProperty("receive_aborted", aborted);
    RecordProperty("receive_refused", refused);
}

/* A send or receive completes without the association's mutex unless an
** abort or a drop came while it ran: each interleaving of one thread's
** steps, the running request first begun on an open, listed association.
** The abort (begun through the dispatcher, or the drop of an exec prepare
** made outside it) must leave the drop to the request, which then drops
** and destroys the association, clears its caller's handle and reports 2
** for its failed end; the other client on the list stays. */
TEST_F(AsfRace, RunningSendOrReceiveSeesAnAbortThatCameMeanwhile)
{
    const struct {
        const char *what;
        int32_t type;
        bool through_dispatcher; /* else dropped as an exec prepare drops */
    } rows[] = {
        {"send, abort request", ASF_REQ_SEND, true},
        {"receive, abort request", ASF_REQ_RECEIVE, true},
        {"send, drop outside the dispatcher", ASF_REQ_SEND, false},
        {"receive, drop outside the dispatcher", ASF_REQ_RECEIVE, false},
    };
    asf_assoc *other = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    list(other);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        AsfStatus mk = fresh_status();
        asf_assoc *a = asf_assoc_new(&mk, ASF_KIND_CLIENT, nullptr);
        ASSERT_NE(a, nullptr);
        a->body->state = ASF_ST_OPEN;
        list(a);

        AsfStatus rst = fresh_status(a);
        AsfRequest rreq;
        req_init(row.type, &rreq);
        AsfStatus *rwork = nullptr;
        ASSERT_NE(asf_request_begin(&rst, &rreq, nullptr, &rwork), nullptr);

        AsfStatus ast = fresh_status(a);
        AsfRequest areq;
        req_init(ASF_REQ_ABORT, &areq);
        areq.p.value.value = ASF_ABORT_USUAL;
        if (row.through_dispatcher) {
            AsfStatus *awork = nullptr;
            AsfAssocBody *body = asf_request_begin(&ast, &areq, nullptr, &awork);
            ASSERT_NE(body, nullptr);
            al_abort(awork, body, &areq); /* keeps the abort while the receive is pending */
            awork->asfcode = 0;
            asf_request_complete(ASF_REQ_ABORT, awork);
            EXPECT_EQ(ast.ascid, a) << "the abort leaves the drop to the running request";
            EXPECT_EQ(asf_assoc_valid(a), 1);
        } else {
            al_assoc_drop(&ast, a->body, &areq); /* its code is the bare association's close */
        }
        rwork->asfcode = -25582;
        asf_request_complete(row.type, rwork);
        EXPECT_EQ(asf_assoc_valid(a), 0) << "dropped and destroyed by the request that ran";
        EXPECT_EQ(rst.ascid, nullptr);
        EXPECT_EQ(rst.asfcode, ASF_ABORTED);
        ASSERT_EQ(g->nclients, 1);
        EXPECT_EQ(g->clients, other);
    }
}

/* The first thread to claim the layer owns it; another thread is refused
** and does not become the owner by asking. */
TEST_F(AsfRace, OwnerIsTheFirstThread)
{
    EXPECT_EQ(asf_owner_check(), -1) << "no owner yet";
    int32_t first_set = 1, first_check = 1, second_set = 0, second_check = 0;
    std::latch claimed(1), refused(1);
    std::thread first([&] {
        first_set = asf_owner_set();
        first_check = asf_owner_check();
        claimed.count_down();
        refused.wait();
        /* Still the owner after the other thread asked. */
        first_check = first_check == 0 ? asf_owner_check() : first_check;
    });
    std::thread second([&] {
        claimed.wait();
        second_set = asf_owner_set();
        second_check = asf_owner_check();
        refused.count_down();
    });
    first.join();
    second.join();
    EXPECT_EQ(first_set, 0);
    EXPECT_EQ(first_check, 0);
    EXPECT_EQ(second_set, -1);
    EXPECT_EQ(second_check, -1);
    EXPECT_EQ(asf_owner_set(), -1) << "the main thread is not the owner either";
}

TEST(AsfOwner, NoLayerNoOwner)
{
    free_layer();
    EXPECT_EQ(asf_owner_set(), -1);
    EXPECT_EQ(asf_owner_check(), -1);
}

} // namespace
