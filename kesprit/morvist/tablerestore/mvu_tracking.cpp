/*
** The tracking columns of the table-level restore. The names are chosen
** once per command file from a base that no column of the dictionary
** begins with, so a user column can never be mistaken for one; the
** descriptors are added to the command model's tables as ordinary columns
** (zeroed, INTEGER-sized) so that the row walk and the column map treat
** them like the table's own. Nothing here trusts the dictionary to be
** free of such names, nor a handle's source and target to be distinct
** tables: adding the columns to one shared table twice would shift the
** source's numbering under the target's map, so such a target is copied.
*/
#include "kesprit/morvist/tablerestore/mvu_tracking.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"

namespace
{

/* "qrv_zez" and up to ten digits, then "_tabrowid": 27 bytes at most. */
constexpr size_t kNameSize = 48;
constexpr const char *kBase = "qrv_zez";

struct zez_names {
    char base[kNameSize] = "qrv_zez";
    char rowid[kNameSize] = "qrv_zez_rowid";
    char partnum[kNameSize] = "qrv_zez_partnum";
    char tabrowid[kNameSize] = "qrv_zez_tabrowid";
    char zyr1[kNameSize] = "qrv_zez_zyrcol1";
    char zyr2[kNameSize] = "qrv_zez_zyrcol2";
};
zez_names g_names;

/* The private target copies made here, so that they can be told from the
** dictionary's entries. */
std::mutex g_copies_mu;
std::unordered_set<const mvu_table_t *> &copies()
{
    static std::unordered_set<const mvu_table_t *> set;
    return set;
}

int out_of_memory()
{
    MSGW(MSG_ERROR, "Out of memory");
    return -1;
}

/* The base is "qrv_zez" and at most ten digits; the names' room holds a
** base of up to 32 bytes with the longest suffix, so none is cut. */
void set_names(const char *base)
{
    snprintf(g_names.base, kNameSize, "%.32s", base);
    snprintf(g_names.rowid, kNameSize, "%.32s_%s", base, "rowid");
    snprintf(g_names.partnum, kNameSize, "%.32s_%s", base, "partnum");
    snprintf(g_names.tabrowid, kNameSize, "%.32s_%s", base, "tabrowid");
    snprintf(g_names.zyr1, kNameSize, "%.32s_%s", base, "zyrcol1");
    snprintf(g_names.zyr2, kNameSize, "%.32s_%s", base, "zyrcol2");
}

/* A zeroed INTEGER-sized descriptor carrying an owned copy of name. */
mvu_column_t *new_column(const char *name, int16_t type)
{
    mvu_column_t *c = static_cast<mvu_column_t *>(calloc(1, sizeof(mvu_column_t)));
    if (c == nullptr) return nullptr;
    c->name = strdup(name);
    if (c->name == nullptr) {
        free(c);
        return nullptr;
    }
    c->type = type;
    c->length = 4;
    return c;
}

/* Puts c first: every former column's number grows by one. */
int insert_first(mvu_table_t *table, mvu_column_t *c)
{
    if (table->column_count >= INT16_MAX) {
        free(c->name);
        free(c);
        MSGW(MSG_ERROR, "Too many columns in table %s", table->name != nullptr ? table->name : "");
        return -1;
    }
    for (mvu_column_t *k = table->columns; k != nullptr; k = k->next) k->number++;
    c->number = 1;
    c->next = table->columns;
    table->columns = c;
    table->column_count++;
    return 0;
}

void column_lines(const mvu_table_t *t)
{
    if (!mvu_debug_on(DBG_MEDIUM | DBG_MVU)) return;
    int32_t start = 0;
    for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next) {
        msg_write(DBG_MEDIUM | DBG_MVU, "%s: colno=%d len=%d start=%d type=%d", c->name != nullptr ? c->name : "",
                  c->number, c->length, start, c->type);
        start += c->length;
    }
}

bool is_star(const mvu_colref_t *list) { return list != nullptr && strcmp(list->name, "*") == 0; }

/* A copy of t's record sharing its texts and storage lists, with its own
** copy of the column list; null when memory ran out. */
mvu_table_t *copy_table(const mvu_table_t *t)
{
    mvu_table_t *copy = static_cast<mvu_table_t *>(malloc(sizeof(mvu_table_t)));
    if (copy == nullptr) return nullptr;
    *copy = *t;
    copy->columns = nullptr;
    copy->next = nullptr;
    mvu_column_t **tail = &copy->columns;
    for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next) {
        mvu_column_t *n = static_cast<mvu_column_t *>(malloc(sizeof(mvu_column_t)));
        if (n != nullptr) {
            *n = *c;
            n->next = nullptr;
            n->name = c->name != nullptr ? strdup(c->name) : nullptr;
            n->type_owner = c->type_owner != nullptr ? strdup(c->type_owner) : nullptr;
        }
        if (n == nullptr || (c->name != nullptr && n->name == nullptr) ||
            (c->type_owner != nullptr && n->type_owner == nullptr)) {
            if (n != nullptr) {
                free(n->name);
                free(n->type_owner);
                free(n);
            }
            *tail = nullptr;
            {
                std::lock_guard<std::mutex> g(g_copies_mu);
                copies().insert(copy);
            }
            mvu_table_copy_free(copy);
            return nullptr;
        }
        *tail = n;
        tail = &n->next;
    }
    std::lock_guard<std::mutex> g(g_copies_mu);
    copies().insert(copy);
    return copy;
}

/* Partnum then rowid at the end of t, their names in refs unless it is
** "*"; flag 0x4000. which_msg / refs_msg are the failures' messages. */
int add_pair(mvu_table_t *t, mvu_colref_t **refs, const char *cols_msg, const char *refs_msg)
{
    if (MVU_AddTrackingColumn(t, 1) != 0 || MVU_AddTrackingColumn(t, 0) != 0) {
        MSGW(MSG_ERROR, "%s", cols_msg);
        return -1;
    }
    if (*refs != nullptr && !is_star(*refs)) {
        if (MVU_AddColumnReference(refs, g_names.partnum) != 0 || MVU_AddColumnReference(refs, g_names.rowid) != 0) {
            MSGW(MSG_ERROR, "%s", refs_msg);
            return -1;
        }
    }
    t->attributes |= MVU_ATTR_TRACK_NEEDED;
    return 0;
}

} // namespace

int MVU_Find_Unique_Column(const char *candidate)
{
    size_t n = strlen(candidate);
    const char *hit = "";
    int rc = 0;
    for (const mvu_table_t *t = mvu_dictionary; t != nullptr && rc == 0; t = t->next)
        for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next)
            if (c->name != nullptr && strncmp(c->name, candidate, n) == 0) {
                hit = c->name;
                rc = -1;
                break;
            }
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_Find_Unique_Column() %s rc=%d [%s]", candidate, rc, hit);
    return rc;
}

int MVU_Find_Unique_Cols(void)
{
    char candidate[kNameSize];
    snprintf(candidate, sizeof candidate, "%s", kBase);
    /* A column can rule out at most a handful of numbered candidates (its
    ** own digits' prefixes), so the walk ends long before the bound. */
    for (int n = 1; MVU_Find_Unique_Column(candidate) != 0 && n < INT_MAX; n++)
        snprintf(candidate, sizeof candidate, "%s%d", kBase, n);
    set_names(candidate);
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_Find_Unique_Cols() %s rc=%d", g_names.base, 0);
    return 0;
}

const char *mvu_zez_base_colname(void) { return g_names.base; }
const char *mvu_zez_rowid_colname(void) { return g_names.rowid; }
const char *mvu_zez_partnum_colname(void) { return g_names.partnum; }
const char *mvu_zez_tabrowid_colname(void) { return g_names.tabrowid; }
const char *mvu_zez_zyr_colname(int which) { return which == 1 ? g_names.zyr2 : g_names.zyr1; }

int MVU_AddTrackingColumn(mvu_table_t *table, int which)
{
    MVU_DBG(DBG_HIGH | DBG_MVU, "MVU_AddColumn(%p, \"%d\")", static_cast<void *>(table), which);
    if (table->column_count >= INT16_MAX) {
        MSGW(MSG_ERROR, "Too many columns in table %s", table->name != nullptr ? table->name : "");
        return -1;
    }
    mvu_column_t *c = new_column(which == 1 ? g_names.partnum : g_names.rowid, which == 1 ? -1 : -2);
    if (c == nullptr) return out_of_memory();
    c->marker = -1;
    c->number = static_cast<int16_t>(++table->column_count);
    mvu_column_t **tail = &table->columns;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = c;
    return 0;
}

int MVU_AddTabRowidColumn(mvu_table_t *table)
{
    MVU_DBG(DBG_HIGH | DBG_MVU, "MVU_AddTabRowidColumn(%p)", static_cast<void *>(table));
    mvu_column_t *c = new_column(g_names.tabrowid, 2);
    if (c == nullptr) return out_of_memory();
    return insert_first(table, c);
}

int MVU_AddZYRColumn(mvu_table_t *table, int which)
{
    MVU_DBG(DBG_HIGH | DBG_MVU, "MVU_AddZYRColumn(%p)", static_cast<void *>(table));
    mvu_column_t *c = new_column(mvu_zez_zyr_colname(which), 2);
    if (c == nullptr) return out_of_memory();
    return insert_first(table, c);
}

int MVU_Add_Logical_Recovery(mvu_handle_t *h)
{
    int rc = 0;
    mvu_table_t *src = h->ah_srctab;
    if (src != nullptr && h->ah_dsttab == src) {
        mvu_table_t *copy = copy_table(src);
        if (copy == nullptr) rc = out_of_memory();
        else h->ah_dsttab = copy;
    }
    mvu_table_t *dst = h->ah_dsttab;
    if (rc == 0 && dst != nullptr && !(dst->attributes & MVU_ATTR_TRACK_NEEDED))
        rc = add_pair(dst, &h->ah_dstcols, "Failed to add partnum/rowid columns",
                      "Failed to destination colun references");
    if (rc == 0 && src != nullptr && !(src->attributes & MVU_ATTR_TRACK_NEEDED)) {
        rc = add_pair(src, &h->ah_srccols, "Failed to add partnum/rowid columns",
                      "Failed to create source column references");
        if (rc == 0) {
            MVU_DBG(DBG_MEDIUM | DBG_MVU, "Before adding new columns: %s", src->name != nullptr ? src->name : "");
            column_lines(src);
        }
        if (rc == 0 && (src->attributes & MVU_ATTR_CRCOLS)) {
            if (MVU_AddZYRColumn(src, 1) != 0 || MVU_AddZYRColumn(src, 2) != 0) {
                MSGW(MSG_ERROR, "Failed to add source table zyr columns");
                rc = -1;
            } else {
                MVU_DBG(DBG_MEDIUM | DBG_MVU, "ADDED SOURCE TABLE ZYR Columns: %s",
                        src->name != nullptr ? src->name : "");
                column_lines(src);
            }
        }
        if (rc == 0 && (src->attributes & MVU_ATTR_ROWIDS)) {
            if (MVU_AddTabRowidColumn(src) != 0) {
                MSGW(MSG_ERROR, "Failed to add source table rowid column.");
                rc = -1;
            } else {
                MVU_DBG(DBG_MEDIUM | DBG_MVU, "ADDED SOURCE TABLE ROWID: %s", src->name != nullptr ? src->name : "");
                column_lines(src);
            }
        }
    }
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_Add_Logical_Recovery(%s) rc=%d",
            dst != nullptr && dst->name != nullptr ? dst->name : "", rc);
    return rc;
}

bool mvu_table_is_copy(const mvu_table_t *table)
{
    std::lock_guard<std::mutex> g(g_copies_mu);
    return copies().count(table) != 0;
}

void mvu_table_copy_free(mvu_table_t *table)
{
    {
        std::lock_guard<std::mutex> g(g_copies_mu);
        if (table == nullptr || copies().erase(table) == 0) return;
    }
    for (mvu_column_t *c = table->columns; c != nullptr;) {
        mvu_column_t *next = c->next;
        free(c->name);
        free(c->type_owner);
        free(c);
        c = next;
    }
    free(table);
}
