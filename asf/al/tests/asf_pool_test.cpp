/*
** The flat pool used to pack associations for a child process: alignment,
** exhaustion, texts packed and read back, and records whose offsets or
** lengths (as another process may have written them) lie outside it.
*/
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asf/al/asfapi.h"
#include "oslib/os_const.h"

namespace {

// Lets a unique_ptr release the pool at the end of a test. The bytes a pool hands out are an array
// on the test's stack, so freeing the pool must leave them alone, and each test declares the array
// before the pool that uses it.
struct PoolDeleter {
    void operator()(asf_pool *p) const { asf_pool_free(p); }
};

TEST(AsfPool, NewRefusesUnalignedBaseUnlessAsked)
{
    alignas(8) uint8_t mem[64];
    // mem is aligned to 8, so mem + 1 is an odd address whatever the stack layout.
    asf_pool *p = asf_pool_new(0, nullptr, mem + 1, 32);
    EXPECT_EQ(p, nullptr);
    p = asf_pool_new(ASF_POOL_UNALIGNED, nullptr, mem + 1, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->base, mem + 1);
    EXPECT_EQ(p->size, 32);
    EXPECT_EQ(p->used, 0);
    EXPECT_EQ(asf_pool_free(p), 0);
    EXPECT_EQ(asf_pool_free(nullptr), -1);
    EXPECT_EQ(asf_pool_new(0, nullptr, nullptr, 32), nullptr);
    EXPECT_EQ(asf_pool_new(0, nullptr, mem, -1), nullptr);
}

TEST(AsfPool, AllocAlignsAndRunsOut)
{
    alignas(8) uint8_t mem[32];
    // By default a request is rounded up to a multiple of 4, so 5 bytes move the mark to 8 and 1
    // byte to 4. With ASF_POOL_UNALIGNED the mark moves by exactly what was asked.
    const struct {
        uint32_t flags;
        int32_t n;
        int32_t used_after;
    } rows[] = {{0, 5, 8}, {ASF_POOL_UNALIGNED, 5, 5}, {0, 8, 8}, {0, 1, 4}, {ASF_POOL_UNALIGNED, 32, 32}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.n);
        std::unique_ptr<asf_pool, PoolDeleter> p(asf_pool_new(row.flags, nullptr, mem, 32));
        // Starts at a value no row expects, so a call that left the offset unwritten would show.
        int32_t off = 99;
        void *at = asf_pool_alloc(p.get(), row.n, &off);
        EXPECT_EQ(at, mem);
        EXPECT_EQ(off, 0);
        EXPECT_EQ(p->used, row.used_after);
    }
    // A size that is no multiple of 4: 27 bytes round up to 28 and leave 2, too few for the next
    // request of 3.
    std::unique_ptr<asf_pool, PoolDeleter> p(asf_pool_new(0, nullptr, mem, 30));
    int32_t off = 0;
    EXPECT_EQ(asf_pool_alloc(p.get(), 27, &off), mem);
    EXPECT_EQ(p->used, 28);
    errno = 0;
    EXPECT_EQ(asf_pool_alloc(p.get(), 3, &off), nullptr) << "2 bytes left";
    EXPECT_EQ(off, -1);
    EXPECT_EQ(errno, OS_ENOMEM);
    int32_t used = 0;
    EXPECT_EQ(asf_pool_next(p.get(), &used), mem + 28);
    // The 2 bytes left are still usable: rounding 28 + 2 up would give 32, beyond the pool, so the
    // mark stops at 30. The errno of the refused request does not outlast this success.
    EXPECT_EQ(asf_pool_alloc(p.get(), 2, &off), mem + 28);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(p->used, 30) << "the padding is capped at the size";
    // A full pool has no next address, yet the mark is still reported.
    EXPECT_EQ(asf_pool_next(p.get(), &used), nullptr);
    EXPECT_EQ(used, 30);
    EXPECT_EQ(asf_pool_alloc(p.get(), 0, &off), nullptr);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(asf_pool_alloc(nullptr, 4, &off), nullptr);
}

TEST(AsfPool, TextsRoundTrip)
{
    alignas(8) uint8_t mem[128];
    std::unique_ptr<asf_pool, PoolDeleter> p(asf_pool_new(0, nullptr, mem, sizeof mem));
    const char *texts[] = {"soctcp", "", nullptr, "host.example|1526|soctcp"};
    int32_t offs[4], lens[4];
    for (int i = 0; i < 4; i++) {
        // A null text is packed too, with a valid offset of its own, so that reading it back gives
        // null and -1, distinct from the empty text with length 0.
        char *at = asf_pool_put_string(p.get(), texts[i], &offs[i], &lens[i]);
        if (texts[i] == nullptr) {
            EXPECT_EQ(at, nullptr);
            EXPECT_EQ(lens[i], -1);
        } else {
            ASSERT_NE(at, nullptr);
            EXPECT_STREQ(at, texts[i]);
            EXPECT_EQ(lens[i], (int32_t)strlen(texts[i]));
        }
        EXPECT_GE(offs[i], 0);
        EXPECT_EQ(offs[i] % 4, 0);
    }
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        int32_t len = 99;
        // Mode 0 reads at any offset. The text comes back as a heap copy that the caller must
        // free.
        char *back = asf_pool_get_string(p.get(), offs[i], &len, 0);
        if (texts[i] == nullptr) {
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(len, -1);
        } else {
            ASSERT_NE(back, nullptr);
            EXPECT_STREQ(back, texts[i]);
            EXPECT_EQ(len, (int32_t)strlen(texts[i]));
            free(back);
        }
    }
    /* A full pool: nothing packed, offset -1, length -2. */
    alignas(4) uint8_t small[8];
    // "abcd" needs a 4-byte length and 5 bytes with its NUL, 9 in all, one more than the pool has.
    std::unique_ptr<asf_pool, PoolDeleter> q(asf_pool_new(0, nullptr, small, sizeof small));
    int32_t off = 0, len = 0;
    EXPECT_EQ(asf_pool_put_string(q.get(), "abcd", &off, &len), nullptr);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(len, -2);
}

TEST(AsfPool, ReadingAtTheUsedMarkPassesTheText)
{
    alignas(8) uint8_t mem[64];
    std::unique_ptr<asf_pool, PoolDeleter> w(asf_pool_new(0, nullptr, mem, sizeof mem));
    int32_t o1, o2, l;
    asf_pool_put_string(w.get(), "first", &o1, &l);
    asf_pool_put_string(w.get(), "second", &o2, &l);
    /* A reader over the same bytes walks them with mode 1. */
    std::unique_ptr<asf_pool, PoolDeleter> r(asf_pool_new(0, nullptr, mem, sizeof mem));
    // The reader's mark starts at 0, which is also the offset of the first record, so this read
    // moves the mark past it to where the second begins.
    char *t = asf_pool_get_string(r.get(), 0, &l, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "first");
    free(t);
    EXPECT_EQ(r->used, o2);
    t = asf_pool_get_string(r.get(), r->used, &l, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "second");
    free(t);
    EXPECT_EQ(r->used, w->used);
    // o1 now lies behind the mark; the text can be read again, but the mark must not go back or
    // advance twice.
    t = asf_pool_get_string(r.get(), o1, &l, 1);
    free(t);
    EXPECT_EQ(r->used, w->used) << "not at the mark: the pool stays";
}

/* Records as a tampered or truncated hand-over might hold them. */
TEST(AsfPool, RecordsOutsideThePoolAreRefused)
{
    alignas(8) uint8_t mem[32];
    memset(mem, 0, sizeof mem);
    std::unique_ptr<asf_pool, PoolDeleter> p(asf_pool_new(0, nullptr, mem, sizeof mem));
    int32_t v;
    // The stored length counts the NUL. At offset 8 the text starts at 12, so 20 bytes end exactly
    // at 32 and yield 19 characters, while 21 would need byte 33. Offset -1 means no text and
    // gives -1; the other bad records give -2.
    const struct {
        const char *what;
        int32_t offset;
        int32_t stored;   /* length field written at offset, when inside */
        int32_t length;   /* expected length out */
    } rows[] = {
        {"length past the end", 8, 40, -2},
        {"length just past the end", 8, 21, -2},
        {"length to the last byte", 8, 20, 19},
        {"negative length", 8, -5, -2},
        {"offset past the end", 40, 0, -2},
        {"offset where no length fits", 30, 0, -2},
        {"negative offset", -8, 0, -2},
        {"no record (-1)", -1, 0, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Leaves no NUL anywhere in the text, so the reader has to end its copy itself.
        memset(mem, 'x', sizeof mem);
        // 28 is the last offset at which a 4-byte length still fits in 32 bytes.
        if (row.offset >= 0 && row.offset <= 28) {
            v = row.stored;
            memcpy(mem + row.offset, &v, 4);
        }
        int32_t len = 99;
        char *t = asf_pool_get_string(p.get(), row.offset, &len, 1);
        EXPECT_EQ(len, row.length);
        if (row.length >= 0) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(strlen(t), (size_t)row.length) << "a text without its NUL is ended";
            free(t);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        // No row reads at offset 0, where the mark stands, so even the accepted record leaves it
        // there. That record lies beyond the mark, which shows that the bounds come from the
        // pool's size and not from what is used.
        EXPECT_EQ(p->used, 0);
    }
    int32_t len = 0;
    EXPECT_EQ(asf_pool_get_string(nullptr, 0, &len, 0), nullptr);
    EXPECT_EQ(len, -1);
}

} // namespace
