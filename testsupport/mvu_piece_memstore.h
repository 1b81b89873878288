/*
** An in-memory store of the table restore's row path (mvu_piece_store_t):
** the work-table calls kept in a map of pieces and a list of requests with
** the same answers as the SQL work tables, and whole rows counted instead
** of inserted. For tests and fuzzing harnesses that drive MVU_Next and the
** column decoding without a server.
*/
#ifndef TESTSUPPORT_MVU_PIECE_MEMSTORE_H
#define TESTSUPPORT_MVU_PIECE_MEMSTORE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_request.h"

namespace mvumem
{

// Keeps row pieces in a map by ptnum and rowid, and the requests that link two pieces in a vector,
// behind the function table k_store. Pieces are copied in with their bytes and copied out into new
// buffers, so store and caller share no data pointer. Lookups report a miss through found and
// still return 0, while duplicate inserts return a negative code. The state is global to the
// program and carries over from one test to the next until clear() runs.
struct Stored {
    mvu_tuple_t t;
    std::string bytes;
};
inline std::map<std::pair<uint32_t, uint32_t>, Stored> g_tuples;
inline std::vector<mvu_request_t> g_requests;
inline int g_delivered = 0;
/* Called with the handle of each row delivered, when set. */
inline std::function<void(mvu_handle *)> g_on_insert;

inline std::pair<uint32_t, uint32_t> key(uint32_t p, uint32_t r) { return {p, r}; }

inline void load(const Stored &s, mvu_tuple_t *t)
{
    *t = s.t;
    // Asks for at least one byte because malloc(0) may return null. The caller owns the new
    // buffer, as MVU_TS_OWNED marks. The length is taken from bytes because update_tuple does not
    // touch the stored length field.
    t->data = static_cast<uint8_t *>(malloc(s.bytes.empty() ? 1 : s.bytes.size()));
    memcpy(t->data, s.bytes.data(), s.bytes.size());
    t->length = (int32_t)s.bytes.size();
    t->state |= MVU_TS_OWNED;
}

inline int set_connection(mvu_handle *) { return 0; }
inline int insert_tuple(mvu_tuple_t *t)
{
    if (t->length < 0) return -1;
    if (g_tuples.count(key(t->ptnum, t->rowid))) return -1;
    Stored s{*t, std::string(reinterpret_cast<const char *>(t->data), (size_t)t->length)};
    // The stored copy drops the caller's pointer and its owned mark, since bytes now holds the
    // data; load sets both anew.
    s.t.data = nullptr;
    s.t.state = (uint16_t)((t->state | MVU_TS_STORED) & ~MVU_TS_OWNED);
    g_tuples[key(t->ptnum, t->rowid)] = s;
    t->state |= MVU_TS_STORED;
    return 0;
}
inline int query_tuple(mvu_tuple_t *t, int *found, struct loc_t *)
{
    auto it = g_tuples.find(key(t->ptnum, t->rowid));
    *found = it != g_tuples.end();
    if (*found) load(it->second, t);
    return 0;
}
inline int update_tuple(mvu_tuple_t *t)
{
    auto it = g_tuples.find(key(t->ptnum, t->rowid));
    // A missing piece is not an error. For one that is found, only bytes and state change; the
    // other fields keep their values from insert_tuple.
    if (it == g_tuples.end()) return 0;
    it->second.bytes.assign(reinterpret_cast<const char *>(t->data), (size_t)t->length);
    it->second.t.state = (uint16_t)((t->state | MVU_TS_STORED) & ~MVU_TS_OWNED);
    return 0;
}
inline int delete_tuple(mvu_tuple_t *t)
{
    g_tuples.erase(key(t->ptnum, t->rowid));
    t->state &= (uint16_t)~MVU_TS_STORED;
    return 0;
}
inline int insert_request(mvu_request_t *r)
{
    for (auto &q : g_requests)
        if (q.rq_ptnum == r->rq_ptnum && q.rq_rowid == r->rq_rowid && q.sm_ptnum == r->sm_ptnum &&
            q.sm_rowid == r->sm_rowid)
            return -2;
    g_requests.push_back(*r);
    return 0;
}
inline int query_request(mvu_request_t *r, int *found)
{
    *found = 0;
    for (auto &q : g_requests)
        if (q.rq_ptnum == r->rq_ptnum && q.rq_rowid == r->rq_rowid) {
            *r = q;
            *found = 1;
            break;
        }
    return 0;
}
inline int delete_request(mvu_request_t *r)
{
    std::vector<mvu_request_t> keep;
    for (auto &q : g_requests)
        if (!(q.rq_ptnum == r->rq_ptnum && q.rq_rowid == r->rq_rowid)) keep.push_back(q);
    g_requests.swap(keep);
    return 0;
}
// Redirects requests from right to left. With right at (5, 2) and left at (5, 1), a request whose
// sm pair is (5, 2) ends with (5, 1) and left's chunk, page and piece kind, and adds 1 to count.
inline int transfer_request(mvu_tuple_t *left, mvu_tuple_t *right, int32_t *count)
{
    *count = 0;
    for (auto &q : g_requests)
        if (q.sm_ptnum == right->ptnum && q.sm_rowid == right->rowid) {
            q.sm_ptnum = left->ptnum;
            q.sm_rowid = left->rowid;
            q.sm_chunk = left->chunk;
            q.sm_page = left->page;
            q.sm_flags = (int16_t)mvu_piece_kind(left->flags);
            (*count)++;
        }
    return 0;
}
inline int query_merge(mvu_request_t *r, mvu_tuple_t *t, int direction, int *found)
{
    *found = 0;
    for (auto &q : g_requests) {
        // Direction 0x1000 matches the rq pair and loads the piece at sm; 0x2000 matches the sm
        // pair and loads the piece at rq. Both also need equal sm_flags, and another direction
        // finds nothing.
        bool left = direction == 0x1000 && q.rq_ptnum == r->rq_ptnum && q.rq_rowid == r->rq_rowid &&
                    q.sm_flags == r->sm_flags;
        bool right = direction == 0x2000 && q.sm_ptnum == r->sm_ptnum && q.sm_rowid == r->sm_rowid &&
                     q.sm_flags == r->sm_flags;
        if (!left && !right) continue;
        auto it = g_tuples.find(left ? key(q.sm_ptnum, q.sm_rowid) : key(q.rq_ptnum, q.rq_rowid));
        // A request can name a piece that is not in the map; the search goes on to the next match.
        if (it == g_tuples.end()) continue;
        *r = q;
        load(it->second, t);
        *found = 1;
        return 0;
    }
    return 0;
}
inline int insert_next(mvu_handle *handle)
{
    // The hook runs before the count, so for the first row it sees g_delivered at 0.
    if (g_on_insert) g_on_insert(handle);
    g_delivered++;
    return 0;
}

// Filled by position, so the order must follow the members of mvu_piece_store_t.
inline const mvu_piece_store_t k_store = {set_connection, insert_tuple,   query_tuple,      update_tuple,
                                   delete_tuple,   insert_request, query_request,    delete_request,
                                   transfer_request, query_merge,  insert_next};

/* Forgets every piece, request and delivered row. */
inline void clear()
{
    g_tuples.clear();
    g_requests.clear();
    g_delivered = 0;
    g_on_insert = nullptr;
}

} // namespace mvumem

#endif
