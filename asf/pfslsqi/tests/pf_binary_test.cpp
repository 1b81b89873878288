/*
** The binary connect body and its items, the 'm' record and the text-safe
** form: round trips through exact-size copies, the fixed vectors, and the
** room an encoder is given.
*/
#include "asf/pfslsqi/tests/pf_test_util.h"

using namespace pft;

namespace {

/* Decodes a whole binary message from an exact-size copy. */
int32_t decode_message(const Bytes &msg, Decoded &d, AsfStatus *st, int32_t open_kind = 1, int32_t *tag = nullptr)
{
    // The heap copy has exactly the message's length, so a decoder that reads past the last byte
    // leaves the allocation, where a memory checker can see it.
    HeapCopy h(msg);
    rscbufctl b = h.buf();
    // The tag starts at 0 and is handed out whatever the result, so a caller that passes a pointer
    // gets a defined value after a failed decode too.
    int32_t t = 0;
    int32_t rc = pf_reply_decode(st, open_kind, &b, &t, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                 &d.formats);
    if (tag != nullptr) *tag = t;
    // The buffer record doubles as a cursor: the decoder moves p forward and counts size down.
    // After success the two bytes of the end tag must still be unread, which proves that the items
    // before it were consumed to the byte. After a failure the position is not checked.
    if (rc == 0) {
        EXPECT_EQ(b.size, 2) << "position rests on the end tag";
        EXPECT_EQ(b.p[0], 0);
        EXPECT_EQ(b.p[1], PF_TAG_END);
    }
    return rc;
}

// Compares a decoded service block with the one that was sent. The fatal check on null leaves only
// this helper, so the calling test goes on after it.
void expect_service(const ServiceBlock *got, const ServiceBlock *want)
{
    ASSERT_NE(got, nullptr);
    // The sent name may fill its field without a NUL, so its length is capped at 11. That is also
    // the longest name the encoder lets through.
    EXPECT_EQ(std::string(got->name), std::string(want->name, strnlen(want->name, 11)));
    PFT_EXPECT_TEXT(got->client_version, want->client_version);
    PFT_EXPECT_TEXT(got->service_text, want->service_text);
    PFT_EXPECT_TEXT(got->protocol, want->protocol);
    EXPECT_EQ(got->level, want->level);
    EXPECT_EQ(got->word1, want->word1);
    EXPECT_EQ(got->word2, want->word2);
    EXPECT_EQ(got->user_kind, want->user_kind);
    // With user kind 0 neither user nor password travels, so both must come back null even if the
    // sender had them set.
    PFT_EXPECT_TEXT(got->user, want->user_kind != 0 ? want->user : nullptr);
    PFT_EXPECT_TEXT(got->password, want->user_kind != 0 ? want->password : nullptr);
    EXPECT_EQ(memcmp(&got->family, &want->family, sizeof got->family), 0);
}

enum class Kind { None, Open, Bytes, Status, List };

} // namespace

TEST(PfBinary, RoundTripsEveryPayloadKindWithPairsAndIdentity)
{
    for (Kind k : {Kind::None, Kind::Open, Kind::Bytes, Kind::Status, Kind::List}) {
        for (int32_t envelope : {PF_ENV_REQUEST, PF_ENV_ACCEPT}) {
            // The trace packs both loop values into one number: Kind::Bytes is 2, so its cases
            // show as 2000 plus the envelope code.
            SCOPED_TRACE((int)k * 1000 + envelope);
            Request rq;
            if (k == Kind::Open) rq.open(PF_OPEN_C, PF_OF_A | 0x5, "srv1", "stores", "t3", "t4", "t5", "t6");
            // The bytes hold a zero, which would end a text copy early, and two values with the
            // high bit set, which would change under sign extension.
            if (k == Kind::Bytes) rq.bytes({0, 1, 2, 0xFF, 0x80});
            // The entry texts have an odd, a zero and an even length, so a mistake in stepping
            // from one entry to the next shows up in the entry after it.
            if (k == Kind::Status) rq.status_reply(-951, 7, 9, {{3, "odd"}, {4, ""}, {5, "even"}});
            if (k == Kind::List) rq.list({"one", nullptr, "", "three"});
            // The VIZURURISERVER pair and the two pairs with a null half are ones the encoder
            // leaves out. sent_pairs works out which pairs to expect, and the comparison below
            // uses its result.
            rq.environment({{"DBDATE", "Y4MD-"}, {"VIZURURISERVER", "srv1"}, {"HALF", nullptr}, {nullptr, "x"},
                            {"EMPTY", ""}});
            Bytes msg;
            ASSERT_EQ(encode_message(rq, envelope, msg), 0);
            // Numbers travel with the high byte first, so the envelope code is rebuilt from the
            // first two bytes.
            EXPECT_EQ(msg[0] << 8 | msg[1], envelope);

            AsfStatus st = status0();
            Decoded d;
            int32_t tag = 0;
            ASSERT_EQ(decode_message(msg, d, &st, 1, &tag), 0) << st.asfcode;
            EXPECT_EQ(st.asfcode, 0);
            EXPECT_EQ(tag, envelope);
            EXPECT_EQ(d.version, 61);
            expect_service(d.service, rq.service);
            expect_identity(d.identity, rq.identity);
            // Float format 0 is the code for the text "IEEEI" that the encoder writes;
            // PeerFloatFormatNamesTheCode covers the other texts.
            EXPECT_EQ(d.formats.float_format, 0);
            EXPECT_EQ(d.formats.int_format[0], 16);
            EXPECT_EQ(d.formats.last, 0);
            EXPECT_EQ(d.formats.float_format2, 0x55555555) << "the binary form leaves the second float word";
            ASSERT_NE(d.env, nullptr);
            EXPECT_EQ(all_pairs(d.env), sent_pairs(rq.env));

            if (k == Kind::None) {
                EXPECT_EQ(d.payload, nullptr);
            } else {
                ASSERT_NE(d.payload, nullptr);
                EXPECT_EQ(d.payload->kind, rq.payload->kind);
            }
            if (k == Kind::Open) expect_open((OpenParams *)d.payload->record, (OpenParams *)rq.payload->record, false);
            if (k == Kind::Bytes) {
                auto *b = (PayloadBytes *)d.payload->record;
                // The length is a fatal check because the comparison after it reads five bytes
                // from the decoded data.
                ASSERT_EQ(b->length, 5);
                EXPECT_EQ(memcmp(b->data, "\x00\x01\x02\xFF\x80", 5), 0);
            }
            if (k == Kind::Status) {
                auto *got = (ReplyStatus *)d.payload->record;
                auto *want = (ReplyStatus *)rq.payload->record;
                EXPECT_EQ(got->subkind, PF_REPLY_STATUS);
                EXPECT_EQ(memcmp(got->raw, want->raw, 6), 0);
                EXPECT_EQ(got->error, -951);
                EXPECT_EQ(got->second, 7);
                EXPECT_EQ(got->third, 9);
                ASSERT_EQ(got->count, 3);
                EXPECT_EQ(got->entries[0].id, 3);
                EXPECT_EQ(std::string((char *)got->entries[0].bytes, got->entries[0].length), "odd");
                EXPECT_EQ(got->entries[1].length, 0);
                // An entry of length 0 comes back with a null pointer and not with an empty text,
                // so users of the entries must look at the length before they touch the bytes.
                EXPECT_EQ(got->entries[1].bytes, nullptr);
                EXPECT_EQ(std::string((char *)got->entries[2].bytes, got->entries[2].length), "even");
            }
            if (k == Kind::List) {
                auto *got = (TextList *)d.payload->record;
                EXPECT_EQ(got->subkind, PF_REPLY_LIST);
                ASSERT_EQ(got->count, 4);
                PFT_EXPECT_TEXT(got->texts[0], "one");
                // The binary form keeps a null text apart from an empty one. The legacy list
                // cannot do this and returns both as empty texts.
                PFT_EXPECT_TEXT(got->texts[1], nullptr);
                PFT_EXPECT_TEXT(got->texts[2], "");
                PFT_EXPECT_TEXT(got->texts[3], "three");
            }
        }
    }
}

TEST(PfBinary, NothingToSendGivesNoItemsAndNoPairItem)
{
    Request rq;
    rq.with_identity = false;
    Bytes plain;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, plain), 0);
    /* The end tag follows the fixed part at once. */
    Bytes fixed_end = {0, PF_TAG_END};
    EXPECT_TRUE(std::equal(fixed_end.begin(), fixed_end.end(), plain.end() - 2));

    /* Pairs that do not qualify add nothing at all. */
    rq.environment({{"VIZURURISERVER", "srv1"}, {"A", nullptr}, {nullptr, "b"}});
    Bytes with_env;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, with_env), 0);
    // Equality to the byte shows that when no pair qualifies, not even the tag and length of an
    // empty pair item are written.
    EXPECT_EQ(with_env, plain);

    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(decode_message(plain, d, &st), 0);
    EXPECT_EQ(d.payload, nullptr);
    EXPECT_EQ(d.env, nullptr);
    // These are the reset values: -1 for the ids and all bits set for the mask. A reader of the
    // identity has to take them as "not sent", since decoding such a message still succeeds.
    EXPECT_EQ(d.identity.pid, -1) << "no identity items: the identity stays reset";
    EXPECT_EQ(d.identity.uid, -1);
    EXPECT_EQ(d.identity.umask, 0xFFFFFFFFu);
}

TEST(PfBinary, UserKindZeroSendsTwoEmptyCountsAndLongNamesAreCut)
{
    Request rq;
    rq.service->user_kind = 0;
    // Twelve characters are copied in without a NUL. The encoder has to cut the name to eleven and
    // put the NUL in the twelfth place.
    memcpy(rq.service->name, "abcdefghijkl", 12);
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    /* envelope, 101, version, "IEEEI" with its count, 108, then the name at 18. */
    EXPECT_EQ(std::string((char *)&msg[18], 12), std::string("abcdefghijk\0", 12));
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(decode_message(msg, d, &st), 0);
    EXPECT_EQ(std::string(d.service->name), "abcdefghijk");
    EXPECT_EQ(d.service->user_kind, 0);
    // An empty count is read back as a null pointer, not as an empty text.
    EXPECT_EQ(d.service->user, nullptr);
    EXPECT_EQ(d.service->password, nullptr);
}

TEST(PfBinary, PeerFloatFormatNamesTheCode)
{
    Request rq;
    rq.with_identity = false;
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    // The code below copies 8 bytes, leaves out the 8 bytes of the original counted text and goes
    // on from offset 16, so the message must be at least that long.
    ASSERT_GE(msg.size(), 16u);
    /* The float format is the counted text at offset 8. */
    struct Row {
        Bytes text;
        int32_t code;
    } rows[] = {{{0, 6, 'I', 'E', 'E', 'E', 'I', 0}, 0}, {{0, 6, 'I', 'E', 'E', 'E', 'M', 0}, 16}, {{0, 0}, 1},
                {{0x80, 0}, 1}, {{0, 1, 0}, 16}};
    for (const Row &row : rows) {
        /* Sized once and filled: g++ 12 -O3 reports an insert into the
        ** eight-byte vector as reading past it (-Warray-bounds, a false
        ** report in the vector's own regrowth). */
        Bytes m(8 + row.text.size() + (msg.size() - 16));
        auto end = std::copy(msg.begin(), msg.begin() + 8, m.begin());
        end = std::copy(row.text.begin(), row.text.end(), end);
        std::copy(msg.begin() + 16, msg.end(), end);
        AsfStatus st = status0();
        Decoded d;
        ASSERT_EQ(decode_message(m, d, &st), 0);
        EXPECT_EQ(d.formats.float_format, row.code);
    }
}

TEST(PfBinary, ReceivedTextWithoutNulIsTerminatedAtItsLastByte)
{
    Request rq;
    rq.with_identity = false;
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    /* The client version "9.410" with its NUL follows the name, at 30. */
    ASSERT_EQ(msg[30], 0);
    ASSERT_EQ(msg[31], 6);
    // The count 6 covers "9.410" at 32 to 36 and its NUL at 37. With an X in place of the NUL the
    // field holds six characters, and the decoder overwrites the last one, so "9.410" comes back
    // and the X is lost.
    msg[37] = 'X';
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(decode_message(msg, d, &st), 0);
    PFT_EXPECT_TEXT(d.service->client_version, "9.410");
}

TEST(PfBinary, ListOf150TextsSends120)
{
    Request rq;
    std::vector<std::string> keep;
    std::vector<const char *> texts;
    for (int i = 0; i < 150; i++) keep.push_back(trvtest::cat("t", i));
    // The pointers are taken in a second loop, after keep has its final size. Taken while it was
    // still growing, they could dangle, because a vector moves its strings when it reallocates.
    for (auto &s : keep) texts.push_back(s.c_str());
    rq.list(texts);
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg, 4096), 0);
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(decode_message(msg, d, &st), 0);
    auto *tl = (TextList *)d.payload->record;
    // The encoder drops the texts after the 120th without reporting an error, so the list arrives
    // as "t0" to "t119".
    ASSERT_EQ(tl->count, 120);
    PFT_EXPECT_TEXT(tl->texts[119], "t119");
}

TEST(PfBinary, ProgramItemOfLengthTenHasNoPathAndUnknownItemsAreSkipped)
{
    Request rq;
    rq.set(&rq.identity.program, nullptr);
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    /* 't', length 10, uid, gid, an empty count, then the end tag. */
    Bytes tail = {0, 't', 0, 10, 0, 0, 0x03, 0xE9, 0, 0, 0, 100, 0, 0, 0, PF_TAG_END};
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), msg.end() - (long)tail.size()));

    /* An unknown tag 108 with three bytes in front of the end tag. */
    Bytes m(msg.begin(), msg.end() - 2);
    Bytes unknown = {0, 108, 0, 3, 'x', 'y', 'z', 0, PF_TAG_END};
    m.insert(m.end(), unknown.begin(), unknown.end());
    AsfStatus st = status0();
    Decoded d;
    ASSERT_EQ(decode_message(m, d, &st), 0);
    EXPECT_EQ(d.identity.program, nullptr);
    // The identity items read before the unknown one must survive it.
    EXPECT_EQ(d.identity.uid, 1001);
    EXPECT_EQ(d.identity.gid, 100);
}

TEST(PfBinary, DecodingIntoAFilledIdentityFreesItsTextsFirst)
{
    /* The connect loop decodes each attempt's reply into one record; the
    ** leak checker fails this test if earlier texts are lost. */
    Request rq;
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg), 0);
    Decoded d;
    for (int round = 0; round < 3; round++) {
        AsfStatus st = status0();
        // The decoder puts new service and environment blocks into these pointers, so the old ones
        // are released here first. The identity is left filled on purpose: releasing its earlier
        // texts is the decoder's own work. The request has no payload, so there is none to
        // release.
        asf_service_free(nullptr, d.service);
        asf_env_free(nullptr, d.env);
        d.service = nullptr;
        d.env = nullptr;
        ASSERT_EQ(decode_message(msg, d, &st), 0);
        expect_identity(d.identity, rq.identity);
    }
    /* A repeated 'k' item overwrites the texts of the first. */
    Bytes twice(msg.begin(), msg.end() - 2);
    auto k = std::search(msg.begin(), msg.end(), std::begin("\0k"), std::begin("\0k") + 2);
    auto n = std::search(k, msg.end(), std::begin("\0n"), std::begin("\0n") + 2);
    twice.insert(twice.end(), k, n);
    // The copy was made without its end tag, so the longer run of items needs one again.
    twice.push_back(0);
    twice.push_back(PF_TAG_END);
    AsfStatus st = status0();
    asf_service_free(nullptr, d.service);
    asf_env_free(nullptr, d.env);
    d.service = nullptr;
    d.env = nullptr;
    ASSERT_EQ(decode_message(twice, d, &st), 0);
    PFT_EXPECT_TEXT(d.identity.host, "hostA");
}

TEST(PfBinary, RepliesOf110AreBinaryAndShortOnesAreLegacy)
{
    Request rq;
    rq.status_reply(0, 0, 5, {});
    Bytes msg;
    ASSERT_EQ(encode_message(rq, PF_ENV_ACCEPT, msg), 0);
    AsfStatus st = status0();
    Decoded d;
    int32_t tag = 0;
    ASSERT_EQ(decode_message(msg, d, &st, 1, &tag), 0);
    EXPECT_EQ(tag, PF_ENV_ACCEPT);

    /* One byte: the legacy record, which is malformed. */
    Decoded e;
    AsfStatus st2 = status0();
    // A single byte cannot hold the two-byte envelope code, so the decoder falls back to the
    // legacy record and fails there.
    HeapCopy one(Bytes{100});
    rscbufctl b = one.buf();
    EXPECT_EQ(pf_reply_decode(&st2, 1, &b, &tag, &e.version, &e.service, &e.payload, &e.env, &e.identity, &e.formats),
              -1);
    EXPECT_EQ(st2.asfcode, PF_E_CODEC);
    // Even a failed legacy read leaves a service block with default values behind, so the block
    // has to be released after an error as well.
    PFT_EXPECT_TEXT(e.service->name, "srvqrvn");
}

TEST(PfBinary, CsmReplyCarriesTheRejectFlag)
{
    Request rq;
    for (int32_t reject : {0, 1}) {
        // The fill of 0xEE keeps bytes that the encoder did not write from passing as zeros.
        Bytes out(2050, 0xEE);
        rscbufctl b = {};
        b.p = b.buff = out.data();
        // On entry size is the room that is left; after a successful call it is the number of
        // bytes written. The check of the last byte below relies on this change of meaning.
        b.size = b.lbuff = 2050;
        AsfStatus st = status0();
        ASSERT_EQ(pf_binary_message(&st, PF_ENV_CSM, reject, &b, &rq.version, &rq.service, &rq.payload, &rq.env,
                                    rq.id()),
                  0);
        EXPECT_EQ(out[1], PF_ENV_CSM);
        // For this envelope a two-byte reject flag sits between the envelope code and the body
        // tag, which moves the tag to offset 4.
        EXPECT_EQ(out[3], reject);
        EXPECT_EQ(out[5], PF_TAG_BODY);
        EXPECT_EQ(out[(size_t)b.size - 1], PF_TAG_END);
    }
}

/* ---- room ---- */

TEST(PfRoom, EncodersNeverPassTheirCapacity)
{
    /* Every capacity from nothing to enough: either the message fits (and
    ** then at least 4 bytes of framing were counted) or it fails, and no
    ** byte past the capacity is ever written. */
    Request rq;
    rq.open(PF_OPEN_C, PF_OF_A, "srv1", "stores", "t3", "t4", "t5", "t6");
    rq.environment({{"DBDATE", "Y4MD-"}, {"CLIENT_LOCALE", "en_us.8859-1"}});
    Bytes full;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, full), 0);
    const int32_t need = (int32_t)full.size();
    // The range runs two bytes past the exact size, so the limit is tested from both sides: need -
    // 1 must fail, need must succeed, and spare room must not change the result.
    for (int32_t cap = 0; cap <= need + 2; cap++) {
        // Sixteen bytes of 0xEE behind the stated room act as a guard. They are checked for every
        // capacity, including those where the call fails halfway.
        std::vector<uint8_t> area((size_t)cap + 16, 0xEE);
        rscbufctl b = {};
        b.p = b.buff = area.data();
        b.size = b.lbuff = cap;
        AsfStatus st = status0();
        int32_t rc = pf_binary_message(&st, PF_ENV_REQUEST, 0, &b, &rq.version, &rq.service, &rq.payload, &rq.env,
                                       rq.id());
        for (size_t i = (size_t)cap; i < area.size(); i++) ASSERT_EQ(area[i], 0xEE) << "cap " << cap;
        if (cap < need) {
            EXPECT_EQ(rc, -1) << cap;
            EXPECT_EQ(st.asfcode, PF_E_CODEC);
        } else {
            ASSERT_EQ(rc, 0) << cap;
            EXPECT_EQ(b.size, need);
            // The output must match the reference whatever the room was.
            EXPECT_TRUE(std::equal(full.begin(), full.end(), area.begin()));
        }
    }
}

TEST(PfRoom, BodyLeavingNoByteAfterItsLastFieldFails)
{
    Request rq;
    rq.with_identity = false;
    Bytes plain;
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, plain), 0);
    // The body alone is the message without its two-byte envelope code and its two-byte end tag.
    int32_t body = (int32_t)plain.size() - 4;
    for (int32_t cap : {body, body + 1}) {
        std::vector<uint8_t> area((size_t)cap, 0);
        rscbufctl b = {};
        b.p = b.buff = area.data();
        b.size = b.lbuff = cap;
        AsfStatus st = status0();
        // The 1 selects writing; the value 2, used with the text-safe form, selects reading. A
        // buffer that the body fills to its last byte counts as too small here. In a whole message
        // the end tag still has to follow, so even at the exact size two bytes remain after the
        // last field.
        int32_t rc = pf_binary_request(&st, 1, &b, &rq.version, &rq.service, &rq.payload, &rq.env, nullptr, nullptr);
        if (cap == body) {
            EXPECT_EQ(rc, -1) << "no byte left after the last field";
            EXPECT_EQ(st.asfcode, PF_E_CODEC);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(b.size, body);
        }
    }
}

TEST(PfRoom, LongTextFailsForRoomInsteadOfWrappingItsCount)
{
    Request rq;
    // With its NUL this text takes 40001 bytes, which as a signed two-byte count would wrap to
    // 40001 - 65536 = -25535. The room of 100000 is large enough, so it is the limit of the count
    // that makes the call fail.
    std::string big(40000, 'v');
    rq.set(&rq.service->service_text, big.c_str());
    Bytes msg;
    AsfStatus st = status0();
    EXPECT_EQ(encode_message(rq, PF_ENV_REQUEST, msg, 100000, &st), -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
    /* 32766 characters and the NUL still read back. */
    std::string most(32766, 'v');
    rq.set(&rq.service->service_text, most.c_str());
    ASSERT_EQ(encode_message(rq, PF_ENV_REQUEST, msg, 100000), 0);
    Decoded d;
    AsfStatus st2 = status0();
    ASSERT_EQ(decode_message(msg, d, &st2), 0);
    EXPECT_EQ(strlen(d.service->service_text), most.size());
}

TEST(PfRoom, ConnectPacketBodyOf2050BytesIsFilledExactly)
{
    /* Grow one pair until the request no longer fits 2050 bytes: the last
    ** one that fits is at most 2050 bytes, envelope and end tag included. */
    Request rq;
    rq.open(PF_OPEN_C, 0, "srv1", "stores");
    int32_t last = 0;
    for (int n = 1700; n < 2100; n++) {
        std::string v((size_t)n, 'x');
        rq.environment({{"BIG", v.c_str()}});
        Bytes msg;
        AsfStatus st = status0();
        // The first failure ends the search and must be the codec error. If the very first size
        // failed, last would stay 0 and the lower bound after the loop would catch it.
        if (encode_message(rq, PF_ENV_REQUEST, msg, 2050, &st) != 0) {
            EXPECT_EQ(st.asfcode, PF_E_CODEC);
            break;
        }
        EXPECT_LE(msg.size(), 2050u);
        last = (int32_t)msg.size();
    }
    // The lower bound catches an encoder that gives up while several bytes of room are still free.
    EXPECT_GE(last, 2045);
    EXPECT_LE(last, 2050);
}

/* ---- 64-character encoding and the text-safe form ---- */

TEST(PfB64, FixedVectors)
{
    struct Row {
        Bytes in;
        // The alphabet uses '.' for 62 and '_' for 63, and no padding is written. The bytes 0xFB
        // 0xFF split into 62, 63 and, filled up with two zero bits, 60, which gives "._8".
        std::string out;
    } rows[] = {{{'a', 'b', 'c'}, "YWJj"}, {{'a', 'b'}, "YWI"}, {{0xFB, 0xFF}, "._8"}, {{'a'}, "YQ"},
                {{0xFF, 0xFF, 0xFF}, "____"}, {{}, ""}};
    for (const Row &row : rows) {
        // The length is rounded up to whole characters: 3 bytes give 4, 2 give 3, 1 gives 2 and 0
        // gives 0.
        int32_t n = asf_b64_length((int32_t)row.in.size());
        ASSERT_EQ(n, (int32_t)row.out.size());
        std::string text((size_t)n, '?');
        asf_b64_encode(row.in.data(), text.data(), (int32_t)row.in.size());
        EXPECT_EQ(text, row.out);
        HeapCopy h(row.out);
        // One byte more than the result needs serves as a guard against writing too far.
        Bytes back(row.in.size() + 1, 0xEE);
        asf_b64_decode((const char *)h.p, back.data(), h.n);
        EXPECT_TRUE(std::equal(row.in.begin(), row.in.end(), back.begin()));
        EXPECT_EQ(back[row.in.size()], 0xEE) << "no byte past count * 3 / 4";
    }
    /* Characters outside the alphabet read as 0; a lone last one gives nothing. */
    Bytes out(4, 0xEE);
    asf_b64_decode("!!!!A", out.data(), 5);
    // Five characters give 5 * 3 / 4 = 3 bytes. The last 'A' holds six bits, too few for a byte,
    // so the fourth byte of the output stays as it was.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0xEE}));
}

TEST(PfB64, MRecordTravelsAsOneWord)
{
    Request rq;
    PfMRecord m = {};
    m.version = 61;
    m.family = rq.service->family;
    m.level = 316;
    m.word1 = 1;
    m.word2 = 2;
    memcpy(m.name, "norvald", 8);
    // The text fields are not const, hence the cast of the literals. For this reason m must not be
    // passed to pf_m_record_free, which is for records filled by a decode.
    m.protocol = (char *)"sqli";
    m.open_kind = PF_OPEN_S;
    // The value needs more than 16 bits, so a flags field cut to two bytes would be noticed.
    m.open_flags = 0x1000082;
    m.server = (char *)"srv_blue";
    m.identity = &rq.identity;
    Bytes area(600, 0xEE);
    rscbufctl b = {};
    b.p = b.buff = area.data();
    // The stated room is ten bytes smaller than the area; those ten bytes are the guard checked
    // below.
    b.size = b.lbuff = 590;
    int32_t form = PF_TAG_M;
    AsfStatus st = status0();
    // When writing, form is an input that selects the 'm' record. The pointers for the parts of a
    // connect body can then be null, because the record brings what it needs, the identity
    // included.
    ASSERT_EQ(pfutl_b64_request(&st, 1, &b, &form, &m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::string word((char *)area.data(), (size_t)b.size);
    EXPECT_EQ(word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._"),
              std::string::npos);
    for (size_t i = 590; i < area.size(); i++) ASSERT_EQ(area[i], 0xEE);

    Decoded d;
    PfMRecord back = {};
    // The identity is decoded through this pointer, so it has to be set before the call. It points
    // at d.identity, where the check further down finds the result.
    back.identity = &d.identity;
    HeapCopy h(word);
    rscbufctl in = h.buf();
    int32_t form2 = 0;
    ASSERT_EQ(pfutl_b64_request(&st, 2, &in, &form2, &back, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                &d.formats),
              0);
    EXPECT_EQ(form2, PF_TAG_M);
    EXPECT_EQ(back.version, 61);
    EXPECT_EQ(memcmp(&back.family, &m.family, sizeof m.family), 0);
    EXPECT_EQ(back.level, 316);
    EXPECT_EQ(back.word2, 2);
    EXPECT_EQ(std::string(back.name), "norvald");
    PFT_EXPECT_TEXT(back.protocol, "sqli");
    EXPECT_EQ(back.open_kind, PF_OPEN_S);
    EXPECT_EQ(back.open_flags, 0x1000082u);
    PFT_EXPECT_TEXT(back.server, "srv_blue");
    expect_identity(d.identity, rq.identity);
    pf_m_record_free(&back);

    /* A room that the characters would pass is refused with -406. */
    Bytes small(40, 0);
    rscbufctl s = {};
    s.p = s.buff = small.data();
    s.size = s.lbuff = 40;
    AsfStatus st2 = status0();
    EXPECT_EQ(pfutl_b64_request(&st2, 1, &s, &form, &m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(st2.asfcode, 0);
}

TEST(PfB64, ShortTextsFailAndFourCharactersDecodeThreeBytes)
{
    for (const char *text : {"", "YW", "YWJ"}) {
        Decoded d;
        PfMRecord m = {};
        m.identity = &d.identity;
        // The braces matter: with round brackets this line would declare a function named h that
        // takes a string called text.
        HeapCopy h{std::string(text)};
        rscbufctl b = h.buf();
        int32_t form = 0;
        AsfStatus st = status0();
        EXPECT_EQ(pfutl_b64_request(&st, 2, &b, &form, &m, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                    &d.formats),
                  -1);
        EXPECT_EQ(st.asfcode, PF_E_CODEC) << text;
        // The form is reported even though decoding fails, and even for the empty text, so a form
        // that is set does not mean that the record was read.
        EXPECT_EQ(form, PF_TAG_M);
    }
    /* "AG0A" is 0x00 0x6D 0x00: an 'm' tag and one byte, cut short. */
    Decoded d;
    PfMRecord m = {};
    m.identity = &d.identity;
    // The characters have the values 0, 6, 52 and 0, and their 24 bits regroup into the three
    // bytes named above.
    HeapCopy h{std::string("AG0A")};
    rscbufctl b = h.buf();
    int32_t form = 0;
    AsfStatus st = status0();
    EXPECT_EQ(pfutl_b64_request(&st, 2, &b, &form, &m, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                &d.formats),
              -1);
    EXPECT_EQ(st.asfcode, PF_E_CODEC);
    /* Without a form or an 'm' record: -27003. */
    AsfStatus st3 = status0();
    // The buffer has already been used by the failed call, but a missing form gives a code of its
    // own and not the codec error.
    EXPECT_EQ(pfutl_b64_request(&st3, 2, &b, nullptr, &m, &d.version, &d.service, &d.payload, &d.env, &d.identity,
                                &d.formats),
              -1);
    EXPECT_EQ(st3.asfcode, ASF_E_MUTEX);
}
