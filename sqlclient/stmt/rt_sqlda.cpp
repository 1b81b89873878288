/*
** Descriptor areas and statement images. Converts the older interface's
** short descriptor areas and value records to the current forms around a
** call and back, frees the entry arrays the runtime allocated by the bits
** of their first entry, and keeps the process-wide registry that maps a
** program's copy of a statement object to the runtime's statement.
**
** What it distrusts: counts and names in the program's areas (a negative
** sqld converts nothing, a name is copied bounded by its field whether or
** not it is terminated) and a statement freed while a call made through its
** image was running (the release mark keeps the image from being written).
** The registry is shared by every thread: each access, lookups included,
** holds rt_descriptor_registry_mutex.
*/
#include "sqlclient/stmt/rt_sqlda.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value.h"

namespace
{

// Two kinds of copies are managed here. A widened entry array carries its ownership bits in its
// first entry and has its address parked in the thread state's input or output slot until the
// matching release. A statement image is created once per statement, registered under its own
// address, and refreshed from the statement by later gets and syncs; the opposite direction serves
// only images without a registered statement. Copies are shallow both ways, so the two forms share
// values, names and buffers.
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_NO_VALUE_COPY = -1260;
constexpr int32_t REGISTRY_BUCKETS = 128;

/* The registry: the table exists from the first registration until the
** count returns to 0. Both change only under the registry mutex. */
rt_hash_t *g_images = nullptr;
int32_t g_image_count = 0;

void record(int32_t code, rt_sql_state_t *state)
{
    // With a usable state the code goes to that state's own block; otherwise the call that takes
    // no block is used.
    if (state != nullptr && state->back != nullptr) rt_set_sqlcode(code, state->back);
    else rt_set_error(code);
}

void copy_name(char *dst, const char *src)
{
    // dst must have room for SQLDA_NAME_SIZE bytes. The last one is reserved for the NUL, so a
    // source that fills its whole field loses its final byte.
    size_t n = strnlen(src, SQLDA_NAME_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void **slot_of(rt_sql_state_t *state, int32_t input)
{
    // Any nonzero input selects entry 0, zero selects entry 1. The address is returned so that
    // callers can both set and clear the entry.
    return state != nullptr ? &state->cached_desc[input ? 0 : 1] : nullptr;
}

/* Bytes of value that a short record of SQL type t carries; -1 for none. */
int32_t value_bytes(int32_t t)
{
    // Expects a SQL type, so rt_value_widen maps the C type first. The size returned is used
    // directly as a memcpy length and must fit the value fields of both record forms.
    switch (t) {
    case 0: case 13: case 15: case 16: case 3: return 8;
    case 1: case 2: case 4: case 6: case 7: return 4;
    case 5: case 8: case 10: case 14: return 22;
    case 11: case 12: return 56;
    default: return -1;
    }
}

void image_key(const rt_stmt_image_t *image, char *out, size_t size)
{
    // Hexadecimal digits of the address, two per byte at most: with 8-byte pointers that is 16
    // digits and a NUL, the 17 bytes the callers reserve.
    snprintf(out, size, "%" PRIxPTR, (uintptr_t)image);
}

// After false the registry must not be touched and registry_unlock must not be called.
bool registry_lock() { return os_mutex_lock(rt_descriptor_registry_mutex) == 0; }
void registry_unlock() { os_mutex_unlock(rt_descriptor_registry_mutex); }

} // namespace

/* ---- entries and areas ---- */

void sqlvar_widen_one(const sqlvar_short *in, sqlvar *out)
{
    // Pointers are shared, not duplicated. Members not assigned here, sqlvflags among them, keep
    // what out already held, which is why the allocating callers start from zeroed entries.
    out->sqltype = in->sqltype;
    out->sqllen = in->sqllen;
    out->sqlvalue = in->sqlvalue;
    out->sqlnull = in->sqlnull;
    out->sqlname = in->sqlname;
    out->sqlindtype = in->sqlindtype;
    out->sqlindlen = in->sqlindlen;
    out->sqlindvalue = in->sqlindvalue;
}

void sqlvar_narrow_one(const sqlvar *in, sqlvar_short *out)
{
    out->sqltype = in->sqltype;
    // Only the low 16 bits of the length survive: 300 stays 300, while 40000 is stored as -25536.
    out->sqllen = (int16_t)(uint16_t)((uint32_t)in->sqllen & 0xFFFF);
    out->sqlvalue = in->sqlvalue;
    out->sqlnull = in->sqlnull;
    out->sqlname = in->sqlname;
    out->sqlindtype = in->sqlindtype;
    out->sqlindlen = in->sqlindlen;
    out->sqlindvalue = in->sqlindvalue;
}

sqlvar *sqlvar_array_widen(const sqlvar_short *in, int32_t count, int32_t input, rt_sql_state_t *state)
{
    /* An empty array has no first entry to carry the ownership bits. */
    if (count < 1 || in == nullptr) return nullptr;
    sqlvar *out = static_cast<sqlvar *>(calloc((size_t)count, sizeof(sqlvar)));
    if (out == nullptr) {
        record(E_NOMEM, state);
        return nullptr;
    }
    for (int32_t i = 0; i < count; i++) sqlvar_widen_one(&in[i], &out[i]);
    // The first entry speaks for the whole array: sqlda_free_owned leaves an array alone when this
    // bit is missing.
    out[0].sqlvflags |= RT_SQLVAR_RUNTIME_OWNED;
    if (void **slot = slot_of(state, input)) *slot = out;
    return out;
}

void sqlvar_array_release(sqlvar *array, int32_t input, rt_sql_state_t *state)
{
    void **slot = slot_of(state, input);
    // The slot is emptied only while it still holds this array, so another array parked there
    // since is not forgotten.
    if (slot != nullptr && *slot == array) *slot = nullptr;
    // RT_SQLVAR_KEPT lets the array outlive the call. If sqlda_free_owned has cleared the bit in
    // the meantime, the array is freed here.
    if (array != nullptr && (array[0].sqlvflags & RT_SQLVAR_KEPT) == 0) free(array);
}

int32_t sqlda_widen(const sqlda_short *in, sqlda *out, int16_t allocate)
{
    // With allocate the new entry array belongs to the caller and carries no ownership bits.
    // Without it, out->sqlvarp must be null or have room for in->sqld entries. If the allocation
    // fails, out has its sqld set but a null sqlvarp.
    if (in == nullptr || out == nullptr) return -1;
    out->sqld = in->sqld;
    int32_t n = in->sqld > 0 ? in->sqld : 0;
    if (allocate) {
        out->sqlvarp = nullptr;
        if (n > 0) {
            out->sqlvarp = static_cast<sqlvar *>(calloc((size_t)n, sizeof(sqlvar)));
            if (out->sqlvarp == nullptr) {
                rt_set_error(E_NOMEM);
                return -1;
            }
        }
    }
    // A missing array on either side skips the entries only; the name and the remaining fields are
    // still converted. An array allocated above then stays zeroed.
    if (out->sqlvarp == nullptr || in->sqlvarp == nullptr) n = 0;
    for (int32_t i = 0; i < n; i++) sqlvar_widen_one(&in->sqlvarp[i], &out->sqlvarp[i]);
    copy_name(out->sqldname, in->sqldname);
    out->sqldalloc = in->sqldalloc;
    // Links are not carried over, so only this one area is converted, not a chain of them.
    out->sqldnext = nullptr;
    out->sqldspare = nullptr;
    return 0;
}

int32_t sqlda_narrow(const sqlda *in, sqlda_short *out, int16_t allocate)
{
    if (in == nullptr || out == nullptr) return -1;
    out->sqld = in->sqld;
    int32_t n = in->sqld > 0 ? in->sqld : 0;
    // Without allocate the entries are written into the array out already has, and the
    // out->sqlvarp pointer itself stays as it was.
    if (allocate) {
        out->sqlvarp = nullptr;
        if (n > 0) {
            out->sqlvarp = static_cast<sqlvar_short *>(calloc((size_t)n, sizeof(sqlvar_short)));
            if (out->sqlvarp == nullptr) {
                rt_set_error(E_NOMEM);
                return -1;
            }
        }
    }
    if (out->sqlvarp == nullptr || in->sqlvarp == nullptr) n = 0;
    for (int32_t i = 0; i < n; i++) sqlvar_narrow_one(&in->sqlvarp[i], &out->sqlvarp[i]);
    copy_name(out->sqldname, in->sqldname);
    out->sqldalloc = in->sqldalloc;
    out->sqldnext = nullptr;
    return 0;
}

sqlda *sqlda_widen_temp(const sqlda_short *in, int32_t input, rt_sql_state_t *state)
{
    // Unlike sqlda_widen this allocates the area too, and sqlda_temp_release must end its life. An
    // area with sqld 0 or less gets no array, and the slot is then left untouched.
    if (in == nullptr) return nullptr;
    sqlda *out = static_cast<sqlda *>(calloc(1, sizeof(sqlda)));
    if (out == nullptr) {
        record(E_NOMEM, state);
        return nullptr;
    }
    out->sqld = in->sqld;
    int32_t n = in->sqld > 0 ? in->sqld : 0;
    if (n > 0) {
        out->sqlvarp = static_cast<sqlvar *>(calloc((size_t)n, sizeof(sqlvar)));
        if (out->sqlvarp == nullptr) {
            rt_set_error(E_NOMEM);
            free(out);
            return nullptr;
        }
        // Without source entries the zeroed array is still kept, so there is a first entry for the
        // ownership bit.
        if (in->sqlvarp != nullptr)
            for (int32_t i = 0; i < n; i++) sqlvar_widen_one(&in->sqlvarp[i], &out->sqlvarp[i]);
    }
    copy_name(out->sqldname, in->sqldname);
    out->sqldalloc = in->sqldalloc;
    if (out->sqlvarp != nullptr) {
        out->sqlvarp[0].sqlvflags |= RT_SQLVAR_RUNTIME_OWNED;
        if (void **slot = slot_of(state, input)) *slot = out->sqlvarp;
    }
    return out;
}

void sqlda_temp_release(sqlda *area, sqlda_short *out, int32_t input, int32_t copy_back, rt_sql_state_t *state)
{
    if (area == nullptr) return;
    // Results have to be narrowed before the frees below, because the entries are read from the
    // temporary array.
    if (copy_back && out != nullptr) sqlda_narrow(area, out, 0);
    /* The call may have changed sqld: the array goes by its own bits. */
    if (area->sqlvarp != nullptr && (area->sqlvarp[0].sqlvflags & RT_SQLVAR_KEPT) == 0) free(area->sqlvarp);
    free(area);
    // The slot is emptied whatever it holds, even when a kept array survives this call.
    if (void **slot = slot_of(state, input)) *slot = nullptr;
}

void sqlda_free_owned(void *list, void *slot)
{
    sqlvar *array = static_cast<sqlvar *>(list);
    // The bits are read from the first entry, so list must still point to live memory. An array
    // without the runtime's mark is left to its owner.
    if (array == nullptr || (array[0].sqlvflags & RT_SQLVAR_RUNTIME_OWNED) == 0) return;
    // The two addresses are compared directly: slot is the array address parked for the running
    // call, not the address of the slot itself.
    if (list == slot) {
        /* The call in progress frees it at its end. */
        array[0].sqlvflags &= ~RT_SQLVAR_KEPT;
        return;
    }
    free(array);
}

rt_value_t *rt_value_widen(const rt_value_short_t *in, int32_t count, rt_sql_state_t *state)
{
    if (in == nullptr || count < 1) return nullptr;
    rt_value_t *out = static_cast<rt_value_t *>(calloc((size_t)count, sizeof(rt_value_t)));
    if (out == nullptr) {
        record(E_NOMEM, state);
        return nullptr;
    }
    for (int32_t i = 0; i < count; i++) {
        out[i].type = in[i].type;
        out[i].indicator = in[i].indicator;
        out[i].encoded_length = in[i].qualifier;
        // Only the low byte of the type takes part in the lookup; the copy keeps the full type,
        // upper bits included.
        int32_t n = value_bytes(sql_type_from_ctype(in[i].type & 0xFF));
        if (n < 0) {
            // A negative indicator marks a null, which has no bytes to carry, so even a type
            // without a known size passes and its value stays zeroed.
            if (in[i].indicator < 0) continue;
            /* A value that would travel as zero bytes is refused. */
            free(out);
            record(E_NO_VALUE_COPY, state);
            return nullptr;
        }
        memcpy(out[i].v.bytes, in[i].value, (size_t)n);
    }
    return out;
}

/* ---- statement images ---- */

int32_t rt_stmt_image_register(rt_stmt_image_t *image, rt_statement_t *stmt)
{
    rt_stmt_image_item_t *item = static_cast<rt_stmt_image_item_t *>(calloc(1, sizeof *item));
    if (item != nullptr) {
        image_key(image, item->key_text, sizeof item->key_text);
        // The key points into the item itself, so the item must not move while it is in the table,
        // and freeing it takes the key along.
        item->key = item->key_text;
        item->image = image;
        item->stmt = stmt;
    }
    if (!registry_lock()) {
        free(item);
        rt_set_error(E_NOMEM);
        return -1;
    }
    int32_t rc = -1;
    if (g_images == nullptr) g_images = rt_hash_new(REGISTRY_BUCKETS);
    if (item != nullptr && g_images != nullptr && rt_hash_add(g_images, item) == 1) {
        g_image_count++;
        rc = 0;
    }
    // A table without registrations is dropped again after a failure, keeping the rule that it
    // exists only while the count is above 0. With other images registered it stays.
    if (rc != 0 && g_image_count == 0 && g_images != nullptr) {
        rt_hash_free(g_images);
        g_images = nullptr;
    }
    registry_unlock();
    if (rc != 0) {
        free(item);
        rt_set_error(E_NOMEM);
    }
    return rc;
}

rt_stmt_image_item_t *rt_stmt_image_find(rt_stmt_image_t *image)
{
    if (image == nullptr) return nullptr;
    char key[2 * sizeof(void *) + 1];
    image_key(image, key, sizeof key);
    if (!registry_lock()) return nullptr;
    // The item remains the registry's property and is valid only until the image is unregistered,
    // which frees it.
    rt_stmt_image_item_t *item =
        g_images != nullptr ? static_cast<rt_stmt_image_item_t *>(rt_hash_find(g_images, key)) : nullptr;
    registry_unlock();
    return item;
}

rt_statement_t *rt_stmt_image_lookup(rt_stmt_image_t *image)
{
    if (image == nullptr) return nullptr;
    char key[2 * sizeof(void *) + 1];
    image_key(image, key, sizeof key);
    if (!registry_lock()) return nullptr;
    rt_statement_t *stmt = nullptr;
    if (g_images != nullptr) {
        auto *item = static_cast<rt_stmt_image_item_t *>(rt_hash_find(g_images, key));
        // The statement pointer is read out while the mutex is held, because unregistering frees
        // the item under the same mutex.
        if (item != nullptr) stmt = item->stmt;
    }
    registry_unlock();
    return stmt;
}

void rt_stmt_image_unregister(rt_stmt_image_t *image)
{
    // Only the registry's own item is freed here; the image and the statement stay with their
    // owners. An image that is not registered leaves the count unchanged.
    if (image == nullptr) return;
    char key[2 * sizeof(void *) + 1];
    image_key(image, key, sizeof key);
    if (!registry_lock()) return;
    if (g_images != nullptr) {
        void *item = rt_hash_remove(g_images, key);
        if (item != nullptr) {
            free(item);
            g_image_count--;
        }
        // The last image takes the table with it, and the next registration builds a new one.
        if (g_image_count <= 0) {
            rt_hash_free(g_images);
            g_images = nullptr;
            g_image_count = 0;
        }
    }
    registry_unlock();
}

int32_t rt_stmt_image_count(int32_t *table_exists)
{
    if (!registry_lock()) return -1;
    // Count and table flag are taken under one lock, so they describe the same moment. When the
    // lock fails, *table_exists is not written.
    int32_t n = g_image_count;
    if (table_exists != nullptr) *table_exists = g_images != nullptr;
    registry_unlock();
    return n;
}

namespace
{

struct high_flag {
    uint16_t image_bit;
    int32_t stmt_bit;
};

// Both conversion directions walk this table. A statement flag above the low 16 bits that has no
// row here does not reach the image.
constexpr high_flag HIGH_FLAGS[] = {
    {RT_IMAGE_HIGH_OPEN_VARIANT, RT_STMT_OPEN_VARIANT}, {RT_IMAGE_HIGH_SERVER_CLOSED, RT_STMT_SERVER_CLOSED},
    {RT_IMAGE_HIGH_CLOSED, RT_STMT_CLOSED},             {RT_IMAGE_HIGH_PREPARED, RT_STMT_PREPARED},
    {RT_IMAGE_HIGH_AUTOFREE, RT_STMT_AUTOFREE},         {RT_IMAGE_HIGH_DEFERRED, RT_STMT_DEFERRED_PREPARE},
};

} // namespace

void rt_stmt_to_image(const rt_statement_t *stmt, rt_stmt_image_t *image)
{
    if (stmt == nullptr || image == nullptr) return;
    image->link = stmt->stmt_link;
    image->type = stmt->stmt_type;
    image->id = stmt->stmt_id;
    image->flags_low = (uint16_t)((uint32_t)stmt->stmt_flags & 0xFFFF);
    image->ncols = stmt->stmt_ncols;
    image->nin = stmt->stmt_nin;
    image->nout = stmt->stmt_nout;
    // The counters keep their low 16 bits only: 70000 rows appear in the image as 4464.
    image->rows = (int16_t)(uint16_t)((uint32_t)stmt->stmt_rows & 0xFFFF);
    image->rowlen = (int16_t)(uint16_t)((uint32_t)stmt->stmt_rowlen & 0xFFFF);
    image->bufsize = (int16_t)(uint16_t)((uint32_t)stmt->stmt_bufsize & 0xFFFF);
    image->inlist = stmt->stmt_inlist;
    image->outlist = stmt->stmt_outlist;
    image->text = stmt->stmt_text;
    image->coldesc = stmt->stmt_coldesc;
    image->colnames = stmt->stmt_colnames;
    image->buf = stmt->stmt_buf;
    image->bufpos = stmt->stmt_bufpos;
    image->name = stmt->stmt_name;
    image->indesc = stmt->stmt_indesc;
    image->fetchpos[0] = stmt->stmt_fetchpos[0];
    image->fetchpos[1] = stmt->stmt_fetchpos[1];
    image->colnames_cv = stmt->stmt_colnames_cv;
    image->open_state = stmt->stmt_open_state;
    image->open_descname = stmt->stmt_open_descname;
    image->open_values = stmt->stmt_open_values;
    // The word is built from zero and stored whole, so a flag the statement has lost disappears
    // from the image as well.
    uint16_t high = 0;
    for (const high_flag &h : HIGH_FLAGS)
        if (stmt->stmt_flags & h.stmt_bit) high |= h.image_bit;
    image->flags_high = high;
}

void rt_stmt_from_image(const rt_stmt_image_t *image, rt_statement_t *stmt)
{
    if (stmt == nullptr || image == nullptr) return;
    stmt->stmt_link = image->link;
    stmt->stmt_type = image->type;
    stmt->stmt_id = image->id;
    stmt->stmt_ncols = image->ncols;
    stmt->stmt_nin = image->nin;
    stmt->stmt_nout = image->nout;
    stmt->stmt_rows = image->rows;
    stmt->stmt_rowlen = image->rowlen;
    stmt->stmt_bufsize = image->bufsize;
    stmt->stmt_inlist = image->inlist;
    stmt->stmt_outlist = image->outlist;
    stmt->stmt_text = image->text;
    stmt->stmt_coldesc = image->coldesc;
    stmt->stmt_colnames = image->colnames;
    stmt->stmt_buf = image->buf;
    stmt->stmt_bufpos = image->bufpos;
    stmt->stmt_name = image->name;
    stmt->stmt_indesc = image->indesc;
    stmt->stmt_fetchpos[0] = image->fetchpos[0];
    stmt->stmt_fetchpos[1] = image->fetchpos[1];
    stmt->stmt_colnames_cv = image->colnames_cv;
    stmt->stmt_open_state = image->open_state;
    stmt->stmt_open_descname = image->open_descname;
    stmt->stmt_open_values = image->open_values;
    // The flags are rebuilt, not merged: the low word comes first, the table's bits are added, and
    // whatever stmt_flags held before is replaced.
    int32_t flags = image->flags_low;
    for (const high_flag &h : HIGH_FLAGS)
        if (image->flags_high & h.image_bit) flags |= h.stmt_bit;
    stmt->stmt_flags = flags;
}

rt_stmt_image_t *rt_stmt_image_get(rt_statement_t *stmt)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || stmt == nullptr) return nullptr;
    // stmt_view remembers the image, so repeated calls for one statement return the same address
    // and register it just once.
    rt_stmt_image_t *image = static_cast<rt_stmt_image_t *>(stmt->stmt_view);
    if (image == nullptr) {
        image = static_cast<rt_stmt_image_t *>(calloc(1, sizeof *image));
        if (image == nullptr) {
            record(E_NOMEM, state);
            return nullptr;
        }
        // Registration comes before stmt_view is set; after a failure the statement knows no image
        // and a later call can try again.
        if (rt_stmt_image_register(image, stmt) != 0) {
            free(image);
            return nullptr;
        }
        stmt->stmt_view = image;
    }
    // Every successful call refreshes the image, overwriting changes the program made to the
    // mirrored fields.
    rt_stmt_to_image(stmt, image);
    return image;
}

rt_statement_t *rt_stmt_for_image(rt_stmt_image_t *image, int32_t *allocated, rt_sql_state_t *state)
{
    if (allocated != nullptr) *allocated = 0;
    /* A registered statement is the truth: the image only mirrors it, and
    ** its 16-bit counters and missing flags must not be written back. */
    rt_statement_t *stmt = rt_stmt_image_lookup(image);
    // A null image gives null with no error recorded. An unregistered one gets a temporary
    // statement filled from its fields.
    if (stmt != nullptr || image == nullptr) return stmt;
    stmt = static_cast<rt_statement_t *>(calloc(1, sizeof *stmt));
    if (stmt == nullptr) {
        record(E_NOMEM, state);
        return nullptr;
    }
    // The caller hands this mark on to rt_stmt_image_sync, which then frees the temporary
    // statement.
    if (allocated != nullptr) *allocated = 1;
    rt_stmt_from_image(image, stmt);
    return stmt;
}

int32_t rt_stmt_image_sync(rt_stmt_image_t *image, rt_statement_t *stmt, int32_t allocated, rt_sql_state_t *state)
{
    if (state == nullptr) return 0;
    if (image != nullptr) {
        // The copy must precede the free below. After a release neither side is touched, since the
        // image may no longer be written.
        if ((state->flags & RT_SF_IMAGE_RELEASED) == 0) rt_stmt_to_image(stmt, image);
        // Only the statement record goes; the buffers it points to are shared with the image and
        // are not freed here.
        if (allocated) free(stmt);
    }
    // The mark counts for one call only. The value returned is the remaining flag word, not an
    // error code.
    state->flags &= (uint16_t)~RT_SF_IMAGE_RELEASED;
    return state->flags;
}
