/*
** The legacy reply record: every record written and read back, the codes
** of a rejecting reply, and the room a writer is given.
*/
#include "asf/pfslsqi/tests/pf_test_util.h"

using namespace pft;

namespace {

// Writes the payload of rq as a legacy record. On success out holds exactly the bytes written; on
// failure it is empty. Tests that need to look behind the room call pf_reply_record themselves.
int32_t write_legacy(Request &rq, int32_t open_kind, Bytes &out, int32_t cap = 2050, AsfStatus *st = nullptr)
{
    AsfStatus local = status0();
    if (st == nullptr) st = &local;
    out.assign((size_t)cap, 0xEE);
    rscbufctl b = {};
    b.p = b.buff = out.data();
    b.size = b.lbuff = cap;
    // The 1 selects writing. The version, service, environment, identity and format pointers are
    // null because the legacy record is made from the payload alone.
    int32_t rc = pf_reply_record(st, open_kind, 1, &b, nullptr, nullptr, &rq.payload, nullptr, nullptr, nullptr);
    // After a successful write b.size is the number of bytes written, no longer the room.
    out.resize(rc == 0 ? (size_t)b.size : 0);
    return rc;
}

int32_t read_legacy(const Bytes &in, int32_t open_kind, Decoded &d, AsfStatus *st)
{
    // The copy has the exact size, so a read past the end of a short record leaves the allocation.
    HeapCopy h(in);
    rscbufctl b = h.buf();
    return pf_reply_record(st, open_kind, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                           &d.formats);
}

// Returns the status record of a decoded reply. It uses non-fatal checks because a fatal one
// cannot be used in a function that returns a value; a null payload is therefore handled by hand.
ReplyStatus *status_of(const Decoded &d)
{
    EXPECT_NE(d.payload, nullptr);
    if (d.payload == nullptr) return nullptr;
    EXPECT_EQ(d.payload->kind, PF_PAYLOAD_REPLY);
    // The subkind is read as the first number of the record, before the cast. A status and a list
    // both have to keep it in first place.
    EXPECT_EQ(*(int32_t *)d.payload->record, PF_REPLY_STATUS);
    return (ReplyStatus *)d.payload->record;
}

} // namespace

TEST(PfLegacy, ErrorRecordsWithOddEvenAndNoEntryReadBackAndFail)
{
    struct Row {
        const char *text;
        Bytes wire;
    } rows[] = {
        {"abc", {0, 13, 0xFC, 0x49, 0, 7, 0, 3, 0, 4, 'a', 'b', 'c', 0, 0, 12}},
        {"ab", {0, 13, 0xFC, 0x49, 0, 7, 0, 3, 0, 3, 'a', 'b', 0, 0, 0, 12}},
        {nullptr, {0, 13, 0xFC, 0x49, 0, 7, 0, 0, 0, 0, 0, 12}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text ? row.text : "no entry");
        Request rq;
        if (row.text != nullptr)
            rq.status_reply(-951, 7, 0, {{3, row.text}});
        else
            rq.status_reply(-951, 7, 0, {});
        Bytes out;
        ASSERT_EQ(write_legacy(rq, PF_OPEN_C, out), 0);
        EXPECT_EQ(out, row.wire);

        /* On an accepted session the error record fails with -408; on a
        ** rejected one the session's 7 stays. Both keep what was read. */
        for (int32_t before : {0, ASF_REJECTED}) {
            AsfStatus st = status0();
            st.asfcode = before;
            Decoded d;
            EXPECT_EQ(read_legacy(out, PF_OPEN_C, d, &st), -1);
            // The failure fills in a code only where none was set, so a rejection noted earlier is
            // not hidden by it. The system error takes the record's -951 in both cases.
            EXPECT_EQ(st.asfcode, before == 0 ? PF_E_CODEC : ASF_REJECTED);
            EXPECT_EQ(st.oserr, -951);
            ReplyStatus *rs = status_of(d);
            ASSERT_NE(rs, nullptr);
            EXPECT_EQ(rs->error, -951);
            EXPECT_EQ(rs->second, 7);
            if (row.text == nullptr) {
                EXPECT_EQ(rs->count, 0);
            } else {
                ASSERT_EQ(rs->count, 1);
                EXPECT_EQ(rs->entries[0].id, 3);
                // The length that was read leaves out the NUL that the wire length includes.
                EXPECT_EQ(rs->entries[0].length, (int32_t)strlen(row.text));
                EXPECT_STREQ((char *)rs->entries[0].bytes, row.text);
            }
            // The legacy record has no service, version or formats, so the reader fills in
            // defaults. Float format 1 is the code that the binary form gives for a missing format
            // text.
            PFT_EXPECT_TEXT(d.service->name, "srvqrvn");
            PFT_EXPECT_TEXT(d.service->client_version, "");
            EXPECT_EQ(d.service->family.word3, 1);
            EXPECT_EQ(d.version, 0);
            EXPECT_EQ(d.formats.float_format, 1);
        }
    }
}

TEST(PfLegacy, EntryTextWithoutNulGetsOne)
{
    // The length 3 covers just "xyz", so the reader has to add the NUL itself and must not take
    // one off the length. The record also stops right after the text, with no closing 12.
    Bytes wire = {0, 13, 0, 9, 0, 0, 0, 2, 0, 3, 'x', 'y', 'z'};
    AsfStatus st = status0();
    Decoded d;
    EXPECT_EQ(read_legacy(wire, PF_OPEN_C, d, &st), -1);
    ReplyStatus *rs = status_of(d);
    ASSERT_EQ(rs->count, 1);
    EXPECT_EQ(rs->entries[0].length, 3);
    EXPECT_STREQ((char *)rs->entries[0].bytes, "xyz");
}

TEST(PfLegacy, DoneRecordWithAndWithoutCode55)
{
    Request rq;
    rq.status_reply(0, 0, 77, {});
    Bytes out;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_C, out), 0);
    // After the code 15 and the number 77 come twelve zero bytes and the closing 12.
    EXPECT_EQ(out, (Bytes{0, 15, 0, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}));

    // The closing 12 is cut off and put back after a 55 with eight more bytes. The reader has to
    // step over those eight to find it, and the result must be the same as without them.
    Bytes with55(out.begin(), out.end() - 2);
    Bytes extra = {0, 55, 1, 2, 3, 4, 5, 6, 7, 8, 0, 12};
    with55.insert(with55.end(), extra.begin(), extra.end());
    for (const Bytes *wire : {&out, &with55}) {
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(read_legacy(*wire, PF_OPEN_C, d, &st), 0);
        EXPECT_EQ(st.asfcode, 0);
        ReplyStatus *rs = status_of(d);
        EXPECT_EQ(rs->third, 77);
        EXPECT_EQ(rs->error, 0);
    }
    /* 56 in place of 12 rejects. */
    Bytes reject = out;
    reject.back() = 56;
    AsfStatus st = status0();
    Decoded d;
    // A rejection is a record that was read correctly: the call returns 0 and the status carries
    // the news, so a caller has to look at both.
    ASSERT_EQ(read_legacy(reject, PF_OPEN_C, d, &st), 0);
    EXPECT_EQ(st.asfcode, ASF_REJECTED);
}

TEST(PfLegacy, EmptyRecordForOpenKindSixAndElevenWithoutBytes)
{
    Request rq;
    rq.status_reply(0, 0, 77, {});
    Bytes out;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_P, out), 0);
    // For this open kind nothing is written at all, so the 77 does not travel and the reader below
    // gives 0 for it.
    EXPECT_TRUE(out.empty());
    for (int32_t kind : {PF_OPEN_P, PF_OPEN_XD}) {
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(read_legacy(out, kind, d, &st), 0);
        ReplyStatus *rs = status_of(d);
        EXPECT_EQ(rs->third, 0);
        EXPECT_EQ(rs->count, 0);
    }
    AsfStatus st = status0();
    Decoded d;
    // The same empty input is an error for an open kind that expects a record.
    EXPECT_EQ(read_legacy(out, PF_OPEN_C, d, &st), -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
}

TEST(PfLegacy, ListWithEmptyTextsAndPaddingReadsBackAsARejection)
{
    Request rq;
    rq.list({"abc", "", "ab", nullptr, "z"});
    Bytes out;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_L, out), 0);
    // Lengths leave out the NUL here, and texts of odd length get a zero byte of filling. Empty
    // and null texts are both written as 0xFFFF, since a length of 0 would end the list; this is
    // why the null comes back as an empty text.
    EXPECT_EQ(out, (Bytes{0, 3, 'a', 'b', 'c', 0, 0xFF, 0xFF, 0, 2, 'a', 'b', 0xFF, 0xFF, 0, 1, 'z', 0}));
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(read_legacy(out, PF_OPEN_L, d, &st), 0);
    EXPECT_EQ(st.asfcode, ASF_REJECTED);
    auto *tl = (TextList *)d.payload->record;
    EXPECT_EQ(tl->subkind, PF_REPLY_LIST);
    ASSERT_EQ(tl->count, 5);
    const char *want[] = {"abc", "", "ab", "", "z"};
    for (int i = 0; i < 5; i++) PFT_EXPECT_TEXT(tl->texts[i], want[i]);

    /* A 0 length ends the list early. */
    Bytes ended = {0, 1, 'q', 0, 0, 0, 0, 2, 'n', 'o'};
    Decoded e;
    AsfStatus st2 = status0();
    ASSERT_EQ(read_legacy(ended, PF_OPEN_L, e, &st2), 0);
    EXPECT_EQ(((TextList *)e.payload->record)->count, 1);
}

TEST(PfLegacy, ListStopsAt120Texts)
{
    Request rq;
    std::vector<std::string> keep;
    std::vector<const char *> texts;
    for (int i = 0; i < 150; i++) keep.push_back("text" + std::to_string(i));
    for (auto &s : keep) texts.push_back(s.c_str());
    rq.list(texts);
    Bytes out;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_L, out, 8192), 0);
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(read_legacy(out, PF_OPEN_L, d, &st), 0);
    auto *tl = (TextList *)d.payload->record;
    ASSERT_EQ(tl->count, 120);
    PFT_EXPECT_TEXT(tl->texts[119], "text119");

    /* A reader also stops after its 120th text. */
    Bytes many;
    // These 130 texts are built by hand because the writer itself stops at 120. The 40 bytes left
    // over do not make the read fail.
    for (int i = 0; i < 130; i++) {
        many.push_back(0);
        many.push_back(2);
        many.push_back('o');
        many.push_back('k');
    }
    Decoded e;
    AsfStatus st2 = status0();
    ASSERT_EQ(read_legacy(many, PF_OPEN_L, e, &st2), 0);
    EXPECT_EQ(((TextList *)e.payload->record)->count, 120);
}

TEST(PfLegacy, OpenKindSevenTakesAnErrorWithAnEmptyEntryAsAStatus)
{
    // For this open kind a leading 13 could also be the length of a list's first text. The record
    // must still be taken as an error, with 0xFF9C read as -100.
    Bytes err = {0, 13, 0xFF, 0x9C, 0, 1, 0, 0, 0, 0, 0, 12};
    AsfStatus st = status0();
    Decoded d;
    EXPECT_EQ(read_legacy(err, PF_OPEN_L, d, &st), -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
    EXPECT_EQ(st.oserr, -100);
    EXPECT_EQ(status_of(d)->error, -100);
}

TEST(PfLegacy, WriterRefusesOtherPayloadsAndNeverPassesItsRoom)
{
    Request rq;
    rq.open(PF_OPEN_C, 0, "s", "d");
    Bytes out;
    AsfStatus st = status0();
    EXPECT_EQ(write_legacy(rq, PF_OPEN_C, out, 100, &st), -1);
    // A payload that is not a reply is refused with a code of its own, different from the one for
    // lack of room.
    EXPECT_EQ(st.asfcode, PF_E_NOTKIND2);

    rq.list({"alpha", "", "be", "gamma"});
    Bytes full;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_L, full), 0);
    for (int32_t cap = 0; cap <= (int32_t)full.size(); cap++) {
        // Eight bytes of 0xEE behind the stated room show any write past it, also when the call
        // fails partway through the list.
        std::vector<uint8_t> area((size_t)cap + 8, 0xEE);
        rscbufctl b = {};
        b.p = b.buff = area.data();
        b.size = b.lbuff = cap;
        AsfStatus s2 = status0();
        int32_t rc = pf_reply_record(&s2, PF_OPEN_L, 1, &b, nullptr, nullptr, &rq.payload, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, cap < (int32_t)full.size() ? -1 : 0) << cap;
        for (size_t i = (size_t)cap; i < area.size(); i++) ASSERT_EQ(area[i], 0xEE) << cap;
    }

    // The length 40000 is above 32767, the largest signed two-byte number, so the text is refused
    // although the room of 100000 would hold it.
    std::string big(40000, 'w');
    rq.list({big.c_str()});
    AsfStatus s3 = status0();
    EXPECT_EQ(write_legacy(rq, PF_OPEN_L, out, 100000, &s3), -1);
    EXPECT_EQ(s3.asfcode, PF_E_CODEC);
}

TEST(PfLegacy, ErrorEntryWithoutBytesWritesAnEmptyText)
{
    Request rq;
    rq.status_reply(-951, 7, 0, {{3, ""}});
    Bytes out;
    ASSERT_EQ(write_legacy(rq, PF_OPEN_C, out), 0);
    // An empty entry is written with length 1, just its NUL, and one byte of filling. It stays
    // apart from no entry at all, which has id 0 and length 0, so it reads back as one entry of
    // length 0.
    EXPECT_EQ(out, (Bytes{0, 13, 0xFC, 0x49, 0, 7, 0, 3, 0, 1, 0, 0, 0, 12}));
    AsfStatus st = status0();
    Decoded d;
    EXPECT_EQ(read_legacy(out, PF_OPEN_C, d, &st), -1);
    ReplyStatus *rs = status_of(d);
    ASSERT_EQ(rs->count, 1);
    EXPECT_EQ(rs->entries[0].id, 3);
    EXPECT_EQ(rs->entries[0].length, 0);
}
