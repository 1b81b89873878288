/*
** The table-level restore engine's entry points and its per-table handles.
** MVU_Init reads the command file into the command model and sets up one
** handle per extracting command (source and target tables, column map,
** filter, blob slots, insert text, pooled connection), then prepares the
** targets under the restore's process lock; MVU_Open, MVU_InsertNext and
** MVU_Close drive the insert path of one table; the restore mode, the point
** in time and the storage spaces the archive scan must read are decided
** here too.
**
** Names in the insert text come from the command file: each goes through
** the engine's one naming rule (a refused name fails its table, never the
** text's bounds), and the text is sized from the names themselves. A
** table's failure is recorded on its handle and disables its command; the
** other tables go on. A handle whose set-up fails is taken apart before it
** is freed, so no pooled connection keeps a link to freed memory.
*/
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_external.h"
#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "kesprit/morvist/tablerestore/mvu_parse.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "oslib/os_string.h"

namespace
{

constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu2 = DBG_MVU | DBG_MEDIUM;

/* Rows per transaction when neither the command file nor MVU_XACTION_SPAN
** gives a positive number. */
constexpr int32_t kDefaultSpan = 1000;
/* Smart-blob columns: SQL types 40 and 41 with extended type 10 (BLOB) or
** 11 (CLOB). */
constexpr int16_t kSblobTypeLow = 40, kSblobTypeHigh = 41;
constexpr int16_t kXtypeBlob = 10, kXtypeClob = 11;
/* BYTE and TEXT. */
constexpr int32_t kByte = 11, kText = 12;
/* Longest point-in-time text shown in the debug line. */
constexpr int kPitTextMax = 100;

/* The process-wide handle counter: handle numbers start at 1. */
int32_t g_handle_counter = 0;
/* The engine's current time (MVU_SetCurrent). */
dtime_t *g_current_time = nullptr;

/* Command lists MVU_ResetCommands forgot: handles and records may still
** point into them, so they are kept until MVU_Exit frees them. */
struct retired_lists {
    mvu_command_t *commands;
    mvu_table_t *dictionary;
    retired_lists *next;
};
retired_lists *g_retired = nullptr;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

int out_of_memory(void)
{
    msg_write(MSG_ERROR, "Out of memory");
    return -1;
}

bool is_sblob_column(const mvu_column_t *c)
{
    return c != nullptr && (c->type == kSblobTypeLow || c->type == kSblobTypeHigh) &&
           (c->xtype == kXtypeBlob || c->xtype == kXtypeClob);
}

/* True when the handle's column map sends a smart-blob column to its
** target. */
bool maps_sblob(const mvu_handle_t *h)
{
    if (h == nullptr || h->ah_dsttab == nullptr) return false;
    for (int32_t i = 0; i < h->ah_colmapsize; i++) {
        mvu_column_t *c = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)h->ah_colmap[i].dst_colno, &c) == 0 && is_sblob_column(c))
            return true;
    }
    return false;
}

/* The command's target maps a smart-blob column: through its handle's map
** when it has one, else any smart-blob column of the target counts. */
bool command_maps_sblob(const mvu_command_t *cmd)
{
    if (cmd->handle != nullptr && cmd->handle->ah_colmap != nullptr) return maps_sblob(cmd->handle);
    mvu_table_t *t = nullptr;
    if (cmd->target == nullptr || MVU_GetDictionaryEntry(cmd->target, &t) != 0 || t == nullptr) return false;
    for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next)
        if (is_sblob_column(c)) return true;
    return false;
}

bool extracts(const mvu_command_t *cmd)
{
    return (cmd->flags & MVU_CMD_EXTRACTS) != 0 && (cmd->flags & MVU_CMD_DISABLED) == 0;
}

bool is_external_target(const mvu_handle_t *h)
{
    return h->ah_dsttab != nullptr && (h->ah_dsttab->kind & MVU_TAB_EXTERNAL) != 0;
}

/* The span MVU_XACTION_SPAN gives: its integer with the base the text
** shows (decimal, 0x hexadecimal, leading 0 octal); unset, not a number,
** out of range or not positive gives the default. */
int32_t span_from_environment(void)
{
    const char *v = getenv("MVU_XACTION_SPAN");
    if (v == nullptr) return kDefaultSpan;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 0);
    if (end == v || errno == ERANGE || n <= 0 || n > INT32_MAX) return kDefaultSpan;
    return (int32_t)n;
}

/* Frees what a handle owns (objects, column map and its lookup arrays, the
** column-reference lists, a private copy of its target, the row-version
** and smart-blob state, SQLDA, values, blob slots, insert text, the copy
** of the external description) and the handle. */
void handle_free(mvu_handle_t *h)
{
    MVU_DestroyObject(&h->ah_srcobj);
    MVU_DestroyObject(&h->ah_dstobj);
    MVU_DestroyObject(&h->ah_thirdobj);
    MVU_DestroyColumnMap(&h->ah_colmap);
    free(h->ah_dstmap);
    free(h->ah_dstmap_sqlda);
    free(h->ah_dstmap_src);
    MVU_DestroyColumnReference(&h->ah_srccols);
    MVU_DestroyColumnReference(&h->ah_dstcols);
    if (h->ah_dsttab != nullptr && mvu_table_is_copy(h->ah_dsttab)) mvu_table_copy_free(h->ah_dsttab);
    MVU_IPAClose(&h->ah_ipa);
    mvu_sblob_free_info(h);
    free(h->ah_altrow);
    free(h->ah_sqlda);
    free(h->ah_coldata);
    free(h->ah_indicators);
    if (h->ah_blobs != nullptr) {
        mvu_pblob_release(h);
        free(h->ah_blobs);
    }
    free(h->ah_insert);
    free(h->ah_external.file);
    free(h);
}

/* Takes apart a handle whose set-up failed: its external output closed,
** its link on a pooled connection removed (the connection closed with
** its last handle), then everything it owns freed. */
void handle_undo(mvu_handle_t *h)
{
    if ((h->ah_cmdflags & MVU_CMD_TO_EXTERNAL) && h->ah_outfd >= 0) MVU_ExternalClose(h);
    if (h->ah_conn != nullptr) {
        mvu_conn_t *c = h->ah_conn;
        bool linked = false;
        for (mvu_handle_t *p = c->first; p != nullptr; p = p->ah_next)
            if (p == h) linked = true;
        if (linked && MVU_SQLDropConnection(h) != 0) {
            /* Unlinked all the same: the record must not reach freed
            ** memory. */
            mvu_handle_t **link = &c->first;
            while (*link != nullptr && *link != h) link = &(*link)->ah_next;
            if (*link == h) {
                *link = h->ah_next;
                if (c->refcount > 0) c->refcount--;
            }
        }
        h->ah_conn = nullptr;
        h->ah_next = nullptr;
    }
    handle_free(h);
}

/* Steps 2 to 15 of one command's handle set-up (the handle allocated and
** linked to the command): 0, or -1 after the step's message. */
int setup_one(mvu_command_t *cmd, mvu_handle_t *h)
{
    bool logical = (arc_flags & ARC_F_LOGICAL) != 0;
    bool to_table = (cmd->flags & MVU_CMD_TO_TABLE) != 0;

    /* 2. What the handle copies and takes over from the command. */
    h->ah_number = ++g_handle_counter;
    h->ah_outfd = -1;
    h->ah_cmdflags = cmd->flags;
    h->ah_ipa = nullptr;
    h->ah_srccols = cmd->source_columns;
    cmd->source_columns = nullptr;
    h->ah_dstcols = cmd->target_columns;
    cmd->target_columns = nullptr;
    h->ah_span = cmd->span;
    h->ah_filter = cmd->filter;
    if (cmd->external != nullptr) {
        h->ah_external.format = cmd->external->format;
        if (cmd->external->file != nullptr) {
            h->ah_external.file = strdup(cmd->external->file);
            if (h->ah_external.file == nullptr) return out_of_memory();
        }
    }
    if (cmd->state & MVU_STATE_COMPRESS_COPY) h->ah_flags |= MVU_AH_COMPRESS_COPY;

    /* 3. The transaction span. */
    if (h->ah_span <= 0) h->ah_span = span_from_environment();
    MVU_DBG(kMvu2, "Maximum transaction span is %d row(s)", (int)h->ah_span);
    h->ah_rows_delivered = 0;
    h->ah_rows_put = 0;

    /* 4. The objects and the dictionary entries. */
    if (MVU_CopyObject(cmd->source, &h->ah_srcobj) != 0 || MVU_CopyObject(cmd->target, &h->ah_dstobj) != 0 ||
        (cmd->third != nullptr && MVU_CopyObject(cmd->third, &h->ah_thirdobj) != 0))
        return -1;
    if (MVU_GetDictionaryEntry(h->ah_srcobj, &h->ah_srctab) != 0 || h->ah_srctab == nullptr) {
        msg_write(MSG_ERROR, "Table \"%s\" not found in dictionary", or_empty(h->ah_srcobj->table));
        return -1;
    }
    if (MVU_GetDictionaryEntry(h->ah_dstobj, &h->ah_dsttab) != 0 || h->ah_dsttab == nullptr) {
        msg_write(MSG_ERROR, "Table \"%s\" not found in dictionary", or_empty(h->ah_dstobj->table));
        return -1;
    }

    /* 5, 6. The tracking columns and the column map. */
    if (logical && to_table && MVU_Add_Logical_Recovery(h) != 0) {
        msg_write(MSG_ERROR, "Could not add temporary working columns");
        return -1;
    }
    int rc = MVU_CreateColumnMap(h);
    if (rc == 2) {
        if (MVU_Add_Logical_Recovery(h) != 0) {
            msg_write(MSG_ERROR, "Could not add temporary working columns");
            return -1;
        }
        rc = MVU_CreateColumnMap(h);
    }
    if (rc != 0) {
        msg_write(MSG_ERROR, "Could not create column map");
        return -1;
    }

    /* 7, 8. Smart blobs only in a physical restore, never in raw files. */
    if (logical && to_table && maps_sblob(h)) {
        msg_write(MSG_ERROR, "Cannot logically restore a table when restoring smart blobs.\n"
                             "Only physical restore of smart blobs is currently supported \n"
                             "for table-level restore.");
        return -1;
    }
    if ((cmd->flags & MVU_CMD_TO_EXTERNAL) && is_external_target(h) && (h->ah_external.format & MVU_TAB_RAW) &&
        maps_sblob(h)) {
        msg_write(MSG_ERROR, "Restoring to an external table using the VIZURURI format\n"
                             "is not supported for smart blobs.");
        return -1;
    }

    /* 9, 10. The filter and the blob slots. */
    if (MVU_MapFilter(h, h->ah_filter) != 0) {
        msg_write(MSG_ERROR, "Could not map filter to column");
        return -1;
    }
    if (h->ah_srctab->attributes & MVU_ATTR_BLOB_IN_SPACE)
        msg_write(MSG_WARNING, "BLOBSpace BLOBs will be set to NULL.");
    if (MVU_InitPBLOBList(h) != 0) {
        msg_write(MSG_ERROR, "Could not setup PBLOB array");
        return -1;
    }

    /* 11. The external output. */
    if ((cmd->flags & MVU_CMD_TO_EXTERNAL) && MVU_ExternalOpen(h, cmd) != 0) {
        msg_write(MSG_ERROR, "Failed to open external output");
        return -1;
    }

    /* 12. No filter in a logical restore: every row must be there for the
    ** log records that touch it. */
    if (logical && h->ah_filter != nullptr) {
        mvu_filter_node_t *f = h->ah_filter;
        h->ah_filter = nullptr;
        if (cmd->filter == f) cmd->filter = nullptr;
        mvu_filter_free(f);
        msg_write(MSG_WARNING, "Filter being disabled on %s not allowed in logical recovery",
                  or_empty(h->ah_dstobj->table));
    }

    /* 13. The insert text and names. */
    if (MVU_SetupStmt(h) != 0) {
        msg_write(MSG_ERROR, "Failed to setup a handle for %s.%s", or_empty(h->ah_dstobj->database),
                  or_empty(h->ah_dstobj->table));
        return -1;
    }

    /* 14. The pooled connection (the logical phase has its own). */
    if (!arc_log_is_logical_phase()) {
        if (MVU_SQLGetConnection(h) != 0 || MVU_SQLSetConnection(h) != 0) {
            msg_write(MSG_ERROR, "Unable to make a connection for %s.%s", or_empty(h->ah_dstobj->database),
                      or_empty(h->ah_dstobj->table));
            msg_write(MSG_CRITICAL, "Connection to the database '%s@%s' has failed (SQLCODE: %d).",
                      or_empty(h->ah_dstobj->database), or_empty(h->ah_dstobj->server), (int)h->ah_errcode);
            return -1;
        }
        uint32_t mode = h->ah_conn->logmode;
        MVU_DBG(kMvu, "Database \"%s@%s\" has %slogging", or_empty(h->ah_conn->database),
                or_empty(h->ah_conn->server),
                (mode & MVU_LOG_ANSI) ? "ANSI mode " : (mode != 0 ? "" : "no "));
    }

    /* 15. */
    cmd->state |= MVU_STATE_HANDLE;
    MVU_DBG(kMvu, "Handle for %s setup", or_empty(h->ah_dstobj->table));
    return 0;
}

/* Frees a command list and a dictionary that are no longer the engine's
** current ones (the model's own release, pointed at them for the time). */
void free_lists(mvu_command_t *commands, mvu_table_t *dictionary)
{
    mvu_command_t *keep_commands = mvu_commands;
    mvu_table_t *keep_dictionary = mvu_dictionary;
    mvu_commands = commands;
    mvu_dictionary = dictionary;
    mvu_model_free();
    mvu_commands = keep_commands;
    mvu_dictionary = keep_dictionary;
}

/* The number of entries of a null-terminated list (0 for none). */
size_t list_count(char *const *list)
{
    size_t n = 0;
    while (list != nullptr && list[n] != nullptr) n++;
    return n;
}

/* The command file at path into the model: the parse, the workspace and
** the point in time, and with all the tracking-column names and the
** duplicate check. 0, or -1 after the failing step's message. */
int read_command_file(const char *path, bool all)
{
    const char *failed = nullptr;
    if (MVU_Parse(path) != 0) {
        msg_write(MSG_ERROR, "Error parsing \"%s\"", or_empty(path));
        return -1;
    }
    if (MVU_WorkSpace_Validate() != 0)
        failed = "Invalid workspace.";
    else if (MVU_StorePIT() != 0)
        failed = "Error storing PIT information";
    else if (all && MVU_Find_Unique_Cols() != 0)
        failed = "Error finding unique column name";
    else if (all && MVU_DuplicateTargetTableCheck() != 0)
        failed = "Duplicate target tables not allowed";
    if (failed == nullptr) return 0;
    msg_write(MSG_ERROR, "%s", failed);
    return -1;
}

} // namespace

/* ---- the engine's start and end ---- */

int MVU_Init(const char *path, mvu_command_t **out)
{
    MVU_DBG(kMvu, "MVU_Init( %s )", or_empty(path));
    if (out != nullptr) *out = nullptr;
    if (MVU_SetCurrent() != 0 || MVU_SQLInit() != 0) {
        MVU_DBG(kMvu, "MVU_Init() FUNCFAIL");
        return -1;
    }
    int rc = mvu_dictionary == nullptr ? read_command_file(path, true) : 0;
    if (rc == 0 && MVU_SetupRestoreMode() != 0) {
        msg_write(MSG_ERROR, "Setting up the restore mode.");
        rc = -1;
    }
    if (rc == 0 && (MVU_Setup_Handles() != 0 || MVU_Setup_Restore(0) != 0)) {
        msg_write(MSG_ERROR, "Setup Handles");
        rc = -1;
    }
    if (rc != 0) {
        MVU_DBG(kMvu, "MVU_Init() FUNCFAIL");
        return -1;
    }
    if (out != nullptr) *out = mvu_commands;
    MVU_DBG(kMvu, "MVU_Init() FUNCSUCC");
    return 0;
}

int MVU_Init_Stage(void)
{
    const char *path = arc_config_command_file();
    MVU_DBG(kMvu, "MVU_Init_Stage( %s )", or_empty(path));
    int rc = read_command_file(path, false);
    MVU_DBG(kMvu, "MVU_Init_Stage() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_Exit(void)
{
    MVU_DBG(kMvu, "MVU_Exit( )");
    MVU_SQLExit();
    while (g_retired != nullptr) {
        retired_lists *r = g_retired;
        g_retired = r->next;
        free_lists(r->commands, r->dictionary);
        free(r);
    }
    MVU_DBG(kMvu, "MVU_Exit() FUNCSUCC");
    return 0;
}

int MVU_ResetCommands(void)
{
    MVU_DBG(kMvu, "MVU_ResetCommands( )");
    if (mvu_commands != nullptr || mvu_dictionary != nullptr) {
        auto *r = static_cast<retired_lists *>(calloc(1, sizeof(retired_lists)));
        if (r != nullptr) {
            r->commands = mvu_commands;
            r->dictionary = mvu_dictionary;
            r->next = g_retired;
            g_retired = r;
        } else {
            /* Nothing may be freed under the handles: without room to
            ** keep them the lists stay where they are, reachable. */
            msg_write(MSG_WARNING, "Out of memory");
            return 0;
        }
    }
    mvu_commands = nullptr;
    mvu_dictionary = nullptr;
    MVU_Temp_Storage_Release();
    mvu_scan_reset();
    return 0;
}

/* ---- the point in time and the current time ---- */

int MVU_GetPIT(dtime_t **out)
{
    if (out == nullptr) return 0;
    *out = nullptr;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!(c->flags & MVU_CMD_RESTORE) || c->pit == nullptr) continue;
        dtime_t *v = dt_malloc();
        if (v != nullptr && dt_copy(&c->pit->value, v) == 0) {
            *out = v;
        } else {
            dt_free(v);
        }
        break;
    }
    if (mvu_debug_on(kMvu)) {
        char text[128] = "CURRENT";
        if (*out != nullptr && dtime_to_text(*out, text) != 0) snprintf(text, sizeof text, "%s", "?");
        MVU_DBG(kMvu, "PIT is %.*s return pointer [%p]", kPitTextMax, text, static_cast<void *>(*out));
    }
    return 0;
}

int MVU_SetCurrent(void)
{
    dt_free(g_current_time);
    g_current_time = dt_malloc();
    if (g_current_time == nullptr) return out_of_memory();
    mvu_dt_set_current(g_current_time);
    return 0;
}

const dtime_t *mvu_current_time(void)
{
    static dtime_t fallback;
    if (g_current_time == nullptr && MVU_SetCurrent() != 0) {
        mvu_dt_set_current(&fallback);
        return &fallback;
    }
    return g_current_time;
}

int MVU_StorePIT(void)
{
    mvu_command_t *restore = nullptr;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!(c->flags & MVU_CMD_RESTORE)) continue;
        if (restore != nullptr) {
            msg_write(MSG_ERROR, "Multiple RESTORE commands found");
            return -1;
        }
        restore = c;
        MVU_DBG(kMvu, "Found PIT command 0x%08x", c->flags);
    }
    /* The tables point at the command's record; the command owns it. */
    if (restore != nullptr)
        for (mvu_table_t *t = mvu_dictionary; t != nullptr; t = t->next) t->pit = restore->pit;
    return 0;
}

/* ---- the restore mode ---- */

int MVU_SetupRestoreMode(void)
{
    if (!arc_log_is_logical_phase()) {
        for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
            if (!(c->flags & MVU_CMD_RESTORE)) continue;
            bool given = arc_log_test_mode(ARC_LOG_GIVEN_MASK) != 0;
            bool no_log = (c->flags & MVU_CMD_NO_LOG) != 0;
            if (given && no_log) {
                msg_write(MSG_STATUS, "Command line is overriding command file RESTORE option");
            } else if (given) {
                MVU_DBG(kMvu, "Using command line logical restore options");
            } else if (no_log) {
                msg_write(MSG_STATUS, "Restore only physical image of archive");
                arc_log_set_mode(0x4u);
            } else {
                MVU_DBG(kMvu, "Using command file logical restore options");
                arc_log_set_default_mode();
            }
        }
    }
    if (arc_log_test_mode(ARC_LOG_GIVEN_MASK) == 0) arc_log_set_default_mode();
    if ((arc_flags & ARC_F_TAPE) && (arc_flags & ARC_F_STDIO) &&
        arc_log_test_mode(ARC_LOG_PHYS | ARC_LOG_STAGE) == (ARC_LOG_PHYS | ARC_LOG_STAGE)) {
        msg_write(MSG_ERROR, "MV_TAPEDEV is set to STDIO.");
        msg_write(MSG_ERROR, "Must do physical and logical restore separately.");
        msg_write(MSG_ERROR, "Use options [-l phys] and [-l stage,apply] to do physical, then logical restore.");
        return -1;
    }
    return 0;
}

/* ---- the handles ---- */

int MVU_Setup_Handles(void)
{
    for (mvu_command_t *cmd = mvu_commands; cmd != nullptr; cmd = cmd->next) {
        if (cmd->state & MVU_STATE_HANDLE) continue;
        cmd->handle = nullptr;
        if (!extracts(cmd)) continue;
        MVU_DBG(kMvu, "Setup tables (src %s.%s dest %s.%s)",
                cmd->source != nullptr ? or_empty(cmd->source->database) : "",
                cmd->source != nullptr ? or_empty(cmd->source->table) : "",
                cmd->target != nullptr ? or_empty(cmd->target->database) : "",
                cmd->target != nullptr ? or_empty(cmd->target->table) : "");
        auto *h = static_cast<mvu_handle_t *>(calloc(1, sizeof(mvu_handle_t)));
        if (h == nullptr) return out_of_memory();
        /* Linked first: the error recorded on it disables this command. */
        cmd->handle = h;
        if (setup_one(cmd, h) != 0) {
            mvu_set_error(h, -1, __LINE__);
            cmd->handle = nullptr;
            handle_undo(h);
        }
    }
    return 0;
}

int MVU_SetupStmt(mvu_handle_t *h)
{
    if (h == nullptr || h->ah_dstobj == nullptr || h->ah_dsttab == nullptr) return -1;
    const mvu_object_t *o = h->ah_dstobj;
    char buf[MVU_SQL_IDENT_SIZE];

    /* The target: "owner".table, or the table alone. An external target
    ** is its temporary table (MVU_SQLCreateExternal named it in the
    ** dictionary entry), which the command's own name does not reach. */
    std::string target;
    bool external = (h->ah_dsttab->kind & MVU_TAB_EXTERNAL) && h->ah_dsttab->name != nullptr;
    if (external) {
        if (mvu_sql_ident(h->ah_dsttab->name, buf) != 0) return -1;
        target = buf;
    } else if (o->owner != nullptr && o->owner[0] != '\0') {
        std::string quoted(2 * strlen(o->owner) + 3, '\0');
        if (mvu_sql_literal(o->owner, MVU_SQL_LIT_OWNER, quoted.data(), quoted.size()) != 0) {
            msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, o->owner);
            return -1;
        }
        target = quoted.c_str();
        target += '.';
    }
    if (!external) {
        if (mvu_sql_ident(or_empty(o->table), buf) != 0) return -1;
        target += buf;
    }

    /* The columns in map order, and one placeholder each. */
    std::string columns, marks;
    for (int32_t i = 0; i < h->ah_colmapsize; i++) {
        mvu_column_t *c = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)h->ah_colmap[i].dst_colno, &c) != 0 || c == nullptr) {
            msg_write(MSG_ERROR, "\"%s.%s\" not found in dictionary", or_empty(h->ah_dsttab->name),
                      h->ah_colmap[i].dst_name);
            return -1;
        }
        if (mvu_sql_ident(or_empty(c->name), buf) != 0) return -1;
        if (i > 0) {
            columns += ", ";
            marks += ", ";
        }
        columns += buf;
        marks += '?';
    }

    static const char kShape[] = "INSERT INTO %s (%s) VALUES (%s)";
    size_t size = sizeof kShape + target.size() + columns.size() + marks.size();
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) return out_of_memory();
    snprintf(text, size, kShape, target.c_str(), columns.c_str(), marks.c_str());
    free(h->ah_insert);
    h->ah_insert = text;
    snprintf(h->ah_stmtname, MVU_AH_NAME_SIZE, "ah_sqlstmp_%05d", (int)h->ah_number);
    snprintf(h->ah_cursorname, MVU_AH_NAME_SIZE, "ah_sqlcsrp_%05d", (int)h->ah_number);
    MVU_DBG(kMvu, "Statement: %s", h->ah_insert);
    MVU_DBG(kMvu, "Statement Id: %s", h->ah_stmtname);
    MVU_DBG(kMvu, "Cursor name: %s", h->ah_cursorname);
    return 0;
}

int MVU_InitPBLOBList(mvu_handle_t *h)
{
    if (h == nullptr || h->ah_srctab == nullptr) return -1;
    int32_t n = 0;
    for (const mvu_column_t *c = h->ah_srctab->columns; c != nullptr; c = c->next) {
        int32_t low = c->type & 0xFF;
        if ((low == kByte || low == kText) && (c->storage & MVU_COL_IN_BLOBSPACE) == 0) n++;
    }
    h->ah_blobcount = n;
    if (n == 0) return 0;
    h->ah_blobs = static_cast<mvu_tuple_t *>(calloc((size_t)n, sizeof(mvu_tuple_t)));
    if (h->ah_blobs == nullptr) {
        h->ah_blobcount = 0;
        return out_of_memory();
    }
    return 0;
}

int MVU_Setup_Restore(int force)
{
    MVU_DBG(kMvu, "Setup_Restore( )");
    int rc = 0;
    int32_t held = 0, existed = 1;
    if (!arc_log_is_logical_phase()) {
        if (mvu_name_lock_or_wait(&held) != 0) {
            msg_write(MSG_ERROR, "Failed to acquire lock");
            rc = -1;
        }
        if (rc == 0 && held != 0 && mvu_name_setup(&existed) != 0) {
            msg_write(MSG_ERROR, "Failed to setup the name interface");
            rc = -1;
        }
        /* Every process sets up the targets of its own commands, whether or
        ** not it made the name interface. The interface outlives a physical
        ** restore (a later logical restore reads it), so finding it says
        ** nothing about this run's targets: a later run that left them to
        ** "the process that made it" inserted into tables never created, or
        ** whose tracking columns the earlier run had dropped again, and
        ** restored no smart large objects. The set-up takes a target that
        ** exists, and tracking columns that exist empty, as they are. */
        (void)force; /* asked what every process now does */
        if (rc == 0) {
            for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
                if ((c->state & MVU_STATE_TARGET_SQL) || !extracts(c)) continue;
                const mvu_object_t *t = c->target;
                MVU_DBG(kMvu, "Setup (dest %s.%s)", t != nullptr ? or_empty(t->database) : "",
                        t != nullptr ? or_empty(t->table) : "");
                if (c->handle == nullptr ||
                    MVU_SQLSetupPhys(c->handle, (c->state & MVU_STATE_COMPRESS_COPY) ? 1 : 0) != 0)
                    msg_write(MSG_ERROR, "Failed SQL setup for %s.%s", t != nullptr ? or_empty(t->database) : "",
                              t != nullptr ? or_empty(t->table) : "");
                c->state |= MVU_STATE_TARGET_SQL;
            }
        }
        if (mvu_name_unlock(held) != 0) rc = -1;
    }
    MVU_DBG(kMvu, "MVU_Setup_Restore( %s  lock %d master %d)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)held,
            existed == 0 ? 1 : 0);
    return rc;
}

/* ---- one table's insert path ---- */

int MVU_Open(mvu_handle_t **out, mvu_command_t *command)
{
    MVU_DBG(kMvu, "MVU_Open( %p, %p )", static_cast<void *>(out), static_cast<void *>(command));
    if (out != nullptr) *out = nullptr;
    mvu_handle_t *h = command != nullptr ? command->handle : nullptr;
    if (h == nullptr || MVU_InsertOpen(h) != 0) {
        MVU_DBG(kMvu, "MVU_Open() FUNCFAIL");
        return -1;
    }
    if (out != nullptr) *out = h;
    MVU_DBG(kMvu, "MVU_Open() FUNCSUCC");
    return 0;
}

int MVU_InsertOpen(mvu_handle_t *h)
{
    if (h == nullptr || h->ah_dsttab == nullptr) return -1;
    int rc = arc_log_is_logical_phase() ? MVU_LL_OpenInsert(h) : MVU_SQLOpen(h);
    if (rc != 0) return -1;
    /* The described values against the target's columns, in the order the
    ** insert text names them. */
    int32_t k = 0, counter = 1;
    for (const mvu_column_t *c = h->ah_dsttab->columns; c != nullptr && counter <= h->ah_dsttab->column_count;
         c = c->next, counter++) {
        if (c->number != counter) {
            msg_write(MSG_ERROR, "adc_colno %d != %d", (int)c->number, (int)counter);
            return -1;
        }
        if (k < h->ah_colmapsize && (uint32_t)c->number == h->ah_colmap[k].dst_colno) {
            if (MVU_SQLValidateColumnInSQLDA(h, k, c->name, c->type, c->length) != 0) return -1;
            k++;
        }
    }
    return MVU_SQLSetupSQLDA(h) != 0 ? -1 : 0;
}

int MVU_InsertNext(mvu_handle_t *handle) { return MVU_SQLNext(handle); }

int MVU_InsertClose(mvu_handle_t *h)
{
    if (h == nullptr) return -1;
    int rc = arc_log_is_logical_phase() ? MVU_LL_CloseInsert(h) : MVU_SQLClose(h);
    free(h->ah_insert);
    h->ah_insert = nullptr;
    h->ah_stmtname[0] = '\0';
    h->ah_cursorname[0] = '\0';
    return rc != 0 ? -1 : 0;
}

int MVU_Close(mvu_handle_t **handle, double *rows)
{
    mvu_handle_t *h = handle != nullptr ? *handle : nullptr;
    MVU_DBG(kMvu, "MVU_Close( %ld rows )", h != nullptr ? (long)h->ah_rows_delivered : 0L);
    if (h == nullptr) {
        MVU_DBG(kMvu, "MVU_Close() FUNCSUCC");
        return 0;
    }
    if (MVU_InsertClose(h) != 0 || (is_external_target(h) && MVU_ExternalClose(h) != 0)) {
        MVU_DBG(kMvu, "MVU_Close() FUNCFAIL");
        return -1;
    }
    if (rows != nullptr) *rows = h->ah_rows_delivered;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
        if (c->handle == h) c->handle = nullptr;
    handle_free(h);
    *handle = nullptr;
    MVU_DBG(kMvu, "MVU_Close() FUNCSUCC");
    return 0;
}

/* ---- storage spaces ---- */

void MVU_FreeStorageList(char **list)
{
    for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) free(list[i]);
    free(list);
}

int MVU_AddStorageInternal(char ***list, char *const *names)
{
    if (list == nullptr) return -1;
    if (*list == nullptr) {
        /* A new list starts with room for one name and its end. */
        *list = static_cast<char **>(calloc(2, sizeof(char *)));
        if (*list == nullptr) return out_of_memory();
    }
    for (size_t i = 0; names != nullptr && names[i] != nullptr; i++) {
        size_t n = list_count(*list);
        bool present = false;
        for (size_t j = 0; j < n && !present; j++) present = str_compare_nocase((*list)[j], names[i]) == 0;
        if (present) continue;
        char *copy = strdup(names[i]);
        if (copy == nullptr) return out_of_memory();
        /* n + 1 entries in use (the end included); one more for the new
        ** name. The list made above has that room already. */
        if (n > 0) {
            auto *grown = static_cast<char **>(realloc(*list, (n + 2) * sizeof(char *)));
            if (grown == nullptr) {
                free(copy);
                return out_of_memory();
            }
            *list = grown;
        }
        (*list)[n] = copy;
        (*list)[n + 1] = nullptr;
    }
    return 0;
}

int MVU_GetStorageInternal(const mvu_table_t *table, char ***out, int which)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    if (table == nullptr) return -1;
    const mvu_storage_t *s = which == 0 ? table->storage : table->sblob_spaces;
    int32_t count = which == 0 ? table->storage_count : table->sblob_space_count;
    if (count < 0) count = 0;
    auto *list = static_cast<char **>(calloc((size_t)count + 1, sizeof(char *)));
    if (list == nullptr) return out_of_memory();
    int32_t i = 0;
    for (; s != nullptr; s = s->next, i++) {
        if (i >= count) {
            msg_write(MSG_ERROR, "Table \"%s\": i %d >= num_storage %d", or_empty(table->name), (int)i, (int)count);
            MVU_FreeStorageList(list);
            return -1;
        }
        list[i] = strdup(or_empty(s->name));
        if (list[i] == nullptr) {
            MVU_FreeStorageList(list);
            return out_of_memory();
        }
    }
    *out = list;
    return 0;
}

int MVU_GetStorage(char ***names)
{
    if (names == nullptr) return -1;
    *names = nullptr;
    char **result = nullptr, **sblob = nullptr;
    int rc = 0;
    for (mvu_command_t *c = mvu_commands; c != nullptr && rc == 0; c = c->next) {
        if (!extracts(c)) continue;
        if (c->source == nullptr) {
            msg_write(MSG_ERROR, "Missing source object in command structure");
            rc = -1;
            break;
        }
        mvu_table_t *t = nullptr;
        if (MVU_GetDictionaryEntry(c->source, &t) != 0 || t == nullptr) {
            msg_write(MSG_ERROR, "Table \"%s\" not found in dictionary", or_empty(c->source->table));
            rc = -1;
            break;
        }
        char **spaces = nullptr;
        if (MVU_GetStorageInternal(t, &spaces, 0) != 0 || MVU_AddStorageInternal(&result, spaces) != 0) {
            MVU_FreeStorageList(spaces);
            msg_write(MSG_ERROR, "Internal error");
            rc = -1;
            break;
        }
        if (list_count(spaces) == 0) msg_write(MSG_WARNING, "Source table [%s] has no storage option", or_empty(t->name));
        MVU_FreeStorageList(spaces);
        if ((t->attributes & MVU_ATTR_SBLOB) && command_maps_sblob(c)) {
            spaces = nullptr;
            if (MVU_GetStorageInternal(t, &spaces, 1) != 0 || MVU_AddStorageInternal(&sblob, spaces) != 0) {
                MVU_FreeStorageList(spaces);
                msg_write(MSG_ERROR, "Internal error");
                rc = -1;
                break;
            }
            MVU_FreeStorageList(spaces);
        }
    }
    if (rc == 0 && (MVU_AddStorageInternal(&result, sblob) != 0)) {
        msg_write(MSG_ERROR, "Internal error");
        rc = -1;
    }
    MVU_FreeStorageList(sblob);
    if (rc != 0) {
        MVU_FreeStorageList(result);
        return -1;
    }
    *names = result;
    return 0;
}

int MVU_GetStorageForTable(mvu_handle_t *handle, char ***names)
{
    if (names != nullptr) *names = nullptr;
    if (handle == nullptr || handle->ah_srctab == nullptr) return -1;
    return MVU_GetStorageInternal(handle->ah_srctab, names, 0);
}

int MVU_IsStorageForTable(mvu_handle_t *handle, const char *space)
{
    bool found = false;
    if (handle != nullptr && handle->ah_srctab != nullptr && space != nullptr)
        for (const mvu_storage_t *s = handle->ah_srctab->storage; s != nullptr && !found; s = s->next)
            found = s->name != nullptr && str_compare_nocase(s->name, space) == 0;
    MVU_DBG(kMvu, "MVU_IsStorageForTable() %s", found ? "TRUE" : "FALSE");
    return found ? 1 : 0;
}
