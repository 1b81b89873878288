/*
** The change log of a collection value and the position records that walk
** the logical value (the image with the log applied). A position is found
** by counting runs of untouched image elements between log entries; a
** record keeps the entry it lies at or behind, how many image elements it
** lies past that entry, and where the image element is. The log is linked
** both ways, so a seek behind a record steps back from the record's entry
** instead of walking from the head.
**
** Entries appended at the end of the log are carved from blocks of the
** log's own (one allocation for many, given back when the last entry in it
** is freed) instead of one allocation each; every entry carries the word of
** its block (null: an allocation of its own) just before it. A block stays
** while one entry in it lives, so a log holds at most the room of the
** entries appended since its image was last built besides its others; an
** entry is freed through coll_log_entry_free, never free().
**
** Reads through a position distrust the cardinality they were sought by
** (a value may be loaded without counting its elements): every image
** element handed out lies inside the image, its offset word included.
*/
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"

#if defined(__SANITIZE_ADDRESS__)
#define COLL_LOG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COLL_LOG_ASAN 1
#endif
#endif
#ifdef COLL_LOG_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace
{

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

bool tracing() { return (coll_debug_now() & COLL_DEBUG_SEEK) != 0; }

const char *origin_name(int32_t origin)
{
    switch (origin) {
    case CSEEK_SET: return "CSEEK_SET";
    case CSEEK_CUR: return "CSEEK_CUR";
    case CSEEK_END: return "CSEEK_END";
    default: return "CSEEK_?";
    }
}

/* The element type at a position: a ROW's field, else the element. */
int32_t type_at(const coll_desc_t *desc, int32_t pos, int32_t *type)
{
    const coll_typeinfo_t *ti = coll_ti_in_force(desc);
    if (ti == nullptr || ti->ti_count <= 0) return coll_field_info(desc, 0, type, nullptr, nullptr, nullptr);
    if ((ti->ti_entries[0].type & 0xff) == SQL_ROW) return coll_field_info(desc, pos, type, nullptr, nullptr, nullptr);
    /* A collection's element: what coll_field_info gives for field 0. */
    *type = ti->ti_entries[ti->ti_count >= 2 ? 1 : 0].type & 0x78ff;
    return 0;
}

/* Image elements between two entries (or the ends): get_max_run without
** its trace. */
inline int32_t run_between(const coll_changelog_t *from, const coll_changelog_t *to, int32_t cardinality)
{
    int64_t run;
    if (from != nullptr && to != nullptr)
        run = (int64_t)to->ch_rownum - from->ch_rownum - 1 + (from->ch_modtype == COLL_LOG_DELETE ? 1 : 0);
    else if (from != nullptr)
        run = (int64_t)cardinality - from->ch_rownum + (from->ch_modtype == COLL_LOG_DELETE ? 1 : 0);
    else if (to != nullptr)
        run = (int64_t)to->ch_rownum - 1;
    else
        run = cardinality;
    return run > INT32_MAX ? INT32_MAX : (run < INT32_MIN ? INT32_MIN : (int32_t)run);
}

/* The image element k elements past loc: get_cldata_loc without its trace. */
inline int32_t image_loc(const coll_desc_t *desc, uint8_t *loc, int32_t k, uint8_t **out)
{
    *out = nullptr;
    uint8_t *data = desc->cl_data;
    int32_t len = desc->cl_datalen;
    if (data == nullptr || len <= 0) return loc != nullptr || k > 0 ? 100 : 0;
    int64_t kk = k;
    if (kk > 0 && loc == nullptr) {
        if (desc->cl_isfixed == 0 && len < 4) return 100;
        loc = desc->cl_isfixed != 0 ? data : data + len - 4;
        kk--;
    }
    if (loc == nullptr) return 0;
    int64_t off = loc - data;
    off += desc->cl_isfixed != 0 ? kk * desc->cl_elsize : -4 * kk;
    if (off < 0 || off > len) return 100;
    *out = data + off;
    return 0;
}

/* Unlinks e, an entry of the log, through its back link. */
void unlink_entry(coll_desc_t *desc, coll_changelog_t *e)
{
    if (e->ch_prev != nullptr)
        e->ch_prev->ch_next = e->ch_next;
    else
        desc->cl_log = e->ch_next;
    if (e->ch_next != nullptr)
        e->ch_next->ch_prev = e->ch_prev;
    else
        desc->cl_lastlog = e->ch_prev;
    e->ch_next = e->ch_prev = nullptr;
}

/* Links e after prev (null: at the head). */
void link_after(coll_desc_t *desc, coll_changelog_t *e, coll_changelog_t *prev)
{
    coll_changelog_t *next = prev != nullptr ? prev->ch_next : desc->cl_log;
    e->ch_prev = prev;
    e->ch_next = next;
    if (prev != nullptr)
        prev->ch_next = e;
    else
        desc->cl_log = e;
    if (next != nullptr)
        next->ch_prev = e;
    else
        desc->cl_lastlog = e;
}

} // namespace

int32_t coll_cursor_attach(coll_desc_t *desc, coll_cursor_t *cur)
{
    coll_cursor_t **at = &desc->cl_curs;
    for (; *at != nullptr; at = &(*at)->cur_next)
        if (*at == cur) return COLL_E_TWICE;
    memset(cur, 0, sizeof *cur);
    cur->cur_coll = desc;
    *at = cur;
    return 0;
}

int32_t coll_cursor_detach(coll_desc_t *desc, coll_cursor_t *cur)
{
    for (coll_cursor_t **at = &desc->cl_curs; *at != nullptr; at = &(*at)->cur_next) {
        if (*at == cur) {
            *at = cur->cur_next;
            cur->cur_next = nullptr;
            return 0;
        }
    }
    return -1;
}

int32_t get_max_run(const coll_changelog_t *from, const coll_changelog_t *to, int32_t cardinality)
{
    bool trace = tracing();
    if (trace) {
        printf("get_max_run(from 0x%" PRIxPTR ", to 0x%" PRIxPTR ", cl_cardinality %d)\n", (uintptr_t)from,
               (uintptr_t)to, cardinality);
        if (from != nullptr) printf("\tfrom->ch_rownum: %d\n", from->ch_rownum);
        if (to != nullptr) printf("\tto->ch_rownum: %d\n", to->ch_rownum);
    }
    int32_t r = run_between(from, to, cardinality);
    if (trace) printf("\t returns data_elem_run: %d\n", r);
    return r;
}

int32_t get_cldata_loc(const coll_desc_t *desc, uint8_t *loc, int32_t k, uint8_t **out)
{
    if (tracing()) printf("get_cldata_loc(cldata: 0x%" PRIxPTR ", skip_n_elems: %d)\n", (uintptr_t)loc, k);
    return image_loc(desc, loc, k, out);
}

namespace
{

/* Leaves cur on element target: runoff elements into the run after entry
** (null: the image's start), its data at at. */
void place_cursor(coll_cursor_t *cur, int32_t target, int32_t runoff, coll_changelog_t *entry, uint8_t *at)
{
    cur->cur_flags &= ~COLL_CUR_DELETED;
    cur->cur_pos = target;
    cur->cur_runoff = runoff;
    cur->cur_log = entry;
    cur->cur_loc = at;
}

/* cursor_seek(cur, 1, CSEEK_CUR) on a value of k > 0 elements, untraced:
** the walk's step, the same loop with one step to take. */
int32_t step_one(coll_desc_t *desc, coll_cursor_t *cur, int32_t k)
{
    int64_t target = (int64_t)cur->cur_pos + 1;
    if (target < 1 || target > k) return 100;
    coll_changelog_t *entry = cur->cur_log;
    int32_t runoff = cur->cur_runoff;
    coll_changelog_t *next = entry != nullptr ? entry->ch_next : desc->cl_log;
    int32_t skip = 0;
    for (;;) {
        if ((int64_t)run_between(entry, next, k) - runoff >= 1) {
            skip++;
            runoff++;
            break;
        }
        if (next == nullptr) return 100;
        if ((next->ch_flag & CHANGELOG_WITH_DATA) != 0) skip++;
        entry = next;
        runoff = 0;
        next = next->ch_next;
        if (entry->ch_modtype != COLL_LOG_DELETE) break;
    }
    uint8_t *at;
    if (image_loc(desc, cur->cur_loc, skip, &at) != 0) return 100;
    place_cursor(cur, (int32_t)target, runoff, entry, at);
    return 0;
}

/* cursor_seek on a value of k > 0 elements without a log, untraced: the
** target is its image element, sought on from the record's place or from
** the start, one run all through. */
int32_t seek_image(coll_desc_t *desc, coll_cursor_t *cur, int32_t n, int32_t origin, int32_t k)
{
    bool from_here = origin == CSEEK_CUR && n >= 0;
    int64_t start = from_here ? cur->cur_pos : 0, steps = n;
    if (origin == CSEEK_CUR && n < 0)
        steps += cur->cur_pos;
    else if (origin == CSEEK_END)
        steps += k;
    else if (origin != CSEEK_SET && origin != CSEEK_CUR)
        return 100;
    int64_t target = start + steps;
    if (target < 1 || target > k) return 100;
    int32_t runoff = from_here ? cur->cur_runoff : 0;
    int64_t skip = 0;
    if (steps > 0) {
        if ((int64_t)k - runoff < steps) return 100;
        skip = steps;
        runoff += (int32_t)steps;
    }
    uint8_t *at;
    if (skip > INT32_MAX || image_loc(desc, from_here ? cur->cur_loc : nullptr, (int32_t)skip, &at) != 0) return 100;
    place_cursor(cur, (int32_t)target, runoff, nullptr, at);
    return 0;
}

} // namespace

int32_t coll_cursor_seek_image(coll_cursor_t *cur, int32_t n)
{
    coll_desc_t *desc = cur->cur_coll;
    if (desc == nullptr || n < 1 || n > desc->cl_cardinality) return 100;
    uint8_t *at;
    if (image_loc(desc, nullptr, n, &at) != 0) return 100;
    place_cursor(cur, n, n, nullptr, at);
    return 0;
}

int32_t cursor_seek(coll_cursor_t *cur, int32_t n, int32_t origin)
{
    coll_desc_t *desc = cur->cur_coll;
    if (desc == nullptr) return 100;
    int32_t k = desc->cl_cardinality;
    bool trace = tracing();
    if (trace) printf("cursor_seek( n_elems: %d, %s), cardinality: %d\n", n, origin_name(origin), k);
    if (k <= 0) return 100;
    if (origin == CSEEK_CUR && n == 1 && !trace) return step_one(desc, cur, k);
    if (desc->cl_log == nullptr && !trace && (origin != CSEEK_CUR || n < 0 || cur->cur_log == nullptr))
        return seek_image(desc, cur, n, origin, k);
    int64_t start = 0, steps = n;
    coll_changelog_t *entry = nullptr;
    int32_t runoff = 0;
    uint8_t *loc = nullptr;
    if (origin == CSEEK_CUR) {
        if (n >= 0) {
            start = cur->cur_pos;
            entry = cur->cur_log;
            runoff = cur->cur_runoff;
            loc = cur->cur_loc;
        } else {
            steps += cur->cur_pos;
        }
    } else if (origin == CSEEK_END) {
        steps += k;
    } else if (origin != CSEEK_SET) {
        return 100;
    }
    int64_t target = start + steps;
    if (target < 1 || target > k) return 100;
    coll_changelog_t *next = entry != nullptr ? entry->ch_next : desc->cl_log;
    int64_t skip = 0;
    while (steps > 0) {
        int64_t diff = (int64_t)(trace ? get_max_run(entry, next, k) : run_between(entry, next, k)) - runoff;
        if (diff >= steps) {
            skip += steps;
            runoff += (int32_t)steps;
            break;
        }
        if (next == nullptr) return 100;
        if (diff > 0) {
            skip += diff;
            steps -= diff;
        }
        if ((next->ch_flag & CHANGELOG_WITH_DATA) != 0) skip++;
        if (next->ch_modtype != COLL_LOG_DELETE) steps--;
        entry = next;
        runoff = 0;
        next = next->ch_next;
    }
    uint8_t *at;
    if (skip > INT32_MAX) return 100;
    if ((trace ? get_cldata_loc(desc, loc, (int32_t)skip, &at) : image_loc(desc, loc, (int32_t)skip, &at)) != 0)
        return 100;
    place_cursor(cur, (int32_t)target, runoff, entry, at);
    return 0;
}

namespace
{

/* Image elements passed at loc, a record's image location: 0 for none, -1
** when loc is no element's place in the image. */
int64_t image_index(const coll_desc_t *desc, const uint8_t *loc)
{
    if (loc == nullptr) return 0;
    const uint8_t *data = desc->cl_data;
    int64_t len = desc->cl_datalen;
    if (data == nullptr || len <= 0) return -1;
    int64_t off = loc - data;
    if (off < 0 || off > len) return -1;
    if (desc->cl_isfixed != 0) {
        if (desc->cl_elsize <= 0 || off % desc->cl_elsize != 0) return -1;
        return off / desc->cl_elsize + 1;
    }
    if (len - off < 4 || (len - off) % 4 != 0) return -1;
    return (len - off) / 4;
}

} // namespace

bool coll_cursor_placed(const coll_cursor_t *cur)
{
    const coll_desc_t *desc = cur->cur_coll;
    return desc != nullptr && cur->cur_pos >= 1 && cur->cur_pos <= desc->cl_cardinality &&
           (cur->cur_log != nullptr || cur->cur_runoff > 0);
}

int32_t coll_cursor_seek_near(coll_cursor_t *cur, const coll_cursor_t *ref, int32_t n)
{
    coll_desc_t *desc = cur->cur_coll;
    if (desc == nullptr || ref == nullptr || ref->cur_coll != desc || desc->cl_log == nullptr || n < 1 ||
        n > desc->cl_cardinality || tracing() || !coll_cursor_placed(ref))
        return cursor_seek(cur, n, CSEEK_SET);
    int32_t k = desc->cl_cardinality;
    int64_t pos = ref->cur_pos, idx = image_index(desc, ref->cur_loc);
    coll_changelog_t *entry = ref->cur_log;
    int32_t runoff = ref->cur_runoff;
    if (idx < 0) return cursor_seek(cur, n, CSEEK_SET);
    /* A place at the start of a deletion's run lies past the element
    ** numbered as it is. */
    if (n < pos || (n == pos && runoff == 0 && entry != nullptr && entry->ch_modtype == COLL_LOG_DELETE)) {
        /* Back to the start of the reference's run, then entry by entry to
        ** the last one a walk from the start passes on its way to n (an
        ** entry numbered n is the element; a deletion numbered n is passed
        ** only by a walk to n + 1 or further). */
        pos -= runoff;
        idx -= runoff;
        runoff = 0;
        while (entry != nullptr && !(n > pos || (n == pos && entry->ch_modtype != COLL_LOG_DELETE))) {
            coll_changelog_t *prev = entry->ch_prev;
            int32_t run = run_between(prev, entry, k);
            idx -= (run > 0 ? run : 0) + ((entry->ch_flag & CHANGELOG_WITH_DATA) != 0 ? 1 : 0);
            entry = prev;
            pos = prev == nullptr ? 0 : prev->ch_rownum - (prev->ch_modtype == COLL_LOG_DELETE ? 1 : 0);
        }
        if (idx < 0 || pos < 0 || pos > n) return cursor_seek(cur, n, CSEEK_SET);
    }
    uint8_t *loc = nullptr;
    if (idx > INT32_MAX || (idx > 0 && image_loc(desc, nullptr, (int32_t)idx, &loc) != 0))
        return cursor_seek(cur, n, CSEEK_SET);
    coll_cursor_t saved = *cur;
    cur->cur_pos = (int32_t)pos;
    cur->cur_log = entry;
    cur->cur_runoff = runoff;
    cur->cur_loc = loc;
    int32_t rc = cursor_seek(cur, (int32_t)(n - pos), CSEEK_CUR);
    if (rc != 0) *cur = saved;
    return rc;
}

void coll_cursor_place_behind(const coll_cursor_t *cur, coll_cursor_t *out)
{
    memset(out, 0, sizeof *out);
    coll_desc_t *desc = cur->cur_coll;
    out->cur_coll = desc;
    if (desc == nullptr || !coll_cursor_placed(cur)) return;
    int64_t idx = image_index(desc, cur->cur_loc);
    coll_changelog_t *entry = cur->cur_log;
    int64_t pos = (int64_t)cur->cur_pos - cur->cur_runoff;
    idx -= cur->cur_runoff;
    if (cur->cur_runoff == 0) {
        /* On its entry: the start of the run after the one before. */
        coll_changelog_t *prev = entry->ch_prev;
        int32_t run = run_between(prev, entry, desc->cl_cardinality);
        idx -= (run > 0 ? run : 0) + ((entry->ch_flag & CHANGELOG_WITH_DATA) != 0 ? 1 : 0);
        entry = prev;
        pos = prev == nullptr ? 0 : prev->ch_rownum - (prev->ch_modtype == COLL_LOG_DELETE ? 1 : 0);
    }
    uint8_t *loc = nullptr;
    if (entry == nullptr || pos < 1 || idx < 0 || idx > INT32_MAX ||
        (idx > 0 && image_loc(desc, nullptr, (int32_t)idx, &loc) != 0))
        return;
    out->cur_pos = (int32_t)pos;
    out->cur_log = entry;
    out->cur_loc = loc;
}

const coll_cursor_t *coll_nearest_record(const coll_desc_t *desc, int32_t n, const coll_cursor_t *skip)
{
    const coll_cursor_t *best = nullptr;
    int64_t dist = INT64_MAX;
    for (const coll_cursor_t *c = desc->cl_curs; c != nullptr; c = c->cur_next) {
        if (c == skip || !coll_cursor_placed(c)) continue;
        int64_t d = (int64_t)c->cur_pos - n;
        if (d < 0) d = -d;
        if (d < dist) {
            dist = d;
            best = c;
        }
    }
    return best;
}

/* The most bytes a copied element of the type at pos takes: the declared
** size of the field or element (a VARCHAR its length byte and its most
** characters), 24 for a nested element's form-8 copy. A program's area
** given without a size is taken to hold that much. -1 when unknown. */
static int32_t declared_copy_size(const coll_desc_t *desc, int32_t pos, int32_t type)
{
    if (sql_is_collection(type)) return 24;
    const coll_typeinfo_t *ti = coll_ti_in_force(desc);
    bool row = ti != nullptr && ti->ti_count > 0 && (ti->ti_entries[0].type & 0xff) == SQL_ROW;
    int32_t t = 0, size = 0, length = 0;
    if (coll_field_info(desc, row ? pos : 0, &t, nullptr, &size, &length) != 0) return -1;
    t &= 0xff;
    if (t == SQL_VARCHAR || t == SQL_NVARCHAR) return (length & 0xff) + 1;
    return size;
}

int32_t coll_cursor_read(coll_cursor_t *cur, uint8_t **data, int32_t *len)
{
    coll_desc_t *desc = cur->cur_coll;
    if (desc == nullptr || cur->cur_pos < 1 || cur->cur_pos > desc->cl_cardinality) return 100;
    /* The type is wanted for a copy; a collection's element type is found
    ** without fail, a ROW's field may not be. */
    int32_t type = 0, rc;
    const coll_typeinfo_t *ti = coll_ti_in_force(desc);
    if (*data != nullptr || ti == nullptr || ti->ti_count <= 0 || (ti->ti_entries[0].type & 0xff) == SQL_ROW) {
        rc = type_at(desc, cur->cur_pos, &type);
        if (rc != 0) return rc;
    }
    uint8_t *p;
    int32_t l;
    uint8_t *img = desc->cl_data;
    int64_t size = desc->cl_datalen;
    if (cur->cur_runoff == 0) {
        coll_changelog_t *e = cur->cur_log;
        if (e == nullptr || e->ch_modtype == COLL_LOG_DELETE) return COLL_E_IMAGE;
        p = e->ch_newrow;
        l = e->ch_newrowlen;
    } else if (img == nullptr || cur->cur_loc == nullptr) {
        return COLL_E_IMAGE;
    } else if (desc->cl_isfixed != 0) {
        int64_t off = cur->cur_loc - img;
        if (desc->cl_elsize <= 0 || off < 0 || off + desc->cl_elsize > size) return COLL_E_IMAGE;
        p = cur->cur_loc;
        l = desc->cl_elsize;
    } else {
        /* The element's word, and the next one: its successor's offset or
        ** the -1 word that ends the data. */
        int64_t word = cur->cur_loc - img;
        if (word < 4 || word + 4 > size) return COLL_E_IMAGE;
        int64_t o = (int32_t)be32(cur->cur_loc);
        uint32_t nx = be32(cur->cur_loc - 4);
        int64_t end = nx == 0xFFFFFFFFu ? word - 4 : (int64_t)(int32_t)nx;
        if (o < 0 || o > end || end > word - 4) return COLL_E_IMAGE;
        p = img + o;
        l = (int32_t)(end - o);
    }
    if (*data == nullptr) {
        *data = p;
        *len = l;
        return 0;
    }
    /* A copy never writes past the area: a slot longer than the declared
    ** size is refused, with nothing written. */
    int32_t room = declared_copy_size(desc, cur->cur_pos, type);
    if (room < 0 || (!sql_is_collection(type) && l > room)) return COLL_E_ELEMSIZE;
    if (sql_is_collection(type)) {
        /* The element's own L must lie inside it before it is followed. */
        if (l < 3 || (p[2] != 1 && (int32_t)(int16_t)(uint16_t)(p[0] << 8 | p[1]) + 2 > l)) return COLL_E_IMAGE;
        rc = collcopy(p, *data, nullptr, 0, COLL_FORM_POINTER);
        if (rc < 0) return rc;
        *len = rc;
        return 0;
    }
    if (l > 0) memcpy(*data, p, (size_t)l);
    *len = l;
    return 0;
}

int32_t coll_cursor_step_read(coll_cursor_t *cur, uint8_t **data, int32_t *len)
{
    coll_desc_t *desc = cur->cur_coll;
    if (desc == nullptr || desc->cl_cardinality <= 0 || tracing()) {
        int32_t rc = cursor_seek(cur, 1, CSEEK_CUR);
        return rc != 0 ? rc : coll_cursor_read(cur, data, len);
    }
    int32_t rc = step_one(desc, cur, desc->cl_cardinality);
    return rc != 0 ? rc : coll_cursor_read(cur, data, len);
}

namespace
{

/* A block that appended entries are carved from: size bytes, used of them
** handed out (this header first), live entries in it. */
struct LogBlock {
    uint32_t size;
    uint32_t used;
    uint64_t live;
};
static_assert(sizeof(LogBlock) % 8 == 0, "entries in a block start on 8-byte boundaries");

/* Each entry is preceded by the word of its block. */
constexpr size_t kPrefix = 8;
/* A log's first block, and the most a block grows to (doubling). */
constexpr uint32_t kBlockFirst = 1024, kBlockMost = 64 * 1024;
/* Under the address checker a poisoned gap follows every carved entry, so
** an overrun of one is caught as it would be past an allocation. */
#ifdef COLL_LOG_ASAN
constexpr size_t kGap = 8;
void poison(void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t kGap = 0;
void poison(void *, size_t) {}
void unpoison(void *, size_t) {}
#endif

static_assert(kPrefix == 8, "coll_log_block_of reads the word before the entry");
LogBlock *block_of(const coll_changelog_t *e) { return static_cast<LogBlock *>(coll_log_block_of(e)); }

/* An entry of bytes (entry and room) in an allocation of its own; null
** when memory runs out. */
coll_changelog_t *entry_alone(size_t bytes)
{
    uint8_t *p = static_cast<uint8_t *>(malloc(kPrefix + bytes));
    if (p == nullptr) return nullptr;
    memset(p, 0, kPrefix);
    return reinterpret_cast<coll_changelog_t *>(p + kPrefix);
}

/* An entry of bytes carved from the block of desc's last entry, or from a
** new block (twice the last one's size, up to kBlockMost) when that one is
** full or the last entry has none. Null when the entry is too big for a
** block or memory runs out: the caller allocates it alone. */
coll_changelog_t *entry_carved(const coll_desc_t *desc, size_t bytes)
{
    size_t need = ((kPrefix + bytes + 7) & ~(size_t)7) + kGap;
    if (need > kBlockMost / 4) return nullptr;
    LogBlock *b = desc->cl_lastlog != nullptr ? block_of(desc->cl_lastlog) : nullptr;
    if (b == nullptr || b->size - b->used < need) {
        uint32_t size = b == nullptr ? kBlockFirst : (b->size >= kBlockMost / 2 ? kBlockMost : b->size * 2);
        b = static_cast<LogBlock *>(malloc(size));
        if (b == nullptr) return nullptr;
        b->size = size;
        b->used = sizeof(LogBlock);
        b->live = 0;
        poison(b + 1, size - sizeof(LogBlock));
    }
    uint8_t *at = reinterpret_cast<uint8_t *>(b) + b->used;
    b->used += (uint32_t)need;
    b->live++;
    unpoison(at, kPrefix + bytes);
    memcpy(at, &b, sizeof b);
    return reinterpret_cast<coll_changelog_t *>(at + kPrefix);
}

} // namespace

void coll_log_entry_free(coll_changelog_t *e)
{
    if (e == nullptr) return;
    LogBlock *b = block_of(e);
    if (b == nullptr) {
        free(reinterpret_cast<uint8_t *>(e) - kPrefix);
        return;
    }
    bool own_room = e->ch_newrow == reinterpret_cast<uint8_t *>(e + 1) && e->ch_newrowlen > 0;
    size_t room = own_room ? (size_t)e->ch_newrowlen : 0;
    poison(reinterpret_cast<uint8_t *>(e) - kPrefix, kPrefix + sizeof *e + room);
    if (--b->live == 0) free(b);
}

coll_changelog_t *coll_log_new(coll_desc_t *desc, int32_t rownum, int32_t modtype, const uint8_t *elem,
                               int32_t len, int32_t *err)
{
    static_assert(sizeof(coll_changelog_t) % 8 == 0, "an entry's element starts on an 8-byte boundary");
    *err = 0;
    int32_t room = 0, type = 0;
    bool nested = false;
    if (modtype != COLL_LOG_DELETE) {
        int32_t rc = type_at(desc, desc->cl_curs != nullptr ? desc->cl_curs->cur_pos : 0, &type);
        if (rc != 0) {
            *err = rc;
            return nullptr;
        }
        nested = sql_is_collection(type);
        if (nested) {
            if (elem == nullptr) {
                *err = COLL_E_IMAGE;
                return nullptr;
            }
            if (elem[2] == 1) {
                room = 3;
            } else {
                int32_t p = coll_elem_pad(elem);
                uint32_t f = be32(elem + p);
                int32_t payload;
                if ((f & 0xF) == COLL_FORM_DESC) {
                    coll_desc_t held;
                    memcpy(&held, elem + p + 8, sizeof held);
                    payload = held.cl_len;
                } else {
                    payload = (int16_t)(uint16_t)(elem[0] << 8 | elem[1]) - p - 6;
                }
                if (payload < 0 || payload > COLL_ELEM_MAX_L) {
                    *err = COLL_E_COPYFORM;
                    return nullptr;
                }
                /* The element lies 8-aligned behind the entry: P is 8. */
                room = 16 + payload;
            }
        } else {
            room = len > 0 ? len : 0;
        }
    }
    /* A scalar element fills its room: only the entry itself is zeroed. An
    ** append is carved from the log's blocks. */
    bool filled = !nested && modtype != COLL_LOG_DELETE && room > 0 && elem != nullptr;
    size_t bytes = sizeof(coll_changelog_t) + (size_t)room;
    coll_changelog_t *e = nullptr;
    if (modtype == COLL_LOG_INSERT && (int64_t)rownum == (int64_t)desc->cl_cardinality + 1)
        e = entry_carved(desc, bytes);
    if (e == nullptr) e = entry_alone(bytes);
    if (e != nullptr) memset(e, 0, filled ? sizeof *e : bytes);
    if (e == nullptr) {
        *err = COLL_E_NOMEM;
        return nullptr;
    }
    e->ch_rownum = rownum;
    e->ch_modtype = modtype;
    if (modtype != COLL_LOG_DELETE) {
        e->ch_newrow = reinterpret_cast<uint8_t *>(e + 1);
        e->ch_newrowlen = room;
        if (nested) {
            int32_t rc = collcopy(elem, e->ch_newrow, nullptr, 0, COLL_FORM_INLINE);
            if (rc < 0) {
                coll_log_entry_free(e);
                *err = rc;
                return nullptr;
            }
            if ((coll_debug_now() & COLL_DEBUG_LOG) != 0) {
                printf("new_changelog created\n");
                coll_changelog_dump(e, 1);
            }
        } else if (room > 0 && elem != nullptr) {
            memcpy(e->ch_newrow, elem, (size_t)room);
        }
    }
    return e;
}

coll_changelog_t *coll_log_link(coll_desc_t *desc, coll_changelog_t *entry, int32_t way, coll_changelog_t *given)
{
    switch (way) {
    case COLL_LINK_AFTER:
        if (given != nullptr) {
            link_after(desc, entry, given);
        } else {
            /* By number: after the last entry numbered below it. The log is
            ** in number order, so that is found from its end. */
            coll_changelog_t *prev = desc->cl_lastlog;
            while (prev != nullptr && prev->ch_rownum >= entry->ch_rownum) prev = prev->ch_prev;
            link_after(desc, entry, prev);
        }
        break;
    case COLL_LINK_BEFORE:
        link_after(desc, entry, given != nullptr ? given->ch_prev : nullptr);
        break;
    case COLL_LINK_REPLACE:
        if (given != nullptr) {
            coll_changelog_t *prev = given->ch_prev;
            unlink_entry(desc, given);
            link_after(desc, entry, prev);
        }
        break;
    case COLL_LINK_UNLINK: unlink_entry(desc, given != nullptr ? given : entry); break;
    default: break;
    }
    return entry;
}

void coll_log_free_tallied(coll_desc_t *desc, const CollLogTally *t)
{
    if (!t->whole) {
        coll_changelog_free(desc);
        return;
    }
    /* A block that also holds entries of another log (a copy's) stays
    ** for them. */
    for (int i = 0; i < t->n; i++) {
        LogBlock *b = static_cast<LogBlock *>(t->blocks[i]);
        b->live -= t->counts[i];
        if (b->live == 0) free(b);
    }
    desc->cl_log = desc->cl_lastlog = nullptr;
}

void coll_changelog_free(coll_desc_t *desc)
{
    coll_changelog_t *e = desc->cl_log;
    while (e != nullptr) {
        coll_changelog_t *next = e->ch_next;
        coll_log_entry_free(e);
        e = next;
    }
    desc->cl_log = desc->cl_lastlog = nullptr;
}
