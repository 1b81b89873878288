/*
** Malformed and truncated input for every decoder: each is handed an
** exact-size heap copy, so a read one byte past the input fails the test
** under AddressSanitizer. Every prefix of a valid reply, 'm' word and legacy
** record, then single rows each breaking one rule.
*/
#include "asf/pfslsqi/tests/pf_test_util.h"

using namespace pft;

namespace {

// Each value picks one decoder in decode(): Reply runs pf_reply_decode, Legacy pf_reply_record,
// B64 pfutl_b64_request and Text pf_text_request. Only Reply and Legacy pass open_kind on, so the
// B64 and Text rows below leave it 0.
enum class Via { Reply, Legacy, B64, Text };

/* Runs one decoder over an exact-size copy of input. */
int32_t decode(Via via, const Bytes &input, int32_t open_kind, Decoded &d, AsfStatus *st)
{
    // The text decoder expects a NUL at the position b.size names, so one is appended and then
    // left out of the size. A line of 22 characters becomes a 23-byte copy with b.size 22 and
    // b.lbuff 23. The other decoders get the input bytes with nothing added.
    if (via == Via::Text) {
        Bytes bytes = input;
        bytes.push_back(0);
        HeapCopy h(bytes);
        rscbufctl b = h.buf();
        b.size = h.n - 1;
        return pf_text_request(st, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity, &d.formats);
    }
    HeapCopy h(input);
    rscbufctl b = h.buf();
    if (via == Via::Reply)
        return pf_reply_decode(st, open_kind, &b, nullptr, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                               &d.formats);
    if (via == Via::Legacy)
        return pf_reply_record(st, open_kind, 2, &b, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                               &d.formats);
    // m borrows d.identity, so an identity read from the word lands in the same Decoded the caller
    // inspects. rc is held in a local because pf_m_record_free has to run after a failed decode as
    // well as after a good one.
    PfMRecord m = {};
    m.identity = &d.identity;
    int32_t form = 0;
    int32_t rc = pfutl_b64_request(st, 2, &b, &form, &m, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                   &d.formats);
    pf_m_record_free(&m);
    return rc;
}

/* A reply with every item: payload, pairs, identity. */
Bytes full_reply(int32_t envelope, bool list)
{
    // A request holds one payload at a time, so the list flag chooses between a three-text list,
    // with an empty text in the middle, and a status reply with two entries. If encoding fails,
    // the EXPECT reports it and the returned message is empty.
    Request rq;
    if (list)
        rq.list({"one", "", "three"});
    else
        rq.status_reply(-100, 1, 2, {{7, "entry"}, {8, "x"}});
    rq.environment({{"DBDATE", "Y4MD-"}, {"LANG", "C"}});
    Bytes msg;
    EXPECT_EQ(encode_message(rq, envelope, msg), 0);
    return msg;
}

// Builds a valid 'm' word by running pfutl_b64_request in its encoding direction (1) with form
// PF_TAG_M. Unlike in decode(), m is not handed to pf_m_record_free here: protocol and server are
// string literals and the identity belongs to rq.
Bytes m_word()
{
    Request rq;
    PfMRecord m = {};
    m.version = 61;
    m.family = rq.service->family;
    memcpy(m.name, "norvald", 8);
    m.protocol = (char *)"sqli";
    m.open_kind = 1;
    m.server = (char *)"srv1";
    m.identity = &rq.identity;
    Bytes area(1024, 0);
    rscbufctl b = {};
    b.p = b.buff = area.data();
    b.size = b.lbuff = 1024;
    int32_t form = PF_TAG_M;
    AsfStatus st = status0();
    EXPECT_EQ(pfutl_b64_request(&st, 1, &b, &form, &m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // b.size went in as the room of 1024 bytes and comes back as the length written. Trimming to
    // it matters because the prefix test takes the size of this vector as the size of the valid
    // input.
    area.resize((size_t)b.size);
    return area;
}

/* The plain body of a request without items, and its end tag. */
Bytes bare_message()
{
    // With with_identity off, rq.id() hands the encoder a null identity, and payload and env are
    // still null in a fresh Request. That leaves nothing to encode as an item, so with_items can
    // put exactly the items a row wants in front of the end tag.
    Request rq;
    rq.with_identity = false;
    Bytes msg;
    EXPECT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    return msg;
}

/* bare_message with items in front of its end tag. */
Bytes with_items(const Bytes &items)
{
    Bytes m = bare_message();
    // The end tag is two bytes, a zero and PF_TAG_END. It is cut off, the items are appended and
    // the tag is written again, so a row that breaks an item still sits in a message whose other
    // parts are valid.
    m.resize(m.size() - 2);
    m.insert(m.end(), items.begin(), items.end());
    m.push_back(0);
    m.push_back(PF_TAG_END);
    return m;
}

} // namespace

// Each source is first decoded whole and then at every length from 0 to size - 1. The whole run
// comes first, under ASSERT, because a rejected prefix proves nothing if the full input is not
// read as expected.
TEST(PfMalformed, EveryPrefixOfAValidInputFails)
{
    struct Source {
        const char *name;
        Via via;
        int32_t open_kind;
        Bytes bytes;
        bool prefix_may_succeed;
        // The default lets most rows omit the field. The legacy error record sets it to -1, and
        // for the whole input only this return value is compared, not the status code.
        int32_t whole_rc = 0;
    } sources[] = {
        {"100 reply", Via::Reply, PF_OPEN_C, full_reply(PF_ENV_REQUEST, false), false},
        {"110 reply with a list", Via::Reply, PF_OPEN_C, full_reply(PF_ENV_ACCEPT, true), false},
        {"'m' word", Via::B64, 0, m_word(), false},
        {"legacy done with 55", Via::Legacy, PF_OPEN_C,
         {0, 15, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 55, 1, 2, 3, 4, 5, 6, 7, 8, 0, 12}, false},
        {"legacy list", Via::Legacy, PF_OPEN_L, {0, 3, 'a', 'b', 'c', 0, 0xFF, 0xFF, 0, 2, 'd', 'e'}, true},
        /* An error record fails even whole: the reply rejects. */
        {"legacy error", Via::Legacy, PF_OPEN_C, {0, 13, 0xFC, 0x49, 0, 7, 0, 3, 0, 4, 'a', 'b', 'c', 0, 0, 12}, false,
         -1},
    };
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        {
            AsfStatus st = status0();
            Decoded d;
            ASSERT_EQ(decode(src.via, src.bytes, src.open_kind, d, &st), src.whole_rc) << "the whole input";
        }
        for (size_t n = 0; n < src.bytes.size(); n++) {
            Bytes prefix(src.bytes.begin(), src.bytes.begin() + (long)n);
            AsfStatus st = status0();
            Decoded d;
            int32_t rc = decode(src.via, prefix, src.open_kind, d, &st);
            // Only the legacy list may be accepted when cut. Its 12 bytes are a count of 3 with
            // "abc" and a pad byte, then 0xFFFF for the empty text, then a count of 2 with "de".
            // Cut after 6 bytes it still holds "abc" whole. A list prefix that is refused falls
            // through to the checks every other source gets.
            if (rc == 0 && src.prefix_may_succeed) {
                /* A list cut at a text boundary gives fewer texts, never others. */
                auto *tl = (TextList *)d.payload->record;
                EXPECT_LE(tl->count, 3);
                const char *want[] = {"abc", "", "de"};
                for (int32_t i = 0; i < tl->count; i++) PFT_EXPECT_TEXT(tl->texts[i], want[i]);
                continue;
            }
            EXPECT_EQ(rc, -1) << "prefix of " << n;
            EXPECT_EQ(st.asfcode, PF_E_CODEC) << "prefix of " << n;
        }
    }
}

TEST(PfMalformed, TableOfBrokenInputs)
{
    // The rows below are edits of this one valid message, so offsets such as 30 for the client
    // version's count depend on the defaults set in Request. Changing the fields encoded before
    // that text moves them.
    const Bytes bare = bare_message();
    /* bare with its client version's count (offset 30) replaced. */
    auto recount = [&](uint8_t hi, uint8_t lo) {
        Bytes m = bare;
        m[30] = hi;
        m[31] = lo;
        return m;
    };
    Bytes no_nul_absent = bare;
    /* 0x8000: absent and nothing skipped, so the text's 6 bytes must go. */
    no_nul_absent.erase(no_nul_absent.begin() + 32, no_nul_absent.begin() + 38);
    no_nul_absent[30] = 0x80;
    no_nul_absent[31] = 0;

    // A row breaks one rule and keeps the rest valid. For example, the 't' item of length 12
    // spends 8 bytes on two words and 2 on the path count of 5, which leaves 2 bytes of the item,
    // although the message itself still holds all 5 path bytes. The decoder therefore has to check
    // against the item and not just the message. Rows with rc 0 are odd counts that must be
    // accepted.
    struct Row {
        const char *name;
        Via via;
        int32_t open_kind;
        Bytes input;
        int32_t rc;
        int32_t code;
    } rows[] = {
        {"text count past the end", Via::Reply, 1, recount(0x7F, 0xFF), -1, PF_E_CODEC},
        {"text count 0x8000 reads absent", Via::Reply, 1, no_nul_absent, 0, 0},
        {"body without 101", Via::Reply, 1, {0, 100, 0, 102, 0, 0}, -1, PF_E_CODEC},
        {"body without 108", Via::Reply, 1, {0, 100, 0, 101, 0, 0, 0, 61, 0, 0, 0, 107, 0, 0}, -1, PF_E_CODEC},
        {"body ending after the fixed part", Via::Reply, 1, Bytes(bare.begin(), bare.end() - 2), -1, PF_E_CODEC},
        {"'t' length 9", Via::Reply, 1, with_items({0, 't', 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0}), -1, PF_E_CODEC},
        {"'t' path longer than its item", Via::Reply, 1,
         with_items({0, 't', 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 'a', 'b', 'c', 'd', 0}), -1, PF_E_CODEC},
        {"'t' length past the end", Via::Reply, 1, with_items({0, 't', 0x7F, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}), -1,
         PF_E_CODEC},
        {"second payload item", Via::Reply, 1, with_items({0, 'i', 0, 1, 9, 0, 'i', 0, 1, 9}), -1, PF_E_CODEC},
        {"'g' count 32767 with two bytes left", Via::Reply, 1, with_items({0, 'g', 0x7F, 0xFF}), -1, PF_E_CODEC},
        {"'g' count 0x8000 gives no texts", Via::Reply, 1, with_items({0, 'g', 0x80, 0}), 0, 0},
        {"'f' count past the end", Via::Reply, 1,
         with_items({0, 'f', 1, 2, 3, 4, 5, 6, 0, 1, 0, 2, 0, 3, 0x10, 0}), -1, PF_E_CODEC},
        {"'f' entry length past the end", Via::Reply, 1,
         with_items({0, 'f', 1, 2, 3, 4, 5, 6, 0, 1, 0, 2, 0, 3, 0, 1, 0, 4, 0x7F, 0}), -1, PF_E_CODEC},
        {"'j' count past the end", Via::Reply, 1, with_items({0, 'j', 0x01, 0}), -1, PF_E_CODEC},
        {"'j' negative count gives no pairs", Via::Reply, 1, with_items({0, 'j', 0xFF, 0xFE}), 0, 0},
        {"'i' length past the end", Via::Reply, 1, with_items({0, 'i', 0x7F, 0xFF}), -1, PF_E_CODEC},
        {"unknown item with a negative length", Via::Reply, 1, with_items({0, 'z', 0xFF, 0xFF}), -1, PF_E_CODEC},
        {"unknown item past the end", Via::Reply, 1, with_items({0, 'z', 0x10, 0}), -1, PF_E_CODEC},
        {"'k' cut in its texts", Via::Reply, 1, with_items({0, 'k', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 9, 'h'}),
         -1, PF_E_CODEC},
        {"legacy empty for open kind 1", Via::Legacy, 1, {}, -1, PF_E_CODEC},
        {"legacy unknown first code", Via::Legacy, 1, {0, 14, 0, 0}, -1, PF_E_CODEC},
        {"legacy 0xFFFE in a list", Via::Legacy, PF_OPEN_L, {0, 1, 'a', 0, 0xFF, 0xFE, 'x', 'y'}, -1, PF_E_CODEC},
        {"legacy list text past the end", Via::Legacy, PF_OPEN_L, {0, 9, 'a', 'b'}, -1, PF_E_CODEC},
        {"legacy error entry past the end", Via::Legacy, PF_OPEN_C, {0, 13, 0, 5, 0, 0, 0, 1, 0x7F, 0, 'x'}, -1,
         PF_E_CODEC},
        {"legacy error entry length negative", Via::Legacy, PF_OPEN_C, {0, 13, 0, 5, 0, 0, 0, 1, 0x80, 0, 'x'}, -1,
         PF_E_CODEC},
        {"legacy done without its end code", Via::Legacy, PF_OPEN_C,
         {0, 15, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13}, -1, PF_E_CODEC},
        {"legacy 55 words cut", Via::Legacy, PF_OPEN_C,
         {0, 15, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 55, 0, 0, 0}, -1, PF_E_CODEC},
        {"'m' word of three characters", Via::B64, 0, {'Y', 'W', 'J'}, -1, PF_E_CODEC},
        {"'m' word of another tag", Via::B64, 0, {'A', 'G', '4', 'A'}, -1, PF_E_CODEC},
        {"text line whose ':' word is not text-safe", Via::Text, 0,
         Bytes{'n', 'o', 'r', 'v', 'a', 'l', 'd', ' ', 'u', ' ', 'v', ' ', 's', ' ', '-', 'p', ' ', ':', 'A', 'A',
               'B', '_'},
         -1, PF_E_CODEC},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AsfStatus st = status0();
        Decoded d;
        // EXPECT and not ASSERT, so one failing row does not hide the rows after it; SCOPED_TRACE
        // names the row. The status is compared for accepted rows too, where it must have stayed
        // 0.
        EXPECT_EQ(decode(row.via, row.input, row.open_kind, d, &st), row.rc);
        EXPECT_EQ(st.asfcode, row.code);
    }
}

TEST(PfMalformed, AbsentCountsSkipNothingAndNegativeCountsGiveNoEntries)
{
    AsfStatus st = status0();
    Decoded d;
    Bytes m = bare_message();
    // Drops "9.410" and its NUL, 6 bytes, so the next field starts directly behind the count
    // 0x8000. Reading "svc7" correctly afterwards shows that the decoder skipped nothing for the
    // absent text.
    m.erase(m.begin() + 32, m.begin() + 38);
    m[30] = 0x80;
    m[31] = 0;
    ASSERT_EQ(decode(Via::Reply, m, 1, d, &st), 0);
    EXPECT_EQ(d.service->client_version, nullptr);
    PFT_EXPECT_TEXT(d.service->service_text, "svc7");

    Decoded e;
    ASSERT_EQ(decode(Via::Reply, with_items({0, 'j', 0xFF, 0xFE}), 1, e, &st), 0);
    ASSERT_NE(e.env, nullptr);
    // The two kinds of count end up differently. The pair count 0xFFFE is kept as -2 with no name
    // array, so a loop running while i < count does nothing, whereas the list count 0x8000 is
    // stored as 0.
    EXPECT_EQ(e.env->count, -2);
    EXPECT_EQ(e.env->names, nullptr);
    Decoded f;
    ASSERT_EQ(decode(Via::Reply, with_items({0, 'g', 0x80, 0}), 1, f, &st), 0);
    EXPECT_EQ(((TextList *)f.payload->record)->count, 0);
}

TEST(PfMalformed, DecodersWithoutIdentityOrFormatsRecordMinus27003)
{
    Bytes msg = bare_message();
    HeapCopy h(msg);
    // Round 0 leaves out the identity and round 1 the formats, so each missing argument is tested
    // with the other one present. Every call must report ASF_E_MUTEX, not the PF_E_CODEC used for
    // bad input.
    for (int which = 0; which < 2; which++) {
        Decoded d;
        ClientIdentity *id = which == 0 ? nullptr : &d.identity;
        PeerFormats *pf = which == 1 ? nullptr : &d.formats;
        AsfStatus st = status0();
        rscbufctl b = h.buf();
        // pf_binary_request takes the body without its envelope, so the position moves past the
        // two envelope bytes and the size shrinks by the same 2. h.buf() gives a new control block
        // each time, so this shift does not reach b2.
        b.p += 2;
        b.size -= 2;
        EXPECT_EQ(pf_binary_request(&st, 2, &b, &d.version, &d.service, &d.payload, &d.env, id, pf), -1);
        EXPECT_EQ(st.asfcode, ASF_E_MUTEX);
        AsfStatus st2 = status0();
        rscbufctl b2 = h.buf();
        EXPECT_EQ(pf_reply_record(&st2, 1, 2, &b2, &d.version, &d.service, &d.payload, &d.env, id, pf), -1);
        EXPECT_EQ(st2.asfcode, ASF_E_MUTEX);
        AsfStatus st3 = status0();
        // pfutl_binary_fields works on a bare position and remaining length, passed by address,
        // instead of a buffer control block. Its missing argument is the identity in both rounds.
        uint8_t *pos = h.p + 2;
        int32_t left = h.n - 2;
        EXPECT_EQ(pfutl_binary_fields(&st3, 2, &pos, &left, 0, &d.payload, &d.env, nullptr), -1);
        EXPECT_EQ(st3.asfcode, ASF_E_MUTEX);
    }
    AsfStatus st = status0();
    Decoded d;
    rscbufctl b = h.buf();
    EXPECT_EQ(pf_binary_request(&st, 2, &b, nullptr, &d.service, &d.payload, &d.env, &d.identity, &d.formats), -1);
    EXPECT_EQ(st.asfcode, ASF_E_MUTEX);
}
