/*
** The collection descriptor and its type description: initialisation and
** the element layout the entries give, reset and ownership, the element
** count of a data image, image buffers, the field lookups, the extraction
** of a nested type description, matching and copying.
**
** A type description may come from the program (typed variables) and is
** then trusted only as far as its entry count reaches: every walk stays
** inside ti_count entries, treats a negative count as none, and reads
** entry 1 only when there are two entries or more.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"

namespace
{

// Null and a negative count both read as zero entries, so callers can loop up to the result or
// test it without a null check of their own.
int32_t entry_count(const coll_typeinfo_t *ti) { return ti == nullptr || ti->ti_count < 0 ? 0 : ti->ti_count; }

bool is_varlen(int32_t t) { return t == SQL_UDTVAR || t == SQL_UDTFIXED || t == SQL_LVARCHAR || t == SQL_BOOLEAN; }
bool is_decimal_family(int32_t t) { return t == SQL_DECIMAL || t == SQL_MONEY || t == SQL_DATETIME || t == SQL_INTERVAL; }

// The high byte of the length and the parity of its low byte decide the size; the unsigned cast
// keeps a large high byte from turning negative. Example: 0x0A02 gives (10 + 0 + 3) / 2 = 6 bytes,
// 0x0A03 gives (10 + 1 + 3) / 2 = 7.
int32_t decimal_size(int16_t len) { return ((uint16_t)len / 256 + (len & 1) + 3) / 2; }

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

/* Index of the n-th (from 1) entry one level below entry 0, or -1. */
int32_t direct_field(const coll_typeinfo_t *ti, int32_t n)
{
    int32_t count = entry_count(ti);
    if (count == 0 || n < 1) return -1;
    int32_t want = ti->ti_entries[0].level_no + 1;
    for (int32_t k = 1; k < count; k++) {
        // The countdown runs only for entries on the wanted level, so deeper ones are passed over:
        // with levels 0, 1, 1, 2, 1, n = 3 finds index 4.
        if (ti->ti_entries[k].level_no == want && --n == 0) return k;
    }
    return -1;
}

bool is_row(const coll_typeinfo_t *ti) { return entry_count(ti) > 0 && sql_base_type(ti->ti_entries[0].type) == SQL_ROW; }

/* The type description of field or element n of ti (see coll_typeinfo_extract). */
int32_t extract(const coll_typeinfo_t *ti, int32_t n, coll_typeinfo_t **out)
{
    *out = nullptr;
    int32_t count = entry_count(ti);
    if (count == 0) return COLL_E_NOSUBTREE;
    const coll_typeinfo_entry_t *e = ti->ti_entries;
    int32_t first, end;
    if (sql_base_type(e[0].type) == SQL_ROW) {
        // At level 0, n = 0 selects the ROW itself with everything below it, and n = 1 is taken as
        // entry 1 without a search.
        if (e[0].level_no == 0 && n <= 1) {
            first = n;
        } else {
            first = direct_field(ti, n);
        }
        // Catches what the shortcut above lets through: a negative n, and n = 1 on a ROW whose
        // only entry is its own.
        if (first < 0 || first >= count) return COLL_E_NOSUBTREE;
        // The subtree is the field plus the run of deeper entries right after it. With levels 0,
        // 1, 2, 2, 1 and n = 1 it spans indexes 1 to 3, which come out with levels 0, 1, 1.
        end = first + 1;
        while (end < count && e[end].level_no > e[first].level_no) end++;
    } else {
        /* A collection's element: entries 1 on, rebased on the element. */
        if (count < 2) return COLL_E_NOSUBTREE;
        first = 1;
        end = count;
    }
    coll_typeinfo_t *t = coll_typeinfo_alloc(end - first);
    if (t == nullptr) return COLL_E_NOMEM;
    t->ti_count = (int16_t)(end - first);
    const coll_typeinfo_entry_t &base = e[first];
    for (int32_t k = first; k < end; k++) {
        // Works on a copy because the source description stays in use; the header fields of the
        // new description, its name included, keep the zeros from the allocation.
        coll_typeinfo_entry_t c = e[k];
        c.seqno = (int16_t)(c.seqno - base.seqno);
        c.level_no = (int16_t)(c.level_no - base.level_no);
        c.parent_no = (int16_t)(c.parent_no - base.parent_no);
        t->ti_entries[k - first] = c;
    }
    *out = t;
    return 0;
}

// The most bytes a value of this field can need. A nested one is counted as the 24 bytes of a
// form-8 element; for the VARCHAR types only the low length byte counts, plus one, so 0x0A14 gives
// 21.
int32_t field_size(const coll_typeinfo_entry_t *e)
{
    int32_t t = sql_base_type(e->type), l = e->length;
    if (sql_is_collection(t)) return 24;
    if (is_decimal_family(t)) return decimal_size(e->length);
    if (t == SQL_VARCHAR || t == SQL_NVARCHAR) return (l & 0xff) + 1;
    if (is_varlen(t)) return l + 5;
    return l;
}

} // namespace

size_t coll_typeinfo_size(int32_t count)
{
    return sizeof(coll_typeinfo_t) + (size_t)(count > 0 ? count : 0) * sizeof(coll_typeinfo_entry_t);
}

coll_typeinfo_t *coll_typeinfo_alloc(int32_t count)
{
    return static_cast<coll_typeinfo_t *>(calloc(1, coll_typeinfo_size(count)));
}

coll_typeinfo_t *coll_typeinfo_of(const coll_desc_t *desc)
{
    // A null descriptor gives a null description, which entry_count reads as empty, so the field
    // lookups below need no check of desc.
    if (desc == nullptr) return nullptr;
    return coll_ti_in_force(desc);
}

coll_typeinfo_t *coll_typeinfo_shown(const coll_desc_t *desc)
{
    if (desc == nullptr) return nullptr;
    return desc->cl_typeinfo != nullptr ? desc->cl_typeinfo : desc->cl_svr_typeinfo;
}

void coll_elsize_add(coll_desc_t *desc, const coll_typeinfo_entry_t *e, int32_t row)
{
    int32_t t = sql_base_type(e->type), l = e->length;
    bool plain = !(t == SQL_VARCHAR || t == SQL_NVARCHAR || sql_is_collection(t) || is_varlen(t));
    // The size is added to what is already there, so the caller has to start from a zero
    // cl_elsize, as coll_desc_init does.
    if (plain) {
        desc->cl_elsize += is_decimal_family(t) ? decimal_size(e->length) : l;
        return;
    }
    // One variable-size part is enough to make the whole image variable, and coll_count_elements
    // then looks for the table words instead of dividing by the element size.
    desc->cl_isfixed = 0;
    if (t == SQL_VARCHAR || t == SQL_NVARCHAR || (t == SQL_UDTFIXED && row != 0))
        desc->cl_elsize += l;
    else if (is_varlen(t))
        desc->cl_elsize += l + 5;
    else
        desc->cl_elsize += 16;
}

int32_t coll_desc_init(coll_desc_t *desc, coll_typeinfo_t *ti, int32_t typed, uint8_t *data, int32_t len)
{
    if (desc == nullptr || ti == nullptr) return -1;
    // Wipes the descriptor without freeing anything: one that still owns an image, a description
    // or a log must go through coll_desc_reset first.
    memset(desc, 0, sizeof *desc);
    desc->cl_typed = (int16_t)typed;
    // Only the low 16 bits count, matching what cl_typed can hold; 0x10000 therefore selects the
    // server description.
    if ((typed & 0xffff) != 0)
        desc->cl_typeinfo = ti;
    else
        desc->cl_svr_typeinfo = ti;
    desc->magic = COLL_MAGIC;
    if (data != nullptr) {
        // The image is borrowed, as is ti: no ownership flag is set here, so coll_desc_reset
        // leaves both to the caller.
        desc->cl_data = data;
        desc->cl_datalen = desc->cl_len = len;
    }
    int32_t n = entry_count(ti);
    desc->cl_isfixed = 1;
    // 414 is the sum of an entry's field sizes without alignment padding, and 304 the header.
    // Allocations must use coll_typeinfo_size, which goes by sizeof.
    desc->cl_typelen = (uint32_t)n * 414u + 304u;
    const coll_typeinfo_entry_t *e = ti->ti_entries;
    if (n == 0) {
        /* A declared type without entries: nothing to lay out. */
    } else if (sql_base_type(e[0].type) == SQL_ROW) {
        desc->cl_isfixed = 0;
    } else if (n >= 2 && sql_base_type(e[1].type) == SQL_ROW) {
        desc->cl_isfixed = 0;
        // Starts at 2 because entry 1 is the ROW element itself; only the entries below it add to
        // the size.
        for (int32_t k = 2; k < n; k++) coll_elsize_add(desc, &e[k], 1);
    } else if (n >= 2) {
        for (int32_t k = 1; k < n; k++) coll_elsize_add(desc, &e[k], 0);
    } else if (sql_base_type(e[0].type) == SQL_UDTVAR) {
        desc->cl_isfixed = 0;
    } else if (sql_base_type(e[0].type) == SQL_UDTFIXED) {
        desc->cl_isfixed = 0;
        desc->cl_elsize += e[0].length;
    }
    // Counting comes last since it depends on the description, cl_isfixed and cl_elsize set above.
    if (data != nullptr) return coll_count_elements(desc);
    return 0;
}

int32_t coll_count_elements(coll_desc_t *desc)
{
    // An empty image leaves cl_cardinality as it was.
    if (desc->cl_datalen == 0) return 0;
    const coll_typeinfo_t *ti = coll_typeinfo_of(desc);
    if (is_row(ti)) {
        // A ROW's count is the number of its direct fields, taken from the description; the data
        // is not read.
        int32_t want = ti->ti_entries[0].level_no + 1, c = 0;
        for (int32_t k = 1; k < entry_count(ti); k++)
            if (ti->ti_entries[k].level_no == want) c++;
        desc->cl_cardinality = c;
        return 0;
    }
    if (desc->cl_data == nullptr || desc->cl_datalen < 0) return COLL_E_IMAGE;
    if (desc->cl_isfixed != 0) {
        // Without this check a description whose lengths add up to zero would cause a division by
        // zero below.
        if (desc->cl_elsize <= 0) return COLL_E_IMAGE;
        desc->cl_cardinality = desc->cl_datalen / desc->cl_elsize;
        return 0;
    }
    int32_t c = 0;
    // The table words sit at the end of the image and are counted backwards to the -1 word. With
    // 20 bytes and -1 at offset 8, the words at 16 and 12 are counted, giving 2. Running past the
    // start, or fewer than 4 bytes, ends in COLL_E_IMAGE.
    for (int32_t at = desc->cl_datalen - 4; at >= 0; at -= 4, c++) {
        if (be32(desc->cl_data + at) == 0xFFFFFFFFu) {
            desc->cl_cardinality = c;
            return 0;
        }
    }
    return COLL_E_IMAGE;
}

uint8_t *coll_data_alloc(coll_desc_t *desc, int32_t n)
{
    if (n < 0) return nullptr;
    // The 4 spare bytes leave room to move the start up by 4 and still hold n bytes.
    uint8_t *p = static_cast<uint8_t *>(malloc((size_t)n + 4));
    if (p == nullptr) return nullptr;
    if (((uintptr_t)p & 7) != 0) {
        // The flag describes the newest buffer only. A caller replacing an image must save the old
        // flags before this call, or coll_data_free would hand free() the wrong address for the
        // old one.
        desc->cl_flags |= COLL_DATA_SHIFTED;
        return p + 4;
    }
    desc->cl_flags &= ~COLL_DATA_SHIFTED;
    return p;
}

void coll_data_free(uint8_t *data, uint32_t flags)
{
    if (data == nullptr) return;
    free((flags & COLL_DATA_SHIFTED) != 0 ? data - 4 : data);
}

int32_t coll_desc_reset(coll_desc_t *desc)
{
    if (desc == nullptr) return 0;
    // Tested before anything is freed, because attached position records point to this descriptor
    // and into its image and log.
    if (desc->cl_curs != nullptr) return COLL_E_ATTACHED;
    if ((desc->cl_flags & COLL_OWN_DATA) != 0) coll_data_free(desc->cl_data, desc->cl_flags);
    if ((desc->cl_flags & COLL_OWN_TYPEINFO) != 0) {
        // Both fields may hold the same description, which must be freed only once.
        if (desc->cl_svr_typeinfo != desc->cl_typeinfo) free(desc->cl_svr_typeinfo);
        free(desc->cl_typeinfo);
    }
    // Must come before the memset, which would lose the only pointers to the log entries.
    coll_changelog_free(desc);
    memset(desc, 0, sizeof *desc);
    return 0;
}

int32_t coll_typeinfo_field(const coll_desc_t *desc, int32_t n, coll_typeinfo_entry_t **out)
{
    *out = nullptr;
    coll_typeinfo_t *ti = coll_typeinfo_of(desc);
    int32_t count = entry_count(ti);
    if (n == 0) {
        if (count >= 2)
            *out = &ti->ti_entries[1];
        else if (count == 1)
            *out = &ti->ti_entries[0];
        return 0;
    }
    // Here a negative n on a value that is not a ROW returns 0 with a null entry, and so does a
    // missing ROW field below; callers must test the entry as well as the code.
    if (!is_row(ti)) return n > 0 ? COLL_E_NOTROW : 0;
    int32_t k = direct_field(ti, n);
    if (k >= 0) *out = &ti->ti_entries[k];
    return 0;
}

int32_t coll_field_info(const coll_desc_t *desc, int32_t n, int32_t *type, int32_t *notnull, int32_t *size,
                        int32_t *length)
{
    coll_typeinfo_entry_t *e;
    int32_t rc = coll_typeinfo_field(desc, n, &e);
    if (rc != 0) return rc;
    // A missing field leaves *length untouched, and COLL_E_NOTROW above leaves all four outputs
    // untouched.
    if (e == nullptr) {
        if (type != nullptr) *type = -1;
        if (notnull != nullptr) *notnull = 0;
        if (size != nullptr) *size = 0;
        return -1;
    }
    int32_t t = sql_base_type(e->type);
    // The mask drops the not-null bit, which is reported separately as 0x100 or 0, not as 1: a
    // type word 0x010D gives type 0x0D and not-null 256.
    if (type != nullptr) *type = e->type & 0x78ff;
    if (notnull != nullptr) *notnull = e->type & 0x100;
    if (size != nullptr) *size = is_decimal_family(t) ? decimal_size(e->length) : e->length + (is_varlen(t) ? 5 : 0);
    if (length != nullptr) *length = e->length;
    return 0;
}

int32_t coll_field_type(const coll_desc_t *desc, int32_t n)
{
    int32_t type = -1;
    int32_t rc = coll_field_info(desc, n, &type, nullptr, nullptr, nullptr);
    // A missing field already shows as type -1, so only codes below -1 need passing on.
    return rc < -1 ? rc : type;
}

int32_t coll_elem_type(const coll_desc_t *desc) { return coll_field_type(desc, 0); }

int32_t coll_field_xid(const coll_desc_t *desc, int32_t n, uint32_t *xid)
{
    coll_typeinfo_entry_t *e;
    int32_t rc = coll_typeinfo_field(desc, n, &e);
    if (rc != 0) return rc;
    if (e == nullptr) return -1;
    if (xid != nullptr) *xid = e->xid;
    return 0;
}

int32_t coll_field_align(const coll_desc_t *desc, int32_t n, int32_t *flags)
{
    coll_typeinfo_entry_t *e;
    int32_t rc = coll_typeinfo_field(desc, n, &e);
    if (rc != 0) return rc;
    if (e == nullptr) return -1;
    if (flags != nullptr) *flags = e->flags;
    // Alignment and error codes share the return value; a negative result has to be ruled out
    // before it is used as an alignment.
    return e->align;
}

int32_t coll_max_field_size(const coll_desc_t *desc)
{
    coll_typeinfo_t *ti = coll_typeinfo_of(desc);
    int32_t count = entry_count(ti);
    if (count == 0) return -1;
    if (is_row(ti)) {
        int32_t want = ti->ti_entries[0].level_no + 1, best = 0;
        for (int32_t k = 1; k < count; k++) {
            // Deeper entries are skipped, since a nested field already counts as a whole through
            // its own entry.
            if (ti->ti_entries[k].level_no != want) continue;
            int32_t s = field_size(&ti->ti_entries[k]);
            if (s > best) best = s;
        }
        return best;
    }
    return field_size(&ti->ti_entries[count >= 2 ? 1 : 0]);
}

int32_t coll_type_xid(const coll_desc_t *desc, int32_t *count)
{
    const coll_typeinfo_t *ti = desc != nullptr ? desc->cl_svr_typeinfo : nullptr;
    // The count is stored before the early return, so the caller gets 0 along with -1 when there
    // is no server description.
    if (count != nullptr) *count = entry_count(ti);
    if (entry_count(ti) == 0) return -1;
    return (int32_t)ti->ti_entries[0].xid;
}

const char *coll_type_xname(const coll_desc_t *desc)
{
    const coll_typeinfo_t *ti = desc != nullptr ? desc->cl_svr_typeinfo : nullptr;
    if (entry_count(ti) == 0) return nullptr;
    // Points into the description itself, so it is valid only as long as that description is.
    return ti->ti_entries[0].xtype_name;
}

int32_t coll_typeinfo_extract(const coll_desc_t *desc, coll_typeinfo_t **io, int32_t n)
{
    // Freed before the source is read: *io must be null or a separate heap block, never the
    // description desc is using.
    free(*io);
    *io = nullptr;
    return extract(coll_typeinfo_of(desc), n, io);
}

/* Extraction straight from a type description, for the image checks. */
int32_t coll_typeinfo_extract_ti(const coll_typeinfo_t *ti, int32_t n, coll_typeinfo_t **out)
{
    return extract(ti, n, out);
}

int32_t coll_typeinfo_match(const coll_typeinfo_t *a, const coll_typeinfo_t *b)
{
    if (a == nullptr || b == nullptr || a->ti_count <= 0 || a->ti_count != b->ti_count) return COLL_E_MISMATCH;
    // Entries are compared by position and base type alone; lengths, names and levels may differ.
    for (int32_t k = 0; k < a->ti_count; k++)
        if (sql_base_type(a->ti_entries[k].type) != sql_base_type(b->ti_entries[k].type)) return COLL_E_MISMATCH;
    return 0;
}

int32_t coll_desc_copy(coll_desc_t *target, coll_desc_t *source)
{
    // Merges pending edits first, so the copy below sees the current value; the source itself
    // changes by this.
    int32_t rc = coll_build_image(source);
    if (rc != 0) return rc;
    uint8_t *copy = nullptr;
    // Collects the alignment flag of the new buffer, so that target is still unchanged if the
    // allocation fails.
    coll_desc_t scratch;
    memset(&scratch, 0, sizeof scratch);
    int32_t n = source->cl_datalen > 0 && source->cl_data != nullptr ? source->cl_datalen : 0;
    if (n > 0) {
        copy = coll_data_alloc(&scratch, n);
        if (copy == nullptr) return COLL_E_NOMEM;
        memcpy(copy, source->cl_data, (size_t)n);
    }
    target->magic = source->magic;
    target->cl_len = source->cl_len;
    target->cl_cardinality = source->cl_cardinality;
    target->cl_isfixed = source->cl_isfixed;
    target->cl_elsize = source->cl_elsize;
    // The hash mark comes from the source together with the hash value, but the shift mark from
    // scratch, since the new buffer may be aligned differently from the source's.
    target->cl_flags = (target->cl_flags & ~(COLL_HASH_CURRENT | COLL_OWN_DATA | COLL_DATA_SHIFTED)) |
                       (source->cl_flags & COLL_HASH_CURRENT) | (scratch.cl_flags & COLL_DATA_SHIFTED) |
                       (copy != nullptr ? COLL_OWN_DATA : 0);
    target->cl_hashvalue = source->cl_hashvalue;
    target->cl_datalen = n;
    target->cl_typelen = source->cl_typelen;
    target->cl_log = target->cl_lastlog = nullptr;
    target->cl_data = copy;
    return 0;
}
