/*
** Position-record helpers, the append, the per-element hash and the inline
** lookups of the hot paths that the element operations, the edits and the
** rebuild share inside the collection core; nothing outside
** sqlclient/complex calls them but bench/coll_bench.cpp, whose rebuild
** floor hashes as the rebuild does. They trust the descriptors they are
** given as far as the public functions do.
*/
#ifndef SQLCLIENT_COMPLEX_RT_COLLEDIT_H
#define SQLCLIENT_COMPLEX_RT_COLLEDIT_H

#include <atomic>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"

/* The collection debug-flags word (coll_set_debug_flags); read inline by
** the steps, which look at it once per call. */
extern std::atomic<int32_t> coll_debug_word;
inline int32_t coll_debug_now() { return coll_debug_word.load(std::memory_order_relaxed); }

/* The type description in force (cl_typeinfo when typed, else
** cl_svr_typeinfo), for the hot paths of one step; coll_typeinfo_of gives
** the same to callers outside. */
inline coll_typeinfo_t *coll_ti_in_force(const coll_desc_t *desc)
{
    return desc->cl_typed != 0 ? desc->cl_typeinfo : desc->cl_svr_typeinfo;
}
/* True when desc is a ROW value. */
inline bool coll_is_row_value(const coll_desc_t *desc)
{
    const coll_typeinfo_t *ti = coll_ti_in_force(desc);
    return ti != nullptr && ti->ti_count > 0 && (ti->ti_entries[0].type & 0xff) == SQL_ROW;
}

/* Appends an element, checked by the caller, to a value that is not a ROW
** without a position record: what coll_log_insert does with append set,
** less the placing of a record. 0, COLL_E_NOTLIST for a ROW, or an error
** of the entry. */
int32_t coll_log_append(coll_desc_t *desc, const uint8_t *elem, int32_t len);

/* XORs the hash of one element image of the given type (a ROW's field or a
** collection's element) into *h: coll_compute_hash's rule per element. */
void coll_elem_hash(int32_t type, const uint8_t *p, int32_t len, uint32_t *h);

/* XORs the text hashes (coll_hash_text) of sixteen texts into *hash, their
** byte-serial loops worked side by side (in vector lanes where the machine
** has them) so that they overlap. */
void coll_hash_text16(const uint8_t *const p[16], const int32_t len[16], uint32_t *hash);
/* The same, in two vectors of eight lanes when wide is set and the
** processor has them (AVX2), else in four groups of four (SSE2) or one by
** one: coll_hash_text16 is wide; the tests hold each way against the hash
** of one text. */
void coll_hash_text16_lanes(const uint8_t *const p[16], const int32_t len[16], uint32_t *hash, bool wide);
/* True when elements of this type hash as texts (coll_hash_text). */
inline bool coll_hashes_as_text(int32_t type)
{
    int32_t t = type & 0xff;
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR;
}

/* cursor_seek(cur, 1, CSEEK_CUR), then coll_cursor_read when it moved:
** the step of a record with a known place, in one call. */
int32_t coll_cursor_step_read(coll_cursor_t *cur, uint8_t **data, int32_t *len);

/* Forgets cur's log entry, run offset and image location (its number
** stays): a record in that state is sought from the start of the value. */
void coll_cursor_drop(coll_cursor_t *cur);
/* Seeks cur from the start to element pos; when there is none, cur keeps
** the number and drops its pointers. keep_flags keeps cur's flags (a
** record that deleted its element still stays on the next step). */
void coll_cursor_reseek(coll_cursor_t *cur, int32_t pos, bool keep_flags);
/* Drops the pointers of every record attached to desc. */
void coll_cursors_drop(coll_desc_t *desc);
/* cursor_seek(cur, n, CSEEK_SET) on a value without a change log, untraced
** (the caller checks both): the image element is found by its number. */
int32_t coll_cursor_seek_image(coll_cursor_t *cur, int32_t n);
/* True when cur stands on an element of its value where a seek left it
** (its log entry, run offset and image location known). */
bool coll_cursor_placed(const coll_cursor_t *cur);
/* Moves cur to element n of its value starting from ref's place (ref, a
** placed record of the same value, may be cur): on from it when n lies
** ahead, back entry by entry over the log when n lies behind, so the walk
** costs the entries between the two; from the start when ref is null or
** not placed, when the value has no log, and while seeks are traced. The
** result is cursor_seek(cur, n, CSEEK_SET)'s; cur is unchanged when it is
** not 0. */
int32_t coll_cursor_seek_near(coll_cursor_t *cur, const coll_cursor_t *ref, int32_t n);
/* Fills out, a record attached to nothing, with the start of the run cur
** stands in, or when cur stands on its log entry the start of the run
** before that entry: a place that an edit at cur leaves as it is, to seek
** from after it. Not placed (number 0) when cur is not or the place is the
** value's start. */
void coll_cursor_place_behind(const coll_cursor_t *cur, coll_cursor_t *out);
/* The placed record of desc nearest to element n, other than skip; null
** when there is none. */
const coll_cursor_t *coll_nearest_record(const coll_desc_t *desc, int32_t n, const coll_cursor_t *skip);
/* True when cur's pointers were dropped while it has a number. */
inline bool coll_cursor_dropped(const coll_cursor_t *cur)
{
    return cur->cur_pos > 0 && cur->cur_log == nullptr && cur->cur_loc == nullptr;
}

/* The block an entry of the change log was carved from (rt_colllog.cpp):
** the word just before the entry, null for an entry allocated alone. */
inline void *coll_log_block_of(const coll_changelog_t *e)
{
    void *b;
    memcpy(&b, reinterpret_cast<const uint8_t *>(e) - 8, sizeof b);
    return b;
}

/* The entries of a log seen one by one in a walk of the whole log, counted
** per block, so that the log can then be freed without walking it again
** (coll_log_free_tallied). A log with an entry allocated alone, or spread
** over more blocks than the table holds, is freed by the walk. */
struct CollLogTally {
    static constexpr int kMost = 512;
    void *blocks[kMost];
    uint64_t counts[kMost];
    int n = 0;
    bool whole = true;
    void see(const coll_changelog_t *e)
    {
        void *b = coll_log_block_of(e);
        if (n > 0 && blocks[n - 1] == b) {
            counts[n - 1]++;
        } else if (b == nullptr || n == kMost) {
            whole = false;
        } else {
            blocks[n] = b;
            counts[n++] = 1;
        }
    }
};
/* Frees desc's log, every entry of which t has seen once (and nothing
** else): block by block when t counted them all, else by a walk. */
void coll_log_free_tallied(coll_desc_t *desc, const CollLogTally *t);

#endif
