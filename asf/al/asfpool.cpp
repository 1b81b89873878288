/*
** The flat pool: records packed one after another into a caller's buffer,
** referring to each other by offsets from its base, so that a child process
** can take associations over from a pipe. Everything read back from a pool
** came from another process and is checked against the pool's bounds.
*/
#include "asf/al/al_internal.h"

#include <cerrno>
#include <cstring>

#include "oslib/os_const.h"
#include "oslib/os_thread.h"

asf_pool *asf_pool_new(uint32_t flags, void *ctx, void *base, int32_t size)
{
    if (base == nullptr || size < 0) return nullptr;
    if ((flags & ASF_POOL_UNALIGNED) == 0 && ((uintptr_t)base & 3) != 0) return nullptr;
    auto *pool = (asf_pool *)asf_calloc(ctx, sizeof(asf_pool));
    if (pool == nullptr) return nullptr;
    pool->flags = flags;
    pool->ctx = ctx;
    pool->base = (uint8_t *)base;
    pool->size = size;
    pool->used = 0;
    return pool;
}

int32_t asf_pool_free(asf_pool *pool)
{
    if (pool == nullptr) return -1;
    return asf_free(pool->ctx, pool);
}

void *asf_pool_alloc(asf_pool *pool, int32_t n, int32_t *offset)
{
    errno = 0;
    if (offset != nullptr) *offset = -1;
    if (pool == nullptr || n <= 0) return nullptr;
    if (pool->size - pool->used < n) {
        errno = OS_ENOMEM;
        return nullptr;
    }
    void *at = pool->base + pool->used;
    if (offset != nullptr) *offset = pool->used;
    int64_t take = n;
    if ((pool->flags & ASF_POOL_UNALIGNED) == 0) {
        uintptr_t end = (uintptr_t)(pool->base + pool->used) + (uintptr_t)n;
        take += (int64_t)((4 - (end & 3)) & 3);
    }
    int64_t used = (int64_t)pool->used + take;
    pool->used = used > pool->size ? pool->size : (int32_t)used;
    return at;
}

void *asf_pool_next(asf_pool *pool, int32_t *used)
{
    if (pool == nullptr) return nullptr;
    if (used != nullptr) *used = pool->used;
    if (pool->used >= pool->size) return nullptr;
    return pool->base + pool->used;
}

char *asf_pool_put_string(asf_pool *pool, const char *text, int32_t *offset, int32_t *length)
{
    int32_t len = text != nullptr ? (int32_t)strnlen(text, 0x7ffffff0) : -1;
    int32_t off = -1;
    uint8_t *at = (uint8_t *)asf_pool_alloc(pool, text != nullptr ? 4 + len + 1 : 4, &off);
    if (offset != nullptr) *offset = off;
    if (at == nullptr) {
        if (length != nullptr) *length = -2;
        return nullptr;
    }
    int32_t stored = text != nullptr ? len + 1 : 0;
    memcpy(at, &stored, 4);
    if (length != nullptr) *length = len;
    if (text == nullptr) return nullptr;
    memcpy(at + 4, text, (size_t)len + 1);
    return (char *)(at + 4);
}

char *asf_pool_get_string(asf_pool *pool, int32_t offset, int32_t *length, int32_t mode)
{
    char *copy = nullptr;
    int32_t out = -1;
    int32_t stored;
    if (pool == nullptr || offset == -1) goto done;
    /* The length field and the text must both lie inside the pool. */
    if (offset < 0 || offset > pool->size - 4) {
        out = -2;
        goto done;
    }
    memcpy(&stored, pool->base + offset, 4);
    if (stored == 0) goto done;
    if (stored < 0 || stored > pool->size - offset - 4) {
        out = -2;
        goto done;
    }
    copy = (char *)asf_calloc(pool->ctx, (size_t)stored);
    if (copy == nullptr) goto done;
    memcpy(copy, pool->base + offset + 4, (size_t)stored);
    copy[stored - 1] = '\0'; /* a text that came without its NUL still ends */
    out = stored - 1;
    if (mode == 1 && offset == pool->used) asf_pool_alloc(pool, 4 + stored, nullptr);
done:
    if (length != nullptr) *length = out;
    return copy;
}
