/*
** Building a row compression dictionary: learning byte strings of up to 15
** bytes from sample rows into a trie of at most 32768 nodes, pruning the
** trie when the pool runs out, giving the final 12-bit codes by score, and
** laying the trie out as an expansion image (strings by code) and a
** compression image (a root table and linked records placed near their
** ancestors).
**
** The samples are arbitrary bytes. The builder distrusts its own limits:
** pruning always ends (the limit stops halving at 257 slots, and a pool
** still too full adds no child), counts never wrap below zero, and a trie
** whose records would not fit the compression area is refused rather than
** written past it.
*/
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Grows a trie of byte strings from sample rows and turns it into two byte images. Init makes the
// 256 one-byte roots, learning matches and extends strings along each row, and finishing renumbers
// the surviving strings by score; the two layout builders then read the finished trie and
// row_dict_image joins their results. Nodes live in the trie's own pool and move between the tree
// and a free list. The sort array is shared scratch that pruning, finishing and the compression
// layout each refill. Codes become final only in row_dict_finish, so both layouts must come after
// it.
constexpr int32_t kPruneFirstLimit = 8192;
// Halving from 8192 gives passes at 4096, 2048, 1024 and 512; 256 falls below this bound and ends
// the loop. The roots alone take 256 slots, so a limit of 256 would leave no room for learned
// strings.
constexpr int32_t kPruneLowestLimit = 257;
constexpr int32_t kNearBlocks = 1600;

/* Node and builder operations. */
bool has_code(const row_dict_node_t *n) { return n->code != -1; }
bool is_root(const row_dict_node_t *n) { return n->parent == nullptr; }
bool no_children(const row_dict_node_t *n) { return n->nchildren == 0; }
void take_code(row_dict_trie_t *t, row_dict_node_t *n)
{
    n->code = -1;
    t->codes--;
}
// codes is both the number of coded nodes and the next number to give. This holds while learning
// because init and every pruning pass number the coded nodes densely: 300 of them hold 0 to 299,
// and the next gets 300.
void give_code(row_dict_trie_t *t, row_dict_node_t *n) { n->code = (int16_t)t->codes++; }
// Reuses next as the free-list link, so a node must have left its sibling list before it comes
// here.
void push_free(row_dict_trie_t *t, row_dict_node_t *n)
{
    n->next = t->free_list;
    t->free_list = n;
}
row_dict_node_t *pop_free(row_dict_trie_t *t)
{
    row_dict_node_t *n = t->free_list;
    if (n != nullptr) t->free_list = n->next;
    return n;
}
void node_init(row_dict_node_t *n, int16_t code, uint8_t byte, int32_t depth, row_dict_node_t *parent)
{
    // A recycled node still carries its old links and counters; clearing them all also drops the
    // free-list link.
    memset(n, 0, sizeof *n);
    n->code = code;
    n->byte = byte;
    n->depth = depth;
    n->parent = parent;
}
void sub_uses(row_dict_node_t *n, uint64_t k) { n->uses = n->uses > k ? n->uses - k : 0; }
int32_t words_up(int32_t bytes) { return (bytes + 3) / 4; }
int32_t first_free_word(const row_dict_cmp_builder_t *b, int32_t block) { return 2 * block + 2 - b->freemap[block]; }

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

void link_child(row_dict_node_t *parent, row_dict_node_t *child)
{
    child->parent = parent;
    child->prev = nullptr;
    child->next = parent->child;
    if (parent->child != nullptr) parent->child->prev = child;
    parent->child = child;
    parent->nchildren++;
}

// Needs a parent, so a root must not be passed.
void unlink_child(row_dict_node_t *child)
{
    row_dict_node_t *parent = child->parent;
    if (child->prev != nullptr) child->prev->next = child->next;
    if (child->next != nullptr) child->next->prev = child->prev;
    if (parent->child == child) parent->child = child->next;
    parent->nchildren--;
    child->next = child->prev = nullptr;
}

row_dict_node_t *find_child(const row_dict_node_t *n, uint8_t byte)
{
    for (row_dict_node_t *c = n->child; c != nullptr; c = c->next)
        if (c->byte == byte) return c;
    return nullptr;
}

/* Frees n and everything below it, children first. */
void free_subtree(row_dict_trie_t *t, row_dict_node_t *n)
{
    while (n->child != nullptr) free_subtree(t, n->child);
    // Must precede push_free, which overwrites next. It also moves the parent's child pointer on,
    // which is what ends the loop above in the calling level.
    unlink_child(n);
    t->nodes--;
    if (has_code(n)) t->codes--;
    push_free(t, n);
}

/* Removes a childless node with the chain of code-less single-child
** ancestors above it; an ancestor left without children and without a code
** goes the same way. */
void remove_leaf(row_dict_trie_t *t, row_dict_node_t *n)
{
    while (n != nullptr && !is_root(n)) {
        // Climbs over ancestors that exist only to reach n. Taking them along keeps the rule that
        // every leaf has a code, on which the compression layout relies when it writes a leaf's
        // code.
        row_dict_node_t *top = n;
        while (!is_root(top->parent) && !has_code(top->parent) && top->parent->nchildren == 1) top = top->parent;
        row_dict_node_t *above = top->parent;
        free_subtree(t, top);
        n = (!is_root(above) && !has_code(above) && no_children(above)) ? above : nullptr;
    }
}

uint64_t score(const row_dict_node_t *n)
{
    // Weighs the bytes beyond the first by the uses, per expansion slot taken. With 10 uses, depth
    // 7 scores 6 * 10 * 2 / 1 = 120, while depth 8 needs two slots and scores 7 * 10 * 2 / 2 = 70.
    // The factor 2 keeps the division by 2 exact.
    return (uint64_t)(n->depth - 1) * n->uses * 2 / (uint64_t)(n->depth / 8 + 1);
}

/* Collects the coded non-root nodes (coded_only) or all nodes into the
** sort array. */
void collect(row_dict_trie_t *t, bool coded_only)
{
    t->sort_len = 0;
    t->sort_pos = 0;
    for (int32_t r = 0; r < 256; r++) {
        row_dict_node_t *n = t->roots[r];
        /* Preorder walk without recursion: down, then along, then up. */
        while (n != nullptr) {
            // The walk reaches a node once, so an array as large as the pool cannot overflow.
            if (!coded_only || (!is_root(n) && has_code(n))) t->sort[t->sort_len++] = n;
            if (n->child != nullptr) {
                n = n->child;
                continue;
            }
            while (n != nullptr && n != t->roots[r] && n->next == nullptr) n = n->parent;
            n = (n == nullptr || n == t->roots[r]) ? nullptr : n->next;
        }
    }
}

/* Gives slot numbers to the best-scoring coded nodes within limit slots;
** the rest lose their codes or, without children, are removed. */
void assign_codes(row_dict_trie_t *t, int32_t limit, bool slot_accounting, const row_dict_node_t *keep)
{
    collect(t, true);
    std::stable_sort(t->sort, t->sort + t->sort_len,
                     [](const row_dict_node_t *a, const row_dict_node_t *b) { return score(a) > score(b); });
    // Slots 0 to 255 belong to the roots, which are not collected here and keep their codes.
    int32_t slots = 256;
    for (int32_t i = 0; i < t->sort_len; i++) {
        row_dict_node_t *n = t->sort[i];
        // A slot has 8 bytes and the string is stored behind a length byte: depth 7 fills one slot
        // exactly, depth 8 to 15 needs two.
        int32_t need = 1 + (slot_accounting ? n->depth / 8 : 0);
        // keep gets a number even past the limit because the caller is about to hang a child on
        // it. A refusal does not end the pass: at 4095 of 4096 slots a depth-8 string is refused,
        // yet a later depth-3 string still fits.
        if (n == keep || slots + need <= limit) {
            n->code = (int16_t)slots;
            slots += need;
        } else if (!no_children(n)) {
            // The node stays without a code as the path to the longer strings below it.
            take_code(t, n);
        } else {
            // Frees no array entry still to be visited: n is done, and the ancestors freed with it
            // have no code, so they were either not collected or have had their turn.
            remove_leaf(t, n);
        }
    }
    t->slots = slots;
    t->sort_len = 0;
}

void prune(row_dict_trie_t *t, const row_dict_node_t *keep)
{
    // The limit bounds coded nodes, not all nodes: code-less ancestors stay as paths, so one pass
    // may not free enough. Stopping at ROW_DICT_PRUNE_TO leaves at least 5632 nodes free, which
    // spaces the prunings out.
    for (int32_t limit = kPruneFirstLimit; limit >= kPruneLowestLimit; limit /= 2) {
        assign_codes(t, limit, false, keep);
        if (t->nodes <= ROW_DICT_PRUNE_TO) break;
    }
}

/* Orders n's children by visits, highest first (stable). */
void order_children(row_dict_node_t *n)
{
    // Siblings have distinct bytes, so 256 entries hold any child list.
    row_dict_node_t *kids[256];
    int32_t k = 0;
    for (row_dict_node_t *c = n->child; c != nullptr && k < 256; c = c->next) kids[k++] = c;
    std::stable_sort(kids, kids + k, [](const row_dict_node_t *a, const row_dict_node_t *b) { return a->visits > b->visits; });
    n->child = nullptr;
    // Relinks from the last to the first, as each node is pushed in front of the list.
    for (int32_t i = k - 1; i >= 0; i--) {
        kids[i]->next = n->child;
        kids[i]->prev = nullptr;
        if (n->child != nullptr) n->child->prev = kids[i];
        n->child = kids[i];
    }
}

/* The three code-less single-child descendants of n when n heads a run. */
bool run_chain(const row_dict_node_t *n, row_dict_node_t *chain[4])
{
    if (n->nchildren != 1) return false;
    const row_dict_node_t *at = n;
    for (int i = 0; i < 3; i++) {
        row_dict_node_t *c = at->child;
        // A run record has room for the head's code only, so a node with its own code, or with a
        // branch, cannot be swallowed.
        if (has_code(c) || c->nchildren != 1 || c->placed || c->slot == ROW_DICT_NONE) return false;
        chain[i] = c;
        at = c;
    }
    // The fourth node may have a code or several children: the run ends with a link to it, and it
    // keeps its own record if it has children.
    chain[3] = at->child;
    return true;
}

/* Places a record of `words` words: its word offset, or -1 when the area
** is full. */
int32_t place(row_dict_cmp_builder_t *b, const row_dict_node_t *n, int32_t words)
{
    int32_t block = -1;
    for (const row_dict_node_t *a = n->parent; a != nullptr && block < 0; a = a->parent) {
        if (a->slot == ROW_DICT_NONE || !a->placed) continue;
        int32_t ab = a->slot / 2;
        if (b->freemap[ab] >= words) block = ab;
    }
    if (block < 0 && b->blocks >= kNearBlocks) {
        for (int32_t i = 0; i < b->blocks && block < 0; i++)
            if (b->freemap[i] >= words) block = i;
    }
    int32_t at;
    if (block >= 0) {
        at = first_free_word(b, block);
        b->freemap[block] = (uint8_t)(b->freemap[block] - words);
    } else {
        // Rounds up to whole blocks: a 12-byte run is 3 words and takes 2 blocks, leaving one free
        // word in the second.
        int32_t need = (words + 1) / 2;
        // Refuses before anything is changed, so the block count stays within the area.
        if (b->blocks + need > ROW_DICT_MAX_BLOCKS) return -1;
        at = 2 * b->blocks;
        for (int32_t i = 0; i < need; i++) b->freemap[b->blocks + i] = 0;
        if (words % 2) b->freemap[b->blocks + need - 1] = 1;
        b->blocks += need;
    }
    return at;
}

uint8_t *record_of(row_dict_cmp_builder_t *b, const row_dict_node_t *n)
{
    // slot counts 4-byte words from the end of the root table: slot 10 lies at byte 512 + 40 =
    // 552.
    return b->area + ROW_DICT_ROOT_TABLE + 4 * (int32_t)n->slot;
}

} // namespace

int row_dict_trie_init(row_dict_trie_t **trie)
{
    row_dict_trie_t *t = static_cast<row_dict_trie_t *>(calloc(1, sizeof(row_dict_trie_t)));
    *trie = t;
    if (t == nullptr) return -1;
    // Pushes from the top down, so nodes are handed out in pool order starting at 256.
    for (int32_t i = ROW_DICT_POOL - 1; i >= 256; i--) push_free(t, &t->pool[i]);
    for (int32_t b = 0; b < 256; b++) {
        node_init(&t->pool[b], (int16_t)b, (uint8_t)b, 1, nullptr);
        t->roots[b] = &t->pool[b];
    }
    t->nodes = 256;
    t->codes = 256;
    t->slots = 256;
    return 0;
}

// One free is enough, since all nodes lie inside the structure. For the same reason a trie must
// not be copied bytewise: its links would still point into the old pool.
void row_dict_trie_free(row_dict_trie_t *trie) { free(trie); }

row_dict_node_t *row_dict_match(row_dict_node_t *const *roots, const uint8_t *data, int32_t length)
{
    row_dict_node_t *n = roots[data[0]];
    // A root always has a code, so there is a match even when no child fits.
    row_dict_node_t *m = n;
    n->visits++;
    for (int32_t i = 1; i < length; i++) {
        n = find_child(n, data[i]);
        if (n == nullptr) break;
        n->visits++;
        // The walk continues through code-less nodes because a longer coded string may lie below
        // them; m remembers the last one that can be returned.
        if (has_code(n)) m = n;
    }
    m->uses++;
    return m;
}

row_dict_node_t *row_dict_add_child(row_dict_trie_t *trie, row_dict_node_t *parent, uint8_t byte)
{
    if (trie->free_list == nullptr) {
        // parent is protected from this pruning; a childless one could otherwise be freed before
        // the new child is linked to it.
        prune(trie, parent);
        if (trie->nodes > ROW_DICT_PRUNE_TO || trie->free_list == nullptr) return nullptr;
    }
    row_dict_node_t *c = pop_free(trie);
    node_init(c, 0, byte, parent->depth + 1, nullptr);
    give_code(trie, c);
    link_child(parent, c);
    trie->nodes++;
    return c;
}

void row_dict_learn(row_dict_trie_t *trie, const uint8_t *row, int32_t length)
{
    // Each step extends the longest match by one byte and consumes both. For the row ababab, a
    // grows to ab (s = 2), then ab grows to aba (s = 5), and the last b has nothing after it.
    int32_t s = 0;
    while (s < length) {
        row_dict_node_t *m = row_dict_match(trie->roots, row + s, length - s);
        int32_t d = m->depth;
        if (s + d < length && d < ROW_DICT_MAX_STRING) {
            uint8_t b = row[s + d];
            row_dict_node_t *c = find_child(m, b);
            if (c == nullptr) {
                c = row_dict_add_child(trie, m, b);
                // The match could not pass through a node that did not exist yet, so its first
                // visit is counted here. An existing code-less child was already counted by the
                // match.
                if (c != nullptr) c->visits++;
            } else if (!has_code(c)) {
                give_code(trie, c);
            }
            if (c != nullptr) {
                c->uses++;
                m = c;
            }
        }
        // Depth is at least 1, so the loop advances even when no child could be added.
        s += m->depth;
    }
}

int row_dict_finish(row_dict_trie_t *trie)
{
    if (trie->nodes <= 256) return -1;
    collect(trie, false);
    for (int32_t i = 0; i < trie->sort_len; i++) {
        row_dict_node_t *n = trie->sort[i];
        // The match that grew a child was counted on this node too, and a learned node also counts
        // the use from its own creation. Counts stop at zero: 3 uses become 1, 1 becomes 0.
        if (has_code(n) && n->nchildren == 1) sub_uses(n, is_root(n) ? 1 : 2);
    }
    // Two-slot strings make the numbers skip, so codes no longer equals the next free number;
    // learning must be over by now.
    assign_codes(trie, ROW_DICT_CODES, true, nullptr);
    return 0;
}

int row_dict_exp_init(row_dict_exp_builder_t *b)
{
    memset(b, 0, sizeof *b);
    b->area = static_cast<uint8_t *>(calloc(1, ROW_DICT_EXP_AREA));
    return b->area == nullptr ? -1 : 0;
}

void row_dict_exp_free(row_dict_exp_builder_t *b)
{
    free(b->area);
    memset(b, 0, sizeof *b);
}

int row_dict_cmp_init(row_dict_cmp_builder_t *b)
{
    memset(b, 0, sizeof *b);
    b->area = static_cast<uint8_t *>(malloc(ROW_DICT_COMP_AREA));
    b->freemap = static_cast<uint8_t *>(malloc(ROW_DICT_MAX_BLOCKS));
    if (b->area == nullptr || b->freemap == nullptr) {
        // Works after either allocation failed: the structure was zeroed first, and free accepts
        // null.
        row_dict_cmp_free(b);
        return -1;
    }
    memset(b->area, 0xCB, ROW_DICT_COMP_AREA);
    memset(b->freemap, 2, ROW_DICT_MAX_BLOCKS);
    return 0;
}

void row_dict_cmp_free(row_dict_cmp_builder_t *b)
{
    free(b->area);
    free(b->freemap);
    memset(b, 0, sizeof *b);
}

int row_dict_build_expansion(row_dict_exp_builder_t *b, row_dict_trie_t *trie)
{
    uint8_t str[ROW_DICT_MAX_STRING];
    if (trie->slots < 256 || trie->slots > ROW_DICT_CODES) return -1;
    b->count = 0;
    for (int32_t r = 0; r < 256; r++) {
        row_dict_node_t *n = trie->roots[r];
        while (n != nullptr) {
            // The walk is in preorder, so the entries before this depth still hold the ancestors'
            // bytes.
            str[n->depth - 1] = n->byte;
            if (has_code(n) && 8 * (int32_t)n->code + 1 + n->depth <= ROW_DICT_EXP_AREA) {
                // A long string runs on into the next slot, whose number was skipped: code 300
                // with 10 bytes fills bytes 2400 to 2410, and the next code is 302.
                uint8_t *slot = b->area + 8 * n->code;
                slot[0] = (uint8_t)n->depth;
                memcpy(slot + 1, str, (size_t)n->depth);
                b->count++;
            }
            if (n->child != nullptr) {
                n = n->child;
                continue;
            }
            while (n != trie->roots[r] && n->next == nullptr) n = n->parent;
            n = n == trie->roots[r] ? nullptr : n->next;
        }
    }
    b->slots = trie->slots;
    b->length = 8 * trie->slots;
    b->kept = 0;
    b->checksum = row_dict_xor(b->area, b->length);
    return 0;
}

int row_dict_build_compression(row_dict_cmp_builder_t *b, row_dict_trie_t *trie)
{
    collect(trie, false);
    for (int32_t i = 0; i < trie->sort_len; i++) {
        trie->sort[i]->slot = 0;
        trie->sort[i]->placed = 0;
        if (trie->sort[i]->nchildren > 1) order_children(trie->sort[i]);
    }
    // Learning counts a child's visit together with one of its parent, so a parent never has
    // fewer; with ties going to the shallower node, parents come before their children. Runs need
    // this: the head must mark its chain before those nodes come up.
    std::stable_sort(trie->sort, trie->sort + trie->sort_len, [](const row_dict_node_t *x, const row_dict_node_t *y) {
        return x->visits != y->visits ? x->visits > y->visits : x->depth < y->depth;
    });
    for (int32_t i = 0; i < trie->sort_len; i++) {
        row_dict_node_t *n = trie->sort[i];
        if (no_children(n) || n->slot == ROW_DICT_NONE) continue;
        uint8_t *s = b->scratch;
        int32_t len;
        row_dict_node_t *chain[4];
        uint32_t code = has_code(n) ? (uint16_t)n->code : ROW_DICT_NONE;
        // In a record's header 0x80 means that the node has no code, and 0x40 marks a run.
        uint8_t flags = has_code(n) ? 0 : 0x80;
        if (run_chain(n, chain)) {
            s[0] = 0;
            s[1] = (uint8_t)(flags | 0x40);
            put16(s + 2, code);
            for (int k = 0; k < 4; k++) s[4 + k] = chain[k]->byte;
            memset(s + 8, 0, 4);
            len = 12;
            // Swallowed nodes get no record of their own; both loops skip them by this mark.
            for (int k = 0; k < 3; k++) chain[k]->slot = ROW_DICT_NONE;
            b->runs++;
        } else {
            // Stored less one so that 256 children fit in a byte; such a record takes 4 + 4 * 256
            // bytes, the whole scratch area.
            s[0] = (uint8_t)(n->nchildren - 1);
            s[1] = flags;
            put16(s + 2, code);
            len = 4;
            for (row_dict_node_t *c = n->child; c != nullptr; c = c->next, len += 4) {
                s[len] = c->byte;
                memset(s + len + 1, 0, 3);
            }
        }
        int32_t at = place(b, n, words_up(len));
        if (at < 0) {
            trie->sort_len = 0;
            return -1;
        }
        // At most 25600 blocks of 2 words keep offsets below 51200, so they fit 16 bits and cannot
        // equal ROW_DICT_NONE.
        n->slot = (uint16_t)at;
        // Needed beside slot, because 0 is both the initial value and the first record's offset.
        n->placed = 1;
        memcpy(record_of(b, n), s, (size_t)len);
        b->records++;
        b->kept = (uint32_t)len;
    }
    // Links are filled in a second pass because a child's offset is unknown while its parent's
    // record is written.
    for (int32_t i = 0; i < trie->sort_len; i++) {
        row_dict_node_t *n = trie->sort[i];
        if (n->slot == ROW_DICT_NONE) continue;
        uint32_t value = !no_children(n) ? n->slot : is_root(n) ? ROW_DICT_NONE : (uint16_t)n->code;
        // In a link 0x80 has another meaning than in a header: the value is a code, not a record
        // offset.
        uint8_t flags = no_children(n) ? 0x80 : 0;
        if (is_root(n)) {
            put16(b->area + 2 * n->byte, value);
            continue;
        }
        row_dict_node_t *p = n->parent;
        // n is the fourth node of a run, so its link goes into the last word of the head's record,
        // found by climbing over the three swallowed nodes.
        if (p->slot == ROW_DICT_NONE) {
            while (p->slot == ROW_DICT_NONE) p = p->parent;
            uint8_t *rec = record_of(b, p);
            rec[8] = 0;
            rec[9] = flags;
            put16(rec + 10, value);
            continue;
        }
        uint8_t *rec = record_of(b, p);
        int32_t count = rec[0] + 1;
        for (int32_t k = 0; k < count; k++) {
            if (rec[4 + 4 * k] == n->byte) {
                rec[5 + 4 * k] = flags;
                put16(rec + 6 + 4 * k, value);
                break;
            }
        }
    }
    trie->sort_len = 0;
    // Free words inside used blocks are part of the image and of the checksum, still with their
    // 0xCB filling.
    b->length = ROW_DICT_ROOT_TABLE + 8 * b->blocks;
    b->checksum = row_dict_xor(b->area, b->length);
    return 0;
}

std::vector<uint8_t> row_dict_image(const row_dict_cmp_builder_t *cmp, const row_dict_exp_builder_t *exp)
{
    // 28 is twice the 14 bytes around each half's image: 2 for the identifier and 4 each for
    // length, kept word and checksum.
    std::vector<uint8_t> img((size_t)(28 + cmp->length + exp->length));
    /* One half: identifier, length, image, kept word, checksum. */
    auto half = [](uint8_t *p, uint16_t id, const uint8_t *area, int32_t len, uint32_t kept, uint32_t sum) {
        put16(p, id);
        put32(p + 2, (uint32_t)len);
        memcpy(p + 6, area, (size_t)len);
        put32(p + 6 + len, kept);
        put32(p + 10 + len, sum);
        return p + 14 + len;
    };
    uint8_t *p = half(img.data(), ROW_DICT_ID_COMPRESSION, cmp->area, cmp->length, cmp->kept, cmp->checksum);
    half(p, ROW_DICT_ID_EXPANSION, exp->area, exp->length, exp->kept, exp->checksum);
    return img;
}
