/*
** The element operations on a collection or row value: insert, step to
** the next element, update, delete (one element or all) and seek. Each
** checks the element against the type at its position, keeps a SET free of
** duplicates and turns the edit into a change-log edit.
**
** Element images come from the program: their lengths are checked against
** the type (a fixed-size value takes exactly its element size) before they
** are copied into the log. An insert at a position works through a record
** of its own, so another statement's cursor neither chooses the place nor
** moves to it; only COLL_INSERT_AT_FIRST uses the first attached record.
*/
#include <cstdio>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"
#include "sqlclient/core/rt_thread.h"

namespace
{

bool is_decimal_family(int32_t t)
{
    t = sql_base_type(t);
    return t == SQL_DECIMAL || t == SQL_MONEY || t == SQL_DATETIME || t == SQL_INTERVAL;
}

bool is_null_desc(const coll_desc_t *d) { return (d->cl_flags & COLL_ISNULL) != 0; }

int32_t kind_of(const coll_desc_t *d)
{
    const coll_typeinfo_t *ti = coll_ti_in_force(d);
    return ti != nullptr && ti->ti_count > 0 ? sql_base_type(ti->ti_entries[0].type) : -1;
}

/* The element checks at a position; *len becomes the type's size for the
** DECIMAL family. */
int32_t check_element(const coll_desc_t *d, int32_t pos, const uint8_t *elem, int32_t *len, bool insert)
{
    int32_t kind = kind_of(d);
    int32_t type, notnull, size;
    int32_t rc = coll_field_info(d, kind == SQL_ROW ? pos : 0, &type, &notnull, &size, nullptr);
    if (rc == -1 || type < 0) return COLL_E_NOSUBTREE;
    if (rc != 0) return rc;
    if (is_decimal_family(type)) *len = size;
    bool holder = kind == SQL_SET || kind == SQL_MULTISET || kind == SQL_LIST || kind == SQL_COLLECTION;
    bool null_refused = holder && notnull != 0 && coll_elem_is_null(elem, *len, type) == 0;
    bool size_wrong = d->cl_isfixed != 0 && sql_base_type(type) != SQL_ROW && kind != SQL_ROW && *len != d->cl_elsize;
    if (insert) {
        if (size_wrong) return COLL_E_ELEMSIZE;
        if (null_refused) return COLL_E_NOTNULL_INS;
    } else {
        if (null_refused) return COLL_E_NOTNULL_UPD;
        if (size_wrong) return COLL_E_ELEMSIZE;
    }
    if (elem == nullptr && *len > 0) return COLL_E_ELEMSIZE;
    return 0;
}

/* Moves cur to element n: on from cur's own place when n lies ahead of a
** record whose place is known, back over the log from it when n lies
** behind, else from the start. The same element every way; the result is
** cursor_seek's. */
int32_t seek_to(coll_cursor_t *cur, int32_t n)
{
    if (cur->cur_coll != nullptr && cur->cur_coll->cl_log == nullptr && (coll_debug_now() & COLL_DEBUG_SEEK) == 0)
        return coll_cursor_seek_image(cur, n);
    if (cur->cur_pos > 0 && n >= cur->cur_pos && !coll_cursor_dropped(cur) &&
        cur->cur_pos <= cur->cur_coll->cl_cardinality)
        return cursor_seek(cur, n - cur->cur_pos, CSEEK_CUR);
    return coll_cursor_seek_near(cur, cur, n);
}

/* A record attached for one call and detached on every way out. */
struct OwnRecord {
    coll_desc_t *d;
    coll_cursor_t cur;
    bool attached;
    explicit OwnRecord(coll_desc_t *desc) : d(desc) { attached = coll_cursor_attach(d, &cur) == 0; }
    ~OwnRecord()
    {
        if (attached) coll_cursor_detach(d, &cur);
    }
    OwnRecord(const OwnRecord &) = delete;
    OwnRecord &operator=(const OwnRecord &) = delete;
};

bool xid_skips_duplicates(const coll_desc_t *d)
{
    uint32_t xid = 0;
    if (coll_field_xid(d, 0, &xid) != 0) return false;
    return xid == 2 || xid == 21 || xid == 22;
}

/* The checks of an insert at position pos: 0 to go on, 1 when a SET holds
** the element already, or an error; *len as check_element leaves it. */
int32_t insert_checks(coll_desc_t *d, int32_t pos, const uint8_t *elem, int32_t *len)
{
    int32_t rc = check_element(d, pos, elem, len, true);
    if (rc != 0) return rc;
    if (kind_of(d) == SQL_SET && !xid_skips_duplicates(d)) {
        rc = coll_find_duplicate(d, elem, *len, 0, coll_value_compare, rt_thread_state());
        if (rc == COLL_E_DUPLICATE) return 1;
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t insert_at(coll_desc_t *d, coll_cursor_t *cur, const uint8_t *elem, int32_t len, bool append)
{
    int32_t rc = insert_checks(d, cur->cur_pos, elem, &len);
    if (rc != 0) return rc == 1 ? 0 : rc;
    return coll_log_insert(cur, elem, len, append ? 1 : 0);
}

} // namespace

int32_t qrv_coll_insert(coll_desc_t *desc, const uint8_t *elem, int32_t len, int32_t n)
{
    if (desc == nullptr) return COLL_E_BUILDNULL;
    if ((coll_debug_now() & COLL_DEBUG_DESC) != 0) coll_dump(desc, "qrv_coll_insert");
    if (is_null_desc(desc)) return COLL_E_BUILDNULL;
    int32_t kind = kind_of(desc);
    if (n > 0 && kind != SQL_LIST) return COLL_E_NOTLIST;
    if (n == COLL_INSERT_AT_FIRST && desc->cl_curs != nullptr) {
        coll_cursor_t *cur = desc->cl_curs;
        if (cur->cur_pos == 0 || coll_cursor_dropped(cur)) coll_cursor_reseek(cur, cur->cur_pos == 0 ? 1 : cur->cur_pos, true);
        return insert_at(desc, cur, elem, len, false);
    }
    bool append = n == 0 || (n < 0 && n != COLL_INSERT_AT_FIRST);
    if (append && kind != SQL_ROW) {
        /* An append places no record: the entry goes last directly. */
        int32_t rc = insert_checks(desc, 0, elem, &len);
        if (rc != 0) return rc == 1 ? 0 : rc;
        return coll_log_append(desc, elem, len);
    }
    OwnRecord own(desc);
    if (!own.attached) return COLL_E_TWICE;
    int32_t rc = 0;
    if (n > 0) {
        rc = coll_cursor_seek_near(&own.cur, coll_nearest_record(desc, n, &own.cur), n);
    } else if (kind == SQL_ROW) {
        own.cur.cur_pos = desc->cl_cardinality + 1;
        rc = cursor_seek(&own.cur, own.cur.cur_pos, CSEEK_SET);
    } else if (n == COLL_INSERT_AT_FIRST) {
        coll_cursor_reseek(&own.cur, 1, false);
    }
    if (rc == 100) append = true;
    else if (rc != 0) return rc;
    return insert_at(desc, &own.cur, elem, len, append);
}

int32_t qrv_coll_next(coll_desc_t *desc, coll_cursor_t *cur, uint8_t **data, int32_t *len)
{
    *len = 0;
    if (desc == nullptr || is_null_desc(desc)) return COLL_E_BUILDNULL;
    int32_t rc = 0;
    if (cur->cur_pos > 0 && cur->cur_coll == desc && (cur->cur_flags & COLL_CUR_DELETED) == 0 &&
        !coll_cursor_dropped(cur) && coll_debug_now() == 0) {
        /* The walk's step: a record on a known place of this value moves on
        ** by one and reads (a ROW's record stays inside its fields). */
        return coll_cursor_step_read(cur, data, len);
    }
    if (cur->cur_pos == 0)
        rc = cursor_seek(cur, 1, CSEEK_SET);
    else if ((cur->cur_flags & COLL_CUR_DELETED) != 0)
        cur->cur_flags &= ~COLL_CUR_DELETED;
    else if (coll_cursor_dropped(cur))
        rc = cursor_seek(cur, cur->cur_pos + 1, CSEEK_SET);
    else
        rc = cursor_seek(cur, 1, CSEEK_CUR);
    if (rc != 0) return rc;
    if (kind_of(desc) == SQL_ROW && cur->cur_pos > desc->cl_cardinality) return 100;
    rc = coll_cursor_read(cur, data, len);
    if (rc == 0 && (coll_debug_now() & COLL_DEBUG_DESC) != 0) {
        printf("qrv_coll_next returns data:\n");
        coll_hex_dump(*len, *data);
    }
    return rc;
}

int32_t coll_update(coll_desc_t *desc, coll_cursor_t *cur, const uint8_t *elem, int32_t len)
{
    if (desc == nullptr || is_null_desc(desc)) return COLL_E_BUILDNULL;
    int32_t rc = check_element(desc, cur->cur_pos, elem, &len, false);
    if (rc != 0) return rc;
    if (kind_of(desc) == SQL_SET) {
        rc = coll_find_duplicate(desc, elem, len, cur->cur_pos, coll_value_compare, rt_thread_state());
        if (rc == COLL_E_DUPLICATE) return coll_log_delete(cur);
        if (rc != 0) return rc;
    }
    return coll_log_update(cur, elem, len);
}

int32_t coll_update_at(coll_desc_t *desc, int32_t n, const uint8_t *elem, int32_t len)
{
    if (desc == nullptr || is_null_desc(desc)) return COLL_E_BUILDNULL;
    OwnRecord own(desc);
    if (!own.attached) return COLL_E_TWICE;
    int32_t rc = coll_cursor_seek_near(&own.cur, coll_nearest_record(desc, n, &own.cur), n);
    if (rc != 0) return rc;
    return coll_log_update(&own.cur, elem, len);
}

int32_t coll_delete(coll_desc_t *desc, coll_cursor_t *cur, int32_t flag)
{
    if (desc == nullptr || is_null_desc(desc)) return COLL_E_BUILDNULL;
    if ((flag & 1) != 0) {
        for (coll_cursor_t *c = desc->cl_curs; c != nullptr; c = c->cur_next)
            if (c != cur && c->cur_pos == 0) return COLL_E_DELETE_HERE;
        coll_changelog_free(desc);
        if ((desc->cl_flags & COLL_OWN_DATA) != 0) coll_data_free(desc->cl_data, desc->cl_flags);
        desc->cl_data = nullptr;
        desc->cl_cardinality = desc->cl_len = desc->cl_datalen = 0;
        desc->cl_hashvalue = 0;
        /* The type descriptions the value owns stay owned: they are freed
        ** when the descriptor is reset. */
        desc->cl_flags = COLL_HASH_CURRENT | (desc->cl_flags & COLL_OWN_TYPEINFO);
        coll_cursors_drop(desc);
        return 0;
    }
    if (kind_of(desc) == SQL_ROW) return COLL_E_ROWDELETE;
    if (cur == nullptr) return 100;
    if ((cur->cur_flags & COLL_CUR_DELETED) != 0 && (cur->cur_flags & COLL_CUR_DELETE_OK) == 0)
        return COLL_E_DELETED;
    return coll_log_delete(cur);
}

int32_t coll_seek(coll_desc_t *desc, coll_cursor_t *cur, int32_t n)
{
    if (desc == nullptr || is_null_desc(desc)) return COLL_E_BUILDNULL;
    if ((desc->cl_flags & COLL_NEXT_ONLY) != 0) {
        if (n != cur->cur_pos + 1) return COLL_E_NEXTONLY;
        /* The record's pointers follow its number, so a read finds the
        ** element the number names. */
        if (seek_to(cur, n) != 0) coll_cursor_drop(cur);
        cur->cur_pos = n;
        return 0;
    }
    int32_t rc = seek_to(cur, n);
    if (rc != 0) coll_cursor_drop(cur);
    cur->cur_pos = n;
    return rc;
}
