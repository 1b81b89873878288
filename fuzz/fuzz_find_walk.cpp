/*
** The find run's walk of archive blocks (arc_find_walk_block), as the find
** run feeds it. Byte 0 of the input picks the block size (4 KB x (1 + b % 8)),
** byte 1 the find extents (chunks 1 to b % 17, every page of each); the rest
** is cut into blocks of that size (the last one shorter), each copied alone
** onto the heap and walked, the walk's state going on from block to block
** (spaces, blob spaces and their blobpages that go on in the next block).
** Every page the walk hands on must lie whole inside its block and take
** either its own size code's bytes or, in a blob space, one 4 KB unit; its
** bytes are all read, and the walk counts exactly the pages it handed on.
*/
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_find.h"
#include "kesprit/morvist/archive/arc_page.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_set_log_path("/dev/null");
    msg_set_console_echo(0);
    return 0;
}

namespace {

struct Block {
    const uint8_t *begin;
    const uint8_t *end;
    int64_t handed;
    uint32_t sum;
};

void found(const uint8_t *page, int32_t size, void *ctx)
{
    Block *b = (Block *)ctx;
    if (page < b->begin || size < PG_MIN_SIZE || size > b->end - page) abort();
    if (size != PG_UNIT && size != arc_pg_size(page)) abort();
    for (int32_t i = 0; i < size; i++) b->sum += page[i];
    b->handed++;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 1048576) return 0;
    arc_config_defaults();
    arc_flags = 0;
    int32_t block = 4096 * (1 + data[0] % 8);
    std::vector<arc_find_extent_t> ext((size_t)(data[1] % 17) + 1);
    int32_t count = (int32_t)ext.size() - 1;
    for (int32_t i = 0; i < count; i++) {
        ext[(size_t)i].chunk = i + 1;
        ext[(size_t)i].first = 0;
        ext[(size_t)i].count = 2147483647;
    }
    arc_find_walk_t walk;
    arc_find_walk_reset(&walk);
    for (size_t at = 2; at < size; at += (size_t)block) {
        size_t n = std::min((size_t)block, size - at);
        std::vector<uint8_t> b(data + at, data + at + n);
        Block blk{b.data(), b.data() + n, 0, 0};
        int64_t hits = arc_find_walk_block(&walk, b.data(), (int32_t)n, ext.data(), count, found, &blk);
        if (hits != blk.handed || walk.blob_left < 0) abort();
    }
    return 0;
}
