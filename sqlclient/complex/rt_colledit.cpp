/*
** The three edits of a collection or row value at a position record
** (insert, update, delete) through the change log, and the rebuild that
** merges the log into a new data image.
**
** After an edit every attached record at or past the position is sought
** again to the element it stood on (its number moved by the edit), all of
** them in one walk in the order of their numbers from the place just
** before the edit, so no record keeps a pointer to a freed log entry or a
** run count that the new entry split; records before the position keep
** their places. An append moves no record and seeks none but those left
** past the old end. A record whose element is gone keeps its number and
** drops its pointers: a seek from it then walks from the start. The
** rebuild adds its sizes in 64 bits and checks every element it copies
** against its own header before it follows it.
*/
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/types/stored_form.h"
#include "sqlclient/complex/rt_colledit.h"

namespace
{

int32_t get_l(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t)ld_int4_be(p); }
/* Stored high byte first; written here without a call, as the rebuild
** writes one per element. */
inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* memcpy of len bytes (len >= 0) that copies an element of 4 to 32 bytes
** with two moves of a fixed size (overlapping when len is not a power of
** two) instead of a call: reads and writes stay within the len bytes. */
inline void copy_elem(uint8_t *dst, const uint8_t *src, int32_t len)
{
    if (len >= 16 && len <= 32) {
        memcpy(dst, src, 16);
        memcpy(dst + len - 16, src + len - 16, 16);
    } else if (len >= 8 && len < 16) {
        memcpy(dst, src, 8);
        memcpy(dst + len - 8, src + len - 8, 8);
    } else if (len >= 4 && len < 8) {
        memcpy(dst, src, 4);
        memcpy(dst + len - 4, src + len - 4, 4);
    } else if (len > 0) {
        memcpy(dst, src, (size_t)len);
    }
}
/* P of a nested element at offset a of an 8-aligned image. */
int32_t pad_at(int64_t a)
{
    int32_t r = (int32_t)((a + 3) % 8);
    return r == 0 ? 3 : 11 - r;
}
/* A nested element this layer copies: L inside the element and past its
** header, and its data inline (not a descriptor or a pointer). */
bool nested_ok(const uint8_t *p, int32_t len)
{
    int32_t l = get_l(p), pad = coll_elem_pad(p);
    if (l < pad + 6 || l + 2 > len) return false;
    uint32_t form = be32(p + pad) & 0xF;
    return form != COLL_FORM_DESC && form != COLL_FORM_POINTER;
}

bool is_row_desc(const coll_desc_t *d)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(d);
    return ti != nullptr && ti->ti_count > 0 && sql_base_type(ti->ti_entries[0].type) == SQL_ROW;
}

/* Type at a position (a ROW's field, else the element), with its entry. */
int32_t type_entry_at(const coll_desc_t *d, int32_t pos, int32_t *type, coll_typeinfo_entry_t **entry)
{
    *entry = nullptr;
    int32_t rc = coll_typeinfo_field(d, is_row_desc(d) ? pos : 0, entry);
    if (rc != 0) return rc;
    if (*entry == nullptr) return COLL_E_NOSUBTREE;
    *type = (*entry)->type & 0x78ff;
    return 0;
}

/* Size an entry adds to cl_len: a nested element's L + 2, else its room. */
int32_t entry_size(const coll_desc_t *d, const coll_changelog_t *e)
{
    if (e == nullptr || e->ch_modtype == COLL_LOG_DELETE) return 0;
    int32_t type;
    coll_typeinfo_entry_t *te;
    const coll_typeinfo_t *ti = coll_ti_in_force(d);
    if (ti != nullptr && ti->ti_count >= 2 && sql_base_type(ti->ti_entries[0].type) != SQL_ROW)
        type = ti->ti_entries[1].type & 0x78ff; /* a collection's element, as type_entry_at gives it */
    else if (type_entry_at(d, e->ch_rownum, &type, &te) != 0)
        return e->ch_newrowlen;
    if (sql_is_collection(type) && e->ch_newrowlen >= 2) return get_l(e->ch_newrow) + 2;
    return e->ch_newrowlen;
}

/* Size of the image element at a record standing on one. */
int32_t image_elem_size(coll_cursor_t *cur, int32_t *size)
{
    coll_desc_t *d = cur->cur_coll;
    if (d->cl_isfixed != 0) {
        *size = d->cl_elsize;
        return 0;
    }
    uint8_t *p = nullptr;
    return coll_cursor_read(cur, &p, size);
}

bool another_at(const coll_desc_t *d, const coll_cursor_t *cur, int32_t pos)
{
    for (const coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next)
        if (c != cur && c->cur_pos == pos) return true;
    return false;
}

void renumber_from(coll_changelog_t *e, int32_t by)
{
    for (; e != nullptr; e = e->ch_next) e->ch_rownum += by;
}

/* Moves cur to the head of the records for the length of one call, so the
** entry maker takes a ROW's field type at cur's position. */
struct FirstRecord {
    coll_desc_t *d;
    coll_cursor_t *cur;
    coll_cursor_t *before = nullptr; /* the record cur followed, null at the head */
    bool moved = false;
    FirstRecord(coll_desc_t *desc, coll_cursor_t *c) : d(desc), cur(c)
    {
        if (!is_row_desc(d) || d->cl_curs == cur) return;
        for (coll_cursor_t *p = d->cl_curs; p != nullptr; p = p->cur_next)
            if (p->cur_next == cur) before = p;
        if (before == nullptr) return;
        before->cur_next = cur->cur_next;
        cur->cur_next = d->cl_curs;
        d->cl_curs = cur;
        moved = true;
    }
    ~FirstRecord()
    {
        if (!moved) return;
        d->cl_curs = cur->cur_next;
        cur->cur_next = before->cur_next;
        before->cur_next = cur;
    }
    FirstRecord(const FirstRecord &) = delete;
    FirstRecord &operator=(const FirstRecord &) = delete;
};

void release_image(coll_desc_t *d)
{
    if ((d->cl_flags & COLL_OWN_DATA) != 0) coll_data_free(d->cl_data, d->cl_flags);
    d->cl_flags &= ~(COLL_OWN_DATA | COLL_DATA_SHIFTED);
    d->cl_data = nullptr;
}

/* Gives a value that shares its image (loaded by pointer) an image of its
** own, so an in-place write changes no other value; record locations move
** with it. 0 or COLL_E_NOMEM. */
int32_t own_image(coll_desc_t *d)
{
    if ((d->cl_flags & COLL_OWN_DATA) != 0 || d->cl_data == nullptr || d->cl_datalen <= 0) return 0;
    coll_desc_t scratch;
    memset(&scratch, 0, sizeof scratch);
    uint8_t *copy = coll_data_alloc(&scratch, d->cl_datalen);
    if (copy == nullptr) return COLL_E_NOMEM;
    memcpy(copy, d->cl_data, (size_t)d->cl_datalen);
    for (coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next)
        if (c->cur_loc != nullptr) c->cur_loc = copy + (c->cur_loc - d->cl_data);
    d->cl_data = copy;
    d->cl_flags = (d->cl_flags & ~COLL_DATA_SHIFTED) | COLL_OWN_DATA | (scratch.cl_flags & COLL_DATA_SHIFTED);
    return 0;
}

} // namespace

void coll_cursor_drop(coll_cursor_t *cur)
{
    cur->cur_log = nullptr;
    cur->cur_loc = nullptr;
    cur->cur_runoff = 0;
}

void coll_cursor_reseek(coll_cursor_t *cur, int32_t pos, bool keep_flags)
{
    int16_t flags = cur->cur_flags;
    if (pos < 1) {
        cur->cur_pos = pos;
        coll_cursor_drop(cur);
    } else if (cursor_seek(cur, pos, CSEEK_SET) != 0) {
        cur->cur_pos = pos;
        coll_cursor_drop(cur);
    }
    if (keep_flags) cur->cur_flags = flags;
}

void coll_cursors_drop(coll_desc_t *desc)
{
    for (coll_cursor_t *c = desc->cl_curs; c != nullptr; c = c->cur_next) coll_cursor_drop(c);
}

namespace
{

/* After an edit at position at: cur goes to own, every other positioned
** record at or behind at moves by shift, the rest are sought again where
** they are. A placed record before at keeps its place (the log up to it
** is unchanged); the first record sought starts from ref, a place the
** edit left as it was (coll_cursor_place_behind), so the walk covers the
** entries from the edit to the records rather than the log from its head. */
void reseek_all(coll_desc_t *d, coll_cursor_t *cur, int32_t own, int32_t at, int32_t shift, bool behind_only,
                const coll_cursor_t *ref)
{
    /* One walk for all of them: in order of their new numbers, each sought
    ** on from where the one before it stopped (a seek ahead from a known
    ** place finds what a seek from the start finds). */
    struct Move {
        int32_t pos;
        bool keep_flags;
        coll_cursor_t *c;
    };
    Move few[8];
    std::vector<Move> many;
    Move *moves = few;
    size_t n = 0, count = cur != nullptr ? 1 : 0;
    for (coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next) count++;
    if (count > sizeof few / sizeof few[0]) {
        try {
            many.resize(count);
            moves = many.data();
        } catch (const std::bad_alloc &) {
            /* No room to order them: each from the start, as before. */
            for (coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next) {
                if (c == cur || c->cur_pos == 0) continue;
                bool ahead = behind_only ? c->cur_pos > at : c->cur_pos >= at;
                coll_cursor_reseek(c, ahead ? c->cur_pos + shift : c->cur_pos, true);
            }
            if (cur != nullptr) coll_cursor_reseek(cur, own, false);
            return;
        }
    }
    for (coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next) {
        if (c == cur || c->cur_pos == 0 || (c->cur_pos < at && coll_cursor_placed(c))) continue;
        bool ahead = behind_only ? c->cur_pos > at : c->cur_pos >= at;
        moves[n++] = {ahead ? c->cur_pos + shift : c->cur_pos, true, c};
    }
    if (cur != nullptr) moves[n++] = {own, false, cur};
    std::sort(moves, moves + n, [](const Move &a, const Move &b) { return a.pos < b.pos; });
    const coll_cursor_t *from = ref; /* the last record placed, ref before one */
    for (size_t i = 0; i < n; i++) {
        coll_cursor_t *c = moves[i].c;
        int32_t pos = moves[i].pos;
        int16_t flags = c->cur_flags;
        if (pos < 1) {
            c->cur_pos = pos;
            coll_cursor_drop(c);
        } else {
            int32_t rc = coll_cursor_seek_near(c, from, pos);
            if (rc == 0) {
                from = c;
            } else {
                c->cur_pos = pos;
                coll_cursor_drop(c);
            }
        }
        if (moves[i].keep_flags) c->cur_flags = flags;
    }
}

/* Image elements of the value, when that costs nothing: no image, or a
** fixed-size one. -1 otherwise. */
int64_t cheap_image_count(const coll_desc_t *d)
{
    if (d->cl_data == nullptr || d->cl_datalen <= 0) return 0;
    if (d->cl_isfixed != 0 && d->cl_elsize > 0) return d->cl_datalen / d->cl_elsize;
    return -1;
}

} // namespace

namespace
{

/* Links e, made for element k + 1 of a value of k, as the last element and
** counts it; the records but cur left past the old end are sought again
** (an append moves no record's element). */
void link_appended(coll_desc_t *d, coll_changelog_t *e, const coll_cursor_t *cur, int32_t k)
{
    coll_log_link(d, e, COLL_LINK_AFTER, nullptr);
    renumber_from(e->ch_next, 1);
    d->cl_len += entry_size(d, e);
    d->cl_cardinality = k + 1;
    d->cl_flags &= ~COLL_HASH_CURRENT;
    for (coll_cursor_t *c = d->cl_curs; c != nullptr; c = c->cur_next)
        if (c != cur && c->cur_pos == k + 1) coll_cursor_reseek(c, k + 1, true);
}

} // namespace

int32_t coll_log_append(coll_desc_t *d, const uint8_t *elem, int32_t len)
{
    if (coll_is_row_value(d)) return COLL_E_NOTLIST;
    int32_t k = d->cl_cardinality;
    int32_t err;
    coll_changelog_t *e = coll_log_new(d, k + 1, COLL_LOG_INSERT, elem, len, &err);
    if (e == nullptr) return err;
    link_appended(d, e, nullptr, k);
    return 0;
}

int32_t coll_log_insert(coll_cursor_t *cur, const uint8_t *elem, int32_t len, int32_t append)
{
    coll_desc_t *d = cur->cur_coll;
    if (d == nullptr) return COLL_E_IMAGE;
    int32_t k = d->cl_cardinality;
    int32_t pos = cur->cur_pos;
    bool app = append != 0 || pos < 1 || pos > k;
    int32_t rownum = app ? k + 1 : pos;
    int32_t err;
    coll_changelog_t *e;
    {
        int32_t saved = cur->cur_pos;
        cur->cur_pos = rownum;
        FirstRecord first(d, cur);
        e = coll_log_new(d, rownum, COLL_LOG_INSERT, elem, len, &err);
        cur->cur_pos = saved;
    }
    if (e == nullptr) return err;
    if (!app) {
        coll_cursor_t behind;
        coll_cursor_place_behind(cur, &behind);
        if (cur->cur_log == nullptr || cur->cur_runoff == 0)
            coll_log_link(d, e, COLL_LINK_BEFORE, cur->cur_log);
        else
            coll_log_link(d, e, COLL_LINK_AFTER, cur->cur_log);
        renumber_from(e->ch_next, 1);
        d->cl_len += entry_size(d, e);
        d->cl_cardinality = k + 1;
        d->cl_flags &= ~COLL_HASH_CURRENT;
        reseek_all(d, cur, pos, pos, 1, false, &behind);
        return 0;
    }
    /* The appending record stands on the new entry: every image element not
    ** behind it lies before it. */
    link_appended(d, e, cur, k);
    int64_t images = cheap_image_count(d);
    if (images < 0) {
        coll_cursor_reseek(cur, k + 1, false);
        return 0;
    }
    for (coll_changelog_t *x = e->ch_next; x != nullptr; x = x->ch_next)
        if ((x->ch_flag & CHANGELOG_WITH_DATA) != 0) images--;
    uint8_t *loc = nullptr;
    if (images > 0 && get_cldata_loc(d, nullptr, (int32_t)images, &loc) != 0) loc = nullptr;
    cur->cur_pos = k + 1;
    cur->cur_log = e;
    cur->cur_runoff = 0;
    cur->cur_loc = loc;
    cur->cur_flags &= ~COLL_CUR_DELETED;
    return 0;
}

int32_t coll_log_update(coll_cursor_t *cur, const uint8_t *elem, int32_t len)
{
    coll_desc_t *d = cur->cur_coll;
    if (d == nullptr) return 100;
    int32_t pos = cur->cur_pos;
    if (pos < 1 || pos > d->cl_cardinality) return 100;
    if (another_at(d, cur, pos)) return COLL_E_UPDATE_HERE;
    int32_t err;
    coll_changelog_t *e;
    {
        FirstRecord first(d, cur);
        e = coll_log_new(d, pos, COLL_LOG_UPDATE, elem, len, &err);
    }
    if (e == nullptr) return err;
    coll_cursor_t behind;
    coll_cursor_place_behind(cur, &behind);
    int32_t rc = 0;
    if (cur->cur_runoff != 0) {
        if (d->cl_isfixed != 0) {
            /* Written over the image element: no entry. */
            rc = own_image(d);
            if (rc == 0) {
                int64_t off = cur->cur_loc != nullptr ? cur->cur_loc - d->cl_data : -1;
                if (off < 0 || e->ch_newrowlen != d->cl_elsize || off + d->cl_elsize > d->cl_datalen)
                    rc = COLL_E_IMAGE;
                else
                    memcpy(cur->cur_loc, e->ch_newrow, (size_t)d->cl_elsize);
            }
            coll_log_entry_free(e);
            d->cl_flags &= ~COLL_HASH_CURRENT;
            /* The log is as it was: cur stays where it is. */
            if (rc == 0 && coll_cursor_seek_near(cur, cur, pos) != 0) {
                cur->cur_pos = pos;
                coll_cursor_drop(cur);
            }
            return rc;
        }
        int32_t old;
        rc = image_elem_size(cur, &old);
        if (rc != 0) {
            coll_log_entry_free(e);
            d->cl_flags &= ~COLL_HASH_CURRENT;
            return rc;
        }
        e->ch_flag = CHANGELOG_WITH_DATA;
        coll_log_link(d, e, COLL_LINK_AFTER, cur->cur_log);
        d->cl_len += entry_size(d, e) - old;
    } else {
        coll_changelog_t *old = cur->cur_log;
        if (old == nullptr) rc = COLL_E_IMAGE;
        else if (old->ch_modtype == COLL_LOG_DELETE) rc = COLL_E_DELETED;
        if (rc != 0) {
            coll_log_entry_free(e);
            d->cl_flags &= ~COLL_HASH_CURRENT;
            return rc;
        }
        if (old->ch_modtype == COLL_LOG_INSERT)
            e->ch_modtype = COLL_LOG_INSERT;
        else
            e->ch_flag = old->ch_flag;
        int32_t was = entry_size(d, old);
        coll_log_link(d, e, COLL_LINK_REPLACE, old);
        d->cl_len += entry_size(d, e) - was;
        coll_log_entry_free(old);
        cur->cur_log = e;
    }
    reseek_all(d, cur, pos, pos, 0, false, &behind);
    d->cl_flags &= ~COLL_HASH_CURRENT;
    return 0;
}

int32_t coll_log_delete(coll_cursor_t *cur)
{
    coll_desc_t *d = cur->cur_coll;
    if (d == nullptr) return 100;
    int32_t pos = cur->cur_pos;
    if (pos < 1 || pos > d->cl_cardinality) return 100;
    if (another_at(d, cur, pos)) return COLL_E_DELETE_HERE;
    coll_changelog_t *after; /* the first entry whose number drops */
    coll_cursor_t behind;
    coll_cursor_place_behind(cur, &behind);
    if (cur->cur_runoff != 0) {
        int32_t old;
        int32_t rc = image_elem_size(cur, &old);
        if (rc != 0) return rc;
        int32_t err;
        coll_changelog_t *e = coll_log_new(d, pos, COLL_LOG_DELETE, nullptr, 0, &err);
        if (e == nullptr) return err;
        e->ch_flag = CHANGELOG_WITH_DATA;
        coll_log_link(d, e, COLL_LINK_AFTER, cur->cur_log);
        d->cl_len -= old;
        after = e->ch_next;
    } else {
        coll_changelog_t *old = cur->cur_log;
        if (old == nullptr) return COLL_E_IMAGE;
        if (old->ch_modtype == COLL_LOG_DELETE) return COLL_E_DELETED;
        int32_t was = entry_size(d, old);
        if ((old->ch_flag & CHANGELOG_WITH_DATA) != 0) {
            int32_t err;
            coll_changelog_t *e = coll_log_new(d, old->ch_rownum, COLL_LOG_DELETE, nullptr, 0, &err);
            if (e == nullptr) return err;
            e->ch_flag = old->ch_flag;
            coll_log_link(d, e, COLL_LINK_REPLACE, old);
            after = e->ch_next;
        } else {
            after = old->ch_next;
            coll_log_link(d, old, COLL_LINK_UNLINK, old);
        }
        cur->cur_log = nullptr;
        d->cl_len -= was;
        coll_log_entry_free(old);
    }
    d->cl_cardinality -= 1;
    renumber_from(after, -1);
    reseek_all(d, cur, pos, pos, -1, true, &behind);
    cur->cur_flags |= COLL_CUR_DELETED;
    d->cl_flags &= ~COLL_HASH_CURRENT;
    return 0;
}

namespace
{

/* The type at each position of a rebuild: looked up once for a
** collection's element, per field for a ROW. */
struct TypeAt {
    const coll_desc_t *d;
    bool row;
    int32_t type = 0;
    coll_typeinfo_entry_t *te = nullptr;
    int32_t rc = 0;
    explicit TypeAt(const coll_desc_t *desc) : d(desc), row(is_row_desc(desc))
    {
        if (!row) rc = type_entry_at(d, 0, &type, &te);
    }
    int32_t at(int32_t pos)
    {
        if (row) rc = type_entry_at(d, pos, &type, &te);
        return rc;
    }
    bool aligned() const { return sql_is_collection(type) || (te->flags & COLL_TI_NESTED) != 0; }
};

/* True when the value has no image and its log is entries for elements 1
** to k in order, none a deletion or standing for an image element: a value
** built by inserts. A walk of such a value reads the entries one by one. */
bool log_is_the_value(const coll_desc_t *d)
{
    if (d->cl_data != nullptr && d->cl_datalen > 0) return false;
    int64_t n = 0;
    for (const coll_changelog_t *e = d->cl_log; e != nullptr; e = e->ch_next) {
        if (e->ch_modtype == COLL_LOG_DELETE || (e->ch_flag & CHANGELOG_WITH_DATA) != 0 || e->ch_rownum != n + 1)
            return false;
        n++;
    }
    return n == d->cl_cardinality;
}

/* The elements of a value in order for a rebuild: straight down the log
** when it is the value, else through a position record of its own. The
** same elements, with the same positions, either way. */
struct Elements {
    coll_desc_t *d;
    bool direct;
    coll_changelog_t *e = nullptr;
    coll_cursor_t walk;
    bool attached = false;
    int32_t pos = 0;
    explicit Elements(coll_desc_t *desc) : d(desc), direct(log_is_the_value(desc)) {}
    ~Elements() { stop(); }
    Elements(const Elements &) = delete;
    Elements &operator=(const Elements &) = delete;
    /* From the first element: 0 or COLL_E_TWICE. */
    int32_t start()
    {
        stop();
        pos = 0;
        e = d->cl_log;
        if (direct) return 0;
        if (coll_cursor_attach(d, &walk) != 0) return COLL_E_TWICE;
        attached = true;
        return 0;
    }
    void stop()
    {
        if (attached) coll_cursor_detach(d, &walk);
        attached = false;
    }
    /* qrv_coll_next's result: 0 with the next element, 100 at the end. */
    int32_t next(uint8_t **p, int32_t *len)
    {
        *p = nullptr;
        if (!direct) {
            int32_t rc = qrv_coll_next(d, &walk, p, len);
            pos = walk.cur_pos;
            return rc;
        }
        if (e == nullptr) return 100;
        *p = e->ch_newrow;
        *len = e->ch_newrowlen;
        pos++;
        e = e->ch_next;
        return 0;
    }
};

/* Puts img (total bytes, from coll_data_alloc with flags) in place of the
** value's image and log, with its hash; records are sought again. A tally
** of the whole log frees it without another walk. */
void install_image(coll_desc_t *desc, uint8_t *img, uint32_t flags, int64_t total, uint32_t hash,
                   const CollLogTally *tally = nullptr)
{
    release_image(desc);
    if (tally != nullptr)
        coll_log_free_tallied(desc, tally);
    else
        coll_changelog_free(desc);
    desc->cl_data = img;
    desc->cl_flags |= COLL_OWN_DATA | (flags & COLL_DATA_SHIFTED);
    desc->cl_datalen = desc->cl_len = (int32_t)total;
    desc->cl_hashvalue = hash;
    desc->cl_flags |= COLL_HASH_CURRENT;
    for (coll_cursor_t *c = desc->cl_curs; c != nullptr; c = c->cur_next)
        if (c->cur_pos != 0) coll_cursor_reseek(c, c->cur_pos, true);
}

/* The rebuild of a collection of scalar elements built by inserts (no
** image; log entries for elements 1 to k in order, none a deletion or
** standing for an image element) in one pass down the log: the size is
** taken from cl_len, which holds the sum of the entries' lengths, and the
** pass checks it. False, nothing changed, when the value is not such a
** value or the size does not come out; the walk of the general rebuild
** then does the work and finds any fault. */
bool build_from_inserts(coll_desc_t *desc, int32_t type)
{
    int32_t k = desc->cl_cardinality;
    if ((desc->cl_data != nullptr && desc->cl_datalen > 0) || k <= 0) return false;
    bool fixed = desc->cl_isfixed != 0;
    if (fixed && desc->cl_elsize <= 0) return false;
    int64_t total = fixed ? (int64_t)k * desc->cl_elsize : (int64_t)desc->cl_len + 4 * (int64_t)k + 4;
    int64_t data_end = fixed ? total : total - 4 * ((int64_t)k + 1);
    if (desc->cl_len < 0 || total > INT32_MAX) return false;
    coll_desc_t scratch;
    memset(&scratch, 0, sizeof scratch);
    uint8_t *img = coll_data_alloc(&scratch, (int32_t)total);
    if (img == nullptr) return false;
    uint32_t hash = 0;
    int64_t off = 0;
    int32_t i = 0;
    bool taken = true; /* every entry so far */
    /* Texts are hashed sixteen at a time as they are written. */
    bool texts = coll_hashes_as_text(type);
    const uint8_t *batch[16];
    int32_t lens[16], held = 0;
    CollLogTally tally;
    for (const coll_changelog_t *e = desc->cl_log; e != nullptr; e = e->ch_next) {
        tally.see(e);
        /* Appended entries lie one after another in their blocks: the ones
        ** a little ahead are fetched while this one is copied. */
        __builtin_prefetch(reinterpret_cast<const uint8_t *>(e) + 768);
        int32_t len = e->ch_newrowlen;
        if (++i > k || e->ch_rownum != i || e->ch_modtype == COLL_LOG_DELETE ||
            (e->ch_flag & CHANGELOG_WITH_DATA) != 0 || len < 0 || len > data_end - off ||
            (fixed && len != desc->cl_elsize) || (len > 0 && e->ch_newrow == nullptr)) {
            taken = false;
            break;
        }
        if (!fixed) put_be32(img + total - 4 * (int64_t)i, (uint32_t)off);
        copy_elem(img + off, e->ch_newrow, len);
        if (texts) {
            batch[held] = img + off;
            lens[held++] = len;
            if (held == 16) {
                coll_hash_text16(batch, lens, &hash);
                held = 0;
            }
        } else {
            coll_elem_hash(type, img + off, len, &hash);
        }
        off += len;
    }
    for (int32_t j = 0; j < held; j++) hash ^= coll_hash_text(batch[j], lens[j]);
    if (!taken || i != k || off != data_end) {
        coll_data_free(img, scratch.cl_flags);
        return false;
    }
    if (!fixed) put_be32(img + off, 0xFFFFFFFFu);
    install_image(desc, img, scratch.cl_flags, total, hash, &tally);
    return true;
}

} // namespace

int32_t coll_build_image(coll_desc_t *desc)
{
    if (desc == nullptr || (desc->cl_flags & COLL_ISNULL) != 0) return COLL_E_BUILDNULL;
    if (desc->cl_log == nullptr) return 0;
    int32_t k = desc->cl_cardinality;
    if (k <= 0) {
        release_image(desc);
        coll_changelog_free(desc);
        coll_cursors_drop(desc);
        desc->cl_datalen = desc->cl_len = desc->cl_cardinality = 0;
        desc->cl_hashvalue = 0;
        desc->cl_flags |= COLL_HASH_CURRENT;
        return 0;
    }
    const coll_typeinfo_t *ti = coll_typeinfo_of(desc);
    bool row = is_row_desc(desc);
    if (row) {
        int32_t fields = 0;
        for (int32_t i = 1; i < ti->ti_count; i++)
            if (ti->ti_entries[i].level_no == ti->ti_entries[0].level_no + 1) fields++;
        if (fields != k) return COLL_E_ROWCOUNT;
    } else {
        coll_typeinfo_entry_t *e = nullptr;
        if (ti == nullptr || ti->ti_count < 2 || coll_typeinfo_field(desc, 0, &e) != 0 || e == nullptr)
            return COLL_E_NOSUBTREE;
    }
    bool fixed = desc->cl_isfixed != 0;
    TypeAt types(desc);
    if (!row && types.rc == 0 && !types.aligned() && build_from_inserts(desc, types.type)) return 0;
    Elements elems(desc);
    int64_t total;
    if (fixed) {
        total = (int64_t)k * desc->cl_elsize;
    } else {
        int64_t run = 0;
        int32_t rc = elems.start();
        if (rc != 0) return rc;
        uint8_t *p = nullptr;
        int32_t len;
        while ((rc = elems.next(&p, &len)) == 0) {
            rc = types.at(elems.pos);
            if (rc != 0) break;
            bool aligned = types.aligned();
            if (aligned && len >= 3 && p[2] != 1) {
                if (!nested_ok(p, len)) {
                    rc = COLL_E_IMAGE;
                    break;
                }
                run += get_l(p) + 2 - coll_elem_pad(p) + pad_at(run);
            } else if (aligned) {
                run += 3;
            } else {
                run += len;
            }
        }
        elems.stop();
        if (rc != 100) return rc;
        total = run + 4 * (int64_t)k + 4;
    }
    if (total > INT32_MAX) return COLL_E_NOMEM;
    coll_desc_t scratch;
    memset(&scratch, 0, sizeof scratch);
    uint8_t *img = coll_data_alloc(&scratch, (int32_t)total);
    if (img == nullptr) return COLL_E_NOMEM;
    /* Scalar elements of a collection fill the image whole (data, offset
    ** words, the -1 word); a ROW's fields and nested elements leave pads. */
    if (row || types.aligned()) memset(img, 0, (size_t)total);
    if (elems.start() != 0) {
        coll_data_free(img, scratch.cl_flags);
        return COLL_E_TWICE;
    }
    /* The hash is taken from the elements as written, which is what a walk
    ** of the new image reads. */
    uint32_t hash = 0;
    int64_t off = 0;
    int32_t rc, i = 0;
    uint8_t *p;
    int32_t len;
    while ((rc = elems.next(&p, &len)) == 0) {
        i++;
        rc = types.at(elems.pos);
        if (rc != 0) break;
        if (fixed) {
            if (len != desc->cl_elsize || off + len > total) {
                rc = COLL_E_IMAGE;
                break;
            }
            memcpy(img + off, p, (size_t)len);
            coll_elem_hash(types.type, img + off, len, &hash);
            off += desc->cl_elsize;
            continue;
        }
        bool aligned = types.aligned();
        int64_t word = total - 4 * (int64_t)i;
        int64_t room = total - 4 * (int64_t)(k + 1) - off;
        if (i > k || room < 0) {
            rc = COLL_E_IMAGE;
            break;
        }
        put_be32(img + word, (uint32_t)off);
        int32_t n;
        if (aligned && len >= 3 && p[2] != 1) {
            if (!nested_ok(p, len) || get_l(p) + 2 - coll_elem_pad(p) + coll_elem_pad(img + off) > room) {
                rc = COLL_E_IMAGE;
                break;
            }
            n = collcopy(p, img + off, nullptr, 0, COLL_FORM_INLINE);
            if (n < 0) {
                rc = n;
                break;
            }
        } else if (aligned) {
            if (room < 3) {
                rc = COLL_E_IMAGE;
                break;
            }
            coll_set_null_element(img + off);
            n = 3;
        } else {
            if (len > room) {
                rc = COLL_E_IMAGE;
                break;
            }
            if (len > 0) memcpy(img + off, p, (size_t)len);
            n = len;
        }
        coll_elem_hash(types.type, img + off, n, &hash);
        off += n;
    }
    elems.stop();
    if (rc == 100 && !fixed) {
        if (i != k || off != total - 4 * (int64_t)(k + 1))
            rc = COLL_E_IMAGE;
        else
            put_be32(img + off, 0xFFFFFFFFu);
    }
    if (rc != 100 || (fixed && (i != k || off != total))) {
        coll_data_free(img, scratch.cl_flags);
        return rc == 100 ? COLL_E_IMAGE : rc;
    }
    install_image(desc, img, scratch.cl_flags, total, hash);
    return 0;
}
