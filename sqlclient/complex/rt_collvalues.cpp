/*
** Value lists of statements on collection and row variables: the check of
** a list against the variable's type description, the check of a column
** list and the rearranging of its values into field order, the building of
** elements from the list (nested constructors become temporary variables
** inserted as nested elements), and the conversion of one item into the
** stored form of the entry it fills.
**
** Lists are the program's: every walk stops at the list's end, and a
** group that has more values than its row has fields is refused (-1819)
** rather than read on. Items are never written: a BOOLEAN's "t" or "f" is
** made in a text of the call's own. Nested constructors are built at
** their ends; only the top-level insert into a LIST takes the position.
*/
#include <cstdlib>
#include <cstring>

#include "sqlclient/complex/rt_collstmt.h"
#include "sqlclient/complex/rt_collstmt_int.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_colimage.h"
#include "sqlclient/types/rt_types.h"

namespace
{

using namespace collstmt;

// Besides failed allocations, rt_coll_value_convert returns this code for a length of 0 on a type
// that needs one and for a type whose memory size comes out as 0 or less.
constexpr int32_t E_NOMEM = -406;
// The values do not match a column list in number, or rt_coll_value_element finds no value. Too
// few values for a nested ROW give COLL_E_ROWCOUNT instead.
constexpr int32_t E_VALUES = -236;
constexpr int32_t E_NOTNULL = -1225;
constexpr int32_t E_NO_TYPE = -1815;
constexpr int32_t E_NO_FIELD = -1816;
constexpr int32_t E_KIND = -1818;
constexpr int32_t E_LEFT_OVER = -1819;
constexpr int32_t E_DEC_WIDTH = -1226;

bool complex_type(int32_t t)
{
    // Only the low byte is the type; flags such as SQL_FLAG_NOTNULL share the same word and would
    // spoil the range test.
    t &= 0xFF;
    return t >= SQL_SET && t <= SQL_COLLECTION;
}

bool is_constructor(const coll_value_item_t *p)
{
    // The kind alone does not tell a constructor from a variable: both can carry SQL_SET to
    // SQL_ROW, and form decides. With form not 0 the item opens a group that runs to its own
    // COLL_ITEM_END; with form 0 it is a variable. The walks rely on this test and is_hostvar_item
    // never both being true.
    return p->kind >= SQL_SET && p->kind <= SQL_ROW && p->form != 0;
}

bool is_hostvar_item(const coll_value_item_t *p)
{
    // The data of such an item is read as a coll_desc_t. SQL_COLLECTION and 123 count as variables
    // whatever form says.
    return p->kind == SQL_COLLECTION || p->kind == 123 || (p->kind >= SQL_SET && p->kind <= SQL_ROW && p->form == 0);
}

/* A group's first item p checked against the entry e the group's walk
** starts on: a collection or row variable given where a DECIMAL is
** expected must declare no DECIMAL wider than e (its length word,
** precision * 256 + scale, not above e's), else -1226. A variable without
** a declared type description is not checked here. */
int32_t decimal_width(const coll_typeinfo_entry_t *e, const coll_value_item_t *p, const coll_value_item_t *end)
{
    // Only the item the walk starts on is looked at, so a variable further down the list passes
    // without a width check.
    if ((e->type & 0xFF) != SQL_DECIMAL || p >= end || !is_hostvar_item(p) || p->data == nullptr) return 0;
    const coll_desc_t *v = static_cast<const coll_desc_t *>(p->data);
    const coll_typeinfo_t *ti = v->cl_typed != 0 ? v->cl_typeinfo : nullptr;
    for (int32_t k = 0; ti != nullptr && k < ti->ti_count; k++) {
        const coll_typeinfo_entry_t &d = ti->ti_entries[k];
        // The two length words are compared as plain numbers, so precision decides first and scale
        // only breaks a tie. With e as DECIMAL(5,2), 5 * 256 + 2 = 1282, a declared DECIMAL(5,0)
        // is 1280 and passes, while DECIMAL(6,0) is 1536 and gives -1226.
        if ((d.type & 0xFF) == SQL_DECIMAL && (uint16_t)d.length > (uint16_t)e->length) return E_DEC_WIDTH;
    }
    return 0;
}

/* The item after the constructor that opens at p (its -1 consumed). */
const coll_value_item_t *past_constructor(const coll_value_item_t *p, const coll_value_item_t *end)
{
    int32_t depth = 0;
    for (; p < end; p++) {
        if (is_constructor(p)) depth++;
        // Each nested constructor adds one to depth and each end mark takes one away, so only the
        // mark that closes the constructor at p ends the search. A list that stops before that
        // mark gives end.
        if (p->kind == COLL_ITEM_END && --depth == 0) return p + 1;
    }
    return end;
}

/* The direct children of entry g of ti: their indexes into kids. */
int32_t children(const coll_typeinfo_t *ti, int32_t g, int32_t *kids, int32_t room)
{
    int32_t n = 0;
    int32_t lv = ti->ti_entries[g].level_no;
    // Entries lie in depth-first order, so the subtree of g ends at the first entry whose level is
    // not deeper than its own. Levels 0, 1, 2, 1 with g = 0 give the indexes 1 and 3; the entry at
    // level 2 belongs to its own parent. Children beyond room are left out of both kids and the
    // count.
    for (int32_t k = g + 1; k < ti->ti_count && ti->ti_entries[k].level_no > lv; k++)
        if (ti->ti_entries[k].level_no == lv + 1 && n < room) kids[n++] = k;
    return n;
}

/* A nested element image made for an insertion: 8-aligned room. */
struct elem_buf_t {
    // Words rather than bytes, so that the image starts on an 8-byte boundary.
    uint64_t words[6];
    uint8_t *at() { return reinterpret_cast<uint8_t *>(words); }
};

// A null element is 3 bytes long. Any other takes 16 bytes after the padding that coll_elem_pad
// works out for its address, so the length holds for the buffer it was measured in and not for a
// copy at another alignment.
int32_t nested_len(uint8_t *e) { return e[2] == 1 ? 3 : coll_elem_pad(e) + 16; }

/* One walk over a list: dry (check only) or building into targets. */
struct build_t {
    // A dry walk makes no temporaries, converts nothing and inserts nothing, but it takes the same
    // branches over the items as a build does.
    bool dry;
    // Handed to rt_coll_value_convert, where it lets a value of type 40 or 41 bring its own type
    // and length in place of the entry's.
    int32_t typed;
    // Converted values of this walk. Whoever sets up the build_t frees the chain once the walk is
    // over, on failure too.
    coll_convert_t *chain;
};

int32_t insert_elem(build_t *b, coll_desc_t *target, const uint8_t *elem, int32_t len, int32_t position)
{
    // A null target means the caller wants the element itself and not an insertion, as when
    // rt_coll_value_element calls build_nested with keep.
    if (b->dry || target == nullptr) return 0;
    return qrv_coll_insert(target, elem, len, position);
}

int32_t build_value(build_t *b, const coll_typeinfo_t *ti, int32_t k, const coll_value_item_t **pp,
                    const coll_value_item_t *end, coll_desc_t *target, int32_t position);

/* The values of a constructor (p just past its item) into a temporary
** variable over entry k's subtree, inserted into target as one element,
** or handed out in *keep. */
int32_t build_nested(build_t *b, const coll_typeinfo_t *ti, int32_t k, const coll_value_item_t **pp,
                     const coll_value_item_t *end, coll_desc_t *target, int32_t position,
                     coll_desc_t **keep = nullptr)
{
    // Stays null in a dry walk, and the nested build_value calls then get a null target.
    coll_desc_t *tmp = nullptr;
    if (!b->dry) {
        // The temporary gets a copy of entry k and its subtree only, with levels counted from 0
        // again, while the walk below goes on indexing the full ti.
        int32_t rc = rt_coll_sub_desc(&ti->ti_entries[k], &tmp, ti->ti_count - k);
        if (rc != 0) return rc;
    }
    const coll_value_item_t *p = *pp;
    int32_t rc = 0;
    int32_t kk = k;
    /* A nested group's walk starts on its first field or its element. */
    if (b->dry && k + 1 < ti->ti_count) rc = decimal_width(&ti->ti_entries[k + 1], p, end);
    if (rc != 0) {
        *pp = p;
        return rc;
    }
    if ((ti->ti_entries[k].type & 0xFF) == SQL_ROW) {
        int32_t kids[256];
        int32_t n = children(ti, kk, kids, 256);
        // A ROW needs one value for each direct field, with a separator of either kind between
        // them. For a row of two fields, the values 1 alone give COLL_E_ROWCOUNT at the missing
        // separator, and 1, 2, 3 give -1819 after the loop.
        for (int32_t f = 0; rc == 0 && f < n; f++) {
            if (f > 0) {
                if (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP))
                    p++;
                else
                    rc = COLL_E_ROWCOUNT;
            }
            if (rc == 0 && (p >= end || p->kind == COLL_ITEM_END)) rc = COLL_E_ROWCOUNT;
            if (rc == 0) rc = build_value(b, ti, kids[f], &p, end, tmp, 0);
        }
        if (rc == 0 && p < end && p->kind != COLL_ITEM_END) rc = E_LEFT_OVER;
    } else {
        // A collection has one element description, the entry right after its own, and each value
        // is built against it. An empty constructor passes the loop at once and gives an empty
        // collection.
        int32_t elem_k = kk + 1;
        while (rc == 0 && p < end && p->kind != COLL_ITEM_END) {
            if (p->kind == COLL_ITEM_VALSEP) {
                p++;
                continue;
            }
            rc = build_value(b, ti, elem_k, &p, end, tmp, 0);
        }
    }
    // The end mark is consumed here, so the caller goes on at the item after the constructor. A
    // list that stops without the mark is accepted.
    if (rc == 0 && p < end && p->kind == COLL_ITEM_END) p++;
    if (rc == 0 && !b->dry) {
        elem_buf_t e;
        // The image has to be built before coll_put_into_element, since the element is made from
        // the finished temporary. With keep, the temporary then passes to the caller, who has to
        // reset and free it; on a failure it is released below and *keep is not touched.
        rc = coll_build_image(tmp);
        if (rc == 0 && keep != nullptr) {
            *keep = tmp;
            *pp = p;
            return 0;
        }
        if (rc == 0) rc = coll_put_into_element(tmp, e.at()) == 0 ? 0 : E_NOMEM;
        if (rc == 0) rc = insert_elem(b, target, e.at(), nested_len(e.at()), position);
    }
    // Reached by the normal insertion and by each failure after the temporary was made. The
    // descriptor itself comes from calloc in rt_coll_sub_desc, so it needs free as well as the
    // reset.
    if (tmp != nullptr) {
        coll_desc_reset(tmp);
        free(tmp);
    }
    *pp = p;
    return rc;
}

/* One value (at *pp) for entry k, inserted into target. */
int32_t build_value(build_t *b, const coll_typeinfo_t *ti, int32_t k, const coll_value_item_t **pp,
                    const coll_value_item_t *end, coll_desc_t *target, int32_t position)
{
    const coll_value_item_t *p = *pp;
    const coll_typeinfo_entry_t *e = &ti->ti_entries[k];
    if (p >= end) return COLL_E_ROWCOUNT;
    // *pp is moved only after this check and the constructor's kind check, so on either refusal
    // the caller's stop position still points at the offending item.
    int32_t rc = rt_coll_kind_compatible(e->type, p->kind);
    if (rc != 0) return rc;
    if (is_constructor(p)) {
        // The collection kinds are not interchangeable: a SET constructor for a LIST entry is
        // refused with -1818.
        if ((e->type & 0xFF) != p->kind) return E_KIND;
        *pp = p + 1;
        return build_nested(b, ti, k, pp, end, target, position);
    }
    *pp = p + 1;
    if (is_hostvar_item(p)) {
        coll_desc_t *v = static_cast<coll_desc_t *>(p->data);
        if (v == nullptr) return -1814;
        if (b->dry) return 0;
        elem_buf_t eb;
        // A variable that has a cl_log gets its image built first, so that the element is made
        // from its current image. The dry walk has returned by now and leaves the program's
        // variable alone.
        if (v->cl_log != nullptr && (rc = coll_build_image(v)) != 0) return rc;
        if (coll_put_into_element(v, eb.at()) != 0) return E_NOMEM;
        return insert_elem(b, target, eb.at(), nested_len(eb.at()), position);
    }
    // A null for a collection or row entry becomes the 3-byte null element and needs no
    // conversion. This test comes before the NOT NULL one, so the flag is not looked at for such
    // entries.
    if (p->kind == COLL_ITEM_NULL && complex_type(e->type)) {
        if (b->dry) return 0;
        elem_buf_t eb;
        coll_set_null_element(eb.at());
        return insert_elem(b, target, eb.at(), 3, position);
    }
    if (p->kind == COLL_ITEM_NULL && (e->type & SQL_FLAG_NOTNULL)) return E_NOTNULL;
    // The dry walk ends here, before conversion. Errors that depend on the value itself, such as a
    // text that does not convert, therefore come up only in the build.
    if (b->dry) return 0;
    uint8_t *buf = nullptr;
    int32_t len = 0;
    rc = rt_coll_value_convert(&b->chain, p, e, &buf, &len, b->typed);
    if (rc != 0) return rc;
    return insert_elem(b, target, buf, len, position);
}

} // namespace

int32_t rt_coll_value_element(const coll_typeinfo_t *ti, int32_t k, const coll_value_item_t **pp,
                              const coll_value_item_t *end, int32_t typed, coll_convert_t **chain, uint8_t *room,
                              uint8_t **elem, int32_t *len, coll_desc_t **tmp)
{
    *tmp = nullptr;
    // Makes one value into an element without inserting it. A plain value is left in a buffer
    // owned by *chain, so the chain must outlive the use of *elem; a constructor, variable or
    // complex null is written to the caller's room. Leading separators are skipped, so the
    // function can be called again with the same pp for the next value.
    const coll_value_item_t *p = *pp;
    while (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP)) p++;
    if (p >= end || p->kind == COLL_ITEM_END) return E_VALUES;
    const coll_typeinfo_entry_t *e = &ti->ti_entries[k];
    int32_t rc = rt_coll_kind_compatible(e->type, p->kind);
    if (rc != 0) return rc;
    *pp = p + 1;
    if (is_constructor(p)) {
        if ((e->type & 0xFF) != p->kind) return E_KIND;
        // The nested values use a chain of their own, freed as soon as build_nested has built the
        // temporary's image. The caller's chain receives nothing from this branch.
        build_t b{false, typed, nullptr};
        rc = build_nested(&b, ti, k, pp, end, nullptr, 0, tmp);
        rt_coll_convert_list_free(&b.chain);
        if (rc != 0) return rc;
        // *tmp is already set here and belongs to the caller, even when this step fails.
        if (coll_put_into_element(*tmp, room) != 0) return E_NOMEM;
        *elem = room;
        *len = nested_len(room);
        return 0;
    }
    if (is_hostvar_item(p)) {
        coll_desc_t *v = static_cast<coll_desc_t *>(p->data);
        if (v == nullptr) return -1814;
        if (v->cl_log != nullptr && (rc = coll_build_image(v)) != 0) return rc;
        if (coll_put_into_element(v, room) != 0) return E_NOMEM;
        *elem = room;
        *len = nested_len(room);
        return 0;
    }
    if (p->kind == COLL_ITEM_NULL && complex_type(e->type)) {
        coll_set_null_element(room);
        *elem = room;
        *len = 3;
        return 0;
    }
    if (p->kind == COLL_ITEM_NULL && (e->type & SQL_FLAG_NOTNULL)) return E_NOTNULL;
    return rt_coll_value_convert(chain, p, e, elem, len, typed);
}

int32_t rt_coll_kind_compatible(int32_t entry_type, int32_t kind)
{
    // A variable or a null fits any entry at this stage. What the variable holds is not compared
    // here.
    if (kind == SQL_COLLECTION || kind == 123 || kind == COLL_ITEM_NULL) return 0;
    int32_t e = entry_type & 0xFF;
    int32_t v = kind & 0xFF;
    // Kinds below 0 are list marks. Without the sign test a mark could look like a type once
    // masked: -237 & 0xFF is 19.
    bool ec = e >= 19 && e <= 23, vc = kind >= 0 && v >= 19 && v <= 23;
    // Both sides complex: the kinds must be equal. One side complex and the other not is refused
    // on the next line.
    if (ec && vc) return kind == e ? 0 : E_KIND;
    if (ec != vc) return E_KIND;
    // Types 40 and 41 may stand for each other but not for any other type, so kind 40 fits an
    // entry of type 41 while kind 2 gives -1818.
    bool eo = e == 40 || e == 41, vo = kind >= 0 && (v == 40 || v == 41);
    if (eo != vo) return E_KIND;
    return 0;
}

int32_t rt_coll_sub_desc(const coll_typeinfo_entry_t *e, coll_desc_t **out, int32_t left)
{
    *out = nullptr;
    // Counts entry e and all that lies below it, reading at most left entries. Levels 1, 2, 2, 1
    // give n = 3.
    int32_t n = 1;
    while (n < left && e[n].level_no > e[0].level_no) n++;
    coll_typeinfo_t *ti = coll_typeinfo_alloc(n + 1);
    coll_desc_t *d = static_cast<coll_desc_t *>(calloc(1, sizeof *d));
    if (ti == nullptr || d == nullptr) {
        free(ti);
        free(d);
        return E_NOMEM;
    }
    memcpy(ti->ti_entries, e, (size_t)n * sizeof *e);
    int16_t base = e[0].level_no;
    // The copy must start at level 0, because field_entries and others go by absolute levels: 1,
    // 2, 2 become 0, 1, 1.
    for (int32_t i = 0; i < n; i++) ti->ti_entries[i].level_no = (int16_t)(ti->ti_entries[i].level_no - base);
    ti->ti_count = (int16_t)n;
    coll_desc_init(d, ti, 1, nullptr, 0);
    // Marks the type description as the descriptor's own, since no one else keeps a pointer to it.
    d->cl_flags |= COLL_OWN_TYPEINFO;
    *out = d;
    return 0;
}

int32_t rt_coll_element_ref_new(coll_desc_t *var, uint8_t **out)
{
    *out = static_cast<uint8_t *>(aligned_alloc(8, 24));
    if (*out == nullptr) return E_NOMEM;
    memset(*out, 0, 24);
    if (coll_put_into_element(var, *out) != 0) {
        free(*out);
        *out = nullptr;
        return E_NOMEM;
    }
    return 0;
}

void rt_coll_convert_list_free(coll_convert_t **chain)
{
    // Node and buffer are one allocation, so each buffer handed out by rt_coll_value_convert dies
    // here. The chain is left empty and can be used or freed again.
    while (chain != nullptr && *chain != nullptr) {
        coll_convert_t *c = *chain;
        *chain = c->next;
        free(c);
    }
}

int32_t rt_coll_value_convert(coll_convert_t **chain, const coll_value_item_t *item, const coll_typeinfo_entry_t *e,
                              uint8_t **buf, int32_t *len, int32_t typed)
{
    int32_t t = e->type & 0xFF;
    int32_t L = e->length;
    int32_t kind = item->kind;
    const void *src = item->data;
    int32_t src_len = item->length;
    bool is_null = kind == COLL_ITEM_NULL;
    // Text items are converted as kind 0 further down, whatever their own kind says.
    bool text = !is_null && (item->form == 1 || kind == 0 || kind == 13);
    /* A BOOLEAN given as text: "t" for the single byte 1, "f" for an empty
    ** text, in a text of the call's own; the program's variable stays. */
    static const char t_text[2] = {'t', '\0'}, f_text[2] = {'f', '\0'};
    if (!is_null && (kind == 0 || kind == 13) && (t == 45 || t == 122)) {
        const char *s = static_cast<const char *>(src);
        bool empty = src_len <= 0 || s == nullptr || s[0] == '\0';
        if (empty)
            src = f_text;
        else if (s[0] == 1)
            src = t_text;
        src_len = 2;
    }
    if (text && (t == 0 || t == 13 || t == 15 || t == 16) && L > 0) {
        const char *s = static_cast<const char *>(src);
        int32_t n = s != nullptr ? (int32_t)strnlen(s, src_len > 0 ? (size_t)src_len : 0) : 0;
        // For types 13 and 16 only the low byte of the length word is the maximum. A word of 10 *
        // 256 + 20 leaves room for 20 bytes, so a text of 25 raises the warning; the conversion
        // still goes ahead.
        int32_t room = (t == 13 || t == 16) ? (L & 0xFF) : L;
        if (n > room) rt_add_warning(1);
    }
    int32_t ctype = t;
    // In a typed variable the value decides between 40 and 41 and brings its length: the item's
    // length for 41 if it is not 0, the used count of its var_desc_t for 40. The sizes below must
    // be worked out from these and not from the entry.
    if (typed && (t == 40 || t == 41) && !is_null) {
        int32_t k = kind & 0xFF;
        if (k == 40 || k == 41) ctype = k;
        if (ctype == 41 && item->length != 0) L = item->length;
        if (ctype == 40 && src != nullptr) L = static_cast<const var_desc_t *>(src)->used;
    }
    // A length of 0 is allowed only for type 43, whose size can come from the source, and for a
    // null of type 40, 41 or 45.
    if (L == 0 && t != 43 && !(is_null && (t == 40 || t == 41 || t == 45))) return E_NOMEM;
    int32_t size;
    int32_t out_len;
    // These types take l bytes and 5 more. For type 43 with L = 100, a text of src_len 6 gives l =
    // 5 and 10 bytes, one of src_len 200 is held to 105, and a null takes 5. With L = 0 the source
    // decides: src_len 6 gives l = 7 and 12 bytes.
    if (ctype == 40 || ctype == 41 || ctype == 43 || ctype == 45) {
        int32_t l;
        if (is_null)
            l = 0;
        else if (text && src_len < L)
            l = src_len - 1;
        else if (ctype == 43 && L <= 0)
            l = src_len + 1;
        else
            l = L;
        // A text with src_len 0 would give -1 above.
        if (l < 0) l = 0;
        size = out_len = l + 5;
    } else if (ctype == 13 || ctype == 16) {
        // The buffer has one byte more than the element reports: a maximum of 20 gives 22 bytes of
        // room and a length of 21.
        size = (L & 0xFF) + 2;
        out_len = (L & 0xFF) + 1;
    } else {
        size = sql_type_mem_size(ctype, L);
        // The reported length is the entry's length word as it stands, 1282 for a DECIMAL(5,2),
        // and only size counts bytes of memory.
        out_len = L;
        if (size <= 0) return E_NOMEM;
    }
    coll_convert_t *c = static_cast<coll_convert_t *>(calloc(1, sizeof(coll_convert_t) + (size_t)size + 8));
    if (c == nullptr) return E_NOMEM;
    int16_t minus1 = -1;
    int32_t rc;
    if (is_null) {
        // A null takes the same conversion, with an indicator of -1 in place of a value, so the
        // buffer gets the null form of its type.
        rc = rt_hostvar_to_stored("", 0, 0, &minus1, c->data, ctype, L, 0);
    } else if (text) {
        rc = rt_hostvar_to_stored(src, 0, src_len, nullptr, c->data, ctype, (ctype == 13 || ctype == 16) ? L : L, 0);
    } else {
        rc = rt_hostvar_to_stored(src, kind, src_len, nullptr, c->data, ctype, L,
                                  (item->qualifier & COLL_ITEM_KEEP_EMPTY) ? 1 : 0);
    }
    // The node is linked only after a good conversion, so a failed one is freed here and never
    // reaches the chain.
    if (rc != 0) {
        free(c);
        return rc;
    }
    c->next = *chain;
    *chain = c;
    *buf = c->data;
    *len = out_len;
    return 0;
}

int32_t rt_coll_values_validate(const coll_typeinfo_entry_t *group, const coll_value_item_t *first,
                                const coll_value_item_t **stop, const coll_value_item_t *end, int32_t left,
                                int32_t mode)
{
    /* The check is the build's own walk, run without a target: what it
    ** accepts the build inserts. */
    coll_typeinfo_t *ti = coll_typeinfo_alloc(left > 0 ? left : 1);
    if (ti == nullptr) return E_NOMEM;
    // The private copy holds just this group, which keeps the walk from running into the entries
    // of the next field.
    int32_t n = 0;
    while (n < left && (n == 0 || group[n].level_no > group[0].level_no)) n++;
    memcpy(ti->ti_entries, group, (size_t)n * sizeof *group);
    ti->ti_count = (int16_t)n;
    build_t b{true, 0, nullptr};
    const coll_value_item_t *p = first;
    /* The walk starts on the group entry itself, or on the next entry when
    ** more than two are left or the group is a collection or row. */
    int32_t start = n > 1 && (left > 2 || complex_type(group->type)) ? 1 : 0;
    int32_t rc = decimal_width(&group[start], p, end);
    if (rc != 0) {
        free(ti);
        if (stop != nullptr) *stop = p;
        return rc;
    }
    // The ROW item is optional: a bare list is taken as the field values themselves. build_nested
    // expects to start just past the constructor, so the item is stepped over if it is there.
    if ((group->type & 0xFF) == SQL_ROW) {
        if (p < end && is_constructor(p) && p->kind == SQL_ROW) p++;
        rc = build_nested(&b, ti, 0, &p, end, nullptr, 0);
    } else if (mode == 1) {
        /* One group: the value that fills the group entry, and no more
        ** (the list goes on with the values of other names). */
        if (p < end && p->kind != COLL_ITEM_END) rc = build_value(&b, ti, 0, &p, end, nullptr, 0);
    } else {
        // Without mode 1 the list may hold any number of values, each checked against the same
        // group entry. An empty list is accepted.
        while (rc == 0 && p < end && p->kind != COLL_ITEM_END) {
            if (p->kind == COLL_ITEM_VALSEP) {
                p++;
                continue;
            }
            rc = build_value(&b, ti, 0, &p, end, nullptr, 0);
        }
    }
    free(ti);
    // The stop position is reported on failure too.
    if (stop != nullptr) *stop = p;
    return rc;
}

int32_t rt_coll_values_build(coll_desc_t *target, coll_desc_t *stmt_var, const coll_value_item_t *first,
                             const coll_value_item_t **stop, const coll_value_item_t *end, int32_t position,
                             int32_t row_var)
{
    (void)stmt_var;
    const coll_typeinfo_t *ti = coll_typeinfo_of(target);
    if (ti == nullptr || ti->ti_count < 1) return E_NO_TYPE;
    build_t b{false, target->cl_typed, nullptr};
    const coll_value_item_t *p = first;
    int32_t rc = 0;
    // For a row variable each value goes straight into target as its next field, in declared
    // order; for a collection each value is an element described by entry 1 and is given the same
    // position.
    if (row_var) {
        if (p < end && is_constructor(p) && p->kind == SQL_ROW) p++;
        int32_t kids[256];
        int32_t n = children(ti, 0, kids, 256);
        for (int32_t f = 0; rc == 0 && f < n; f++) {
            if (f > 0) {
                if (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP))
                    p++;
                else
                    rc = COLL_E_ROWCOUNT;
            }
            if (rc == 0) rc = build_value(&b, ti, kids[f], &p, end, target, 0);
        }
        if (rc == 0 && p < end && p->kind == COLL_ITEM_END) p++;
    } else {
        while (rc == 0 && p < end && p->kind != COLL_ITEM_END) {
            if (p->kind == COLL_ITEM_VALSEP) {
                p++;
                continue;
            }
            rc = build_value(&b, ti, 1, &p, end, target, position);
        }
    }
    // The image is built once, after the last insertion. A failure skips it, and nothing here
    // takes back the values inserted before it.
    if (rc == 0) rc = coll_build_image(target);
    rt_coll_convert_list_free(&b.chain);
    if (stop != nullptr) *stop = p;
    return rc;
}

/* ---- column lists ---- */

namespace
{

/* The field entries a column list addresses (level 2, or 1 in a row
** variable), in declared order. */
int32_t field_entries(const coll_typeinfo_t *ti, int32_t *fields, int32_t room)
{
    // A row variable has its ROW at level 0 and the fields at level 1. In a collection of rows the
    // collection is level 0, the row level 1 and the fields level 2.
    bool row = (ti->ti_entries[0].type & 0xFF) == SQL_ROW && ti->ti_entries[0].level_no == 0;
    int32_t level = row ? 1 : 2;
    int32_t n = 0;
    for (int32_t k = 0; k < ti->ti_count; k++)
        if (ti->ti_entries[k].level_no == level && n < room) fields[n++] = k;
    return n;
}

int32_t field_of_name(const coll_typeinfo_t *ti, const int32_t *fields, int32_t nf, const char *name, int32_t len)
{
    for (int32_t i = 0; i < nf; i++) {
        const coll_typeinfo_entry_t &e = ti->ti_entries[fields[i]];
        // The length is compared first, so a name that is only the start of a field name does not
        // match. Bytes must be equal, case included.
        if (e.fieldnmlen == len && memcmp(e.fieldname, name, (size_t)len) == 0) return i;
    }
    return -1;
}

} // namespace

/* The items of the value at p: one item, or a constructor to its -1. */
const coll_value_item_t *rt_coll_value_span(const coll_value_item_t *p, const coll_value_item_t *end)
{
    // Stepping over a whole constructor keeps its inner separators from being taken for those of
    // the column list.
    if (p < end && is_constructor(p)) return past_constructor(p, end);
    return p < end ? p + 1 : end;
}

int32_t rt_coll_columns_validate(const void *columns, const coll_typeinfo_entry_t *first, int32_t count,
                                 const coll_value_item_t *items, const coll_value_item_t *end)
{
    coll_typeinfo_t *ti = coll_typeinfo_alloc(count > 0 ? count : 1);
    if (ti == nullptr) return E_NOMEM;
    memcpy(ti->ti_entries, first, (size_t)count * sizeof *first);
    ti->ti_count = (int16_t)count;
    int32_t fields[256];
    int32_t nf = field_entries(ti, fields, 256);
    int32_t names = rt_coll_column_count(columns);
    const coll_value_item_t *p = items;
    int32_t rc = 0;
    for (int32_t i = 0; rc == 0 && i < names; i++) {
        int32_t len = 0;
        const char *nm = column_name(columns, i, &len);
        int32_t f = field_of_name(ti, fields, nf, nm, len);
        if (f < 0) {
            rc = E_NO_FIELD;
            break;
        }
        // Without items only the names are checked.
        if (items == nullptr) continue;
        if (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP) && i > 0) p++;
        if (p < end && p->kind == COLL_ITEM_FIELDSEP) p++;
        if (p >= end || p->kind == COLL_ITEM_END) {
            rc = E_VALUES;
            break;
        }
        if (is_constructor(p)) {
            const coll_value_item_t *q = p;
            // Mode 1 checks the one value that belongs to this name; left runs from the field's
            // entry to the end of the description, and the validation cuts it down to the field's
            // subtree.
            rc = rt_coll_values_validate(&ti->ti_entries[fields[f]], p, &q, end, ti->ti_count - fields[f], 1);
            p = past_constructor(p, end);
        } else {
            // A plain item gets the kind check alone; NOT NULL is applied when the value is built.
            rc = rt_coll_kind_compatible(ti->ti_entries[fields[f]].type, p->kind);
            p++;
        }
    }
    if (rc == 0 && items != nullptr) {
        if (p < end && (p->kind == COLL_ITEM_FIELDSEP || p->kind == COLL_ITEM_VALSEP)) p++;
        // Each name has taken one value, so anything before the end mark is surplus: two names
        // with the values 1, 2, 3 give -236.
        if (p < end && p->kind != COLL_ITEM_END) rc = E_VALUES;
    }
    free(ti);
    return rc;
}

void rt_coll_values_separate_fields(coll_value_item_t *values, int32_t count)
{
    for (int32_t i = 0; i < count;) {
        const coll_value_item_t *next = rt_coll_value_span(values + i, values + count);
        i = (int32_t)(next - values);
        // Only separators between top-level values are turned. In 1, SET{2, 3}, 4 the two outer
        // ones change and the one inside the SET stays. The array is written in place, so callers
        // pass a copy.
        if (i < count && values[i].kind == COLL_ITEM_VALSEP) {
            values[i].kind = COLL_ITEM_FIELDSEP;
            values[i].length = COLL_ITEM_FIELDSEP;
            i++;
        }
    }
}

int32_t rt_coll_values_wrap_row(coll_value_item_t **out, const coll_value_item_t *values)
{
    const coll_value_item_t *end = nullptr;
    int32_t n = rt_coll_values_end(values, &end);
    // Room for the ROW item, the n values, the end mark and one zeroed item after it. The values
    // are copied as items, so their data still belongs to the caller's list.
    coll_value_item_t *w = static_cast<coll_value_item_t *>(calloc((size_t)n + 3, sizeof *w));
    if (w == nullptr) return E_NOMEM;
    w[0].kind = SQL_ROW;
    w[0].form = 1;
    if (n > 0) memcpy(w + 1, values, (size_t)n * sizeof *w);
    w[n + 1].kind = COLL_ITEM_END;
    *out = w;
    return 0;
}

int32_t rt_coll_values_fill_fields(const void *columns, const coll_typeinfo_t *ti, const coll_value_item_t *values,
                                   int32_t count, coll_value_item_t **out)
{
    int32_t fields[256];
    int32_t nf = field_entries(ti, fields, 256);
    int32_t names = rt_coll_column_count(columns);
    /* Where each field's value lies in the input: [from, to). */
    const coll_value_item_t *from[256] = {}, *to[256] = {};
    const coll_value_item_t *p = values, *end = values + count;
    for (int32_t i = 0; i < names; i++) {
        int32_t len = 0;
        const char *nm = column_name(columns, i, &len);
        int32_t f = field_of_name(ti, fields, nf, nm, len);
        if (p < end && p->kind == COLL_ITEM_FIELDSEP) p++;
        if (f < 0 || p >= end) return E_VALUES;
        // Values are filed by field and not by name order, so a field named twice keeps the later
        // value.
        from[f] = p;
        p = rt_coll_value_span(p, end);
        to[f] = p;
        if (p < end && (p->kind == COLL_ITEM_VALSEP || p->kind == COLL_ITEM_FIELDSEP)) p++;
    }
    int32_t total = 0;
    // Each field counts its items, or 1 for the null of an unnamed one, plus a separator. With
    // fields a, b, c and columns (a, c), the values 1, 3 become 1, null, 3: 6 items counted, 5
    // used.
    for (int32_t f = 0; f < nf; f++) total += (from[f] != nullptr ? (int32_t)(to[f] - from[f]) : 1) + 1;
    coll_value_item_t *o = static_cast<coll_value_item_t *>(calloc((size_t)total + 1, sizeof *o));
    if (o == nullptr) return E_NOMEM;
    int32_t k = 0;
    for (int32_t f = 0; f < nf; f++) {
        if (f > 0) o[k++].kind = COLL_ITEM_FIELDSEP;
        if (from[f] != nullptr) {
            for (const coll_value_item_t *q = from[f]; q < to[f]; q++) o[k++] = *q;
        } else {
            // An unnamed field gets a null, which the build refuses with -1225 if the field is a
            // plain NOT NULL one.
            o[k++].kind = COLL_ITEM_NULL;
        }
    }
    *out = o;
    return 0;
}

int32_t rt_coll_values_reorder(const void *columns, char **names_out, const coll_typeinfo_t *ti,
                               const coll_value_item_t *values, int32_t count, coll_value_item_t **out)
{
    *names_out = nullptr;
    *out = nullptr;
    int32_t fields[256];
    int32_t nf = field_entries(ti, fields, 256);
    int32_t names = rt_coll_column_count(columns);
    /* Where each named field's value lies in the input: [from, to), and
    ** the name that took it. */
    const coll_value_item_t *from[256] = {}, *to[256] = {};
    // Not initialised: an entry means something only where from[f] is set.
    int32_t name_of[256];
    const coll_value_item_t *p = values, *end = values + count;
    for (int32_t i = 0; i < names; i++) {
        int32_t len = 0;
        const char *nm = column_name(columns, i, &len);
        int32_t f = field_of_name(ti, fields, nf, nm, len);
        if (p < end && p->kind == COLL_ITEM_FIELDSEP) p++;
        if (f < 0 || p >= end) return E_VALUES;
        from[f] = p;
        p = rt_coll_value_span(p, end);
        to[f] = p;
        name_of[f] = i;
        if (p < end && (p->kind == COLL_ITEM_VALSEP || p->kind == COLL_ITEM_FIELDSEP)) p++;
    }
    int32_t total = 0, named = 0;
    for (int32_t f = 0; f < nf; f++)
        if (from[f] != nullptr) {
            // Unnamed fields are left out here; filling them is the work of
            // rt_coll_values_fill_fields. With fields a, b, c and columns (c, a), the values 3, 1
            // become 1, 3 and the names a, c.
            total += (int32_t)(to[f] - from[f]) + 1;
            named++;
        }
    coll_value_item_t *o = static_cast<coll_value_item_t *>(calloc((size_t)total + 1, sizeof *o));
    // Names sit in fixed slots of COLL_COLUMN_SLOT bytes, and the extra zeroed slot follows the
    // last one. They must be rearranged along with the values, or the two lists would no longer
    // pair up.
    char *copy = static_cast<char *>(calloc((size_t)named + 1, COLL_COLUMN_SLOT));
    if (o == nullptr || copy == nullptr) {
        free(o);
        free(copy);
        return E_NOMEM;
    }
    int32_t k = 0, n = 0;
    for (int32_t f = 0; f < nf; f++) {
        if (from[f] == nullptr) continue;
        if (n > 0) o[k++].kind = COLL_ITEM_FIELDSEP;
        for (const coll_value_item_t *q = from[f]; q < to[f]; q++) o[k++] = *q;
        int32_t len = 0;
        const char *nm = column_name(columns, name_of[f], &len);
        memcpy(copy + (size_t)n * COLL_COLUMN_SLOT, nm, (size_t)len);
        n++;
    }
    *out = o;
    *names_out = copy;
    return 0;
}

int32_t rt_coll_insert_columns(const void *columns, coll_desc_t *var, coll_desc_t *stmt_var, coll_value_item_t *values,
                               int32_t count, int32_t row_var)
{
    const coll_typeinfo_t *ti = coll_typeinfo_of(var);
    if (ti == nullptr) return E_NO_TYPE;
    int32_t fields[256];
    int32_t nf = field_entries(ti, fields, 256);
    int32_t names = rt_coll_column_count(columns);
    /* In declared order unless a name's field comes before the previous
    ** name's; every field named or not. */
    bool in_order = true, seen[256] = {};
    int32_t previous = -1, named = 0;
    for (int32_t i = 0; i < names; i++) {
        int32_t len = 0;
        const char *nm = column_name(columns, i, &len);
        int32_t f = field_of_name(ti, fields, nf, nm, len);
        if (f < 0) return E_NO_FIELD;
        // Equal indexes keep the order, so a repeated name alone does not cause a reorder; named
        // counts each field once.
        if (f < previous) in_order = false;
        previous = f;
        if (!seen[f]) named++;
        seen[f] = true;
    }
    coll_value_item_t *filled = nullptr, *reordered = nullptr;
    char *names_copy = nullptr;
    const void *cols = columns;
    const coll_value_item_t *src = values;
    int32_t n = count;
    int32_t rc = 0;
    if (!in_order) {
        rc = rt_coll_values_reorder(columns, &names_copy, ti, values, count, &reordered);
        if (rc != 0) return rc;
        cols = names_copy;
        src = reordered;
        // Counted anew, since a name given twice leaves only one of its values in the reordered
        // list.
        n = rt_coll_values_end(reordered, nullptr);
    }
    // Three ways lead to a complete list in field order: nulls are added when a field is not
    // named, a copy gets its separators turned when the order is already right, and otherwise the
    // reordered list is used as it is.
    if (named < nf) {
        rc = rt_coll_values_fill_fields(cols, ti, src, n, &filled);
    } else if (in_order) {
        /* The program's list stays as it is: its separators are turned in
        ** a copy. */
        filled = static_cast<coll_value_item_t *>(calloc((size_t)n + 1, sizeof *filled));
        if (filled == nullptr) {
            rc = E_NOMEM;
        } else {
            if (n > 0) memcpy(filled, src, (size_t)n * sizeof *filled);
            rt_coll_values_separate_fields(filled, n);
        }
    } else {
        filled = reordered;
        // Ownership has moved to filled; without this the free below would release the list still
        // in use.
        reordered = nullptr;
    }
    free(reordered);
    // Freed only now because cols may point to it while the fields are filled.
    free(names_copy);
    if (rc != 0) return rc;
    coll_value_item_t *wrapped = nullptr;
    rc = rt_coll_values_wrap_row(&wrapped, filled);
    free(filled);
    if (rc != 0) return rc;
    const coll_value_item_t *end = nullptr;
    rt_coll_values_end(wrapped, &end);
    if (row_var) {
        rc = rt_coll_values_build(var, stmt_var, wrapped, nullptr, end, 0, 1);
    } else {
        // In a collection the wrapped list is one new element, so it is built as a nested row over
        // entry 1, starting past the ROW item, and inserted into var. The image of var must be
        // built afterwards, as rt_coll_values_build does in the other branch.
        build_t b{false, var->cl_typed, nullptr};
        const coll_value_item_t *p = wrapped + 1;
        rc = build_nested(&b, ti, 1, &p, end, var, 0);
        if (rc == 0) rc = coll_build_image(var);
        rt_coll_convert_list_free(&b.chain);
    }
    free(wrapped);
    return rc;
}
