/*
** Associations: handles that name no live association are refused by the
** dispatcher and by every operation without being read; buffer slots;
** connect and transport records; the layer lists, the move of a removed
** server association's children, and the abort of a whole list.
*/
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "asf/al/tests/al_test_util.h"
#include "asf/pfslsqi/pf_connrec.h"
#include "asf/tl/tl_transport.h"

using namespace altest;

namespace {

// The tests call the association operations directly or through asf_request, then read the fields
// of the associations and of the global record to see what changed. The fixtures add nothing of
// their own: from Layer they take the record g and the helpers make() and list(). Making and
// listing are separate steps, so a test decides which associations are on a list and in what order
// before it removes, drops or aborts them. The layer is process-wide, so the initialise test,
// which uses no fixture, frees any existing layer before it builds one by request.
class AsfHandles : public Layer {};

// Selects how the loop in the next test builds its handle. DESTROYED was valid once, and LOOKALIKE
// carries the right magic bytes, so neither a null check nor a look at the contents is enough to
// refuse them all.
enum BadKind { NULL_HANDLE, ALL_BITS, DESTROYED, LOOKALIKE };

/* Each bad handle through the dispatcher and every operation that takes a
** handle. The look-alike is a heap copy of a live association's handle part
** (both magics, the live one's mutex): it must be refused all the same and
** left exactly as it was. Under AddressSanitizer a read of the destroyed
** association would fail the test. */
TEST_F(AsfHandles, BadHandlesAreRefusedUnread)
{
    asf_assoc *good = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
    AsfStatus gst = fresh_status(good);
    // The good association needs a transport of its own, so that sharing from it to the bad handle
    // below can fail only because of the bad handle.
    ASSERT_EQ(asf_assoc_new_transport(&gst), 0);
    const struct {
        const char *what;
        BadKind kind;
    } rows[] = {{"null", NULL_HANDLE}, {"all bits set", ALL_BITS}, {"destroyed", DESTROYED}, {"look-alike", LOOKALIKE}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        asf_assoc *bad = nullptr;
        asf_assoc *copy = nullptr;
        switch (row.kind) {
        case NULL_HANDLE:
            break;
        case ALL_BITS:
            // Not null, yet no object can lie there, so an operation that guards only against null
            // would fault on it.
            bad = (asf_assoc *)~(uintptr_t)0;
            break;
        case DESTROYED: {
            AsfStatus st = fresh_status();
            // Created without make() and not added to made, because it is destroyed two lines on.
            // From then on the pointer serves only as a handle value.
            bad = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
            ASSERT_NE(bad, nullptr);
            ASSERT_EQ(asf_assoc_destroy(bad), 0);
            break;
        }
        case LOOKALIKE:
            bad = (asf_assoc *)malloc(sizeof(asf_assoc));
            memcpy(bad, good, sizeof(asf_assoc));
            // A second copy is the snapshot: bad is handed to the operations and compared with
            // this one at the end of the round.
            copy = (asf_assoc *)malloc(sizeof(asf_assoc));
            memcpy(copy, bad, sizeof(asf_assoc));
            ASSERT_EQ(memcmp(&bad->magic, "RFSA", 4), 0);
            break;
        }

        /* The dispatcher: a request that needs an existing association. */
        for (int32_t type : {ASF_REQ_SEND, ASF_REQ_DISCONNECT, ASF_REQ_ABORT, ASF_REQ_INQUIRE, ASF_REQ_RECV_REQUEST}) {
            SCOPED_TRACE(type);
            AsfStatus st = fresh_status(bad);
            AsfRequest r;
            req_init(type, &r);
            // A receive-request names a second association in its parameters. The good one goes
            // there, so the refusal must come from the handle in the status block.
            if (type == ASF_REQ_RECV_REQUEST) r.p.accept.newassoc = good;
            EXPECT_EQ(asf_request(&st, &r), -1);
            EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
        }
        /* A receive-request whose named association is the bad one. */
        {
            AsfStatus st = fresh_status(good);
            AsfRequest r;
            req_init(ASF_REQ_RECV_REQUEST, &r);
            // The reverse of the case above: the status names the good association and only the
            // parameter is bad.
            r.p.accept.newassoc = bad;
            EXPECT_EQ(asf_request(&st, &r), -1);
            EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
        }

        EXPECT_EQ(asf_assoc_valid(bad), 0);
        EXPECT_EQ(asf_assoc_kind(bad, nullptr), -1);
        AsfStatus st = fresh_status(bad);
        // Operations that take a status block return the error code itself and also record it
        // there; those without one, such as asf_assoc_free_request, can only answer -1.
        EXPECT_EQ(asf_assoc_set_request(&st, 1, "tr", "soctcp"), ASF_E_BADASSOC);
        EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
        EXPECT_EQ(asf_assoc_free_request(bad), -1);
        st = fresh_status(bad);
        EXPECT_EQ(asf_assoc_new_transport(&st), ASF_E_BADASSOC);
        EXPECT_EQ(asf_assoc_free_transport(bad), -1);
        EXPECT_EQ(asf_assoc_share_transport(bad, good), -1);
        EXPECT_EQ(asf_assoc_share_transport(good, bad), -1);
        uint8_t mem[16];
        // The descriptor starts away from its reset position. A reset as in PutAndTake would move
        // p from mem + 3 to mem + 6 and size from 1 to 16 - 6 = 10, and the comparison below would
        // show it.
        rscbufctl buf = {mem + 3, 1, 0, nullptr, mem, 16, 6};
        rscbufctl before = buf;
        EXPECT_EQ(asf_assoc_put_buffer(bad, ASF_BUF_SEND, &buf), -1);
        EXPECT_EQ(memcmp(&buf, &before, sizeof buf), 0) << "nothing reset through a bad handle";
        EXPECT_EQ(asf_assoc_put_buffer(bad, ASF_BUF_RECV, &buf), -1);
        rscbufctl *out = nullptr;
        EXPECT_EQ(asf_assoc_take_buffer(bad, ASF_BUF_RECV, &out), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(asf_assoc_pack_size(bad), -1);
        // This call answers 0 for a refused handle, so its result alone cannot tell a refusal from
        // a stored value of 0.
        EXPECT_EQ(asf_raw_assoc_value(bad), 0);
        EXPECT_EQ(asf_raw_assoc_destroy(bad), -1);
        asf_assoc *next = nullptr;
        // Both list calls get the real client list, so the count is kept to show that a refused
        // insert or removal leaves it alone.
        int32_t count = g->nclients;
        EXPECT_EQ(al_list_insert(bad, &next, g->mutex, &g->clients, &g->nclients), -1);
        EXPECT_EQ(al_list_remove(g->mutex, &g->clients, bad, &g->nclients), -1);
        EXPECT_EQ(g->nclients, count);
        EXPECT_EQ(asf_assoc_destroy(bad), -1);

        // Only the look-alike is memory the test allocated itself. It goes back through free,
        // since asf_assoc_destroy has just refused it.
        if (row.kind == LOOKALIKE) {
            EXPECT_EQ(memcmp(bad, copy, sizeof(asf_assoc)), 0) << "the look-alike was written to";
            free(bad);
            free(copy);
        }
    }
    EXPECT_EQ(asf_assoc_valid(good), 1);
    EXPECT_EQ(good->body->state, ASF_ST_OPEN);
    // Success here also shows that the refused share calls left the transport attached to the good
    // association.
    EXPECT_EQ(asf_assoc_free_transport(good), 0);
}

TEST_F(AsfHandles, NewAssociationAndRawAssociation)
{
    asf_link_status link = {7, 7};
    AsfStatus st = fresh_status();
    // A leftover value, so that the 0 expected below proves a successful create clears the code.
    st.asfcode = 99;
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_CLIENT, &link);
    ASSERT_NE(a, nullptr);
    // Made directly and not by make(), so the test adds it to made itself. The raw association
    // further down is destroyed within the test and is not added.
    made.push_back(a);
    EXPECT_EQ(st.asfcode, 0);
    // Both magics are compared as bytes in memory, not as integers, which pins the order in which
    // they are stored.
    EXPECT_EQ(memcmp(&a->magic, "RFSA", 4), 0);
    EXPECT_EQ(memcmp(&a->end_magic, "FSAR", 4), 0);
    asf_link_status *got = nullptr;
    EXPECT_EQ(asf_assoc_kind(a, &got), ASF_KIND_CLIENT);
    EXPECT_EQ(got, &link);
    EXPECT_EQ(a->creq_mark, 0);
    EXPECT_EQ(a->header_room, 6);
    EXPECT_EQ(a->body->peer.pid, -1);
    EXPECT_EQ(a->body->peer.uid, -1);
    EXPECT_EQ(asf_assoc_pack_size(a), 2056);
    EXPECT_EQ(asf_raw_assoc_value(a), 0) << "not a raw association";
    EXPECT_EQ(asf_raw_assoc_destroy(a), -1);

    // A value other than 0 and -1 cannot be confused with the answers the operations give on
    // refusal.
    asf_assoc *r = asf_raw_assoc_new(-12345);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(asf_assoc_kind(r, &got), ASF_KIND_RAW);
    EXPECT_EQ(got, &r->own_link) << "no link area given: its own bytes";
    EXPECT_EQ(asf_raw_assoc_value(r), -12345);
    EXPECT_EQ(asf_raw_assoc_destroy(r), 0);
    // The value was -12345 a moment ago, so 0 shows that the handle is refused once its
    // association is destroyed.
    EXPECT_EQ(asf_raw_assoc_value(r), 0);
}

/* A handle one thread has checked (and so remembers as live) is refused
** once another thread destroys its association, and before that stays
** valid on both; a new association is valid on a thread that had checked
** others. */
TEST_F(AsfHandles, CheckedHandleDestroyedByAnotherThreadIsRefused)
{
    AsfStatus st = fresh_status();
    asf_assoc *a = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
    asf_assoc *b = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only b is added to made: the thread below destroys a, and it must not be destroyed a second
    // time.
    made.push_back(b);
    // Checking the two in turn, several times over, gives this thread the chance to remember both
    // as live before the other thread acts.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(asf_assoc_valid(a), 1);
        EXPECT_EQ(asf_assoc_valid(b), 1);
    }
    // Neither start value is an expected result, so a thread body that did not run would fail the
    // checks.
    int32_t other_valid = -1, destroyed = -1;
    std::thread t([&] {
        other_valid = asf_assoc_valid(a);
        destroyed = asf_assoc_destroy(a);
    });
    // The join must come before the results are read: it orders the thread's writes to both
    // variables, and its destruction of a, before the checks below.
    t.join();
    EXPECT_EQ(other_valid, 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(asf_assoc_valid(a), 0) << "read after its destruction";
    // Forgetting a must not cost this thread its other live handles.
    EXPECT_EQ(asf_assoc_valid(b), 1);
    asf_assoc *c = asf_assoc_new(&st, ASF_KIND_CLIENT, nullptr);
    ASSERT_NE(c, nullptr);
    made.push_back(c);
    EXPECT_EQ(asf_assoc_valid(c), 1);
}

class AsfSlots : public Layer {};

// An association has four buffer slots, one for each direction, normal and out-of-band. The puts
// fill all four, and the takes then work on what the puts left.
TEST_F(AsfSlots, PutAndTake)
{
    asf_assoc *a = make(ASF_KIND_CLIENT);
    uint8_t m1[64], m2[64], m3[1], m4[1];
    rscbufctl send = {m1 + 20, 3, 0, nullptr, m1, 64, 6};
    rscbufctl recv = {m2 + 9, 5, 0, nullptr, m2, 64, 6};
    rscbufctl oobr = {m3, 0, 0, nullptr, m3, 1, 0};
    rscbufctl oobs = {m4, 0, 0, nullptr, m4, 1, 0};

    // The accepted send descriptor is rewound to its base plus the room of 6: p goes from m1 + 20
    // to m1 + 6, and size becomes 64 - 6 = 58.
    EXPECT_EQ(asf_assoc_put_buffer(a, 9, &send), 0);
    EXPECT_EQ(a->sendbuf, &send);
    EXPECT_EQ(send.p, m1 + 6);
    EXPECT_EQ(send.size, 58);
    // Moved off the reset position again, so that the rewind done by the refused put can be seen.
    send.p = m1 + 30;
    EXPECT_EQ(asf_assoc_put_buffer(a, ASF_BUF_SEND, &send), -1) << "slot taken";
    EXPECT_EQ(a->sendbuf, &send);
    EXPECT_EQ(send.p, m1 + 6) << "a send descriptor is reset even when refused";

    EXPECT_EQ(asf_assoc_put_buffer(a, ASF_BUF_RECV, &recv), 0);
    EXPECT_EQ(recv.p, m2 + 9) << "a receive descriptor is not reset";
    EXPECT_EQ(asf_assoc_put_buffer(a, ASF_BUF_RECV | ASF_BUF_OOB, &oobr), 0);
    EXPECT_EQ(asf_assoc_put_buffer(a, ASF_BUF_SEND | ASF_BUF_OOB, &oobs), 0);
    EXPECT_EQ(asf_assoc_put_buffer(a, ASF_BUF_OOB, &oobs), -1) << "no direction";
    EXPECT_EQ(asf_assoc_put_buffer(a, 0x40 | ASF_BUF_OOB | ASF_BUF_SEND, nullptr), -1);

    // The rows depend on their order, since a take normally empties the slot. The bit 0x10 makes
    // it leave the buffer there: 0x12 returns recv and keeps it, the plain receive then removes
    // it, and the third row finds nothing. The last row has 0x10 but no direction, so it fails
    // although oobs is still parked.
    const struct {
        int32_t flags;
        rscbufctl *expect;
        bool stays;
    } takes[] = {
        {0x12, &recv, true}, {ASF_BUF_RECV, &recv, false}, {ASF_BUF_RECV, nullptr, false},
        {ASF_BUF_RECV | ASF_BUF_OOB, &oobr, false}, {ASF_BUF_SEND | ASF_BUF_OOB | 0x10, &oobs, true},
        {ASF_BUF_SEND | 0x40, &send, false}, {0x10, nullptr, false},
    };
    for (const auto &t : takes) {
        SCOPED_TRACE(t.flags);
        rscbufctl *out = nullptr;
        EXPECT_EQ(asf_assoc_take_buffer(a, t.flags, &out), t.expect != nullptr ? 0 : -1);
        EXPECT_EQ(out, t.expect);
        if (t.expect != nullptr) {
            rscbufctl *again = nullptr;
            // The second look adds 0x10 so that it removes nothing itself. Without that, checking
            // the first row would empty the receive slot and the second row would fail.
            EXPECT_EQ(asf_assoc_take_buffer(a, t.flags | 0x10, &again), t.stays ? 0 : -1);
        }
    }
}

TEST_F(AsfSlots, ConnectAndTransportRecords)
{
    asf_assoc *a = make(ASF_KIND_CLIENT);
    AsfStatus st = fresh_status(a);
    ASSERT_EQ(asf_assoc_set_request(&st, 0, "tr", "soctcp"), 0);
    EXPECT_EQ(a->creq_mark, 16);
    EXPECT_STREQ(a->family, "tr");
    EXPECT_STREQ(a->protocol, "soctcp");
    ASSERT_NE(a->creq, nullptr);
    ASSERT_NE(a->session, nullptr);
    // The session must start at or beyond the end of the connect record, so the fills below cannot
    // run from the first part into the second.
    EXPECT_GE((char *)a->session, (char *)a->creq + sizeof(PfConnectState)) << "session part follows";
    EXPECT_EQ(a->creq_size, (int32_t)sizeof(PfConnectState));
    EXPECT_EQ(a->session_size, (int32_t)sizeof(SlSession));
    /* Both parts are usable over their whole size. */
    memset(a->creq, 0x5A, sizeof(PfConnectState));
    memset(a->session, 0x5A, sizeof(SlSession));

    // Each row is judged against the names the row before it left. Names keep 7 characters:
    // "familyxx" and "familyxy" both become "familyx", and "protocolx" and "protocoly" both become
    // "protoco", so the last row counts as the same names and keeps its record.
    const struct {
        const char *what;
        int32_t replace;
        const char *family, *protocol;
        int32_t rc;
        bool same_record;
    } rows[] = {
        {"attached, no replace", 0, "tr", "soctcp", -1, true},
        {"replace, same names", 1, "tr", "soctcp", 0, true},
        {"replace, other protocol", 1, "tr", "ipcnmp", 0, false},
        {"replace, other family", 1, "ol", "ipcnmp", 0, false},
        {"replace, names cut to 7", 1, "familyxx", "protocolx", 0, false},
        {"replace, same cut names", 1, "familyxy", "protocoly", 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        PfConnectState *before = a->creq;
        // For the first two rows this byte is 0x5A from the fill, so finding it again shows that
        // the record was kept and not zeroed in place.
        uint8_t mark = *(uint8_t *)before;
        st = fresh_status(a);
        EXPECT_EQ(asf_assoc_set_request(&st, row.replace, row.family, row.protocol), row.rc);
        // The return value and the recorded code are the same number, also for the refusal, where
        // both are -1.
        EXPECT_EQ(st.asfcode, row.rc);
        if (row.same_record) {
            EXPECT_EQ(a->creq, before);
            EXPECT_EQ(*(uint8_t *)a->creq, mark);
        } else {
            // The address is not compared with the old one, because an allocator may hand the same
            // storage out again; the zeroed state is what tells a new record.
            EXPECT_EQ(a->creq->state, 0) << "a new record is zeroed";
            EXPECT_EQ(std::string(a->protocol), std::string(row.protocol).substr(0, 7));
            EXPECT_EQ(std::string(a->family), std::string(row.family).substr(0, 7));
        }
        if (row.rc == 0) {
            // The fill had left csm non-null, so in the row that replaces with the same names this
            // shows that a reused record still has csm cleared, although its first byte stays.
            EXPECT_EQ(a->creq->csm, nullptr);
        }
    }

    st = fresh_status(a);
    ASSERT_EQ(asf_assoc_new_transport(&st), 0);
    ASSERT_NE(a->transport, nullptr);
    EXPECT_EQ(a->transport_size, (int32_t)sizeof(TlTransport));
    asf_assoc *b = make(ASF_KIND_CLIENT);
    // The first argument gives the transport and the second receives it; a source without one is
    // refused.
    EXPECT_EQ(asf_assoc_share_transport(b, a), -1) << "b has none";
    EXPECT_EQ(asf_assoc_share_transport(a, b), 0);
    EXPECT_EQ(b->transport, a->transport);
    // Sharing leaves one transport behind two pointers. The pointer in b is cleared by hand before
    // a frees the transport, or b would keep a dangling one.
    b->transport = nullptr;
    EXPECT_EQ(asf_assoc_free_transport(a), 0);
    EXPECT_EQ(a->transport, nullptr);

    EXPECT_EQ(asf_assoc_free_request(a), 0);
    EXPECT_EQ(a->creq, nullptr);
    EXPECT_EQ(a->session, nullptr);
    EXPECT_EQ(a->creq_mark, 0);
    EXPECT_STREQ(a->family, "");
    EXPECT_EQ(asf_assoc_free_request(a), -1) << "none attached";
    /* Destroying an association frees an attached connect record. */
    st = fresh_status(a);
    ASSERT_EQ(asf_assoc_set_request(&st, 0, "tr", "soctcp"), 0);
}

class AsfLists : public Layer {};

TEST_F(AsfLists, RemovingTheOnlyAssociation)
{
    asf_assoc *l = make(ASF_KIND_LISTENER);
    list(l);
    EXPECT_EQ(g->listeners, l);
    EXPECT_EQ(g->nlisteners, 1);
    EXPECT_EQ(al_list_remove(g->mutex, &g->listeners, l, &g->nlisteners), 0);
    EXPECT_EQ(g->listeners, nullptr);
    EXPECT_EQ(g->nlisteners, 0);
    EXPECT_EQ(al_list_remove(g->mutex, &g->listeners, l, &g->nlisteners), -1) << "no longer on it";
    // The refused second removal must not count down again, which would leave -1.
    EXPECT_EQ(g->nlisteners, 0);
}

/* An association that is not on a list cannot be unlinked from it: the
** list keeps its head and count. */
TEST_F(AsfLists, RemovingAnAssociationFromAListItIsNotOn)
{
    asf_assoc *x = make(ASF_KIND_CLIENT);
    asf_assoc *y = make(ASF_KIND_CLIENT);
    list(y);
    // list() puts the newcomer at the head, so listing y and then x gives the order x, y.
    list(x);
    asf_assoc *stray = make(ASF_KIND_CLIENT);
    EXPECT_EQ(al_list_remove(g->mutex, &g->clients, stray, &g->nclients), -1);
    EXPECT_EQ(g->clients, x);
    EXPECT_EQ(g->nclients, 2);
    EXPECT_EQ(x->body->next, y);
    /* The middle and the end of a list. */
    asf_assoc *w = make(ASF_KIND_CLIENT);
    // The list is now w, x, y. Removing x has to join w and y in both directions, and removing y
    // afterwards has to leave w as the end.
    list(w);
    EXPECT_EQ(al_list_remove(g->mutex, &g->clients, x, &g->nclients), 0);
    EXPECT_EQ(w->body->next, y);
    EXPECT_EQ(y->body->prev, w);
    EXPECT_EQ(al_list_remove(g->mutex, &g->clients, y, &g->nclients), 0);
    EXPECT_EQ(w->body->next, nullptr);
    EXPECT_EQ(g->clients, w);
    EXPECT_EQ(g->nclients, 1);
}

// Removing a server from its list also moves its children to the front of the client list, in
// their existing order, and cuts their links to the server.
TEST_F(AsfLists, RemovedServerHandsItsChildrenToTheClientList)
{
    asf_assoc *y = make(ASF_KIND_CLIENT);
    asf_assoc *x = make(ASF_KIND_CLIENT);
    list(y);
    list(x); /* client list: x, y */
    asf_assoc *s = make(ASF_KIND_SERVER);
    list(s);
    asf_assoc *c[3];
    for (int i = 0; i < 3; i++) {
        c[i] = make(ASF_KIND_CLIENT);
        // The insert below is given the server's list, count and mutex but not the server, so the
        // parent link is set by hand.
        c[i]->body->parent = s;
        ASSERT_EQ(al_list_insert(c[i], &c[i]->body->next, s->mutex, &s->body->children, &s->body->nchildren), 0);
    }
    ASSERT_EQ(s->body->nchildren, 3); /* children: c2, c1, c0 */

    ASSERT_EQ(al_list_remove(g->mutex, &g->servers, s, &g->nservers), 0);
    EXPECT_EQ(g->servers, nullptr);
    EXPECT_EQ(g->nservers, 0);
    // Two clients were listed and three children joined them.
    EXPECT_EQ(g->nclients, 5);
    asf_assoc *order[] = {c[2], c[1], c[0], x, y};
    EXPECT_EQ(g->clients, order[0]);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        // Both directions are checked at every place, above all at the join between c0 and x,
        // where the two former lists meet.
        EXPECT_EQ(order[i]->body->prev, i == 0 ? nullptr : order[i - 1]);
        EXPECT_EQ(order[i]->body->next, i == 4 ? nullptr : order[i + 1]);
        // The server is destroyed further down, so a parent pointer left in a child would then
        // dangle.
        EXPECT_EQ(order[i]->body->parent, nullptr) << "no link to the removed server";
    }
    EXPECT_EQ(s->body->children, nullptr);
    EXPECT_EQ(s->body->nchildren, 0);

    /* The server goes; dropping a former child reads no parent. */
    ASSERT_EQ(asf_assoc_destroy(s), 0);
    AsfStatus st = fresh_status(c[1]);
    AsfRequest r;
    req_init(ASF_REQ_ABORT, &r);
    EXPECT_EQ(al_assoc_drop(&st, c[1]->body, &r), 0);
    EXPECT_EQ(c[1]->body->state, ASF_ST_DROPPED);
    // With no parent, the drop takes c1 off the client list, so the count goes from 5 to 4 and its
    // neighbours c2 and c0 are joined.
    EXPECT_EQ(g->nclients, 4);
    EXPECT_EQ(c[2]->body->next, c[0]);
    EXPECT_EQ(c[0]->body->prev, c[2]);
}

// A child that still has a parent is unlinked from that server's list under the server's own
// count. It was never on the client list, and the server itself stays listed.
TEST_F(AsfLists, DropUnlinksFromTheParentsChildren)
{
    asf_assoc *s = make(ASF_KIND_SERVER);
    list(s);
    asf_assoc *c = make(ASF_KIND_CLIENT);
    c->body->parent = s;
    ASSERT_EQ(al_list_insert(c, &c->body->next, s->mutex, &s->body->children, &s->body->nchildren), 0);
    AsfStatus st = fresh_status(c);
    AsfRequest r;
    req_init(ASF_REQ_ABORT, &r);
    EXPECT_EQ(al_assoc_drop(&st, c->body, &r), 0);
    EXPECT_EQ(s->body->children, nullptr);
    EXPECT_EQ(s->body->nchildren, 0);
    EXPECT_EQ(c->body->state, ASF_ST_DROPPED);
    EXPECT_EQ(g->nservers, 1);
}

/* The list is aborted in its order: an association that is not valid
** stops the walk, after those before it were dropped. */
TEST_F(AsfLists, AbortListDropsInListOrder)
{
    asf_assoc *a[4];
    // Filled from the last index down because list() inserts at the head; a0 ends up first.
    for (int i = 3; i >= 0; i--) {
        a[i] = make(ASF_KIND_CLIENT, ASF_ST_OPEN);
        list(a[i]);
    } /* client list: a0, a1, a2, a3 */
    a[2]->magic = 0; /* the third is no valid association for a while */
    AsfStatus st = fresh_status();
    // The walk drops a0 and a1, then stops at a2 and returns its error. Four less two leaves a
    // count of 2, with a2 as the new head and a3 untouched.
    EXPECT_EQ(al_abort_list(g->clients, &st), -1);
    EXPECT_EQ(st.asfcode, ASF_E_BADASSOC);
    // The magic is put back before a2 is used again, since the second walk must accept it.
    a[2]->magic = ASF_MAGIC_START;
    EXPECT_EQ(a[0]->body->state, ASF_ST_DROPPED);
    EXPECT_EQ(a[1]->body->state, ASF_ST_DROPPED);
    EXPECT_EQ(a[2]->body->state, ASF_ST_OPEN);
    EXPECT_EQ(a[3]->body->state, ASF_ST_OPEN);
    EXPECT_EQ(g->clients, a[2]);
    EXPECT_EQ(g->nclients, 2);

    st = fresh_status();
    // Starts from g->clients as it is now, because the first walk moved the head.
    EXPECT_EQ(al_abort_list(g->clients, &st), 0);
    EXPECT_EQ(a[2]->body->state, ASF_ST_DROPPED);
    EXPECT_EQ(a[3]->body->state, ASF_ST_DROPPED);
    EXPECT_EQ(g->clients, nullptr);
    EXPECT_EQ(g->nclients, 0);
    for (asf_assoc *x : a) EXPECT_EQ(asf_assoc_valid(x), 1) << "dropped, not freed";
    // An empty list counts as success.
    EXPECT_EQ(al_abort_list(nullptr, &st), 0);
}

TEST(AsfGlobal, InitialiseCopiesTheRequestAndFreeForgetsIt)
{
    // A layer left by an earlier test would otherwise be the one asf_global_get finds.
    free_layer();
    AsfProtocolSelect sel[2] = {{"tr", -1, "soctcp", -1, 1}, {"ol", 3, "ipcnmp", 4, 0}};
    AsfStatus st = fresh_status();
    AsfRequest r;
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x11;
    r.p.init.value_a = 10;
    r.p.init.value_b = 3;
    r.p.init.value_c = 100;
    r.p.init.init_value = 5;
    r.p.init.nselect = 2;
    r.p.init.select = sel;
    ASSERT_EQ(asf_request(&st, &r), 0);
    asf_global *g = asf_global_get(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->init_flags, 0x11u);
    EXPECT_EQ(g->value_a, 10);
    EXPECT_EQ(g->value_a_init, 10);
    EXPECT_EQ(g->value_b, 3);
    EXPECT_EQ(g->value_c, 100);
    // The request gives no such value, so it is expected to be 0.
    EXPECT_EQ(g->value_d, 0);
    EXPECT_EQ(g->init_value, 5);
    ASSERT_EQ(g->nselect, 2);
    // A different address with equal bytes means the layer holds its own copy of the choices and
    // does not depend on the caller's array, here a local one.
    EXPECT_NE(g->select, sel);
    EXPECT_EQ(memcmp(g->select, sel, sizeof sel), 0);
    EXPECT_NE(g->mutex, nullptr);
    EXPECT_EQ(g->owner, 0u);
    EXPECT_EQ(al_global_free(&st), 0);
    EXPECT_EQ(asf_global_get(0), nullptr);
    EXPECT_EQ(al_global_free(&st), -1);

    /* Without flag 0x10 an initialise makes nothing; without a protocol
    ** choice the transport refuses it. */
    req_init(ASF_REQ_INIT, &r);
    r.p.init.flags = 0x1;
    EXPECT_EQ(asf_request(&st, &r), -1);
    EXPECT_EQ(st.asfcode, -25563);
    EXPECT_EQ(asf_global_get(0), nullptr);
    AsfRequest send;
    req_init(ASF_REQ_SEND, &send);
    // With no layer in place, a request of a valid type is refused as not initialised.
    EXPECT_EQ(asf_request(&st, &send), -1);
    EXPECT_EQ(st.asfcode, ASF_E_NOTINIT);
}

TEST(AsfStrdup, CopiesOrNull)
{
    // A null string gives null and not an empty copy. A real copy belongs to the caller, who
    // releases it with free.
    EXPECT_EQ(asf_strdup(nullptr, nullptr), nullptr);
    char *c = asf_strdup(nullptr, "sqli");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "sqli");
    free(c);
}

} // namespace

namespace {

TEST(AsfIdentity, ResetAndClear)
{
    ClientIdentity id;
    // Fills the record with garbage, pointers included. The reset must therefore overwrite them
    // without freeing: it is for a record that owns nothing yet, while the clear below is for one
    // that does.
    memset(&id, 0x11, sizeof id);
    asf_identity_reset(&id);
    EXPECT_EQ(id.ident, 0u);
    EXPECT_EQ(id.pid, -1);
    EXPECT_EQ(id.word, -1);
    EXPECT_EQ(id.uid, -1);
    EXPECT_EQ(id.gid, -1);
    EXPECT_EQ(id.host, nullptr);
    id.host = asf_strdup(nullptr, "host");
    id.computer = asf_strdup(nullptr, "COMPUTER");
    id.cwd = asf_strdup(nullptr, "/tmp");
    id.text_a = asf_strdup(nullptr, "a");
    id.program = asf_strdup(nullptr, "/bin/x");
    // A local array, which must never reach free; the clear has to leave this pointer as it is.
    char b[] = "not owned";
    id.text_b = b;
    id.umask = 022;
    asf_identity_clear(nullptr, &id);
    EXPECT_EQ(id.host, nullptr);
    EXPECT_EQ(id.computer, nullptr);
    EXPECT_EQ(id.cwd, nullptr);
    EXPECT_EQ(id.text_a, nullptr);
    EXPECT_EQ(id.program, nullptr);
    EXPECT_EQ(id.text_b, b) << "further text B is not the record's to free";
    // The clear is not a full reset: a plain value such as umask keeps what was set.
    EXPECT_EQ(id.umask, 022u);
    EXPECT_EQ(id.pid, -1);
}

} // namespace
