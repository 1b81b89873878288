/*
** The command model of the table-level restore. Names come from the
** command file: a column reference longer than its 135-byte field is
** refused, never cut; the column map holds every pair any list can make;
** lookups by table name go through an index, so a command file of many
** tables costs no scan of the dictionary per command.
*/
#include "kesprit/morvist/tablerestore/mvu_dict.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "oslib/os_string.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"

// Holds the model a command file is turned into: a dictionary of tables with their columns and
// storage spaces, and a list of commands whose source and target objects name those tables. The
// Add and Create functions build it up, the lookups find tables through a lazily updated name
// index, and the duplicate check compares the commands with each other. The column map then pairs
// source and destination columns for one handle, sorted by source and, for external targets, by
// destination as well. The lists, their remembered ends and the index are process-wide state
// without a lock, and mvu_model_free resets them together.
mvu_table_t *mvu_dictionary;
mvu_command_t *mvu_commands;
// While nonzero, each table added gets MVU_ATTR_ANSI; a later change does not touch tables already
// in the dictionary.
int32_t mvu_parse_ansi;
// Copied into the span of the compression dictionary command at the moment that command is
// created.
int32_t mvu_commit_span;

namespace {

// These two only trace the outcome; the return statement still has to follow them.
#define FUNC_OK(name) MVU_DBG(DBG_LOW | DBG_MVU, "%s() FUNCSUCC", name)
#define FUNC_FAIL(name) MVU_DBG(DBG_LOW | DBG_MVU, "%s() FUNCFAIL", name)

// Returns -1 so that a failed allocation can be reported and returned in one statement. Whatever
// the caller had already allocated must be freed before the call.
int out_of_memory()
{
    MSGW(MSG_ERROR, "Out of memory");
    return -1;
}

/* An allocated copy of s, or of "" for null. */
char *dup_text(const char *s) { return strdup(s != nullptr ? s : ""); }

/* An allocated copy of s, or null when s is null or empty. */
char *dup_or_none(const char *s, bool *failed)
{
    // Absent text is stored as null here, while dup_text stores an empty string. A null result
    // therefore does not mean failure: only *failed does, and it is never cleared, so one flag can
    // serve a run of calls.
    if (s == nullptr || *s == '\0') return nullptr;
    char *c = strdup(s);
    if (c == nullptr) *failed = true;
    return c;
}

// Null and empty text both count as "not given", which lets tables (empty strings) and objects
// (nulls) be compared by the same rules.
bool empty(const char *s) { return s == nullptr || *s == '\0'; }

/* ---- the dictionary's index by lower-case table name ---- */

std::string key_of(const char *name)
{
    // Only A to Z are folded, so the key is independent of the locale. It merely selects a bucket;
    // the lookups compare the real names again. A null name gets the empty key.
    std::string k(name != nullptr ? name : "");
    for (char &c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return k;
}

// One bucket can hold several tables, since the same name may occur under different databases,
// owners or servers. Buckets keep dictionary order, so the first match is the one a walk of the
// list would find. The pointers are borrowed: the dictionary list owns the tables.
struct dict_index {
    mvu_table_t *head = nullptr; /* the list the index was built for */
    mvu_table_t *last = nullptr; /* the last table indexed */
    std::unordered_map<std::string, std::vector<mvu_table_t *>> by_name;
};

// The function-local static gives all callers the same index, constructed on first use.
dict_index &index_of()
{
    static dict_index idx;
    return idx;
}

/* Brings the index up to date with the dictionary list (rebuilt when the
** list was replaced, extended when tables were appended). */
void index_sync()
{
    // Called by the lookups, not by MVU_AddTable, so adding a table costs no hashing. A table is
    // keyed by the name it has when it is first indexed; a name changed afterwards would still be
    // filed under the old key.
    dict_index &idx = index_of();
    mvu_table_t *from;
    // A different head means another list, and a null last means nothing has been indexed yet;
    // both need a full pass. Otherwise only the tables behind last are new. With three tables
    // indexed and two appended, the loop below visits just those two.
    if (idx.head != mvu_dictionary || idx.last == nullptr) {
        idx.by_name.clear();
        idx.head = mvu_dictionary;
        idx.last = nullptr;
        from = mvu_dictionary;
    } else {
        from = idx.last->next;
    }
    for (mvu_table_t *t = from; t != nullptr; t = t->next) {
        idx.by_name[key_of(t->name)].push_back(t);
        idx.last = t;
    }
}

/* ---- the ends of the two lists ----
** Appends go to the remembered last element instead of walking the list,
** so a file of N tables and N commands costs O(N), not O(N^2). The lists
** only grow until mvu_model_free (or whoever forgets them sets the head to
** null): the remembered end is trusted while the head it was taken for is
** still the head, and a walk from it still reaches the end whatever was
** appended by other hands. */
template <typename T> struct list_end {
    T *head = nullptr;
    T *last = nullptr;
};

list_end<mvu_table_t> g_dict_end;
list_end<mvu_command_t> g_cmd_end;

/* Links item (its next null) at the end of the list *head. */
template <typename T> void append_to(T **head, list_end<T> &end, T *item)
{
    if (*head == nullptr) {
        *head = item;
    } else {
        // The remembered end counts only if it belongs to the current head; otherwise the walk
        // starts at the head. The loop that follows still runs from a remembered end, because
        // elements may have been linked behind it without this function.
        T *last = (end.head == *head && end.last != nullptr) ? end.last : *head;
        while (last->next != nullptr) last = last->next;
        last->next = item;
    }
    end.head = *head;
    end.last = item;
}

bool same_nocase_or_absent(const char *a, const char *b)
{
    // A missing owner or server on either side acts as a wildcard, so an object without an owner
    // matches a table of any owner.
    if (empty(a) || empty(b)) return true;
    return str_compare_nocase(a, b) == 0;
}

void free_storage(mvu_storage_t *s)
{
    while (s != nullptr) {
        mvu_storage_t *next = s->next;
        free(s->name);
        free(s);
        s = next;
    }
}

void free_table(mvu_table_t *t)
{
    // The next pointer is read before the node is freed, here and in the other list loops. Owner
    // and name are freed too, because the table took them over from the caller of MVU_AddTable.
    for (mvu_column_t *c = t->columns; c != nullptr;) {
        mvu_column_t *next = c->next;
        free(c->name);
        free(c->type_owner);
        free(c);
        c = next;
    }
    free_storage(t->storage);
    free_storage(t->sblob_spaces);
    free(t->server);
    free(t->database);
    free(t->owner);
    free(t->name);
    free(t->create_text);
    free(t->column_list_text);
    free(t);
}

} // namespace

// Server and database are copied, but owner and name are taken over and must come from malloc or
// strdup. That happens only on success: after -1 they still belong to the caller, which is why
// add_dict_table frees them itself.
int MVU_AddTable(mvu_table_t **out, const char *server, const char *database, char *owner, char *name)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_AddTable( %s, %s, %s, %s )", server ? server : "", database ? database : "",
            owner ? owner : "", name ? name : "");
    *out = nullptr;
    if (empty(database)) {
        MSGW(MSG_ERROR, "Must specify a DATABASE before CREATE TABLE in line %d", mvu_scan_line());
        FUNC_FAIL("MVU_AddTable");
        return -1;
    }
    mvu_table_t *t = static_cast<mvu_table_t *>(calloc(1, sizeof(mvu_table_t)));
    if (t == nullptr) return out_of_memory();
    t->server = dup_text(server);
    t->database = dup_text(database);
    if (t->server == nullptr || t->database == nullptr) {
        // Owner and name are not yet in the table at this point, so free_table cannot free what
        // the caller still owns.
        free_table(t);
        return out_of_memory();
    }
    t->owner = owner;
    t->name = name;
    if (mvu_parse_ansi) t->attributes |= MVU_ATTR_ANSI;
    /* A dictionary forgotten by other hands starts a new index as well: the
    ** first table may be placed where the old head was. */
    if (mvu_dictionary == nullptr) {
        dict_index &idx = index_of();
        idx.by_name.clear();
        idx.head = nullptr;
        idx.last = nullptr;
    }
    append_to(&mvu_dictionary, g_dict_end, t);
    *out = t;
    FUNC_OK("MVU_AddTable");
    return 0;
}

// The table takes over name on success only; after -1 the caller must free it. Type and length
// stay zero for the caller to fill in through *out.
int MVU_AddColumn(mvu_table_t *table, mvu_column_t **out, char *name)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_AddColumn( %s )", name ? name : "");
    *out = nullptr;
    mvu_column_t *c = static_cast<mvu_column_t *>(calloc(1, sizeof(mvu_column_t)));
    if (c == nullptr) return out_of_memory();
    c->name = name;
    // Numbers start at 1 and follow the order of the calls. MVU_GetColumnByNumber and the column
    // map count on this, so columns must be added in table order.
    c->number = static_cast<int16_t>(++table->column_count);
    mvu_column_t **tail = &table->columns;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = c;
    *out = c;
    FUNC_OK("MVU_AddColumn");
    return 0;
}

// Unlike a column name, the storage name is copied and stays with the caller. A which of 1 selects
// the sblob spaces, any other value the ordinary storage list, and each list has its own count. A
// null out is allowed.
int MVU_AddStorage(mvu_table_t *table, mvu_storage_t **out, const char *name, int which)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_AddStorage( %s, %d )", name ? name : "", which);
    if (out != nullptr) *out = nullptr;
    mvu_storage_t *s = static_cast<mvu_storage_t *>(calloc(1, sizeof(mvu_storage_t)));
    if (s == nullptr) return out_of_memory();
    s->name = dup_text(name);
    if (s->name == nullptr) {
        free(s);
        return out_of_memory();
    }
    mvu_storage_t **tail = which == 1 ? &table->sblob_spaces : &table->storage;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = s;
    if (which == 1) table->sblob_space_count++;
    else table->storage_count++;
    if (out != nullptr) *out = s;
    FUNC_OK("MVU_AddStorage");
    return 0;
}

// On success the command owns source, target and value, and mvu_model_free releases them with it.
// On -1 nothing has been linked or freed, so the caller must still dispose of all three.
int MVU_AddCommand(uint32_t flags, mvu_command_t **out, mvu_object_t *source, mvu_object_t *target, void *value)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_AddCommand( 0x%x )", flags);
    *out = nullptr;
    mvu_command_t *c = static_cast<mvu_command_t *>(calloc(1, sizeof(mvu_command_t)));
    if (c == nullptr) return out_of_memory();
    c->flags = flags;
    c->source = source;
    c->target = target;
    // The flags decide what the untyped value really is: a filter for an enabled extracting
    // command, otherwise a point in time for a restore command. Passing the wrong kind for the
    // flags would make later code read and free it as the other type. With neither case the value
    // is not stored.
    if ((flags & MVU_CMD_EXTRACTS) && !(flags & MVU_CMD_DISABLED)) c->filter = static_cast<mvu_filter_node_t *>(value);
    else if (flags & MVU_CMD_RESTORE) c->pit = static_cast<mvu_pit_t *>(value);
    // The external part is allocated before the command is linked, so the list never holds a
    // command that writes to an external table without it.
    if (flags & MVU_CMD_TO_EXTERNAL) {
        c->external = static_cast<mvu_external_t *>(calloc(1, sizeof(mvu_external_t)));
        if (c->external == nullptr) {
            free(c);
            MSGW(MSG_ERROR, "Out of memory - unload object");
            return -1;
        }
    }
    append_to(&mvu_commands, g_cmd_end, c);
    *out = c;
    FUNC_OK("MVU_AddCommand");
    return 0;
}

// Copies each text, so the caller keeps its own. Null and empty parts both become null, which the
// lookups treat as not given. The version starts at -1 rather than the zero that calloc leaves.
int MVU_CreateObject(mvu_object_t **out, const char *server, const char *database, const char *owner,
                     const char *table)
{
    *out = nullptr;
    mvu_object_t *o = static_cast<mvu_object_t *>(calloc(1, sizeof(mvu_object_t)));
    if (o == nullptr) return out_of_memory();
    bool failed = false;
    o->server = dup_or_none(server, &failed);
    o->database = dup_or_none(database, &failed);
    o->owner = dup_or_none(owner, &failed);
    o->table = dup_or_none(table, &failed);
    o->version = -1;
    // One check covers all four copies; the parts that did succeed are freed with the object.
    if (failed) {
        MVU_DestroyObject(&o);
        return out_of_memory();
    }
    *out = o;
    return 0;
}

// Sets the caller's pointer to null, so a second call through the same pointer does nothing.
void MVU_DestroyObject(mvu_object_t **object)
{
    if (object == nullptr || *object == nullptr) return;
    mvu_object_t *o = *object;
    free(o->server);
    free(o->database);
    free(o->owner);
    free(o->table);
    free(o->extra);
    free(o->extra2);
    free(o);
    *object = nullptr;
}

// Makes a deep copy that shares no text with the original, so the two can be destroyed in either
// order. A null object is not an error: the result is 0 with *out null.
int MVU_CopyObject(const mvu_object_t *object, mvu_object_t **out)
{
    *out = nullptr;
    if (object == nullptr) return 0;
    mvu_object_t *o = static_cast<mvu_object_t *>(calloc(1, sizeof(mvu_object_t)));
    if (o == nullptr) return out_of_memory();
    bool failed = false;
    o->server = dup_or_none(object->server, &failed);
    o->database = dup_or_none(object->database, &failed);
    o->owner = dup_or_none(object->owner, &failed);
    o->table = dup_or_none(object->table, &failed);
    o->extra = dup_or_none(object->extra, &failed);
    o->extra2 = dup_or_none(object->extra2, &failed);
    o->word1 = object->word1;
    o->word2 = object->word2;
    o->version = object->version;
    if (failed) {
        MVU_DestroyObject(&o);
        return out_of_memory();
    }
    *out = o;
    return 0;
}

int MVU_AddColumnReference(mvu_colref_t **list, const char *name)
{
    // strnlen stops one character past the limit, so an overlong name is recognised without being
    // read to its end. The strcpy below relies on this check. A null name is refused with the same
    // message, and names are kept in the order they are added.
    if (name == nullptr || strnlen(name, MVU_COLREF_MAX + 1) > MVU_COLREF_MAX) {
        MSGW(MSG_ERROR, "Column name too long: %.*s", MVU_COLREF_MAX, name != nullptr ? name : "");
        return -1;
    }
    mvu_colref_t *r = static_cast<mvu_colref_t *>(calloc(1, sizeof(mvu_colref_t)));
    if (r == nullptr) return out_of_memory();
    strcpy(r->name, name);
    mvu_colref_t **tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = r;
    return 0;
}

void MVU_DestroyColumnReference(mvu_colref_t **list)
{
    if (list == nullptr) return;
    for (mvu_colref_t *r = *list; r != nullptr;) {
        mvu_colref_t *next = r->next;
        free(r);
        r = next;
    }
    *list = nullptr;
}

// Table and database must be given and must match; owner and server count only when both sides
// have them. If several entries fit, the first in dictionary order wins. The returned table still
// belongs to the dictionary, and a null out makes this a pure existence test.
int MVU_GetDictionaryEntry(const mvu_object_t *object, mvu_table_t **out)
{
    if (out != nullptr) *out = nullptr;
    if (object == nullptr || empty(object->table) || empty(object->database)) return -1;
    // Must come before the search, or tables added since the last lookup would not be found.
    index_sync();
    auto it = index_of().by_name.find(key_of(object->table));
    if (it == index_of().by_name.end()) return -1;
    for (mvu_table_t *t : it->second) {
        if (str_compare_nocase(t->name, object->table) != 0) continue;
        if (empty(t->database) || str_compare_nocase(t->database, object->database) != 0) continue;
        if (!same_nocase_or_absent(t->owner, object->owner)) continue;
        if (!same_nocase_or_absent(t->server, object->server)) continue;
        if (out != nullptr) *out = t;
        return 0;
    }
    return -1;
}

// Returns 0 when the table exists and -1 when it does not, so the result must not be used as a
// truth value. Owner and server are not considered.
int MVU_ExistInDictionary(const char *database, const char *table)
{
    if (empty(database) || empty(table)) return -1;
    index_sync();
    auto it = index_of().by_name.find(key_of(table));
    if (it == index_of().by_name.end()) return -1;
    for (mvu_table_t *t : it->second)
        if (str_compare_nocase(t->name, table) == 0 && !empty(t->database) &&
            str_compare_nocase(t->database, database) == 0)
            return 0;
    return -1;
}

int MVU_GetColumnByName(const mvu_table_t *table, const char *name, mvu_column_t **out)
{
    *out = nullptr;
    if (table == nullptr || name == nullptr) return -1;
    for (mvu_column_t *c = table->columns; c != nullptr; c = c->next)
        if (c->name != nullptr && str_compare_nocase(c->name, name) == 0) {
            *out = c;
            return 0;
        }
    return -1;
}

int MVU_GetColumnByNumber(const mvu_table_t *table, int32_t number, mvu_column_t **out)
{
    *out = nullptr;
    if (table == nullptr) return -1;
    for (mvu_column_t *c = table->columns; c != nullptr; c = c->next)
        if (c->number == static_cast<int16_t>(number)) {
            *out = c;
            return 0;
        }
    return -1;
}

// The datetime is copied into the new object, so the caller keeps value and must free it. A null
// value leaves the datetime zeroed.
int MVU_CreatePIT(mvu_pit_t **out, int32_t kind, const dtime_t *value)
{
    *out = nullptr;
    if (kind != 1 && kind != 2) {
        MSGW(MSG_ERROR, "Unknown type (%d) for PIT", kind);
        return -1;
    }
    mvu_pit_t *p = static_cast<mvu_pit_t *>(calloc(1, sizeof(mvu_pit_t)));
    if (p == nullptr) return out_of_memory();
    p->kind = kind;
    if (value != nullptr) p->value = *value;
    *out = p;
    return 0;
}

int MVU_CreateTimeStamp(dtime_t **out, const char *text)
{
    *out = dt_malloc();
    if (*out == nullptr) return -1;
    // dt_malloc has already set the qualifier to YEAR TO SECOND when the text is converted. Only a
    // negative code counts as failure; then the value is freed and *out is null again.
    int32_t rc = mvu_create_time_stamp_text(*out, text);
    if (rc < 0) {
        MSGW(MSG_ERROR, "Datetime conversion error %d", rc);
        dt_free(*out);
        *out = nullptr;
        return -1;
    }
    return 0;
}

// The format bit is added to *kind and the bits already there stay, so the caller should start
// without a format bit. An unknown or null format leaves *kind unchanged and gives -1.
int MVU_ExternalSetType(const char *format, uint32_t *kind)
{
    int rc = 0;
    if (format != nullptr && (str_compare_nocase(format, "vizururi") == 0 ||
                              str_compare_nocase(format, "vizururiraw") == 0))
        *kind |= MVU_TAB_RAW;
    else if (format != nullptr && str_compare_nocase(format, "delimited") == 0)
        *kind |= MVU_TAB_DELIMITED;
    else
        rc = -1;
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_ExternalSetType( %s, %s %d )", format != nullptr ? format : "",
            rc == 0 ? "FUNCSUCC" : "FUNCFAIL", static_cast<int>(*kind));
    return rc;
}

namespace {

/* Two objects name the same table: equal table names and, when both give
** one, equal databases (case-sensitive over 128 bytes). */
bool same_table(const mvu_object_t *a, const mvu_object_t *b)
{
    // An object without a table name equals nothing, not even another one without a name. A
    // missing database on either side matches any database.
    if (a == nullptr || b == nullptr || a->table == nullptr || b->table == nullptr) return false;
    if (strncmp(a->table, b->table, 128) != 0) return false;
    if (a->database != nullptr && b->database != nullptr && strncmp(a->database, b->database, 128) != 0)
        return false;
    return true;
}

/* The later command's object that repeats an earlier command's, through a
** by-name index of the earlier objects; null when none. */
const mvu_object_t *first_duplicate(mvu_object_t *mvu_command_t::*which)
{
    std::unordered_map<std::string, std::vector<const mvu_object_t *>> seen;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!(c->flags & MVU_CMD_EXTRACTS)) continue;
        const mvu_object_t *o = c->*which;
        if (o == nullptr || o->table == nullptr) continue;
        // The key is cut at the same 128 bytes that same_table compares, so two names it would
        // call equal always share a bucket.
        std::string key(o->table, strnlen(o->table, 128));
        auto &earlier = seen[key];
        for (const mvu_object_t *e : earlier) {
            MVU_DBG(DBG_MEDIUM | DBG_MVU, "Comparing tables (%s.%s %s.%s)", e->database ? e->database : "",
                    e->table, o->database ? o->database : "", o->table);
            if (same_table(e, o)) return o;
        }
        // All distinct objects of a name are kept, because a missing database matches any other.
        // After db1.t and db2.t, which differ, a plain t must still be compared with both; it is
        // reported on meeting db1.t.
        earlier.push_back(o);
    }
    return nullptr;
}

} // namespace

// Sources are checked first, and targets only when no source repeats. The object reported is the
// later of the two, and the same message serves both cases.
int MVU_DuplicateTargetTableCheck(void)
{
    /* Two commands with one source would leave the second restoring
    ** nothing; two with one target would alter and load the same table
    ** under each other. Both are refused. */
    const mvu_object_t *dup = first_duplicate(&mvu_command_t::source);
    if (dup == nullptr) dup = first_duplicate(&mvu_command_t::target);
    if (dup != nullptr) {
        MSGW(MSG_ERROR, "Duplicate target table found %s.%s", dup->database ? dup->database : "", dup->table);
        MVU_DBG(DBG_LOW | DBG_MVU, "MVU_DuplicateTargetTableCheck( %s )", "FUNCFAIL");
        return -1;
    }
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_DuplicateTargetTableCheck( %s )", "FUNCSUCC");
    return 0;
}

namespace {

int32_t list_length(const mvu_colref_t *r)
{
    int32_t n = 0;
    for (; r != nullptr; r = r->next) n++;
    return n;
}

// The sorts and lookups on the map use the column numbers. The names are copies, cut to their
// field if longer and always terminated; a null name becomes empty.
void fill_entry(mvu_colmap_t *e, const mvu_column_t *src, const mvu_column_t *dst)
{
    memset(e, 0, sizeof *e);
    e->src_colno = static_cast<uint32_t>(src->number);
    snprintf(e->src_name, sizeof e->src_name, "%s", src->name != nullptr ? src->name : "");
    e->dst_colno = static_cast<uint32_t>(dst->number);
    snprintf(e->dst_name, sizeof e->dst_name, "%s", dst->name != nullptr ? dst->name : "");
}

// Like the two helpers after it, returns -1 so that build_pairs can report and leave in one
// statement.
int not_in_dictionary(const mvu_table_t *t, const char *name)
{
    MSGW(MSG_ERROR, "\"%s.%s\" not found in dictionary", t->name ? t->name : "", name);
    return -1;
}

int invalid_colno(int32_t n, const mvu_table_t *t)
{
    MSGW(MSG_ERROR, "Invalid colno %d for table \"%s\"", n, t->name ? t->name : "");
    return -1;
}

int mapping_failed()
{
    MSGW(MSG_ERROR, "Column mapping failed");
    return -1;
}

bool is_sblob(const mvu_column_t *c)
{
    // Only the low byte of type is compared, so higher bits set in it do not hide the column's
    // type.
    int t = c->type & 0xff;
    return (t == SQL_UDTVAR || t == SQL_UDTFIXED) && (c->xtype == 10 || c->xtype == 11);
}

/* Steps 1 to 3 of the map into map (room for cap entries): the entry count,
** or -1. */
int32_t build_pairs(mvu_handle_t *h, mvu_colmap_t *map, int32_t cap)
{
    // Three cases follow: a select list starting with '*', a select list with an insert list, and
    // a select list alone. Pairs are produced in list order; the caller sorts them. Each failure
    // has written its message before -1 is returned.
    const mvu_table_t *src = h->ah_srctab, *dst = h->ah_dsttab;
    const mvu_colref_t *sel = h->ah_srccols, *ins = h->ah_dstcols;
    int32_t j = 0;
    mvu_column_t *sc = nullptr, *dc = nullptr;
    if (sel != nullptr && sel->name[0] == '*') {
        // In a logical restore the leading source columns added by these attributes are left out
        // of '*'. With both set, hidden is 3, so a source of 8 columns supplies columns 4 to 8 and
        // the destination needs at least 5: 5 + 3 is not below 8, but 4 + 3 is and gets refused.
        int32_t hidden = 0;
        if (arc_flags & ARC_F_LOGICAL) {
            if (src->attributes & MVU_ATTR_ROWIDS) hidden += 1;
            if (src->attributes & MVU_ATTR_CRCOLS) hidden += 2;
        }
        if (dst->column_count + hidden < src->column_count) {
            MSGW(MSG_ERROR,
                 "Source (\"%s\", %d) and destination table (\"%s\", %d) column mismatch or bad insert statement.",
                 src->name ? src->name : "", src->column_count - 2, dst->name ? dst->name : "",
                 dst->column_count - 2);
            return -1;
        }
        for (int32_t i = hidden; i < src->column_count; i++) {
            if (MVU_GetColumnByNumber(src, i + 1, &sc) != 0) return invalid_colno(i + 1, src);
            // ins alone cannot tell a list that has run out from one that was never given, so the
            // handle's own pointer is tested too. A list that has run out is an error; without a
            // list, the destination columns are taken by position from 1, and surplus ones stay
            // unmapped.
            if (ins != nullptr || h->ah_dstcols != nullptr) {
                if (ins == nullptr) return mapping_failed();
                if (MVU_GetColumnByName(dst, ins->name, &dc) != 0) return not_in_dictionary(dst, ins->name);
                ins = ins->next;
            } else if (MVU_GetColumnByNumber(dst, j + 1, &dc) != 0) {
                return invalid_colno(j + 1, dst);
            }
            if (j >= cap) return mapping_failed();
            fill_entry(&map[j++], sc, dc);
        }
        // Names left over mean the insert list is longer than the columns '*' stands for. Together
        // with the test in the loop, this requires equal counts.
        if (ins != nullptr) return mapping_failed();
    } else if (ins != nullptr) {
        // The two lists are paired position by position. The loop stops at the shorter one, and
        // the check after it refuses lists of unequal length, including an insert list with no
        // select list at all.
        for (; sel != nullptr && ins != nullptr; sel = sel->next, ins = ins->next) {
            if (MVU_GetColumnByName(src, sel->name, &sc) != 0) return not_in_dictionary(src, sel->name);
            if (MVU_GetColumnByName(dst, ins->name, &dc) != 0) return not_in_dictionary(dst, ins->name);
            if (j >= cap) return mapping_failed();
            fill_entry(&map[j++], sc, dc);
        }
        if (sel != nullptr || ins != nullptr) return mapping_failed();
    } else {
        // Without an insert list, the named source columns must fill every destination column in
        // number order. Too few names fail inside the loop, too many after it.
        for (int32_t n = 1; n <= dst->column_count; n++) {
            if (MVU_GetColumnByNumber(dst, n, &dc) != 0) return invalid_colno(n, dst);
            if (sel == nullptr) {
                MSGW(MSG_ERROR,
                     "No corresponding source table column for destination table \"%s\"; Source and destination "
                     "column mismatch or bad insert statement.",
                     dst->name ? dst->name : "");
                return -1;
            }
            if (MVU_GetColumnByName(src, sel->name, &sc) != 0) return not_in_dictionary(src, sel->name);
            if (j >= cap) return mapping_failed();
            fill_entry(&map[j++], sc, dc);
            sel = sel->next;
        }
        if (sel != nullptr) return mapping_failed();
    }
    return j;
}

void free_dest_map(mvu_handle_t *h)
{
    // Safe on a partly allocated set, since free accepts null. Only the array of column pointers
    // is freed; the columns themselves belong to the source table.
    free(h->ah_dstmap);
    free(h->ah_dstmap_sqlda);
    free(h->ah_dstmap_src);
    h->ah_dstmap = nullptr;
    h->ah_dstmap_sqlda = nullptr;
    h->ah_dstmap_src = nullptr;
}

} // namespace

// Returns 0 with the map in the handle, -1 on failure, or 2 when the destination table first needs
// more set up for its sblobs. In the last two cases the handle is left without a source-ordered
// map and with size 0.
int MVU_CreateColumnMap(mvu_handle_t *h)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_CreateColumnMap( %p )", static_cast<void *>(h));
    if (h == nullptr || h->ah_srctab == nullptr || h->ah_dsttab == nullptr) {
        FUNC_FAIL("MVU_CreateColumnMap");
        return -1;
    }
    // The old map goes first, so the function can be called again on the same handle and no
    // failure leaves a stale map behind.
    MVU_DestroyColumnMap(&h->ah_colmap);
    h->ah_colmapsize = 0;
    /* Room for every pair any list can make. */
    int32_t cap = std::max({list_length(h->ah_srccols), list_length(h->ah_dstcols),
                            static_cast<int32_t>(h->ah_srctab->column_count) + 3 + 2});
    mvu_colmap_t *map = static_cast<mvu_colmap_t *>(calloc(static_cast<size_t>(cap) + 1, sizeof(mvu_colmap_t)));
    if (map == nullptr) return out_of_memory();
    int32_t j = build_pairs(h, map, cap);
    if (j < 0) {
        free(map);
        FUNC_FAIL("MVU_CreateColumnMap");
        return -1;
    }
    // Stability matters when one source column feeds several destinations: they keep their list
    // order. The pairs 2 to 1, 1 to 2, 2 to 3 become 1 to 2, 2 to 1, 2 to 3.
    std::stable_sort(map, map + j, [](const mvu_colmap_t &a, const mvu_colmap_t &b) { return a.src_colno < b.src_colno; });
    MVU_DBG(DBG_LOW | DBG_MVU, "%d columns mapped", j);
    const mvu_table_t *dst = h->ah_dsttab;
    // The finished map is dropped here, so a caller that gets 2 must call again for one. Once the
    // table has MVU_ATTR_TRACK_NEEDED this test is skipped; external tables never need it.
    if (!(dst->attributes & MVU_ATTR_TRACK_NEEDED) && !(dst->kind & MVU_TAB_EXTERNAL)) {
        for (int32_t k = 0; k < j; k++) {
            mvu_column_t *dc = nullptr;
            if (MVU_GetColumnByNumber(dst, static_cast<int32_t>(map[k].dst_colno), &dc) == 0 && is_sblob(dc)) {
                free(map);
                MVU_DBG(DBG_LOW | DBG_MVU, "MVU_CreateColumnMap() Restoring Sblobs, need zez columns.");
                return 2;
            }
        }
    }
    for (int32_t k = 0; k < j; k++)
        MVU_DBG(DBG_MEDIUM | DBG_MVU, "\"%s.%s\" (%d) mapped to \"%s.%s\" (%d)", h->ah_srctab->name,
                map[k].src_name, map[k].src_colno, dst->name, map[k].dst_name, map[k].dst_colno);
    // Map and size must be in the handle before MVU_CreateDestColMap runs, because it reads both
    // from there.
    h->ah_colmap = map;
    h->ah_colmapsize = j;
    if ((dst->kind & MVU_TAB_EXTERNAL) && MVU_CreateDestColMap(h) != 0) {
        MVU_DestroyColumnMap(&h->ah_colmap);
        h->ah_colmapsize = 0;
        FUNC_FAIL("MVU_CreateColumnMap");
        return -1;
    }
    FUNC_OK("MVU_CreateColumnMap");
    return 0;
}

// Needs ah_colmap and ah_colmapsize already set and sorted by source. Builds three parallel arrays
// in destination order: the pair, the source column, and that column's position in the
// source-ordered map.
int MVU_CreateDestColMap(mvu_handle_t *h)
{
    free_dest_map(h);
    int32_t n = h->ah_colmapsize;
    // The extra element keeps each request above zero bytes, so a null result always means failure
    // even for an empty map.
    h->ah_dstmap = static_cast<mvu_colmap_t *>(calloc(static_cast<size_t>(n) + 1, sizeof(mvu_colmap_t)));
    h->ah_dstmap_sqlda = static_cast<int32_t *>(calloc(static_cast<size_t>(n) + 1, sizeof(int32_t)));
    h->ah_dstmap_src = static_cast<mvu_column_t **>(calloc(static_cast<size_t>(n) + 1, sizeof(mvu_column_t *)));
    if (h->ah_dstmap == nullptr || h->ah_dstmap_sqlda == nullptr || h->ah_dstmap_src == nullptr) {
        free_dest_map(h);
        return out_of_memory();
    }
    if (n > 0) memcpy(h->ah_dstmap, h->ah_colmap, static_cast<size_t>(n) * sizeof(mvu_colmap_t));
    // Has to run before the sort below, while the copy is still in source order: the attribute
    // records that reading the source in order does not yield destination columns 1, 2, 3 and so
    // on. It is only ever set here, never cleared.
    for (int32_t k = 0; k < n; k++)
        if (h->ah_dstmap[k].dst_colno != static_cast<uint32_t>(k + 1)) h->ah_dsttab->attributes |= MVU_ATTR_ORDER_DIFFERS;
    std::stable_sort(h->ah_dstmap, h->ah_dstmap + n,
                     [](const mvu_colmap_t &a, const mvu_colmap_t &b) { return a.dst_colno < b.dst_colno; });
    for (int32_t k = 0; k < n; k++) {
        for (mvu_column_t *c = h->ah_srctab->columns; c != nullptr; c = c->next) {
            if (static_cast<uint32_t>(c->number) != h->ah_dstmap[k].src_colno) continue;
            // Takes the first position of the source column, so a column used twice refers to one
            // slot both times. For the source order 1 to 2, 2 to 1, 2 to 3, destinations 1, 2 and
            // 3 get positions 1, 0 and 1. The start value n would mean not found, which cannot
            // last because both maps hold the same pairs.
            int32_t pos = n;
            for (int32_t m = 0; m < n; m++)
                if (h->ah_colmap[m].src_colno == static_cast<uint32_t>(c->number)) {
                    pos = m;
                    break;
                }
            h->ah_dstmap_src[k] = c;
            h->ah_dstmap_sqlda[k] = pos;
            break;
        }
        MVU_DBG(DBG_MEDIUM | DBG_MVU, "\"%s.%s\" (%d) sqlda[%d] mapped to \"%s.%s\" (%d)", h->ah_srctab->name,
                h->ah_dstmap[k].src_name, h->ah_dstmap[k].src_colno, h->ah_dstmap_sqlda[k], h->ah_dsttab->name,
                h->ah_dstmap[k].dst_name, h->ah_dstmap[k].dst_colno);
    }
    if ((h->ah_dsttab->kind & MVU_TAB_EXTERNAL) && (h->ah_external.format & MVU_TAB_RAW)) {
        // Equal counts alone are not enough, so the columns are also compared one by one. Pairs
        // leading to 1, 1 and 3 number three for a table of three columns, yet fail at the second,
        // where 2 is expected.
        bool all = h->ah_dsttab->column_count == n;
        int32_t k = 0;
        for (mvu_column_t *c = h->ah_dsttab->columns; all && c != nullptr; c = c->next, k++)
            if (k >= n || static_cast<uint32_t>(c->number) != h->ah_dstmap[k].dst_colno) all = false;
        if (!all) {
            MSGW(MSG_ERROR, "Not all columns in the external table [%s] are mapped in the insert command.",
                 h->ah_dsttab->name ? h->ah_dsttab->name : "");
            MSGW(MSG_ERROR, "For external tables with VIZURURI format, all of the destination table columns must be "
                            "mapped to a source column in the insert command.");
            free_dest_map(h);
            return -1;
        }
    }
    return 0;
}

void MVU_DestroyColumnMap(mvu_colmap_t **map)
{
    if (map == nullptr) return;
    free(*map);
    *map = nullptr;
}

namespace {

const char *const k_dict_columns[9] = {"dict_partnum",          "dict_version",         "dict_dbsnum",
                                       "dict_create_timestamp", "dict_create_loguniqid", "dict_create_logpos",
                                       "dict_drop_timestamp",   "dict_drop_loguniqid",  "dict_drop_logpos"};

/* The ten columns of a compression-dictionary table; 0, or -1 with the
** failing column in *which. */
int add_dict_columns(mvu_table_t *t, const char **which)
{
    for (int k = 0; k < 10; k++) {
        // Set before anything can fail, so *which names the right column for the caller's message.
        const char *name = k < 9 ? k_dict_columns[k] : "dict_dictionary";
        *which = name;
        char *copy = strdup(name);
        mvu_column_t *c = nullptr;
        if (copy == nullptr || MVU_AddColumn(t, &c, copy) != 0) {
            free(copy);
            return -1;
        }
        c->type = static_cast<int16_t>(k < 9 ? SQL_INTEGER : SQL_BYTE);
        // Nine columns of 4 bytes and one of 56 add 92 to the table's total length.
        c->length = static_cast<int16_t>(k < 9 ? 4 : 56);
        t->total_length += c->length;
    }
    return 0;
}

int add_dict_table(mvu_table_t **out, const char *database, const char *name)
{
    char *owner = strdup("vizururi"), *copy = strdup(name);
    // The empty server matches any server in a lookup. If either copy failed, MVU_AddTable is not
    // called; in every failure the two texts still belong to this function and are freed here.
    if (owner == nullptr || copy == nullptr || MVU_AddTable(out, "", database, owner, copy) != 0) {
        free(owner);
        free(copy);
        return -1;
    }
    return 0;
}

} // namespace

// Describes the compression dictionary as an ordinary pair of tables plus an insert command, so
// the normal restore path can copy it. The dbspace serves as the source's database name. Tables
// added before a failure stay in the dictionary until mvu_model_free.
int MVU_AddCompressDictTarget(const char *dbspace, const char *work_table)
{
    mvu_table_t *target = nullptr, *source = nullptr;
    const char *col = "";
    if (add_dict_table(&target, "dizazevo", work_table) != 0) {
        MSGW(MSG_ERROR, "Cannot ADD the target table for the compression dictionary rc = %d.", -1);
        return -1;
    }
    if (add_dict_columns(target, &col) != 0) {
        if (strcmp(col, "dict_dictionary") == 0)
            MSGW(MSG_ERROR, "Cannot ADD column 'dict_dictionary' to the compression dictionary target.");
        else
            MSGW(MSG_ERROR, "Cannot ADD column '%s' to the compression dictionary target.", col);
        return -1;
    }
    MVU_DBG(DBG_LOW | DBG_MVU, "Added '%s' as target table for the Compression dictionary.", work_table);
    if (add_dict_table(&source, dbspace, "rsccompdict") != 0) {
        MSGW(MSG_ERROR, "Cannot ADD the Compression dictionary partition (rsccompdict)");
        return -1;
    }
    if (add_dict_columns(source, &col) != 0) {
        if (strcmp(col, "dict_dictionary") == 0)
            MSGW(MSG_ERROR, "Cannot to ADD column 'dict_dictionary' to the                        compression dictionary.");
        else
            MSGW(MSG_ERROR, "Cannot to ADD compression column '%s'.", col);
        return -1;
    }
    mvu_object_t *tobj = nullptr, *sobj = nullptr;
    mvu_colref_t *star = nullptr;
    // The objects repeat the database, owner and table names of the two entries above, since
    // MVU_GetDictionaryEntry matches on these. A change to one must be made to the other.
    if (MVU_CreateObject(&tobj, nullptr, "dizazevo", "vizururi", work_table) != 0) {
        MSGW(MSG_ERROR, "Unable to create object 'mvu_compress_dict'.");
        return -1;
    }
    if (MVU_AddColumnReference(&star, "*") != 0) {
        MSGW(MSG_ERROR, "Cannot create column reference for '*' for                         the compression dictionary.");
        MVU_DestroyObject(&tobj);
        return -1;
    }
    if (MVU_CreateObject(&sobj, "", dbspace, "vizururi", "rsccompdict") != 0) {
        MSGW(MSG_ERROR, "Unable to create the source object for the compression                         dictionary.");
        MVU_DestroyObject(&tobj);
        MVU_DestroyColumnReference(&star);
        return -1;
    }
    mvu_command_t *cmd = nullptr;
    if (MVU_AddCommand(MVU_CMD_TO_TABLE | MVU_CMD_NO_VIOLATIONS, &cmd, sobj, tobj, nullptr) != 0) {
        MSGW(MSG_ERROR, "Unable to create the INSERT command for the compression                        dictionary.");
        MVU_DestroyObject(&tobj);
        MVU_DestroyObject(&sobj);
        MVU_DestroyColumnReference(&star);
        return -1;
    }
    // From here on the command owns the column list and the two objects, so the failure path below
    // frees nothing. '*' with no target list pairs the columns by position, which works because
    // both tables were given the same ten.
    cmd->source_columns = star;
    cmd->target_columns = nullptr;
    cmd->span = mvu_commit_span;
    cmd->state |= MVU_STATE_COMPRESS_COPY;
    // The restore is set up only if the handles were set up successfully.
    if (MVU_Setup_Handles() != 0 || MVU_Setup_Restore(1) != 0) {
        MSGW(MSG_ERROR, "Cannot Setup the Handle to the compression dictionary.");
        return -1;
    }
    return 0;
}

// The row form takes ten bytes: the sign in two, high byte first, then the low word at offset 2
// and the high word at offset 6. For null only the sign bytes are written, as zero; the other
// eight keep their former content.
void mvu_int8_to_row(const qrv_int8_t *value, uint8_t *bytes, int null_flag)
{
    if (null_flag || value == nullptr) {
        bytes[0] = 0;
        bytes[1] = 0;
        return;
    }
    // Made unsigned before shifting, so a sign of -1 is stored as the bytes ff ff.
    uint16_t sign = static_cast<uint16_t>(value->sign);
    bytes[0] = static_cast<uint8_t>(sign >> 8);
    bytes[1] = static_cast<uint8_t>(sign);
    st_int4_be(static_cast<int32_t>(value->low), bytes + 2);
    st_int4_be(static_cast<int32_t>(value->high), bytes + 6);
}

// Always reads all ten bytes. A row written as null comes back with sign 0, and its low and high
// words then carry no meaning, so the sign has to be looked at first.
void mvu_int8_from_row(const uint8_t *bytes, qrv_int8_t *out)
{
    out->sign = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
    out->low = static_cast<uint32_t>(ld_int4_be(bytes + 2));
    out->high = static_cast<uint32_t>(ld_int4_be(bytes + 6));
}

int32_t mvu_sqlda_align(int32_t offset, int32_t type)
{
    int32_t aligned = sql_type_align(offset, type);
    // A result below the offset would make fields overlap, so it is replaced by the offset rounded
    // up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    if (aligned < offset) aligned = (offset + 3) & ~3;
    return aligned;
}

// Frees commands with all they own, then the tables. Handles only borrow tables and columns, for
// example through ah_srctab and ah_dstmap_src, so none of those pointers may be used afterwards.
void mvu_model_free(void)
{
    for (mvu_command_t *c = mvu_commands; c != nullptr;) {
        mvu_command_t *next = c->next;
        MVU_DestroyObject(&c->target);
        MVU_DestroyObject(&c->source);
        MVU_DestroyObject(&c->third);
        MVU_DestroyColumnReference(&c->source_columns);
        MVU_DestroyColumnReference(&c->target_columns);
        mvu_filter_free(c->filter);
        free(c->pit);
        if (c->external != nullptr) free(c->external->file);
        free(c->external);
        free(c);
        c = next;
    }
    mvu_commands = nullptr;
    for (mvu_table_t *t = mvu_dictionary; t != nullptr;) {
        mvu_table_t *next = t->next;
        free_table(t);
        t = next;
    }
    mvu_dictionary = nullptr;
    // The remembered ends and the index point into the freed lists. Clearing them lets a new model
    // start even if its first table lands at the old head's address.
    g_dict_end = {};
    g_cmd_end = {};
    dict_index &idx = index_of();
    idx.by_name.clear();
    idx.head = nullptr;
    idx.last = nullptr;
}
