/*
** The byte-sequence lookup table: building it by inserts, looking keys up,
** reading and writing its text form, and compacting it into shared form.
** A lookup walks at most four state maps and allocates nothing, so tables
** once loaded may be read by any number of threads.
*/
#include "locale/core/gl_mbtable.h"

#include <cstdarg>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_read.h"

namespace {

// Maps byte keys to fixed-size values through a tree with one level per key byte: a node's state
// map says whether a byte ends a key, leads to a child or fits no key, and its value page holds
// the values. Inserts and the text reader both build this structure, and the lookups all go
// through walk. Nodes own their maps and pages until mbt_share moves them into the table's shared
// arrays; from then on MBT_SHARED decides who frees them and which text layout is used. A shared
// table refuses inserts, so sharing comes after the last one.
constexpr int32_t ENTRIES = 256;
/* Shared arrays grow as the text is read, so a count in a damaged file
** costs no more memory than the text that backs it. */
constexpr int32_t FIRST_SHARED_ROOM = 64;

// Null for a zero count or size as well as for no memory, so callers can treat null as failure
// without a second check.
void *alloc_zeroed(size_t count, size_t size)
{
    if (count == 0 || size == 0) return nullptr;
    return _gl_ext_calloc(count, size);
}

// The indexes need -1 because 0 is a valid place in the shared arrays; zeroed memory alone would
// claim map 0 and page 0.
void init_node(MbNode *n)
{
    memset(n, 0, sizeof *n);
    n->map_index = -1;
    n->page_index = -1;
}

// Slots are the value size rounded up to a power of two, so that a slot is found by a shift.
// Values of 5 bytes get slot_shift 3 and slots of 8 bytes, which makes a page 2048 bytes; the 3
// bytes of padding are not part of the value.
size_t slot_bytes(const MbTable *t)
{
    return static_cast<size_t>(1) << t->slot_shift;
}

uint8_t *slot_of(const MbTable *t, uint8_t *page, int32_t b)
{
    return page + (static_cast<size_t>(b) << t->slot_shift);
}

/* A value page with the default in every slot. */
uint8_t *new_page(MbTable *t)
{
    auto *page = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, slot_bytes(t)));
    if (page == nullptr) return nullptr;
    // Filling each slot lets a lookup return the slot of a key that was recorded without a value,
    // and lets the text form leave default entries out.
    for (int32_t b = 0; b < ENTRIES; b++)
        memcpy(slot_of(t, page, b), t->default_value, static_cast<size_t>(t->value_size));
    t->value_page_count++;
    return page;
}

// A zeroed map is all MBT_NONE, so a fresh node accepts no byte until one is marked.
uint8_t *new_map(MbTable *t)
{
    auto *map = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, 1));
    if (map != nullptr) t->state_map_count++;
    return map;
}

// Frees depth first, since the children array holds the only pointers to what lies below. With
// shared set, maps and pages are left alone: several nodes may point at the same one, and
// drop_contents frees each once through the shared arrays. The child-index map is the node's own
// in both forms.
void free_node(MbNode *n, bool shared)
{
    for (int32_t i = 0; i < n->child_count; i++) free_node(&n->children[i], shared);
    gl_mem_free(n->children);
    gl_mem_free(n->child_index);
    if (!shared) {
        gl_mem_free(n->state_map);
        gl_mem_free(n->value_page);
    }
    // Clears the freed pointers, so the root, which lives inside the table, can be filled again.
    init_node(n);
}

/* Drops every node, map and page, leaving an empty root. */
void drop_contents(MbTable *t)
{
    // The flag must still describe the contents being dropped, so mbt_read calls this before it
    // stores the flags of the new text.
    bool shared = (t->flags & MBT_SHARED) != 0;
    free_node(&t->root, shared);
    if (t->shared_maps != nullptr)
        for (int32_t i = 0; i < t->state_map_count; i++) gl_mem_free(t->shared_maps[i]);
    if (t->shared_pages != nullptr)
        for (int32_t i = 0; i < t->value_page_count; i++) gl_mem_free(t->shared_pages[i]);
    gl_mem_free(t->shared_maps);
    gl_mem_free(t->shared_pages);
    gl_mem_free(t->shared_map_children);
    t->shared_maps = nullptr;
    t->shared_pages = nullptr;
    t->shared_map_children = nullptr;
    // The counts bound the two loops above, so they are cleared only after the arrays are freed.
    t->value_page_count = 0;
    t->state_map_count = 0;
    t->index_map_count = 0;
}

// The number of children a map calls for, which the readers use to size the children array.
int32_t inner_count(const uint8_t *map)
{
    int32_t k = 0;
    for (int32_t b = 0; b < ENTRIES; b++) k += map[b] == MBT_INNER;
    return k;
}

/* ---- walking ---- */

/* Walks the key at p. limit < 0: no limit. Returns the value, or null with
** *err GL_EILSEQ (a byte that continues no key) or GL_EINVAL (the limit
** reached inside a key); *examined: the bytes walked. */
const uint8_t *walk(const MbTable *t, const uint8_t *p, int32_t limit, int32_t *examined, int32_t *err)
{
    const MbNode *node = &t->root;
    for (int32_t i = 0;; i++) {
        // Tested before p[i] is read, so no byte at or past the limit is touched.
        if (limit >= 0 && i >= limit) {
            *examined = i;
            *err = GL_EINVAL;
            return nullptr;
        }
        if (i == MBT_MAX_KEY) {
            *examined = i;
            *err = GL_EILSEQ;
            return nullptr;
        }
        uint8_t b = p[i];
        // A node without a state map accepts no byte, so looking up in an empty table fails on the
        // first byte with GL_EILSEQ.
        uint8_t state = node->state_map != nullptr ? node->state_map[b] : MBT_NONE;
        if (state == MBT_INNER) {
            node = &node->children[node->child_index[b]];
            continue;
        }
        *examined = i + 1;
        if (state == MBT_END) {
            // A node gets a page only when a value is stored in it; until then its keys all have
            // the table default.
            if (node->value_page == nullptr) return t->default_value;
            return node->value_page + (static_cast<size_t>(b) << t->slot_shift);
        }
        *err = GL_EILSEQ;
        return nullptr;
    }
}

/* A walk that must take exactly len bytes. */
const uint8_t *walk_exact(const MbTable *t, const uint8_t *key, int32_t len, int32_t *err)
{
    int32_t examined = 0;
    const uint8_t *v = walk(t, key, len, &examined, err);
    // A shorter key at the front also yields a value, so the length is compared too. With 41 as a
    // key, asking for the two bytes 41 42 stops after one byte and is refused. Running out of
    // bytes inside a key is reported as GL_EILSEQ here, not GL_EINVAL, because the caller named a
    // whole key.
    if (v != nullptr && examined == len) return v;
    *err = GL_EILSEQ;
    return nullptr;
}

// The error cell is written only on failure; a successful lookup leaves whatever it held.
const void *report(void *errobj, const uint8_t *v, int32_t err)
{
    if (v == nullptr) _gl_set_error(errobj, err);
    return v;
}

/* ---- insert ---- */

/* Makes room for one more child: a 256-entry array, also in a node read
** from text whose array holds only the children it had. */
bool child_room(MbNode *n)
{
    if (n->child_count < n->child_room) return true;
    if (n->child_room >= ENTRIES) return false;
    auto *grown = static_cast<MbNode *>(alloc_zeroed(ENTRIES, sizeof(MbNode)));
    if (grown == nullptr) return false;
    // A bytewise copy moves the children, and with them ownership of their maps, pages and own
    // children. Pointers into the old array are dead after this, so insert_at takes its child
    // pointer only once the room is made.
    if (n->child_count > 0) memcpy(grown, n->children, sizeof(MbNode) * static_cast<size_t>(n->child_count));
    gl_mem_free(n->children);
    n->children = grown;
    n->child_room = ENTRIES;
    return true;
}

// Handles one key byte per call and recurses on the rest. For the key 81 40 the root marks 81 as
// MBT_INNER and the child marks 40 as MBT_END. Bytes on the way that are already inner are
// followed without change. The caller guarantees a len of at least 1 and a table that is not
// shared.
int32_t insert_at(MbTable *t, MbNode *node, const uint8_t *key, int32_t len, const void *value)
{
    uint8_t b = key[0];
    if (len > 1) {
        if (node->state_map == nullptr && (node->state_map = new_map(t)) == nullptr) return -1;
        if (node->child_index == nullptr) {
            if ((node->child_index = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, 1))) == nullptr) return -1;
            t->index_map_count++;
        }
        uint8_t state = node->state_map[b];
        // A shorter key already ends here, and going deeper would make it a prefix of the new one.
        if (state == MBT_END) return -1;
        if (state == MBT_INNER) return insert_at(t, &node->children[node->child_index[b]], key + 1, len - 1, value);
        if (!child_room(node)) return -1;
        // Children are numbered in the order they are inserted, not in byte order, so child_index
        // is the only way from a byte to its child. A node has at most 256 children, so the number
        // fits the map's one byte.
        int32_t idx = node->child_count++;
        MbNode *child = &node->children[idx];
        init_node(child);
        if (insert_at(t, child, key + 1, len - 1, value) != 0) return -1;
        // The byte is marked only after the rest of the key is in. If the deeper insert fails, the
        // child stays in the array but no byte leads to it, and lookups never see a half-built
        // key.
        node->state_map[b] = MBT_INNER;
        node->child_index[b] = static_cast<uint8_t>(idx);
        return 0;
    }
    if ((t->flags & MBT_ENDMARKS) != 0) {
        if (node->state_map == nullptr && (node->state_map = new_map(t)) == nullptr) return -1;
        // Longer keys go on through this byte, so a key ending here would be a prefix of them.
        if (node->state_map[b] == MBT_INNER) return -1;
        node->state_map[b] = MBT_END;
    }
    // Nothing is stored for a null value, and the node may stay without a page.
    if (value == nullptr) return 0;
    if (node->value_page == nullptr && (node->value_page = new_page(t)) == nullptr) return -1;
    memcpy(slot_of(t, node->value_page, b), value, static_cast<size_t>(t->value_size));
    return 0;
}

/* A single-byte table has every byte value as a key. */
bool single_byte_rule(MbTable *t)
{
    // Applies only when the keys all have length 1; an empty table (max 0, min 4) and tables with
    // longer keys pass unchanged.
    if (t->max_key_len > 1 || t->min_key_len != 1) return true;
    if (t->root.state_map == nullptr) {
        // A shared table's maps live in shared_maps, and a map hung on the root alone would have
        // no index and no owner there.
        if ((t->flags & MBT_SHARED) != 0 || (t->root.state_map = new_map(t)) == nullptr) return false;
    }
    for (int32_t b = 0; b < ENTRIES; b++)
        if (t->root.state_map[b] != MBT_INNER) t->root.state_map[b] = MBT_END;
    return true;
}

/* ---- text form: reading ---- */

/* What a state map holds, as far as the key lengths go. */
constexpr uint8_t HAS_INNER = 1, HAS_END = 2;

// State carried through one read of the text. The table owns what is built in it, while scratch,
// map_kinds and child_indexes are working memory that mbt_read frees whether or not the read
// succeeds.
struct Reader {
    FILE *s;
    MbTable *t;
    MbValueReader value;
    uint8_t *scratch; /* a value read by a run that stores nothing */
    /* Of each shared map: HAS_INNER and HAS_END as it holds them, and its
    ** child-index map (made the first time a node takes the map, null
    ** before; freed when the read ends). Every node of a shared map has
    ** the same, so a node's are copies rather than a scan of 256 bytes. */
    uint8_t *map_kinds = nullptr;
    // Has state_map_count entries, allocated once the number of maps is final.
    uint8_t **child_indexes = nullptr;
};

/* Reads runs into entries (a map of bytes, or a page of slots) up to the
** run of length 0. */
bool read_runs(Reader &r, uint8_t *entries, bool is_map)
{
    size_t stride = is_map ? 1 : slot_bytes(r.t);
    for (;;) {
        // A run is a start (2 hex digits), a length (3) and a repeat count (3), then length
        // values. Start 10, length 2, repeat 3 reads two values for entries 10 and 11 and copies
        // them to 12-13 and 14-15.
        uint32_t start = gl_read_hex(r.s, 2);
        uint32_t len = gl_read_hex(r.s, 3);
        uint32_t repeat = gl_read_hex(r.s, 3);
        if (len == 0) break;
        // Keeps every write below inside the 256 entries. Start f0 with length 4 and repeat 4 ends
        // exactly at 240 + 16 = 256 and passes; repeat 5 is refused.
        if (len > ENTRIES || start + len * repeat > ENTRIES) return false;
        for (uint32_t j = 0; j < len; j++) {
            // A repeat of 0 stores nothing, but its values must still be read to reach the next
            // run.
            uint8_t *dst = repeat > 0 ? entries + (start + j) * stride : r.scratch;
            if (is_map) {
                uint32_t e = gl_read_hex(r.s, 2);
                if (e != MBT_NONE && e != MBT_INNER && e != MBT_END) return false;
                *dst = static_cast<uint8_t>(e);
            } else if (r.value(r.s, dst, r.t->value_size) != 0) {
                return false;
            }
        }
        // The first copy is already in place, so copying starts at 1.
        for (uint32_t k = 1; k < repeat; k++)
            memcpy(entries + (start + k * len) * stride, entries + start * stride, len * stride);
        if (!gl_read_newline(r.s)) return false;
    }
    /* A list cut off by the end of the text reads as zeros to the end. */
    return !_gl_ext_feof(r.s);
}

uint8_t kind_of(const uint8_t *map)
{
    uint8_t kind = 0;
    for (int32_t b = 0; b < ENTRIES; b++) {
        if (map[b] == MBT_INNER) kind |= HAS_INNER;
        if (map[b] == MBT_END) kind |= HAS_END;
    }
    return kind;
}

/* Keys may not be longer than the header says: an inner byte at position
** depth needs a longer key, an end byte a key of depth bytes. kind: what
** the map holds (HAS_INNER, HAS_END). */
bool kind_fits(const MbTable *t, uint8_t kind, int32_t depth)
{
    // The root is depth 1. With max_key_len 2, inner bytes are allowed at depth 1 only and end
    // bytes at depths 1 and 2. Since children come only from inner bytes, this also bounds the
    // recursion of both node readers.
    if ((kind & HAS_INNER) != 0 && depth >= t->max_key_len) return false;
    if ((kind & HAS_END) != 0 && depth > t->max_key_len) return false;
    return true;
}

bool map_fits(const MbTable *t, const uint8_t *map, int32_t depth)
{
    return kind_fits(t, kind_of(map), depth);
}

/* The child-index map of a state map: each inner byte's place among the
** inner bytes, in ascending byte order. */
void fill_child_index(const uint8_t *map, uint8_t *index)
{
    int32_t i = 0;
    // Inner bytes 81, 82 and e0 get 0, 1 and 2. Entries of other bytes are left as they were,
    // since a lookup consults the index only for inner bytes.
    for (int32_t b = 0; b < ENTRIES; b++)
        if (map[b] == MBT_INNER) index[b] = static_cast<uint8_t>(i++);
}

/* Gives a node with a map of k inner bytes its child-index map (a copy of
** index when given, else made from the map) and one child per inner byte,
** in ascending byte order. */
bool make_children(MbTable *t, MbNode *n, int32_t k, const uint8_t *index)
{
    if (k == 0) return true;
    n->child_index = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, 1));
    if (n->child_index == nullptr) return false;
    t->index_map_count++;
    n->children = static_cast<MbNode *>(alloc_zeroed(static_cast<size_t>(k), sizeof(MbNode)));
    if (n->children == nullptr) return false;
    // Set only once the array exists, so freeing a table after a failed read does not step through
    // children that were never allocated.
    n->child_count = k;
    n->child_room = k;
    if (index != nullptr)
        memcpy(n->child_index, index, ENTRIES);
    else
        fill_child_index(n->state_map, n->child_index);
    for (int32_t i = 0; i < k; i++) init_node(&n->children[i]);
    return true;
}

/* Reads "a b ... \n" of count numbers, each 0 or more. */
bool read_numbers(Reader &r, int32_t *v, int count)
{
    for (int i = 0; i < count; i++) {
        v[i] = gl_read_int(r.s);
        if (v[i] < 0) return false;
    }
    return gl_read_newline(r.s) == 1;
}

// A node is a line of two flags, then its map runs and its page runs when flagged, then its
// children in ascending byte order. The number of children is not in the text; it follows from the
// inner bytes of the map.
bool read_tree_node(Reader &r, MbNode *n, int32_t depth)
{
    int32_t has[2];
    if (!read_numbers(r, has, 2) || has[0] > 1 || has[1] > 1) return false;
    if (has[0] != 0) {
        if ((n->state_map = new_map(r.t)) == nullptr || !read_runs(r, n->state_map, true) ||
            !map_fits(r.t, n->state_map, depth))
            return false;
    }
    if (has[1] != 0) {
        if ((n->value_page = new_page(r.t)) == nullptr || !read_runs(r, n->value_page, false)) return false;
    }
    if (n->state_map == nullptr) return true;
    if (!make_children(r.t, n, inner_count(n->state_map), nullptr)) return false;
    for (int32_t i = 0; i < n->child_count; i++)
        if (!read_tree_node(r, &n->children[i], depth + 1)) return false;
    return true;
}

// Doubles the room, starting from 64: needing entry 65 grows it to 128. The new entries are not
// cleared. On failure the old array and its room stay as they were, so the table can still free
// it.
bool grow_shared(void **array, int32_t *room, int32_t need, size_t elem)
{
    if (need <= *room) return true;
    int32_t next = *room == 0 ? FIRST_SHARED_ROOM : *room * 2;
    if (next < need) next = need;
    void *grown = _gl_ext_realloc(*array, static_cast<size_t>(next) * elem);
    if (grown == nullptr) return false;
    *array = grown;
    *room = next;
    return true;
}

// Reads the two counts, then the maps, then the pages. Nodes refer to these by number, so they
// must all be in place before read_shared_node runs.
bool read_shared_arrays(Reader &r)
{
    MbTable *t = r.t;
    int32_t counts[2];
    if (!read_numbers(r, counts, 2)) return false;
    int32_t map_room = 0, page_room = 0, count_room = 0, kind_room = 0;
    for (int32_t i = 0; i < counts[0]; i++) {
        if (!grow_shared(reinterpret_cast<void **>(&t->shared_maps), &map_room, i + 1, sizeof(uint8_t *)) ||
            !grow_shared(reinterpret_cast<void **>(&t->shared_map_children), &count_room, i + 1,
                         sizeof(int32_t)) ||
            !grow_shared(reinterpret_cast<void **>(&r.map_kinds), &kind_room, i + 1, 1))
            return false;
        uint8_t *map = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, 1));
        if (map == nullptr) return false;
        t->shared_maps[i] = map;
        // Counted only once its pointer is stored. Entries past the count are not cleared, and
        // drop_contents frees as many as the count says, also after a read that stopped halfway.
        t->state_map_count++;
        if (!read_runs(r, map, true)) return false;
        t->shared_map_children[i] = inner_count(map);
        r.map_kinds[i] = kind_of(map);
    }
    if (t->state_map_count > 0) {
        r.child_indexes =
            static_cast<uint8_t **>(alloc_zeroed(static_cast<size_t>(t->state_map_count), sizeof(uint8_t *)));
        if (r.child_indexes == nullptr) return false;
    }
    for (int32_t i = 0; i < counts[1]; i++) {
        if (!grow_shared(reinterpret_cast<void **>(&t->shared_pages), &page_room, i + 1, sizeof(uint8_t *)))
            return false;
        uint8_t *page = new_page(t); /* counted as it is made */
        if (page == nullptr) return false;
        t->shared_pages[i] = page;
        if (!read_runs(r, page, false)) return false;
    }
    return true;
}

// A node is one line: has map, has page, map index, page index. An index counts only when its flag
// is 1. The node borrows the map and page from the shared arrays but gets children and a
// child-index map of its own.
bool read_shared_node(Reader &r, MbNode *n, int32_t depth)
{
    MbTable *t = r.t;
    int32_t v[4];
    if (!read_numbers(r, v, 4) || v[0] > 1 || v[1] > 1) return false;
    if (v[0] != 0) {
        // The length rule is checked for each node, because one map may be used at several depths
        // and fit at one but not at another.
        if (v[2] >= t->state_map_count || !kind_fits(t, r.map_kinds[v[2]], depth)) return false;
        n->state_map = t->shared_maps[v[2]];
        n->map_index = v[2];
    }
    if (v[1] != 0) {
        if (v[3] >= t->value_page_count) return false;
        n->value_page = t->shared_pages[v[3]];
        n->page_index = v[3];
    }
    if (n->state_map == nullptr) return true;
    int32_t k = t->shared_map_children[n->map_index];
    // A reference into the cache, so that the index made here serves later nodes with the same
    // map.
    uint8_t *&index = r.child_indexes[n->map_index];
    if (k > 0 && index == nullptr) {
        if ((index = static_cast<uint8_t *>(alloc_zeroed(ENTRIES, 1))) == nullptr) return false;
        fill_child_index(n->state_map, index);
    }
    if (!make_children(t, n, k, index)) return false;
    for (int32_t i = 0; i < n->child_count; i++)
        if (!read_shared_node(r, &n->children[i], depth + 1)) return false;
    return true;
}

/* ---- text form: writing ---- */

struct Writer {
    FILE *s;
    MbTable *t;
    MbValueWriter value;
};

void emit(FILE *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a buffer so that the output goes through the fwrite hook. Text beyond 63 characters
// would be cut, so it suits only short pieces.
void emit(FILE *s, const char *fmt, ...)
{
    char line[64];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) _gl_ext_fwrite(line, 1, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1, s);
}

/* Writes the runs of a map or page, chosen so that four equal entries at
** the start of a run make a repeat run and four equal entries later end a
** literal run. */
void write_runs(Writer &w, const uint8_t *entries, bool is_map)
{
    const MbTable *t = w.t;
    size_t stride = is_map ? 1 : slot_bytes(t);
    // Pages are compared by value bytes alone, so slot padding cannot split a run.
    size_t cmp = is_map ? 1 : static_cast<size_t>(t->value_size);
    auto at = [&](int32_t i) { return entries + static_cast<size_t>(i) * stride; };
    auto equal = [&](int32_t i, int32_t j) { return memcmp(at(i), at(j), cmp) == 0; };
    // Default entries need no run, because the reader starts from a map of MBT_NONE or a page of
    // defaults.
    auto empty = [&](int32_t i) { return is_map ? *at(i) == MBT_NONE : memcmp(at(i), t->default_value, cmp) == 0; };
    auto put = [&](int32_t i) {
        if (is_map)
            emit(w.s, "%02x", *at(i));
        else
            w.value(w.s, at(i));
    };

    int32_t i = 0;
    while (i < ENTRIES) {
        if (empty(i)) {
            i++;
            continue;
        }
        // s is the start of the run, p the start of the current stretch of equal entries, c how
        // many entries after p equal it, and e the last entry a literal run has to cover.
        int32_t s = i, p = i, c = 0, e = i;
        bool differed = false, repeat = false;
        for (int32_t j = s + 1; j < ENTRIES; j++) {
            if (equal(j, p)) {
                if (++c == 3) {
                    // The first three of the four equal entries have already moved e if they are
                    // not empty. With 1 4 4 4 4 at 41 to 45, the literal run covers 41 to 44 and
                    // the next run starts at 45. Had the four been empty, the run would cover 41
                    // alone.
                    if (differed) break;
                    repeat = true;
                }
            } else {
                if (repeat) break;
                p = j;
                c = 0;
            }
            if (!equal(j, s)) {
                if (repeat) break;
                differed = true;
            }
            if (!empty(j)) e = j;
        }
        if (repeat) {
            // One value repeated: four equal entries from 41 on leave c at 3 and give 41, length
            // 001, repeat 004.
            emit(w.s, "%02x%03x%03x", s, 1, c + 1);
            put(s);
            i = s + c + 1;
        } else {
            // Stops at e, so empty entries at the end are not written; short gaps inside the run
            // are.
            emit(w.s, "%02x%03x%03x", s, e - s + 1, 1);
            for (int32_t k = s; k <= e; k++) put(k);
            i = e + 1;
        }
        emit(w.s, "\n");
    }
    emit(w.s, "0000000\n");
}

/* The children of a node with its map's inner bytes first, in byte order,
** then any left unreachable by an insert that failed. */
template <typename Fn> void for_each_child(MbNode *n, Fn fn)
{
    if (n->child_count == 0) return;
    bool seen[ENTRIES] = {};
    if (n->state_map != nullptr && n->child_index != nullptr) {
        for (int32_t b = 0; b < ENTRIES; b++) {
            if (n->state_map[b] != MBT_INNER) continue;
            seen[n->child_index[b]] = true;
            fn(&n->children[n->child_index[b]], true);
        }
    }
    for (int32_t i = 0; i < n->child_count; i++)
        if (!seen[i]) fn(&n->children[i], false);
}

void write_node(Writer &w, MbNode *n, bool shared)
{
    int has_map = n->state_map != nullptr, has_page = n->value_page != nullptr;
    if (shared) {
        emit(w.s, "%d %d %u %u\n", has_map, has_page, has_map ? static_cast<unsigned>(n->map_index) : 0u,
             has_page ? static_cast<unsigned>(n->page_index) : 0u);
    } else {
        emit(w.s, "%d %d\n", has_map, has_page);
        if (has_map) write_runs(w, n->state_map, true);
        if (has_page) write_runs(w, n->value_page, false);
    }
    // Children that no inner byte leads to are left out: the reader counts children by the inner
    // bytes, and an extra one would shift all that follows.
    for_each_child(n, [&](MbNode *c, bool reachable) {
        if (reachable) write_node(w, c, shared);
    });
}

/* ---- share ---- */

int32_t count_nodes(const MbNode *n)
{
    // Counts unreachable children too, because share_node visits them as well. A node has at most
    // one map and one page, so this bounds both shared arrays.
    int32_t k = 1;
    for (int32_t i = 0; i < n->child_count; i++) k += count_nodes(&n->children[i]);
    return k;
}

// Moves a node's map and page into the shared arrays, or frees them when an equal one is there and
// points the node at that one. The search is linear over what has been kept so far. Unreachable
// children take part as well, since free_node no longer frees any node's map or page once the
// table is shared.
void share_node(MbTable *t, MbNode *n)
{
    if (n->state_map != nullptr) {
        int32_t idx = -1;
        for (int32_t i = 0; i < t->state_map_count && idx < 0; i++)
            if (memcmp(t->shared_maps[i], n->state_map, ENTRIES) == 0) idx = i;
        if (idx >= 0) {
            gl_mem_free(n->state_map);
        } else {
            idx = t->state_map_count++;
            t->shared_maps[idx] = n->state_map;
            t->shared_map_children[idx] = inner_count(n->state_map);
        }
        n->state_map = t->shared_maps[idx];
        n->map_index = idx;
    } else {
        n->map_index = -1;
    }
    if (n->value_page != nullptr) {
        int32_t idx = -1;
        for (int32_t i = 0; i < t->value_page_count && idx < 0; i++) {
            bool same = true;
            // Compared slot by slot over the value bytes, as the padding is not part of a value.
            for (int32_t b = 0; b < ENTRIES && same; b++)
                same = memcmp(slot_of(t, t->shared_pages[i], b), slot_of(t, n->value_page, b),
                              static_cast<size_t>(t->value_size)) == 0;
            if (same) idx = i;
        }
        if (idx >= 0) {
            gl_mem_free(n->value_page);
        } else {
            idx = t->value_page_count++;
            t->shared_pages[idx] = n->value_page;
        }
        n->value_page = t->shared_pages[idx];
        n->page_index = idx;
    } else {
        n->page_index = -1;
    }
    for_each_child(n, [&](MbNode *c, bool) { share_node(t, c); });
}

} // namespace

extern "C" {

MbTable *mbt_create(int32_t value_size, uint32_t flags, const void *def)
{
    if (value_size < 1 || value_size > ENTRIES) return nullptr;
    auto *t = static_cast<MbTable *>(alloc_zeroed(1, sizeof(MbTable)));
    if (t == nullptr) return nullptr;
    t->default_value = static_cast<uint8_t *>(alloc_zeroed(static_cast<size_t>(value_size), 1));
    if (t->default_value == nullptr) {
        gl_mem_free(t);
        return nullptr;
    }
    if (def != nullptr) memcpy(t->default_value, def, static_cast<size_t>(value_size));
    t->value_size = value_size;
    t->max_key_len = 0;
    t->min_key_len = MBT_MAX_KEY;
    t->flags = flags | MBT_ENDMARKS;
    init_node(&t->root);
    while ((1 << t->slot_shift) < value_size) t->slot_shift++;
    return t;
}

int32_t mbt_insert(MbTable *t, const MbKey *key, const void *value)
{
    if (t == nullptr || key == nullptr || key->len < 1 || key->len > MBT_MAX_KEY ||
        (t->flags & MBT_SHARED) != 0)
        return -1;
    int32_t len = static_cast<int32_t>(key->len);
    if (insert_at(t, &t->root, key->bytes, len, value) != 0) return -1;
    // The key lengths change only after a successful insert, so a refused key does not widen them.
    if (len > t->max_key_len) t->max_key_len = len;
    if (len < t->min_key_len) t->min_key_len = len;
    return 0;
}

int32_t mbt_read(FILE *stream, MbTable *t, int32_t limit, MbValueReader reader)
{
    if (t == nullptr) return -1;
    t->read_error = 0;
    if (stream == nullptr || reader == nullptr) {
        t->read_error = MBT_READ_FORMAT;
        return -1;
    }
    // From here on the old contents are gone, even if the header turns out to be bad.
    drop_contents(t);

    int32_t max_key = gl_read_int(stream);
    if (max_key > (limit < MBT_MAX_KEY ? limit : MBT_MAX_KEY)) {
        t->read_error = MBT_READ_TOOLONG;
        return -1;
    }
    int32_t min_key = gl_read_int(stream);
    int32_t flags = gl_read_int(stream);
    gl_skip_blank(stream);
    // The default is read before any page is made, because new_page copies it into every slot. A
    // failure here leaves read_error at 0, which marks a bad header line.
    if (reader(stream, t->default_value, t->value_size) != 0 || !gl_read_newline(stream)) return -1;
    if (max_key < 0 || min_key < 1 || min_key > MBT_MAX_KEY) {
        t->read_error = MBT_READ_FORMAT;
        return -1;
    }
    // Stored before the body is read: the length checks use max_key_len, and the flags choose the
    // layout below and tell drop_contents how to free a partly read table.
    t->max_key_len = max_key;
    t->min_key_len = min_key;
    t->flags = static_cast<uint32_t>(flags);

    Reader r{stream, t, reader, static_cast<uint8_t *>(alloc_zeroed(slot_bytes(t), 1))};
    bool ok = r.scratch != nullptr;
    if (ok && (t->flags & MBT_SHARED) != 0)
        ok = read_shared_arrays(r) && read_shared_node(r, &t->root, 1);
    else if (ok)
        ok = read_tree_node(r, &t->root, 1);
    gl_mem_free(r.scratch);
    if (r.child_indexes != nullptr)
        for (int32_t i = 0; i < t->state_map_count; i++) gl_mem_free(r.child_indexes[i]);
    gl_mem_free(r.child_indexes);
    gl_mem_free(r.map_kinds);
    if (!ok) {
        t->read_error = MBT_READ_FORMAT;
        return -1;
    }
    return 0;
}

int32_t mbt_write(FILE *stream, MbTable *t, MbValueWriter writer)
{
    if (stream == nullptr || t == nullptr || writer == nullptr || !single_byte_rule(t)) return -1;
    Writer w{stream, t, writer};
    bool shared = (t->flags & MBT_SHARED) != 0;
    // The header line holds max, min, flags and the default value, in the order mbt_read takes
    // them.
    emit(stream, "%d %d %d ", t->max_key_len, t->min_key_len, static_cast<int>(t->flags));
    writer(stream, t->default_value);
    emit(stream, "\n");
    if (shared) {
        emit(stream, "%d %d\n", t->state_map_count, t->value_page_count);
        for (int32_t i = 0; i < t->state_map_count; i++) write_runs(w, t->shared_maps[i], true);
        for (int32_t i = 0; i < t->value_page_count; i++) write_runs(w, t->shared_pages[i], false);
    }
    write_node(w, &t->root, shared);
    return _gl_ext_ferror(stream) ? -1 : 0;
}

int32_t mbt_share(MbTable *t)
{
    if (t == nullptr || (t->flags & MBT_SHARED) != 0) return 0;
    if (!single_byte_rule(t)) return -1;
    /* Everything is allocated first, so that running out of memory leaves
    ** the table as it was. */
    int32_t nodes = count_nodes(&t->root);
    auto **maps = static_cast<uint8_t **>(alloc_zeroed(static_cast<size_t>(nodes), sizeof(uint8_t *)));
    auto **pages = static_cast<uint8_t **>(alloc_zeroed(static_cast<size_t>(nodes), sizeof(uint8_t *)));
    auto *children = static_cast<int32_t *>(alloc_zeroed(static_cast<size_t>(nodes), sizeof(int32_t)));
    if (maps == nullptr || pages == nullptr || children == nullptr) {
        gl_mem_free(maps);
        gl_mem_free(pages);
        gl_mem_free(children);
        return -1;
    }
    t->shared_maps = maps;
    t->shared_pages = pages;
    t->shared_map_children = children;
    // From here nothing can fail. The counts restart at 0 because share_node uses them as the fill
    // level of the new arrays, and they end up counting distinct maps and pages.
    t->flags |= MBT_SHARED;
    t->state_map_count = 0;
    t->value_page_count = 0;
    share_node(t, &t->root);
    return 0;
}

void mbt_free(MbTable *t)
{
    if (t == nullptr) return;
    drop_contents(t);
    gl_mem_free(t->default_value);
    gl_mem_free(t);
}

int32_t mbt_max_key(const MbTable *t)
{
    return t->max_key_len;
}

int32_t mbt_min_key(const MbTable *t)
{
    return t->min_key_len;
}

uint32_t mbt_read_error(const MbTable *t)
{
    return t->read_error;
}

// In a shared table the page and map counts are of distinct ones, while index maps are still
// counted per node. A null pointer skips that figure.
void mbt_stats(const MbTable *t, int32_t *pages, int32_t *maps, int32_t *index_maps)
{
    if (pages != nullptr) *pages = t->value_page_count;
    if (maps != nullptr) *maps = t->state_map_count;
    if (index_maps != nullptr) *index_maps = t->index_map_count;
}

const void *mbt_lookup(void *errobj, const MbTable *t, const void *pos, int32_t n, int32_t *examined)
{
    int32_t err = 0, walked = 0;
    // A count of 0 or less must not reach walk, which takes a negative limit to mean no limit.
    const uint8_t *v = n <= 0 ? nullptr : walk(t, static_cast<const uint8_t *>(pos), n, &walked, &err);
    if (n <= 0) err = GL_EINVAL;
    if (examined != nullptr) *examined = walked;
    return report(errobj, v, err);
}

const void *mbt_lookup_counted(void *errobj, const MbTable *t, const void *pos, int32_t n)
{
    return mbt_lookup(errobj, t, pos, n, nullptr);
}

// Reads up to the end of a key or the first byte that fits none, at most 4 bytes, so the caller
// must know that those bytes can be read. Without a limit the only error is GL_EILSEQ.
const void *mbt_lookup_open(void *errobj, const MbTable *t, const void *pos, int32_t *examined)
{
    int32_t err = 0, walked = 0;
    const uint8_t *v = walk(t, static_cast<const uint8_t *>(pos), -1, &walked, &err);
    if (examined != nullptr) *examined = walked;
    return report(errobj, v, err);
}

const void *mbt_value(void *errobj, const MbTable *t, const void *pos)
{
    return mbt_lookup_open(errobj, t, pos, nullptr);
}

int32_t mbt_length(void *errobj, const MbTable *t, const void *pos)
{
    int32_t walked = 0;
    return mbt_lookup_open(errobj, t, pos, &walked) != nullptr ? walked : 0;
}

const void *mbt_lookup_wc(void *errobj, const MbTable *t, uint32_t wc)
{
    int32_t len;
    // With min_key_len 1, 0x41 becomes the key 41 and 0x8140 the key 81 40. With min_key_len 2,
    // 0x41 becomes 00 41.
    if (wc <= 0xFF)
        len = t->min_key_len;
    else if (wc <= 0xFFFF)
        len = t->min_key_len > 2 ? t->min_key_len : 2;
    else if (wc <= 0xFFFFFF)
        len = t->min_key_len > 3 ? t->min_key_len : 3;
    else
        len = 4;
    int32_t err = GL_EILSEQ;
    const uint8_t *v = nullptr;
    if (len >= 1 && len <= MBT_MAX_KEY) {
        uint8_t key[MBT_MAX_KEY];
        for (int32_t i = 0; i < len; i++) key[i] = static_cast<uint8_t>(wc >> (8 * (len - 1 - i)));
        v = walk_exact(t, key, len, &err);
    }
    return report(errobj, v, err);
}

const void *mbt_lookup_units(void *errobj, const MbTable *t, const void *pos, int32_t n,
                             int32_t src_min, int32_t src_max)
{
    // Any pair other than 4 and 4 counts as 2-byte units, also a mix such as 2 and 4.
    int32_t unit = src_min == 4 && src_max == 4 ? 4 : 2;
    if (n < unit) return report(errobj, nullptr, GL_EINVAL);
    /* The unit in host byte order; the key is its value, most significant
    ** byte first. */
    uint32_t value;
    if (unit == 4) {
        memcpy(&value, pos, 4);
    } else {
        uint16_t v16;
        // Copied rather than read through a cast pointer, so pos needs no alignment. A unit of
        // value 0x3042 gives the key 30 42 on any host.
        memcpy(&v16, pos, 2);
        value = v16;
    }
    uint8_t key[4];
    for (int32_t i = 0; i < unit; i++) key[i] = static_cast<uint8_t>(value >> (8 * (unit - 1 - i)));
    int32_t err = GL_EILSEQ;
    const uint8_t *v = walk_exact(t, key, unit, &err);
    return report(errobj, v, err);
}

const void *mbt_find(const MbTable *t, const MbKey *key)
{
    if (t == nullptr || key == nullptr || key->len < 1 || key->len > MBT_MAX_KEY) return nullptr;
    int32_t err = 0;
    return walk_exact(t, key->bytes, static_cast<int32_t>(key->len), &err);
}

} /* extern "C" */
