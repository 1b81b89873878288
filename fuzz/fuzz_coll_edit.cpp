/*
** Collection edits on a received value. The first byte picks a type
** description from a small table; then comes a bare value image (status,
** flags, data length, data) decoded against it, and the rest is a script
** of element operations (inserts at the end, at a position and at the
** first record, updates through a record and by number, deletes, emptying,
** seeks, steps and rebuilds) on one to three attached records.
**
** A plain model follows the value: an array of elements and the records'
** positions. Whether a SET takes an element is the value's own decision
** (its comparisons run on received elements the model does not interpret);
** everything else is predicted. After every operation each record reads
** the model's element at its position and stands where a seek from the
** start puts it, the log's back links match it, and a fresh walk reads
** the model's elements; every rebuilt image equals the image written from the model,
** passes the image check and holds the same value. ASan watches every read
** and write of images and log entries.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "sqlclient/complex/tests/coll_values.h"
#include "sqlclient/core/rt_thread.h"

namespace
{

using colltest::Type;

void require(bool ok)
{
    if (!ok) abort();
}

struct Desc {
    Type type;
    int elem; /* 0 INTEGER, 1 VARCHAR(20), 2 SET of INTEGER; ROW: by field */
};

const Desc k_table[] = {
    {Type{{{0, 19}, {1, 2, 4}}}, 0},
    {Type{{{0, 20}, {1, 2, 4}}}, 0},
    {Type{{{0, 21}, {1, 2, 4}}}, 0},
    {Type{{{0, 21}, {1, 13, 20}}}, 1},
    {Type{{{0, 19}, {1, 13, 20}}}, 1},
    {Type{{{0, 21}, {1, 19}, {2, 2, 4}}}, 2},
    {Type{{{0, 19}, {1, 19}, {2, 2, 4}}}, 2},
    {Type{{{0, 22}, {1, 2, 4, "a"}, {1, 13, 20, "b"}}}, 0},
};
constexpr int k_descs = sizeof k_table / sizeof k_table[0];
colltest::TiPtr g_ti[k_descs];

/* The input's bytes, 0 once they run out. */
struct Bytes {
    const uint8_t *p;
    size_t n;
    uint32_t next()
    {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
};

struct Elem {
    std::string data; /* scalar bytes, or a nested element's data */
    bool null = false;
    uint32_t hash = 0;
    uint32_t asis = 0; /* a nested element's form bit 0x10 */
    bool operator==(const Elem &o) const
    {
        return data == o.data && null == o.null && hash == o.hash && asis == o.asis;
    }
};

struct Rec {
    int32_t pos = 0;
    bool deleted = false;
};

struct Generated {
    std::string image;
    Elem model;
    std::unique_ptr<colltest::Value> inner;
};

Generated gen(Bytes &b, int elem)
{
    Generated g;
    if (elem == 0) {
        g.image = colltest::int_elem((int32_t)(b.next() % 8));
        g.model.data = g.image;
    } else if (elem == 1) {
        uint32_t x = b.next();
        std::string s;
        for (uint32_t n = x % 4; n > 0; n--) s.push_back("ab"[(x >> (n + 2)) & 1]);
        g.image = colltest::varchar_elem(s);
        g.model.data = g.image;
    } else {
        uint32_t x = b.next();
        g.inner = std::make_unique<colltest::Value>(k_table[0].type);
        for (int32_t v = 1; v <= 3; v++) {
            if ((x >> v & 1) == 0) continue;
            colltest::Area a(colltest::int_elem(x & 1 ? 4 - v : v));
            require(qrv_coll_insert(&g.inner->d, a.data(), 4, 0) == 0);
        }
        g.image = colltest::element_of(&g.inner->d);
        require(!g.image.empty());
        g.model.data = g.inner->image();
        g.model.hash = g.inner->d.cl_hashvalue;
    }
    return g;
}

Elem read_elem(const uint8_t *p, int32_t len, bool nested)
{
    Elem e;
    if (!nested) {
        e.data.assign((const char *)p, (size_t)len);
        return e;
    }
    colltest::NestedRead r = colltest::read_nested(p);
    e.null = r.null;
    e.hash = r.hash;
    e.data = r.data;
    if (!r.null) e.asis = colltest::rd32(p + coll_elem_pad(p)) & COLL_FORM_ASIS;
    return e;
}

/* The elements as a fresh record reads them; false when a walk fails. */
bool walk(coll_desc_t *d, bool nested, std::vector<Elem> &out)
{
    coll_cursor_t c;
    require(coll_cursor_attach(d, &c) == 0);
    uint8_t *p;
    int32_t len, rc;
    while ((rc = qrv_coll_next(d, &c, &(p = nullptr), &len)) == 0) out.push_back(read_elem(p, len, nested));
    require(coll_cursor_detach(d, &c) == 0);
    return rc == 100;
}

std::string model_image(const std::vector<Elem> &m, bool fixed, bool nested)
{
    if (m.empty()) return std::string();
    if (fixed) {
        std::string s;
        for (const Elem &e : m) s += e.data;
        return s;
    }
    colltest::VarImage v;
    for (const Elem &e : m) {
        if (!nested)
            v.add(e.data);
        else if (e.null)
            v.add_null();
        else
            v.add_nested(e.data, COLL_FORM_INLINE | e.asis, e.hash);
    }
    return v.finish();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_thread_state() != nullptr);
    for (int i = 0; i < k_descs; i++) g_ti[i] = colltest::make_ti(k_table[i].type);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13 || size > 8192) return 0;
    int which = data[0] % k_descs;
    const Desc &desc = k_table[which];
    int kind = desc.type.ents[0].type;
    bool row = kind == SQL_ROW, nested = !row && desc.elem == 2;
    uint32_t dlen = colltest::rd32(data + 9);
    size_t held = 12 + (dlen <= size - 13 ? dlen : size - 13);
    std::vector<uint8_t> in(data + 1, data + 1 + held);
    coll_desc_t d;
    memset(&d, 0, sizeof d);
    if (coll_typeinfo_decode(in.data(), (int32_t)held, &d, 0, 0, 2, g_ti[which].get()) != 0) return 0;
    Bytes b{data + 1 + held, size - 1 - held};
    std::vector<Elem> m;
    if ((d.cl_flags & COLL_ISNULL) != 0 || (d.cl_flags & COLL_NESTED_ASIS) != 0 || !walk(&d, nested, m) ||
        (int32_t)m.size() != d.cl_cardinality) {
        coll_desc_reset(&d);
        return 0;
    }
    int nrecs = 1 + (int)(b.next() % 3);
    std::vector<coll_cursor_t> recs((size_t)nrecs);
    std::vector<Rec> mr((size_t)nrecs);
    for (coll_cursor_t &c : recs) require(coll_cursor_attach(&d, &c) == 0);
    bool fixed = d.cl_isfixed != 0;

    for (int step = 0; step < 64 && b.n > 0; step++) {
        int op = (int)(b.next() % 11);
        size_t r = b.next() % (size_t)nrecs;
        coll_cursor_t &cur = recs[r];
        int32_t k = (int32_t)m.size();
        auto field_elem = [&](int32_t pos) { return row ? (pos == 1 ? 0 : 1) : desc.elem; };
        switch (op) {
        case 0:
        case 1:
        case 2: {
            int how = row ? 0 : op;
            if (how == 1 && kind != SQL_LIST) how = 0;
            Generated g = gen(b, field_elem(k + 1));
            int32_t n = how == 0 ? 0 : how == 1 ? (int32_t)(b.next() % (uint32_t)(k + 2)) + 1 : COLL_INSERT_AT_FIRST;
            colltest::Area a(g.image);
            int32_t rc = qrv_coll_insert(&d, a.data(), (int32_t)g.image.size(), n);
            if (row && k >= 2) {
                require(rc == COLL_E_NOSUBTREE);
                break;
            }
            int32_t at = k + 1;
            if (how == 2) {
                if (mr[0].pos == 0) mr[0].pos = 1;
                if (mr[0].pos >= 1 && mr[0].pos <= k) at = mr[0].pos;
            } else if (how == 1 && n <= k) {
                at = n;
            }
            if (rc != 0 || d.cl_cardinality == k) {
                /* Refused by a comparison, or already in the SET. */
                require(kind == SQL_SET && (rc != 0 || d.cl_cardinality == k));
                break;
            }
            require(d.cl_cardinality == k + 1);
            m.insert(m.begin() + (at - 1), g.model);
            if (at <= k) {
                for (size_t j = 0; j < mr.size(); j++) {
                    if (how == 2 && j == 0) continue;
                    if (mr[j].pos >= at) mr[j].pos++;
                }
                if (how == 2) mr[0].deleted = false;
            } else if (how == 2) {
                mr[0].pos = at;
                mr[0].deleted = false;
            }
            break;
        }
        case 3:
        case 4: {
            bool by_number = op == 4;
            int32_t pos = by_number ? (int32_t)(b.next() % (uint32_t)(k + 2)) : mr[r].pos;
            Generated g = gen(b, field_elem(pos));
            colltest::Area a(g.image);
            int32_t rc = by_number ? coll_update_at(&d, pos, a.data(), (int32_t)g.image.size())
                                   : coll_update(&d, &cur, a.data(), (int32_t)g.image.size());
            bool other = false;
            for (size_t j = 0; j < mr.size(); j++)
                if ((by_number || j != r) && mr[j].pos == pos) other = true;
            if (row && !by_number && (pos < 0 || pos > 2)) {
                require(rc == COLL_E_NOSUBTREE);
            } else if (pos < 1 || pos > k) {
                /* A SET searches for the new element first; a received
                ** element that does not load ends the search. */
                require(rc == 100 || (kind == SQL_SET && !by_number && rc < 0));
            } else if (!by_number && kind == SQL_SET && d.cl_cardinality == k - 1) {
                /* The new element is already there: deleted instead. */
                require(rc == 0 && !other);
                m.erase(m.begin() + (pos - 1));
                for (size_t j = 0; j < mr.size(); j++)
                    if (j != r && mr[j].pos > pos) mr[j].pos--;
                mr[r].deleted = true;
            } else if (other) {
                require(rc == COLL_E_UPDATE_HERE || (kind == SQL_SET && rc == COLL_E_DELETE_HERE) ||
                        (kind == SQL_SET && rc < 0));
            } else if (rc != 0) {
                require(kind == SQL_SET && !by_number);
            } else {
                m[(size_t)pos - 1] = g.model;
                if (!by_number) mr[r].deleted = false;
            }
            break;
        }
        case 5: {
            int32_t rc = coll_delete(&d, &cur, 0);
            bool other = false;
            for (size_t j = 0; j < mr.size(); j++)
                if (j != r && mr[j].pos == mr[r].pos) other = true;
            if (row) {
                require(rc == COLL_E_ROWDELETE);
            } else if (mr[r].deleted) {
                require(rc == COLL_E_DELETED);
            } else if (mr[r].pos < 1 || mr[r].pos > k) {
                require(rc == 100);
            } else if (other) {
                require(rc == COLL_E_DELETE_HERE);
            } else {
                require(rc == 0);
                m.erase(m.begin() + (mr[r].pos - 1));
                for (size_t j = 0; j < mr.size(); j++)
                    if (j != r && mr[j].pos > mr[r].pos) mr[j].pos--;
                mr[r].deleted = true;
            }
            break;
        }
        case 6: {
            if (b.next() % 4 != 0) break;
            int32_t rc = coll_delete(&d, &cur, 1);
            bool unpositioned = false;
            for (size_t j = 0; j < mr.size(); j++)
                if (j != r && mr[j].pos == 0) unpositioned = true;
            require(rc == (unpositioned ? COLL_E_DELETE_HERE : 0));
            if (rc == 0) m.clear();
            break;
        }
        case 7: {
            int32_t n = (int32_t)(b.next() % (uint32_t)(k + 3)) - 1;
            if (b.next() % 2 != 0) n = mr[r].pos + 1;
            int32_t rc = coll_seek(&d, &cur, n);
            bool found = n >= 1 && n <= k;
            if ((d.cl_flags & COLL_NEXT_ONLY) != 0) {
                /* Only the next element may be asked for. */
                if (n != mr[r].pos + 1) {
                    require(rc == COLL_E_NEXTONLY);
                    break;
                }
                require(rc == 0);
            } else {
                require(rc == (found ? 0 : 100));
            }
            if (found) mr[r].deleted = false;
            mr[r].pos = n;
            break;
        }
        case 8:
        case 9: {
            /* A copy takes the element's whole slot, which an image from the
            ** input may make as long as the input: room for any. */
            std::vector<uint8_t> buf(size + 64);
            uint8_t *p = op == 8 ? nullptr : buf.data();
            int32_t len;
            int32_t rc = qrv_coll_next(&d, &cur, &p, &len);
            int32_t target = mr[r].pos == 0 ? 1 : mr[r].deleted ? mr[r].pos : mr[r].pos + 1;
            bool moved = mr[r].pos == 0 || !mr[r].deleted;
            if (!moved) mr[r].deleted = false;
            if (target < 1 || target > k) {
                require(rc == 100);
                break;
            }
            if (op == 9 && rc == COLL_E_ELEMSIZE) {
                /* A copy refuses a received slot longer than the element's
                ** declared size (INTEGER 4, VARCHAR(20) 21; a nested
                ** element is never refused so): the record stands on the
                ** element all the same, whose slot is that long. */
                int elem = field_elem(target);
                uint8_t *q = nullptr;
                int32_t qlen = 0;
                require(elem != 2 && coll_cursor_read(&cur, &q, &qlen) == 0 && qlen > (elem == 0 ? 4 : 21));
                mr[r].pos = target;
                mr[r].deleted = false;
                break;
            }
            require(rc == 0);
            if (moved) {
                mr[r].pos = target;
                mr[r].deleted = false;
            }
            require(read_elem(p, len, nested) == m[(size_t)target - 1]);
            break;
        }
        default: {
            /* Without a log the image stays as received. */
            bool had_log = d.cl_log != nullptr;
            int32_t rc = coll_build_image(&d);
            if (rc != 0) {
                require(rc == COLL_E_ROWCOUNT || rc == COLL_E_COPYFORM);
                break;
            }
            require(d.cl_log == nullptr && d.cl_cardinality == k);
            std::string img((const char *)d.cl_data, d.cl_data != nullptr ? (size_t)d.cl_datalen : 0);
            if (had_log) require(img == model_image(m, fixed, nested));
            if (k > 0) require(coll_image_check(coll_typeinfo_of(&d), d.cl_data, d.cl_datalen) == 0);
            break;
        }
        }
        require(d.cl_cardinality == (int32_t)m.size());
        /* The log links back entry by entry; its last entry is known. */
        const coll_changelog_t *before = nullptr;
        for (const coll_changelog_t *e = d.cl_log; e != nullptr; e = e->ch_next) {
            require(e->ch_prev == before);
            before = e;
        }
        require(d.cl_lastlog == before);
        for (size_t j = 0; j < recs.size(); j++) {
            require(recs[j].cur_pos == mr[j].pos);
            require(((recs[j].cur_flags & COLL_CUR_DELETED) != 0) == mr[j].deleted);
            if (mr[j].pos < 1 || mr[j].pos > (int32_t)m.size()) continue;
            if (recs[j].cur_log != nullptr || recs[j].cur_loc != nullptr) {
                /* A record sought from a known place stands where a walk
                ** from the start of the value puts it. */
                coll_cursor_t fresh;
                require(coll_cursor_attach(&d, &fresh) == 0);
                require(cursor_seek(&fresh, mr[j].pos, CSEEK_SET) == 0);
                require(coll_cursor_detach(&d, &fresh) == 0);
                require(fresh.cur_log == recs[j].cur_log && fresh.cur_runoff == recs[j].cur_runoff &&
                        fresh.cur_loc == recs[j].cur_loc);
            }
            uint8_t *p = nullptr;
            int32_t len;
            require(coll_cursor_read(&recs[j], &p, &len) == 0);
            require(read_elem(p, len, nested) == m[(size_t)mr[j].pos - 1]);
        }
        std::vector<Elem> all;
        require(walk(&d, nested, all) && all == m);
    }
    for (coll_cursor_t &c : recs) require(coll_cursor_detach(&d, &c) == 0);
    coll_desc_reset(&d);
    return 0;
}
