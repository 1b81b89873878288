/*
** Helpers of the connect-request tests: records built from plain values,
** their comparison after a trip through a wire form, exact-size heap
** copies of encoded bytes (so that AddressSanitizer sees a read one byte
** past the end), and owners that free what a decoder made.
*/
#ifndef ASF_PFSLSQI_TESTS_PF_TEST_UTIL_H
#define ASF_PFSLSQI_TESTS_PF_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/pf_request.h"
#include "oslib/os_thread.h"
#include "testsupport/trv_cat.h"

namespace pft {

using Bytes = std::vector<uint8_t>;

// Copies with the library's allocator, because the texts end up in records that asf_service_free,
// asf_payload_free and the like release. Null stays null, which lets callers pass absent texts
// straight through.
inline char *dup(const char *t)
{
    return t != nullptr ? asf_strdup(nullptr, t) : nullptr;
}

/* An exact-size heap copy: reading one byte past it is caught. */
struct HeapCopy {
    uint8_t *p = nullptr;
    int32_t n = 0;
    explicit HeapCopy(const Bytes &b) : n((int32_t)b.size())
    {
        // An empty input still gets a one-byte block, as malloc(0) may return null, while n stays
        // 0. The decoder then sees a real pointer with a length of zero.
        p = (uint8_t *)malloc(b.empty() ? 1 : b.size());
        if (!b.empty()) memcpy(p, b.data(), b.size());
    }
    // Takes only the characters of s, without a NUL. Tests that need the terminator push it into a
    // Bytes first and lower the size by one.
    explicit HeapCopy(const std::string &s) : HeapCopy(Bytes(s.begin(), s.end())) {}
    ~HeapCopy() { free(p); }
    HeapCopy(const HeapCopy &) = delete;
    HeapCopy &operator=(const HeapCopy &) = delete;
    rscbufctl buf() const
    {
        // A new control block on each call, over the same bytes: a decoder may move p and change
        // size without affecting the next buf(). The bytes themselves are shared, so what one
        // decoder overwrites the next one sees, and the HeapCopy must outlive every block taken
        // from it.
        rscbufctl b = {};
        b.p = b.buff = p;
        b.size = b.lbuff = n;
        return b;
    }
};

inline AsfStatus status0()
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    return st;
}

/* Everything a decoder hands back, freed on destruction. */
struct Decoded {
    // A start value no test expects, so a decoder that succeeds without setting the version is
    // noticed.
    int32_t version = -99;
    ServiceBlock *service = nullptr;
    ConnectPayload *payload = nullptr;
    rt_connenv_t *env = nullptr;
    ClientIdentity identity;
    PeerFormats formats;
    Decoded()
    {
        // The identity has to start zeroed because reset() clears it even when no decoder ever
        // filled it. The formats own nothing and are filled with 0x55 instead, so a field the
        // decoder forgot does not pass for a legitimate 0.
        memset(&identity, 0, sizeof identity);
        memset(&formats, 0x55, sizeof formats);
    }
    ~Decoded() { reset(); }
    void reset()
    {
        // Runs after failed decodes too, so whatever a decoder left behind in these pointers is
        // released here. Setting them to null afterwards keeps the destructor from freeing them
        // again after an explicit reset(). The version and the formats keep their last values.
        asf_service_free(nullptr, service);
        asf_payload_free(nullptr, payload);
        asf_env_free(nullptr, env);
        asf_identity_clear(nullptr, &identity);
        service = nullptr;
        payload = nullptr;
        env = nullptr;
    }
};

/* A request as a client fills it; owns its texts. */
struct Request {
    int32_t version = 61;
    ServiceBlock *service = nullptr;
    ConnectPayload *payload = nullptr;
    rt_connenv_t *env = nullptr;
    ClientIdentity identity;
    bool with_identity = true;

    // Fills the service block and identity with values that differ from field to field, so two
    // swapped fields show up in a comparison; word2 is negative to exercise the sign. payload and
    // env stay null until open(), bytes(), status_reply(), list() or environment() sets them.
    Request()
    {
        memset(&identity, 0, sizeof identity);
        service = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
        memcpy(service->name, "norvald", 8);
        service->client_version = dup("9.410");
        service->service_text = dup("svc7");
        service->protocol = dup("sqli");
        service->level = 316;
        service->word1 = 3;
        service->word2 = -4;
        service->user_kind = 1;
        service->user = dup("marta");
        service->password = dup("s3cret");
        // The copied lengths include the NUL: 3 for "ol" and, below, 7 for "soctcp".
        memcpy(service->family.prefix, "ol", 3);
        service->family.version = 61;
        memcpy(service->family.type, "soctcp", 7);
        service->family.word3 = 1;
        identity.ident = 0;
        identity.pid = 4242;
        identity.word = 0;
        identity.host = dup("hostA");
        identity.computer = dup("COMPA");
        identity.cwd = dup("/home/marta");
        identity.uid = 1001;
        identity.gid = 100;
        identity.umask = 022;
        identity.program = dup("/usr/bin/client");
    }
    ~Request()
    {
        asf_service_free(nullptr, service);
        asf_payload_free(nullptr, payload);
        asf_env_free(nullptr, env);
        asf_identity_clear(nullptr, &identity);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Replaces whatever payload the request had, as the other payload setters do. The returned
    // record belongs to the payload, so it may be adjusted by the caller but is gone after the
    // next setter or the destructor. Texts are copied, and those left out stay null.
    OpenParams *open(int32_t kind, uint32_t flags, const char *server, const char *db, const char *t3 = nullptr,
                     const char *t4 = nullptr, const char *t5 = nullptr, const char *t6 = nullptr)
    {
        asf_payload_free(nullptr, payload);
        payload = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        auto *op = (OpenParams *)asf_calloc(nullptr, sizeof(OpenParams));
        payload->kind = PF_PAYLOAD_OPEN;
        payload->record = op;
        op->kind = kind;
        op->flags = flags;
        op->server = dup(server);
        op->database = dup(db);
        op->text3 = dup(t3);
        op->text4 = dup(t4);
        op->text5 = dup(t5);
        op->text6 = dup(t6);
        return op;
    }
    void bytes(const Bytes &b)
    {
        asf_payload_free(nullptr, payload);
        payload = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        auto *pb = (PayloadBytes *)asf_calloc(nullptr, sizeof(PayloadBytes));
        payload->kind = PF_PAYLOAD_BYTES;
        payload->record = pb;
        // For an empty vector data stays null with length 0, and nothing is allocated for it.
        if (!b.empty()) {
            pb->data = (uint8_t *)asf_calloc(nullptr, b.size());
            memcpy(pb->data, b.data(), b.size());
        }
        pb->length = (int32_t)b.size();
    }
    ReplyStatus *status_reply(int32_t error, int32_t second, int32_t third,
                              const std::vector<std::pair<int32_t, std::string>> &entries)
    {
        asf_payload_free(nullptr, payload);
        payload = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        auto *rs = (ReplyStatus *)asf_calloc(nullptr, sizeof(ReplyStatus));
        payload->kind = PF_PAYLOAD_REPLY;
        payload->record = rs;
        rs->subkind = PF_REPLY_STATUS;
        memcpy(rs->raw, "\x01\x02\x03\x04\x05\x06", 6);
        rs->error = error;
        rs->second = second;
        rs->third = third;
        rs->count = (int32_t)entries.size();
        if (!entries.empty()) {
            rs->entries = (ReplyEntry *)asf_calloc(nullptr, entries.size() * sizeof(ReplyEntry));
            for (size_t i = 0; i < entries.size(); i++) {
                rs->entries[i].id = entries[i].first;
                // The length is the text's size without a NUL, while dup() copies up to the first
                // NUL. Entries therefore must not contain a NUL, or the length would run past the
                // copied bytes. An empty entry keeps length 0 and null bytes.
                rs->entries[i].length = (int32_t)entries[i].second.size();
                if (!entries[i].second.empty()) rs->entries[i].bytes = (uint8_t *)dup(entries[i].second.c_str());
            }
        }
        return rs;
    }
    TextList *list(const std::vector<const char *> &texts)
    {
        asf_payload_free(nullptr, payload);
        payload = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        auto *tl = (TextList *)asf_calloc(nullptr, sizeof(TextList));
        payload->kind = PF_PAYLOAD_REPLY;
        payload->record = tl;
        tl->subkind = PF_REPLY_LIST;
        tl->count = (int32_t)texts.size();
        // One pointer more than there are texts, so an empty list still asks for a non-empty
        // array. The extra slot is zeroed and not included in count.
        tl->texts = (char **)asf_calloc(nullptr, (texts.size() + 1) * sizeof(char *));
        for (size_t i = 0; i < texts.size(); i++) tl->texts[i] = dup(texts[i]);
        return tl;
    }
    void environment(const std::vector<std::pair<const char *, const char *>> &pairs)
    {
        asf_env_free(nullptr, env);
        env = (rt_connenv_t *)asf_calloc(nullptr, sizeof(rt_connenv_t));
        // count covers every pair given, also those a sender leaves out, such as a pair with a
        // null value. Use sent_pairs() to get what should arrive at the other end.
        env->count = (int32_t)pairs.size();
        env->names = (char **)asf_calloc(nullptr, (pairs.size() + 1) * sizeof(char *));
        env->values = (char **)asf_calloc(nullptr, (pairs.size() + 1) * sizeof(char *));
        for (size_t i = 0; i < pairs.size(); i++) {
            env->names[i] = dup(pairs[i].first);
            env->values[i] = dup(pairs[i].second);
        }
    }
    void set(char **field, const char *value)
    {
        // The old text is freed before the new one is copied, so value must not point into the
        // field being replaced.
        if (*field != nullptr) asf_free(nullptr, *field);
        *field = dup(value);
    }
    ClientIdentity *id() { return with_identity ? &identity : nullptr; }
};

/* Encodes a whole binary message (envelope, body, end tag) into cap bytes. */
inline int32_t encode_message(Request &rq, int32_t envelope, Bytes &out, int32_t cap = 2050, AsfStatus *st = nullptr)
{
    // Filling out with 0xEE first makes bytes the encoder never wrote recognizable. b.size carries
    // the room in and the message length out; after a failure out is emptied, so stale filler
    // cannot be taken for a message. Callers that want the status code pass their own st.
    AsfStatus local = status0();
    if (st == nullptr) st = &local;
    out.assign((size_t)cap, 0xEE);
    rscbufctl b = {};
    b.p = b.buff = out.data();
    b.size = b.lbuff = cap;
    int32_t rc = pf_binary_message(st, envelope, 0, &b, &rq.version, &rq.service, &rq.payload, &rq.env, rq.id());
    out.resize(rc == 0 ? (size_t)b.size : 0);
    return rc;
}

inline bool same_text(const char *a, const char *b)
{
    // Null matches only null here, so an absent text and an empty one count as different.
    // same_loose() is the variant that treats them as equal.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

/* Option texts travel on a line where absent and empty are one. */
inline bool same_loose(const char *a, const char *b)
{
    return same_text(a != nullptr && *a ? a : nullptr, b != nullptr && *b ? b : nullptr);
}

inline std::string show(const char *t)
{
    return t != nullptr ? trvtest::cat("\"", t, "\"") : "(null)";
}

// The names are qualified with pft:: so that the macros also work where the namespace is not
// opened. Each argument appears twice in the expansion, so it should have no side effects.
#define PFT_EXPECT_TEXT(a, b) EXPECT_TRUE(pft::same_text(a, b)) << pft::show(a) << " vs " << pft::show(b)
#define PFT_EXPECT_LOOSE(a, b) EXPECT_TRUE(pft::same_loose(a, b)) << pft::show(a) << " vs " << pft::show(b)

inline void expect_identity(const ClientIdentity &got, const ClientIdentity &want)
{
    // Only the low 32 bits of the wanted ident are expected back: 0x100000005 sent must arrive as
    // 5. The received value is not masked, so leftover upper bits fail.
    EXPECT_EQ(got.ident, want.ident & 0xFFFFFFFFu);
    EXPECT_EQ(got.pid, want.pid);
    EXPECT_EQ(got.word, want.word);
    PFT_EXPECT_TEXT(got.host, want.host);
    PFT_EXPECT_TEXT(got.computer, want.computer);
    PFT_EXPECT_TEXT(got.cwd, want.cwd);
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.gid, want.gid);
    EXPECT_EQ(got.umask, want.umask);
    PFT_EXPECT_TEXT(got.program, want.program);
}

/* The pairs a sender puts on the wire: both texts present, not
** VIZURURISERVER. */
inline std::vector<std::pair<std::string, std::string>> sent_pairs(const rt_connenv_t *env)
{
    std::vector<std::pair<std::string, std::string>> v;
    // A null env, a null name array and a negative count all give an empty result. Order is kept,
    // since tests compare the vectors element by element.
    for (int32_t i = 0; env != nullptr && env->names != nullptr && i < env->count; i++)
        if (env->names[i] != nullptr && env->values[i] != nullptr && strcmp(env->names[i], "VIZURURISERVER") != 0)
            v.emplace_back(env->names[i], env->values[i]);
    return v;
}

inline std::vector<std::pair<std::string, std::string>> all_pairs(const rt_connenv_t *env)
{
    std::vector<std::pair<std::string, std::string>> v;
    // Unlike sent_pairs() this drops nothing: a received pair with a missing half appears as
    // "(null)". Comparing all_pairs() of the result with sent_pairs() of the request thus also
    // catches pairs that should have stayed behind.
    for (int32_t i = 0; env != nullptr && env->names != nullptr && i < env->count; i++)
        v.emplace_back(env->names[i] ? env->names[i] : "(null)", env->values[i] ? env->values[i] : "(null)");
    return v;
}

inline void expect_open(const OpenParams *got, const OpenParams *want, bool loose)
{
    // ASSERT leaves only this function, so the caller goes on after a null record. The server is
    // compared strictly even when loose is set; only the database and texts 3 to 6 may change
    // between absent and empty.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->kind, want->kind);
    EXPECT_EQ(got->flags, want->flags);
    PFT_EXPECT_TEXT(got->server, want->server);
    if (loose) {
        PFT_EXPECT_LOOSE(got->database, want->database);
        PFT_EXPECT_LOOSE(got->text3, want->text3);
        PFT_EXPECT_LOOSE(got->text4, want->text4);
        PFT_EXPECT_LOOSE(got->text5, want->text5);
        PFT_EXPECT_LOOSE(got->text6, want->text6);
    } else {
        PFT_EXPECT_TEXT(got->database, want->database);
        PFT_EXPECT_TEXT(got->text3, want->text3);
        PFT_EXPECT_TEXT(got->text4, want->text4);
        PFT_EXPECT_TEXT(got->text5, want->text5);
        PFT_EXPECT_TEXT(got->text6, want->text6);
    }
}

/* A server entry on 127.0.0.1 and port for family, as the name service
** makes it: server "srv", login marta/s3cret, security 3. */
struct LoopbackEntry {
    ServerEntry e;
    LoopbackEntry(const char *family, int port)
    {
        memset(&e, 0, sizeof e);
        snprintf(e.family, sizeof e.family, "%s", family);
        memcpy(e.protocol, "soctcp", 7);
        e.server = asf_strdup(nullptr, "srv");
        e.database = asf_strdup(nullptr, "");
        e.address_kind = 1;
        e.address = asf_strdup(nullptr, ("127.0.0.1|" + std::to_string(port) + "|soctcp").c_str());
        e.login_kind = 1;
        e.user = asf_strdup(nullptr, "marta");
        e.password = asf_strdup(nullptr, "s3cret");
        e.options.security = 3;
        e.options.flags2 = 1;
        e.options.link_flags = 1;
    }
    ~LoopbackEntry() { asf_server_entry_free(nullptr, &e, 0); }
    LoopbackEntry(const LoopbackEntry &) = delete;
    LoopbackEntry &operator=(const LoopbackEntry &) = delete;
};

} // namespace pft

#endif
