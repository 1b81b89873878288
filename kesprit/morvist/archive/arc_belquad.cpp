/*
** The storage-manager archive device: each archived storage space and each
** logical log is one object of a storage manager reached through its
** backup-services library, loaded at run time (BAR_BSALIB_PATH). The
** objects are found in the backup catalogue (MV_BARCAT); the device loads
** the library, identifies the storage manager, opens one object per open,
** hands out its data block by block, and can pass an object through the
** restore filter (RESTORE_FILTER) with a reader thread feeding it.
**
** Distrusted: the catalogue and the sm_versions file (read line by line in
** bounded buffers; a line too long is skipped whole, every field must fit
** its field and every number its range), and the library's answers (a byte
** count above the block's buffer is a failed read, the provider text is
** taken inside the bytes given, the environment list is read to 32 entries
** of at most 1,024 characters). Failures are failures: an open that cannot
** open its object and a read that cannot read give -1, never the end of
** the data.
**
** Threads: with a restore filter, the reader thread works on its own data
** blocks and the handle's connection; the main thread touches the handle's
** connection again only after waiting for the thread. The server number
** found by the reader thread is kept under a lock here, never put into the
** process environment from that thread.
*/
#include "kesprit/morvist/archive/arc_belquad.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_device.h"
#include "kesprit/morvist/archive/arc_log_info.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_process.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "kesprit/morvist/tablerestore/mvu_match.h"
#include "platform/win_module.h"
#include "platform/win_spawn.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/stored_form.h"

#define DBG_DEV (DBG_BELQUAD | DBG_LOW)
#define DBG_FLT (DBG_FILTER | DBG_LOW)
// The last resort for the library path: bar_loadXBSA takes arc_config.bsalib_path first, then
// BAR_BSALIB_PATH, and comes here only when both are empty. The path names no drive, so Windows
// resolves it against the current one.
#define BAR_DEFAULT_LIB "\\vizururi\\bin\\libbsadwr.dll"
// Blocks that are not a multiple of this size are reported by read_block but still handed on, so a
// caller can receive a partial page.
#define BAR_PAGE 4096
#define BAR_LIST_STEP 100
#define BAR_FILTER_PIPE (1024 * 1024) /* bytes each filter pipe is asked to hold */

namespace {

/* The entry points, resolved by name. */
struct Entries {
    // bar_loadXBSA fills this struct as a plain array of thirteen pointers, so the members must
    // stay in the order of k_bsa_names and k_dwr_names, hold nothing but function pointers, and
    // agree in number with k_entries. A member moved alone would send a call to another entry
    // point. A pointer may be null, so callers test it before use.
    BSABeginTxn_t BeginTxn;
    BSACreateObject_t CreateObject;
    BSAEndData_t EndData;
    BSAEndTxn_t EndTxn;
    BSAGetData_t GetData;
    BSAGetObject_t GetObject;
    BSAGetEnvironment_t GetEnvironment;
    BSAInit_t Init;
    BSAQueryApiVersion_t QueryApiVersion;
    BSAQueryObject_t QueryObject;
    BSAQueryServiceProvider_t QueryServiceProvider;
    BSASendData_t SendData;
    BSATerminate_t Terminate;
};

// Position i here names the slot i of Entries; the two lists and the struct change together or not
// at all.
const char *const k_bsa_names[] = {"BSABeginTxn",        "BSACreateObject", "BSAEndData",
                                   "BSAEndTxn",          "BSAGetData",      "BSAGetObject",
                                   "BSAGetEnvironment",  "BSAInit",         "BSAQueryApiVersion",
                                   "BSAQueryObject",     "BSAQueryServiceProvider", "BSASendData",
                                   "BSATerminate"};
/* The maker's names in the same places; it has no environment call. */
const char *const k_dwr_names[] = {"dwrBeginTxn",        "dwrCreateObject", "dwrEndData",
                                   "dwrEndTxn",          "dwrGetData",      "dwrGetObject",
                                   nullptr,              "dwrInit",         "dwrQueryApiVersion",
                                   "dwrQueryObject",     "dwrQueryServiceProvider", "dwrSendData",
                                   "dwrTerminate"};
// The length of both name lists and of Entries; the load loops rely on it and nothing checks it.
const int k_entries = 13;

/* The process-wide state. Everything but the server number is written on
** the main thread only, before a reader thread runs. */
struct State {
    // Stays null until the entry points have been resolved, so a load that failed is tried again
    // by the next open.
    HMODULE lib = nullptr;
    Entries fn = {};
    bool dwr = false;
    // True once sm_name holds a lowercase name; arc_sm_identify then answers at once without
    // asking the library or reading the file again.
    bool sm_known = false;
    char sm_name[BAR_SM_NAME_LEN + 1] = "";
    char api_version[32] = "";
    // An array of owned pointers in restore order. A slot becomes null when its object is handed
    // to a caller or freed, so walking it must allow for null entries.
    bar_gfd_t **objects = nullptr; /* the physical restore's objects */
    int32_t nobjects = 0;
    int32_t cap = 0;
    int32_t next = 0;
    // Counts across handles, which is how an open knows whether its object is the first of the
    // restore and keeps its volume header.
    int32_t opened = 0; /* objects of the physical restore opened so far */
    // Says that the lists of the configuration were already turned into objects; without it each
    // open would build and append them again.
    bool set_up = false;
    // The handle given out for a log is also kept here, unlike a physical one, whose slot is
    // cleared. free_gfd clears this pointer when the holder frees the handle first, which prevents
    // a second free.
    bar_gfd_t *log_gfd = nullptr;    /* the object of the log being read */
    // Set by init_filter and kept until the handle is freed, so a non-null value means a reader
    // thread may be running. The thread function takes no argument and gets its handle from here.
    bar_gfd_t *filter_gfd = nullptr; /* the object the reader thread reads */
    // True while the current log stream may still yield further logs; next_object then tries the
    // next log id in it before starting another stream.
    bool stream_held = false;
    bool stream_taken = false;
};
// arc_belquad_reset replaces the whole struct by assignment. The server number and its lock stand
// outside it, since a mutex cannot be assigned and the number is shared between threads.
State g_st;

/* The server number found by the SERVERNUM retry, for the path names. */
std::mutex g_sn_lock;
// Guarded by g_sn_lock for reads and writes alike; an empty text means that no retry has found a
// number yet.
char g_servernum[32] = "";

// Indexed directly by the return code, from 0 to 34: code 14 gives "More data" and code 18 "No
// more data". A text added or removed shifts all later ones and must go with the bound in
// bar_rc_text.
const char *const k_rc_texts[] = {
    "Success",                 "Not used",              "Active object not found", "System error",
    "Authentication failure",  "Bad call sequence",     "Bad handle",              "Buffer too small",
    "Description too long",    "Object space too long", "Invalid token",           "Invalid vote",
    "Invalid keyword",         "Match exists",          "More data",               "More rules",
    "New token required",      "No match",              "No more data",            "No resources",
    "Null data block pointer", "Null object name",      "Null pointer",            "Null rule id",
    "Object name too long",    "Object not empty",      "Object not found",        "Object info too long",
    "Object name too long",    "Operation not authorized", "Old token required",   "Token has expired",
    "Transaction aborted",     "Unmatched quote",       "User owns objects"};

/* "%d [%d]": process and thread. */
struct PidText {
    // Two ids of at most eleven characters, a blank and the brackets need far less than 48 bytes.
    // The thread id is what tells the reader thread's messages from the main thread's, as both
    // share the process id.
    char t[48];
    PidText() { snprintf(t, sizeof t, "%d [%d]", (int)GetCurrentProcessId(), (int)GetCurrentThreadId()); }
};

// The comparison is case sensitive, so the name must have gone through lower first, as
// arc_sm_identify does before it stores sm_name.
bool is_vx(const char *name) { return strcmp(name, "varnek") == 0 || strcmp(name, "vxm") == 0; }

void lower(char *s)
{
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
    for (; *s; s++) *s = (char)tolower((unsigned char)*s);
}

// The presence of the log information decides the mode for the whole device: with it, opens walk
// the logical logs; without it, they walk the list of physical objects.
bool logical() { return arc_log_info != nullptr; }

bool filter_configured() { return arc_config.restore_filter[0] != '\0'; }

/* The server number of the log path names: the one found by the retry,
** else VIZURURISERVERNUM, else none. */
void servernum_text(char *out, size_t size)
{
    {
        // The text is copied out while the lock is held, since the reader thread may be writing
        // the number in barGetObject at the same moment. The block ends the lock before the
        // environment is looked at.
        std::lock_guard<std::mutex> g(g_sn_lock);
        if (g_servernum[0] != '\0') {
            snprintf(out, size, "%s", g_servernum);
            return;
        }
    }
    const char *e = getenv("VIZURURISERVERNUM");
    snprintf(out, size, "%s", e != nullptr ? e : "");
}

/* The active view after a call with the set's block of g's mode. */
void take_view(const bar_gfd_t *g, bar_blocks_t *set)
{
    // In mode 1 the library filled the short block, in any other mode the long one. The rest of
    // the code reads only active, so this must follow each library call that fills a block;
    // otherwise active still shows the byte count of the call before.
    if (g->buffer_mode == 1) {
        set->active.bufferLen = set->shrt.bufferLen;
        set->active.numBytes = set->shrt.numBytes;
        set->active.bufferPtr = set->shrt.bufferPtr;
    } else {
        set->active = set->lng;
    }
}

/* Readies the set's blocks for a call: full length, no bytes. */
void *ready_block(const bar_gfd_t *g, bar_blocks_t *set)
{
    // The lengths are set anew before each call because the library writes into these structs. A
    // size above the 16-bit limit becomes 0 here instead of wrapping; make_gfd refuses such a size
    // in mode 1, so the zero is met only where the long block is used.
    set->shrt.bufferLen = (uint16_t)(g->block_size <= BAR_SHORT_MAX ? g->block_size : 0);
    set->shrt.numBytes = 0;
    set->lng.bufferLen = (uint32_t)g->block_size;
    set->lng.numBytes = 0;
    return g->buffer_mode == 1 ? (void *)&set->shrt : (void *)&set->lng;
}

/* The storage manager's byte count checked against the buffer: false (and
** the message) when it claims more than the buffer holds. */
bool count_fits(bar_blocks_t *set)
{
    // A count equal to the buffer length is a full block and passes. For a block of 32768 bytes,
    // 32768 is accepted and 32769 is refused.
    if (set->active.numBytes <= set->active.bufferLen) return true;
    MSGW(MSG_ERROR, "Storage manager returned %d bytes for a block of %d", (int)set->active.numBytes,
         (int)set->active.bufferLen);
    // The count is cleared so that code looking at the view after the failure finds no bytes to
    // copy or write.
    set->active.numBytes = 0;
    return false;
}

/* The set the calling thread reads through. */
bar_blocks_t *my_set(bar_gfd_t *g) { return filter_is_parent() ? &g->main : &g->filt; }

/* ---- the catalogue ---- */

/* A decimal of at most 32 bits: signed ones may start with '-'. */
bool parse_num(const char *s, bool is_unsigned, int64_t *out)
{
    // Accepts digits only, with no plus sign, blanks or trailing text. An empty text or a lone "-"
    // is refused by the test for the end of the string after the sign.
    const char *p = s;
    bool neg = false;
    if (!is_unsigned && *p == '-') {
        neg = true;
        p++;
    }
    if (*p == '\0') return false;
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v cannot overflow its 64 bits however long the text is: the
        // largest value that goes on is 4294967295, and ten times that plus nine still fits
        // easily.
        if (v > 4294967295LL) return false;
    }
    if (neg) v = -v;
    // The loop allows the unsigned range for both kinds, so the signed range is narrowed here.
    // "3000000000" passes as unsigned and fails as signed, while "-2147483648" is just inside.
    if (is_unsigned ? v > 4294967295LL : (v > 2147483647LL || v < -2147483648LL)) return false;
    *out = v;
    return true;
}

/* Splits a catalogue line into its nineteen fields: false when it is no entry. */
bool parse_entry(char *line, bar_cat_entry_t *e)
{
    char *f[20];
    int n = 0;
    // Works in place: each field is ended by a null byte written into the caller's line, and f
    // holds pointers into it. Twenty slots are allowed so that text after the nineteenth field
    // does no harm; it is ignored.
    for (char *p = line; *p && n < 20;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p == '\0') break;
        f[n++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') p++;
        if (*p) *p++ = '\0';
    }
    if (n < 19) return false;
    // Reached once the line has enough fields, while the checks that follow can still fail. The
    // caller must therefore use the entry only when the result is true.
    memset(e, 0, sizeof *e);
    /* Texts: positions 1 2 3 9 10 11 16 17, each inside its field. */
    const int texts[] = {0, 1, 2, 8, 9, 10, 15, 16};
    // The lengths of all eight texts are checked before the first strcpy further down, which
    // copies without a bound and depends on this.
    for (int i : texts)
        if (strlen(f[i]) >= BAR_TEXT_LEN) return false;
    /* Numbers: 4 5 6 12-15 18 signed, 7 8 19 unsigned. */
    int64_t v[19];
    const int nums[] = {3, 4, 5, 6, 7, 11, 12, 13, 14, 17, 18};
    // All eleven numbers must parse for the line to count, even those not stored in the entry. A
    // bad value in one of them makes the whole line no catalogue entry.
    for (int i : nums)
        if (!parse_num(f[i], i == 6 || i == 7 || i == 18, &v[i])) return false;
    strcpy(e->server, f[0]);
    strcpy(e->object, f[1]);
    strcpy(e->type, f[2]);
    e->action_id = (int32_t)v[4];
    e->level = (int32_t)v[5];
    e->copy_high = (uint32_t)v[6];
    e->copy_low = (uint32_t)v[7];
    strcpy(e->date, f[8]);
    strcpy(e->time, f[9]);
    e->objinfo_id = (uint32_t)v[18];
    return true;
}

/* The entry's date and time as a DATETIME into value: 0, or the code. */
int entry_time(const bar_cat_entry_t *e, mvu_datetime_t *value)
{
    // Each text is at most BAR_TEXT_LEN - 1 characters, so both with a blank and the terminator
    // need twice BAR_TEXT_LEN bytes at most and are never cut.
    char text[2 * BAR_TEXT_LEN + 2];
    snprintf(text, sizeof text, "%s %s", e->date, e->time);
    return dt_cvasc(text, value);
}

/* Copies the chosen entry into g. */
void take_entry(bar_gfd_t *g, const bar_cat_entry_t *e, const mvu_datetime_t *when)
{
    // The texts are copied, so g does not depend on the entry, which lives only for the duration
    // of the callback. The time is copied too, and only if both g and the caller have one.
    g->action_id = e->action_id;
    snprintf(g->server, sizeof g->server, "%s", e->server);
    snprintf(g->object, sizeof g->object, "%s", e->object);
    snprintf(g->type, sizeof g->type, "%s", e->type);
    g->level = e->level;
    g->copy_high = e->copy_high;
    g->copy_low = e->copy_low;
    g->objinfo_id = e->objinfo_id;
    if (g->obj_time != nullptr && when != nullptr) dt_copy(when, g->obj_time);
}

struct AidSearch {
    bar_gfd_t *g;
    int32_t aid;
    bool found;
    mvu_datetime_t *tmp;
    mvu_datetime_t *best;
};

// Copies the entry with the wanted action id into the handle. It returns true even after a match,
// so the catalogue is read to its end and, where an id occurs twice, the later line with a
// convertible date wins.
bool aid_line(const bar_cat_entry_t *e, int32_t, void *arg)
{
    AidSearch *s = static_cast<AidSearch *>(arg);
    if (e->action_id != s->aid) return true;
    int rc = entry_time(e, s->tmp);
    if (rc != 0) {
        char text[2 * BAR_TEXT_LEN + 2];
        snprintf(text, sizeof text, "%s %s", e->date, e->time);
        MSGW(MSG_ERROR, "Unable to convert date %s error (%d)\n\tSkipping action id %d", text, rc, (int)e->action_id);
        return true;
    }
    take_entry(s->g, e, s->tmp);
    s->found = true;
    return true;
}

struct NewestSearch {
    bar_gfd_t *g;
    const char *name;            /* pattern of a storage space */
    const char *logname;         /* log id text of a log object */
    const mvu_datetime_t *pit;
    bool found;
    mvu_datetime_t *tmp;
    mvu_datetime_t *best;
};

// Keeps the newest fitting entry while the catalogue is read once from top to bottom. With a time
// limit of 12:00 and entries of 10:00, 12:00 and 14:00, the first is taken, the second replaces it
// because the limit itself is allowed, and the third is passed over. An entry whose date cannot be
// converted or compared is skipped with a message.
bool newest_line(const bar_cat_entry_t *e, int32_t, void *arg)
{
    NewestSearch *s = static_cast<NewestSearch *>(arg);
    bool is_log = strcmp(e->type, "L") == 0;
    // The search for a log wants the exact object text and type "L". The search for a storage
    // space takes the other types, of level 0 only, and compares by pattern, so one pattern can
    // fit several spaces, of which the newest entry wins.
    if (s->logname != nullptr) {
        if (!is_log || strcmp(e->object, s->logname) != 0) return true;
    } else {
        if (is_log || e->level != 0) return true;
        if (!mvu_match_pattern(e->object, s->name)) return true;
    }
    int rc = entry_time(e, s->tmp);
    if (rc != 0) {
        char text[2 * BAR_TEXT_LEN + 2];
        snprintf(text, sizeof text, "%s %s", e->date, e->time);
        MSGW(MSG_ERROR, "Unable to convert date %s error (%d)\n\tSkipping action id %d", text, rc, (int)e->action_id);
        return true;
    }
    if (s->pit != nullptr) {
        int c = dt_compare(s->tmp, s->pit);
        // The value -2 means that the comparison failed. It is negative too, so it must be tested
        // before the sign is used; otherwise a failed comparison would pass for "older than the
        // limit".
        if (c == -2) {
            MSGW(MSG_ERROR, "Unable to compare dates error (%d)\n\tSkipping action id %d", c, (int)e->action_id);
            return true;
        }
        if (c > 0) {
            msg_write(DBG_DEV, "object (aid = %d) new than pit", (int)e->action_id);
            return true;
        }
    }
    if (s->found) {
        int c = dt_compare(s->tmp, s->best);
        if (c == -2) {
            MSGW(MSG_ERROR, "Unable to compare dates\n\tSkipping action id %d", (int)e->action_id);
            return true;
        }
        // Only a strictly older entry is dropped. Of two entries with equal times, the one further
        // down the catalogue replaces the other.
        if (c < 0) return true;
    }
    // tmp is overwritten by the next line, so the time to beat needs a value of its own.
    dt_copy(s->tmp, s->best);
    take_entry(s->g, e, s->tmp);
    s->found = true;
    return true;
}

/* Runs a search with its two scratch values: 0 found, -1 not (or no file). */
template <typename S> int search(S *s, bar_cat_fn fn)
{
    /* The dates convert through the client runtime, which a validation
    ** run has not started otherwise. */
    if (!rt_library_initialised()) rt_library_init();
    // The two values serve all lines of the search, so nothing is allocated per entry. They are
    // freed before the return; what the caller needs has by then been copied into g by take_entry.
    s->tmp = dt_malloc();
    mvu_datetime_t *best = dt_malloc();
    if (s->tmp == nullptr || best == nullptr) {
        dt_free(s->tmp);
        dt_free(best);
        return -1;
    }
    s->best = best;
    int rc = bar_catalogue_read(arc_config.qvbar, fn, s);
    dt_free(s->tmp);
    dt_free(best);
    // A catalogue that cannot be read and one without a fitting entry give the same -1; the
    // messages tell them apart.
    return rc == 0 && s->found ? 0 : -1;
}

/* ---- the physical restore's objects ---- */

bool list_add(bar_gfd_t *g)
{
    if (g_st.nobjects == g_st.cap) {
        int32_t cap = g_st.cap + BAR_LIST_STEP;
        // The result goes into a local first: when realloc fails, the old array is still valid and
        // remains reachable through g_st.objects.
        void *p = realloc(g_st.objects, sizeof(bar_gfd_t *) * (size_t)cap);
        if (p == nullptr) {
            MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)(sizeof(bar_gfd_t *) * (size_t)cap), errno);
            return false;
        }
        g_st.objects = static_cast<bar_gfd_t **>(p);
        g_st.cap = cap;
    }
    g_st.objects[g_st.nobjects++] = g;
    return true;
}

// An action id of 0 cannot be left in place, because arc_belquad_open returns the id and its
// callers read 0 as "no more objects". The object would end the restore instead of being read, so
// it is given 1.
void aid_zero_physical(bar_gfd_t *g)
{
    if (g->action_id != 0) return;
    MSGW(MSG_WARNING,
         "Inconsistent action id in qvbar file for object %s.  If the restore completes as expected, then ignore "
         "warning, else please run torlund to correct the qvbar file.",
         g->object);
    g->action_id = 1;
}

int setup_objects(void)
{
    // A list of action ids takes precedence over the storage space names. It ends at the first 0,
    // so a list that begins with 0 counts as none and the names are used.
    if (arc_config.actionid_list != nullptr && arc_config.actionid_list[0] != 0) {
        msg_write(MSG_STATUS, "Using action ids, not dbspace names");
        for (int32_t *a = arc_config.actionid_list; *a != 0; a++) {
            msg_write(DBG_DEV, "Setup gfd for aid %d", (int)*a);
            bar_gfd_t *g = nullptr;
            if (make_gfd(&g) != 0) {
                MSGW(MSG_ERROR, "Can not allocate gfd structure.");
                // An object that cannot be set up is reported and left out, and the others are
                // still tried. Only when none remains does the setup fail as a whole.
                continue;
            }
            if (bar_find_action_id(g, *a) != 0) {
                MSGW(MSG_ERROR, "Unable to find actionid %d in the qvbar file.", (int)*a);
                free_gfd(&g);
                continue;
            }
            aid_zero_physical(g);
            if (!list_add(g)) free_gfd(&g);
        }
    } else if (arc_config.dbspace_list != nullptr) {
        for (char **n = arc_config.dbspace_list; *n != nullptr; n++) {
            msg_write(DBG_DEV, "Setup gfd for dbspace %s", *n);
            bar_gfd_t *g = nullptr;
            if (make_gfd(&g) != 0) {
                MSGW(MSG_ERROR, "Can not allocate gfd structure.");
                continue;
            }
            if (bar_find_dbspace(g, *n, arc_config.point_in_time) != 0) {
                MSGW(MSG_ERROR, "Unable to find dbspace %s in the qvbar file.", *n);
                MSGW(MSG_WARNING, "For point in time restore, the time specified must be after the archive was taken");
                free_gfd(&g);
                continue;
            }
            msg_write(MSG_STATUS_FILE, "dbspace name: %s\t aid: %d", *n, (int)g->action_id);
            aid_zero_physical(g);
            if (!list_add(g)) free_gfd(&g);
        }
    }
    g_st.set_up = true;
    g_st.next = 0;
    if (g_st.nobjects == 0) {
        MSGW(MSG_ERROR, "Unable setup Level 0 objects");
        return -1;
    }
    return 0;
}

/* ---- the logical restore's objects ---- */

bar_gfd_t *log_object(int32_t logid)
{
    arc_log_info_t *li = arc_log_info;
    // A stop log id of 0 means no limit. With a stop in log 7, log 8 is refused at once, while log
    // 7 is refused only if the current position is already past the stop position.
    if (li->stop.logid != 0 &&
        (logid > li->stop.logid || (logid == li->stop.logid && li->stop.pos < li->cur.pos)))
        return nullptr;
    if (g_st.log_gfd != nullptr) free_gfd(&g_st.log_gfd);
    bar_gfd_t *g = nullptr;
    if (make_gfd(&g) != 0) return nullptr;
    msg_write(DBG_DEV, "Looking for logical log %d", (int)logid);
    if (bar_find_log(g, logid) != 0) {
        free_gfd(&g);
        return nullptr;
    }
    if (g->action_id == 0) {
        MSGW(MSG_WARNING,
             "Inconsistent action id in qvbar file for object %s.If the restore completes as expected then ignore "
             "warning, else please run torlund to correct the qvbar file",
             g->object);
        g->action_id = 1;
    }
    g_st.log_gfd = g;
    return g;
}

// Hands out the next object, or null when there are no more. In a physical restore it walks the
// list once. In a logical restore it moves on to the next log id, first in the stream already held
// and then, if that gives no object, in newly started streams until one does or no stream is left.
bar_gfd_t *next_object(void)
{
    if (!logical()) {
        if (g_st.next >= g_st.nobjects) return nullptr;
        bar_gfd_t *g = g_st.objects[g_st.next];
        // The slot is cleared as the object leaves it: from here on the caller owns the handle,
        // and arc_belquad_reset will not free it.
        g_st.objects[g_st.next++] = nullptr;
        return g;
    }
    arc_log_info_t *li = arc_log_info;
    bar_gfd_t *g = nullptr;
    li->cur.logid++;
    li->cur.pos = 0;
    if (g_st.stream_held) {
        if (!arc_log_dump_mode) mvu_name_update_position(li->stream, li->cur.logid, li->cur.pos);
        g = log_object(li->cur.logid);
    }
    while (g == nullptr) {
        /* A log dump reads its one stream; a restore takes the next one. */
        if (arc_log_dump_mode && g_st.stream_taken) return nullptr;
        int32_t rc = arc_log_stream_start();
        g_st.stream_taken = true;
        if (rc != 0) {
            g_st.stream_held = false;
            return nullptr;
        }
        g_st.stream_held = true;
        // The log id is read again here and not kept from before the loop, since cur is shared
        // with the stream code, which may have moved it.
        g = log_object(li->cur.logid);
    }
    return g;
}

/* Ends a failed open: 0 handed back as the end is not ours; -1. */
int32_t failed_open(bar_gfd_t *g, void **handle, uint8_t **buf, const PidText &pid)
{
    if (g != nullptr && ((filter_configured()) || g->bar_lastfunc == BAR_LF_INIT))
        MSGW(MSG_ERROR, "Could not find action id %d ", (int)g->action_id);
    if (g != nullptr) {
        // Closing comes before freeing because the close passes the connection stored in g->xbsa
        // to the library, and free_gfd releases that memory without ending the session.
        arc_belquad_close(g);
        free_gfd(&g);
    }
    *handle = nullptr;
    if (buf != nullptr) *buf = nullptr;
    msg_write(DBG_DEV, "arc_belquad_open: pid=%s ( 0 ) Complete", pid.t);
    return -1;
}

/* The BSAEndTxn / BSABeginTxn pair around the retry: 0 or -1. */
int restart_txn(bar_gfd_t *g, const PidText &pid)
{
    // A failed end is reported but does not stop the retry; what decides is whether a new
    // transaction can be begun, since the next BSAGetObject needs one.
    int rc = g_st.fn.EndTxn != nullptr ? g_st.fn.EndTxn(*g->xbsa, BSA_VOTE_ABORT) : BSA_RC_SYSTEM_ERROR;
    if (rc != 0) MSGW(MSG_ERROR, "BSAEndTxn returned %d (%s), pid=%s\n", rc, bar_rc_text(rc), pid.t);
    rc = g_st.fn.BeginTxn != nullptr ? g_st.fn.BeginTxn(*g->xbsa) : BSA_RC_SYSTEM_ERROR;
    if (rc != 0) {
        MSGW(MSG_ERROR, "BSABeginTxn failed with %d (%s), pid=%s\n", rc, bar_rc_text(rc), pid.t);
        return -1;
    }
    return 0;
}

// The codes after which a data block can be used. "No more data" belongs to them because the last
// bytes of an object may come with that code.
bool ok_code(int rc) { return rc == BSA_RC_MORE_DATA || rc == 0 || rc == BSA_RC_NO_MORE_DATA; }

/* Whether the n bytes at p begin with an archive's volume header page (a
** tape page of the archive-header kind, no storage space's control page). */
bool archive_header(const uint8_t *p, int32_t n)
{
    // The length is tested before the flags are read, so a block shorter than a page header is
    // never looked into.
    if (p == nullptr || n < PG_HEADER_SIZE || !arc_pg_is_tape(p)) return false;
    uint16_t fl = arc_pg_flags(p);
    // Both bits of 0x5 must be set and 0x4000 must be clear: 0x0005 is accepted, 0x0001 lacks a
    // bit, and 0x4005 is refused for the bit that must be clear.
    return (fl & 0x5) == 0x5 && (fl & 0x4000) == 0;
}

void free_env(char **env)
{
    if (env == nullptr) return;
    // Walks to the first null entry, so the list must be null-terminated, as env_list builds it by
    // clearing one slot more than it fills.
    for (char **e = env; *e != nullptr; e++) free(*e);
    free(env);
}

/* A null-terminated list of copies of the texts; null without memory. */
char **env_list(const char *a, const char *b)
{
    char **l = static_cast<char **>(calloc(3, sizeof(char *)));
    if (l == nullptr) return nullptr;
    l[0] = strdup(a);
    if (b != nullptr) l[1] = strdup(b);
    if (l[0] == nullptr || (b != nullptr && l[1] == nullptr)) {
        free_env(l);
        return nullptr;
    }
    return l;
}

bool alloc_set(bar_blocks_t *set, int32_t size)
{
    // The short and the long block share this one buffer, so a reader finds the data at the same
    // address in either mode. It is freed once, through lng.bufferPtr, and never through the short
    // block.
    void *b = calloc(1, (size_t)size);
    if (b == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)size, errno);
        return false;
    }
    set->lng.bufferPtr = b;
    set->lng.bufferLen = (uint32_t)size;
    set->shrt.bufferPtr = b;
    set->shrt.bufferLen = (uint16_t)(size <= BAR_SHORT_MAX ? size : 0);
    set->active = set->lng;
    return true;
}

/* Waits for the handle's reader thread when this is the main thread. */
void join_reader(bar_gfd_t *g)
{
    // The second test makes the call harmless on the reader thread, which gets here when it closes
    // its own session; without it the thread would wait for itself. The first keeps a second wait
    // from happening, as the flag is cleared after one.
    if (!g->filter_started || !filter_is_parent()) return;
    filter_close_and_wait(0);
    g->filter_started = 0;
}

} // namespace

/* ---- return codes, loading, identification ---- */

const char *bar_rc_text(int rc)
{
    if (rc < 0 || rc > 34) return "Unkown return code";
    return k_rc_texts[rc];
}

int bar_loadXBSA(void)
{
    if (g_st.dwr) return 0;
    if (g_st.lib != nullptr) return 0; /* loaded once; it stays loaded */
    msg_write(DBG_DEV, "bar_loadXBSA: on entry, shl_initialized = %ld", 0L);
    const char *path = arc_config.bsalib_path;
    if (path[0] == '\0') path = getenv("BAR_BSALIB_PATH");
    if (path == nullptr || path[0] == '\0') path = BAR_DEFAULT_LIB;
    HMODULE h = LoadLibraryA(path);
    if (h == nullptr) {
        MSGW(MSG_CRITICAL, "XBSA Load DLL failed for %s", path);
        return -1;
    }
    // Treats the struct as an array of pointers, which holds as long as its members are all
    // function pointers of one size.
    void **slots = reinterpret_cast<void **>(&g_st.fn);
    for (int i = 0; i < k_entries; i++) {
        FARPROC p = GetProcAddress(h, k_bsa_names[i]);
        // A missing entry point is noted and its slot stays null, but the load goes on. Whether it
        // matters is settled where the function would be called.
        if (p == nullptr)
            msg_write(MSG_STATUS_FILE, "bar_loadXBSA: INFO: NT_GetProcAddress for %s returned %d.", k_bsa_names[i],
                      (int)GetLastError());
        slots[i] = reinterpret_cast<void *>(p);
    }
    msg_write(DBG_DEV, "bar_loadXBSA: shl_initialized set to %ld", 1L);
    // One exported name is enough to tell the maker's library. The slots filled above are then
    // written again from the second list, including the null for the environment call, so no entry
    // of the first pass remains.
    if (GetProcAddress(h, "dwrQueryApiVersion") != nullptr) {
        msg_write(DBG_DEV, "bar_loadXBSA: DWR has been detected.");
        /* The maker's names from the library found, which stays loaded. */
        for (int i = 0; i < k_entries; i++) {
            if (k_dwr_names[i] == nullptr) {
                slots[i] = nullptr;
                continue;
            }
            FARPROC p = GetProcAddress(h, k_dwr_names[i]);
            if (p == nullptr)
                msg_write(MSG_STATUS_FILE, "bar_loadXBSA: INFO: NT_GetProcAddress for %s returned %d.",
                          k_dwr_names[i], (int)GetLastError());
            slots[i] = reinterpret_cast<void *>(p);
        }
        g_st.dwr = true;
        msg_write(DBG_DEV, "bar_loadXBSA: DWR has been Loaded.");
    }
    g_st.lib = h;
    msg_write(DBG_DEV, "bar_loadXBSA: return %d", 0);
    return 0;
}

int arc_load_lib_UT(void)
{
    msg_write(MSG_STATUS, "arc_load_lib_UT is not implimented for this platform.\n");
    return 0;
}

// Must be called before arc_sm_identify falls back to the sm_versions file, because that search
// compares the second field of each line with this text.
void arc_sm_set_api_version(const char *text) { snprintf(g_st.api_version, sizeof g_st.api_version, "%s", text); }

const char *arc_sm_name(void) { return g_st.sm_known ? g_st.sm_name : ""; }

// Finds the lowercase name of the storage manager: 1 when it is known, 0 when not. The library is
// asked first; if it has no such call, the call fails, or QRV_BAR_NO_BSA_PROVIDER is set, the
// sm_versions file decides. The name later selects owner and buffer mode in make_gfd.
int arc_sm_identify(void)
{
    if (g_st.sm_known) return 1;
    if (getenv("QRV_BAR_NO_BSA_PROVIDER") == nullptr && g_st.fn.QueryServiceProvider != nullptr) {
        char text[BSA_PROVIDER_LEN + 1];
        memset(text, 0, sizeof text);
        // The library is told one byte less than the buffer holds, which leaves room for the
        // terminator set after the call.
        uint32_t len = BSA_PROVIDER_LEN;
        char delim = '\0';
        int rc = g_st.fn.QueryServiceProvider(&len, &delim, text);
        if (rc != 0) {
            msg_write(MSG_STATUS_FILE, "Storage Manager is not BSAQueryServiceProvider capable. Using sm_versions file");
        } else {
            /* Taken inside the bytes given, whatever the library says. */
            text[BSA_PROVIDER_LEN] = '\0';
            char *parts[3] = {text, nullptr, nullptr};
            char *p = text;
            for (int i = 1; i < 3; i++) {
                // Splits at most twice, so any further delimiters stay in the version text. With
                // '|' as delimiter, "A|Store|3" gives vendor "A", name "Store" and version "3",
                // and the stored name is "store". Without a delimiter the whole text is the vendor
                // and the name is empty.
                p = delim != '\0' ? strchr(p, delim) : nullptr;
                if (p == nullptr) break;
                *p++ = '\0';
                parts[i] = p;
            }
            const char *vendor = parts[0], *name = parts[1] ? parts[1] : "", *version = parts[2] ? parts[2] : "";
            msg_write(MSG_STATUS_FILE, "Using %s's %s version %s as the Storage Manager. XBSA API version is %s.",
                      vendor, name, version, g_st.api_version);
            snprintf(g_st.sm_name, sizeof g_st.sm_name, "%s", name);
            lower(g_st.sm_name);
            msg_write(MSG_STATUS_FILE, "Determined Storage Manager to be %s.", g_st.sm_name);
            g_st.sm_known = true;
            return 1;
        }
    }
    const char *inst = getenv("DIZUROZAVOR");
    if (inst == nullptr || inst[0] == '\0') inst = ARC_DEFAULT_INSTDIR;
    char path[1100];
    snprintf(path, sizeof path, "%s%cetc%csm_versions", inst, '/', '/');
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Unable to open file '%s'.", path);
        return 0;
    }
    char line[BAR_SMV_LINE + 2];
    char name[BAR_SM_NAME_LEN + 1] = "";
    bool any = false, inconsistent = false, match = false;
    while (!match && fgets(line, sizeof line, f) != nullptr) {
        size_t n = strlen(line);
        // No newline at the end means the buffer was too small, unless the file ended there: a
        // last line without a newline is still a proper line.
        if (n > 0 && line[n - 1] != '\n' && !feof(f)) {
            /* Too long: the rest of the line is skipped, never read as a line. */
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        msg_write(DBG_DEV, "Read line from sm_versions: %s", line);
        char *f1 = line;
        char *f2 = strchr(f1, '|');
        if (f2 == nullptr) continue;
        *f2++ = '\0';
        // Only lines whose first field is "1" are considered. From "1|1.0.1|ZLP|x" the version is
        // "1.0.1" and the name "ZLP"; whatever follows the third field is cut off.
        if (strcmp(f1, "1") != 0) continue;
        char *f3 = strchr(f2, '|');
        if (f3 == nullptr) continue;
        *f3++ = '\0';
        char *end = strchr(f3, '|');
        if (end != nullptr) *end = '\0';
        // Tested before the version is compared, so a line whose name does not fit cannot end the
        // search as a match.
        if (strlen(f3) > BAR_SM_NAME_LEN) continue;
        if (strcmp(f2, g_st.api_version) == 0) {
            msg_write(DBG_DEV, "Found line matching XBSA version number.");
            match = true;
        }
        // Notes whether the usable lines disagree. The name of the latest line is kept, and since
        // the loop ends at a match, after a match it is the matching line's name.
        if (any && strcmp(name, f3) != 0) inconsistent = true;
        snprintf(name, sizeof name, "%s", f3);
        any = true;
    }
    fclose(f);
    if (!match) {
        MSGW(MSG_WARNING, "BSA version is %s. This version does not match with the version(s) specified in %s.",
             g_st.api_version, path);
        // Without a matching version the name is still accepted if all usable lines gave the same
        // one, and then only the warning is written. Two different names, or no usable line at
        // all, leave the storage manager unknown.
        if (inconsistent || !any) {
            MSGW(MSG_ERROR, "Error identifying storage manager in XBSA shared library or sm_versions file.");
            return 0;
        }
    }
    snprintf(g_st.sm_name, sizeof g_st.sm_name, "%s", name);
    lower(g_st.sm_name);
    msg_write(MSG_STATUS_FILE, "Determined Storage Manager to be %s.", g_st.sm_name);
    g_st.sm_known = true;
    return 1;
}

/* ---- the catalogue ---- */

int bar_catalogue_read(const char *path, bar_cat_fn fn, void *arg)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Unable to open qvbar file %s - %d", path, errno);
        return -1;
    }
    char line[BAR_CAT_LINE + 2];
    int32_t lineno = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        // Counted before any check, so the numbers in the messages agree with the lines of the
        // file even after blank or skipped ones.
        lineno++;
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] != '\n' && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            MSGW(MSG_WARNING, "Line %d of %s is too long", (int)lineno, path);
            continue;
        }
        bool blank = true;
        for (size_t i = 0; i < n; i++)
            if (!isspace((unsigned char)line[i])) blank = false;
        if (blank) continue;
        bar_cat_entry_t e;
        if (memchr(line, '\0', n) != nullptr || !parse_entry(line, &e)) {
            MSGW(MSG_WARNING, "Line %d of %s is not a catalogue entry", (int)lineno, path);
            continue;
        }
        if (!fn(&e, lineno, arg)) break;
    }
    fclose(f);
    return 0;
}

int bar_find_action_id(bar_gfd_t *g, int32_t aid)
{
    AidSearch s{g, aid, false, nullptr, nullptr};
    return search(&s, aid_line);
}

// A null pit means no time limit. The name is a pattern, and g must come from make_gfd so that the
// time of the chosen entry can be stored in it.
int bar_find_dbspace(bar_gfd_t *g, const char *name, const mvu_datetime_t *pit)
{
    NewestSearch s{g, name, nullptr, pit, false, nullptr, nullptr};
    return search(&s, newest_line);
}

int bar_find_log(bar_gfd_t *g, int32_t logid)
{
    char text[16];
    // The id is compared as text with the object field, so an object written with leading zeros
    // would not be found.
    snprintf(text, sizeof text, "%d", (int)logid);
    NewestSearch s{g, nullptr, text, nullptr, false, nullptr, nullptr};
    return search(&s, newest_line);
}

int bar_build_path(char *out, size_t size, const char *server, const char *object, const char *type, int32_t level,
                   const char *servernum)
{
    int n;
    if (strcmp(type, "L") != 0)
        n = snprintf(out, size, "%c%s%c%s%c%d", '/', server, '/', object, '/', (int)level);
    else
        n = snprintf(out, size, "%c%s%c%.3s%c%s", '/', server, '/',
                     servernum != nullptr && servernum[0] != '\0' ? servernum : "*", '/', object);
    // A path that does not fit is an error and leaves an empty text: a shortened path could name a
    // different object.
    if (n < 0 || (size_t)n >= size) {
        if (size > 0) out[0] = '\0';
        return -1;
    }
    return 0;
}

// Fills in the names BSAGetObject searches by, from what the catalogue search put into g. It must
// run after that search and before barGetObject.
int bar_object_names(bar_gfd_t *g)
{
    int n = snprintf(g->od.objName.objectSpaceName, sizeof g->od.objName.objectSpaceName, "/%s", g->server);
    if (n < 0 || (size_t)n >= sizeof g->od.objName.objectSpaceName) return -1;
    char sn[32];
    servernum_text(sn, sizeof sn);
    if (bar_build_path(g->od.objName.pathName, sizeof g->od.objName.pathName, g->server, g->object, g->type, g->level,
                       sn) != 0)
        return -1;
    snprintf(g->od.resourceType, sizeof g->od.resourceType, "%.*s", (int)sizeof g->od.resourceType - 1, g->type);
    return 0;
}

/* ---- handles ---- */

int make_gfd(bar_gfd_t **out)
{
    *out = nullptr;
    PidText pid;
    bar_gfd_t *g = static_cast<bar_gfd_t *>(calloc(1, sizeof(bar_gfd_t)));
    if (g == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)sizeof(bar_gfd_t), errno);
        return -1;
    }
    // Marks the pipe ends as not open; calloc alone would leave 0, which is a valid descriptor.
    g->out_fds[0] = g->out_fds[1] = g->in_fds[0] = g->in_fds[1] = -1;
    BSA_ApiVersion v = {0, 0, 0};
    if (g_st.fn.QueryApiVersion != nullptr) g_st.fn.QueryApiVersion(&v);
    snprintf(g->api_version, sizeof g->api_version, "%d.%d.%d", (int)v.issue, (int)v.version, (int)v.level);
    // Done before arc_sm_identify, which may need the version for its file search. If the library
    // cannot tell its version, the process-wide text is left as it was.
    if (g_st.fn.QueryApiVersion != nullptr) arc_sm_set_api_version(g->api_version);
    msg_write(DBG_DEV, "BSA version: %s", g->api_version);
    g->env = env_list("BELQUAD_BOOT=YES", nullptr);
    g->token = static_cast<BSA_SecurityToken *>(calloc(1, sizeof(BSA_SecurityToken)));
    g->owner = static_cast<BSA_ObjectOwner *>(calloc(1, sizeof(BSA_ObjectOwner)));
    g->obj_time = dt_malloc();
    g->xbsa = static_cast<BSA_Handle *>(calloc(1, sizeof(BSA_Handle)));
    // The allocations are checked together, since free_gfd copes with a partly built handle: the
    // memory came from calloc, so whatever was not reached is null.
    if (g->env == nullptr || g->token == nullptr || g->owner == nullptr || g->obj_time == nullptr ||
        g->xbsa == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", (int)sizeof(BSA_ObjectOwner), errno);
        free_gfd(&g);
        return -1;
    }
    if (!arc_sm_identify()) {
        MSGW(MSG_ERROR, "Unable to retrieve Storage Manager's name.\n");
        free_gfd(&g);
        return -1;
    }
    const char *sm = g_st.sm_name;
    bool vx = is_vx(sm);
    if (!vx) {
        snprintf(g->owner->bsa_ObjectOwner, sizeof g->owner->bsa_ObjectOwner, "VIZURURI");
        snprintf(g->owner->app_ObjectOwner, sizeof g->owner->app_ObjectOwner, "vizururi");
    } else {
        const char *off = getenv("QRV_VXM_OBJINFO_OFF");
        g->objinfo_mode = off != nullptr && atoi(off) > 0 ? 0 : 1;
    }
    /* The maker's storage manager and our long-buffer one take long buffers. */
    if (strcmp(sm, "dwr") == 0 || strcmp(sm, "zlp") == 0) {
        g->buffer_mode = 2;
    } else if (!vx && getenv("QRV_BAR_USE_LONG_BUFFERS") == nullptr) {
        g->buffer_mode = 1;
    } else {
        g->buffer_mode = 1;
        if (getenv("QRV_BAR_NO_LONG_BUFFERS") == nullptr && g_st.fn.GetEnvironment != nullptr &&
            g_st.fn.Init != nullptr) {
            // A session only for this question: it is opened, asked and terminated inside this
            // block, before the device opens one for reading the object.
            int rc = g_st.fn.Init(g->xbsa, g->token, g->owner, g->env);
            if (rc != 0) {
                MSGW(MSG_ERROR, "BSAInit failed with %d ( %s ) pid=%s\n", rc, bar_rc_text(rc), pid.t);
                free_gfd(&g);
                return -1;
            }
            char *list[BSA_ENV_ENTRIES];
            memset(list, 0, sizeof list);
            rc = g_st.fn.GetEnvironment(*g->xbsa, g->owner, list);
            if (rc == BSA_RC_ENV_NOT_USED) {
                msg_write(MSG_STATUS_FILE, "INFO: BSAGetEnvironment is not used.\n");
            } else if (rc != 0) {
                if (vx)
                    MSGW(MSG_WARNING, "BSAGetEnvironment returns %d.\n", rc);
                else
                    MSGW(MSG_WARNING, "BSAGetEnvironment returns %d\n", rc);
            } else {
                // For these storage managers no owner was set above, so what the query may have
                // written into the struct is wiped before it is used again.
                if (vx) memset(g->owner, 0, sizeof *g->owner);
                // The last slot is forced to null and the loop stops before it, so at most 31
                // texts are looked at even if the library fills the whole list.
                list[BSA_ENV_ENTRIES - 1] = nullptr; /* 32 entries at most */
                for (int i = 0; i < BSA_ENV_ENTRIES - 1 && list[i] != nullptr; i++) {
                    char text[BAR_ENV_TEXT_MAX + 1];
                    // The text is measured with a limit and copied, so an overlong or unterminated
                    // one is cut at BAR_ENV_TEXT_MAX characters instead of being read on.
                    size_t n = strnlen(list[i], BAR_ENV_TEXT_MAX);
                    memcpy(text, list[i], n);
                    text[n] = '\0';
                    msg_write(DBG_DEV, "make_gfd: SM env variable %d: '%s'", i, text);
                    const char key[] = "QRV_BAR_SUPPORT_XBUFF=";
                    if (strncmp(text, key, sizeof key - 1) != 0) continue;
                    char value[BAR_ENV_TEXT_MAX + 1];
                    snprintf(value, sizeof value, "%s", text + sizeof key - 1);
                    lower(value);
                    if (strcmp(value, "yes") == 0) {
                        msg_write(MSG_STATUS_FILE, "The Storage Manager '%s', supports Belquad style long buffers",
                                  sm);
                        g->buffer_mode = 2;
                        break;
                    }
                    g->objinfo_mode = 0;
                }
            }
            if (g_st.fn.Terminate != nullptr && g_st.fn.Terminate(*g->xbsa) != 0 && rc == 0)
                MSGW(MSG_ERROR, "Failed in terminating XBSA connection, pid=%s", pid.t);
            *g->xbsa = 0;
        }
    }
    if (g->buffer_mode == 2) {
        // The list is replaced as a whole to add the second text. If the new one cannot be made,
        // env is null, which free_env accepts when the handle is freed.
        free_env(g->env);
        g->env = env_list("BELQUAD_BOOT=YES", "QRV_BAR_USE_XBUFF=YES");
        if (g->env == nullptr) {
            MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", 64, errno);
            free_gfd(&g);
            return -1;
        }
    }
    msg_write(DBG_DEV, "Set object owners for %s", sm);
    memset(&g->od, 0, sizeof g->od);
    if (!vx) g->od.Owner = *g->owner;
    msg_write(DBG_DEV, "Set od owners for %s", sm);
    g->od.copyType = 3;
    g->od.objectType = 4;
    g->od.status = 1;
    // Read once here: the handle keeps this size for its whole life, as its buffers are allocated
    // with it.
    g->block_size = arc_config.block_size;
    if (g->block_size <= 0) {
        MSGW(MSG_ERROR, "Archive block size %d is not usable", (int)g->block_size);
        free_gfd(&g);
        return -1;
    }
    if (g->buffer_mode == 1 && g->block_size > BAR_SHORT_MAX) {
        /* A short block's lengths are 16 bits: 64 KB would wrap to 0. */
        MSGW(MSG_ERROR,
             "Archive block size %d does not fit the storage manager's short data blocks (65535 at most); set "
             "QRV_BAR_USE_LONG_BUFFERS",
             (int)g->block_size);
        free_gfd(&g);
        return -1;
    }
    // Each thread gets a set and a buffer of its own: main for the caller's data, filt for what
    // the reader thread passes to the filter. With one shared buffer, the object's raw data would
    // overwrite the filtered data.
    if (!alloc_set(&g->main, g->block_size) || !alloc_set(&g->filt, g->block_size)) {
        free_gfd(&g);
        return -1;
    }
    take_view(g, &g->main);
    take_view(g, &g->filt);
    *out = g;
    return 0;
}

// Releases all the handle owns and sets the caller's pointer to null; a null handle is accepted.
// It does not end a storage manager session, so arc_belquad_close must come first if one is open.
int free_gfd(bar_gfd_t **gp)
{
    PidText pid;
    if (gp == nullptr || *gp == nullptr) {
        msg_write(DBG_DEV, "free_gfd: pid=%s ( gfd is NULL, Entered, Exiting )", pid.t);
        return 0;
    }
    bar_gfd_t *g = *gp;
    msg_write(DBG_DEV, "free_gfd: pid=%s ( gfd %p )", pid.t, (void *)g);
    /* The reader thread may still be reading into the blocks. */
    join_reader(g);
    free_env(g->env);
    free(g->token);
    free(g->owner);
    free(g->main.lng.bufferPtr);
    free(g->filt.lng.bufferPtr);
    free(g->xbsa);
    dt_free(g->obj_time);
    // The handle may still be listed in the process-wide state. Those references are cleared
    // before the memory goes, so that neither a later open nor arc_belquad_reset meets a freed
    // handle.
    for (int32_t i = 0; i < g_st.nobjects; i++)
        if (g_st.objects[i] == g) g_st.objects[i] = nullptr;
    if (g_st.log_gfd == g) g_st.log_gfd = nullptr;
    if (g_st.filter_gfd == g) g_st.filter_gfd = nullptr;
    free(g);
    *gp = nullptr;
    msg_write(DBG_DEV, "free_gfd: pid=%s ( Exit )", pid.t);
    return 0;
}

// Returns the device to its first state for another restore. Physical objects not yet handed out
// are freed, and so is the remembered log object, even if a caller still holds it as its handle;
// such a handle must not be used afterwards.
void arc_belquad_reset(void)
{
    for (int32_t i = 0; i < g_st.nobjects; i++) free_gfd(&g_st.objects[i]);
    free(g_st.objects);
    if (g_st.log_gfd != nullptr) free_gfd(&g_st.log_gfd);
    /* The library stays loaded (its sessions may live on in it); the next
    ** load names its library again. */
    g_st = State();
    std::lock_guard<std::mutex> l(g_sn_lock);
    g_servernum[0] = '\0';
}

/* ---- objects and data ---- */

int barGetObject(bar_gfd_t *g)
{
    PidText pid;
    msg_write(DBG_DEV, "barGetObject: Enter ( gfd %p ) pid=%s", (void *)g, pid.t);
    g->last_lap = 0;
    if (g->objinfo_mode) {
        memset(g->od.objectInfo, 0, sizeof g->od.objectInfo);
        // The three numbers are laid out in big-endian order at offsets 0, 4 and 8, whatever the
        // byte order of the machine; a copy_high of 1 is stored as 00 00 00 01.
        st_int4_be((int32_t)g->objinfo_id, g->od.objectInfo);
        st_int4_be((int32_t)g->copy_high, g->od.objectInfo + 4);
        st_int4_be((int32_t)g->copy_low, g->od.objectInfo + 8);
        g->od.status = 4;
        g->save_copy_high = g->copy_high;
        g->save_copy_low = g->copy_low;
    }
    msg_write(MSG_STATUS_FILE, "\tObject Name %s\n\tPath %s\n\tResource %s\n", g->od.objName.objectSpaceName,
              g->od.objName.pathName, g->od.resourceType);
    if (g_st.fn.BeginTxn == nullptr || g_st.fn.GetObject == nullptr) return -1;
    // A failure here leaves bar_lastfunc unchanged, so the close will only terminate the session
    // and not try to end a transaction that never began.
    int rc = g_st.fn.BeginTxn(*g->xbsa);
    if (rc != 0) {
        MSGW(MSG_ERROR, "BSABeginTxn failed with %d (%s), pid=%s\n", rc, bar_rc_text(rc), pid.t);
        return -1;
    }
    msg_write(DBG_DEV, "barGetObject: BSABeginTxn Success, pid=%s", pid.t);
    bar_blocks_t *set = my_set(g);
    rc = g_st.fn.GetObject(*g->xbsa, &g->od, ready_block(g, set));
    take_view(g, set);
    // Noted even when the call failed: the transaction is open by now, and the close has to end
    // it.
    g->bar_lastfunc = BAR_LF_GETOBJECT;
    g->bar_lastfunc_rc = (uint16_t)rc;
    // Only a log can gain from the retry, since only its path contains the server number. A system
    // error is taken as a hint that the path with "*" was not understood; if a number is already
    // known, the same path would be built again and no retry is made.
    if (!ok_code(rc) && rc == BSA_RC_SYSTEM_ERROR && strcmp(g->type, "L") == 0) {
        if (!arc_sm_identify()) {
            MSGW(MSG_ERROR, "Unable to retrieve Storage Manager's name.\n");
            return -1;
        }
        char sn[32];
        servernum_text(sn, sizeof sn);
        char found[32];
        if (sn[0] == '\0' && arc_server_config_string("SERVERNUM", found, sizeof found) == 0 && found[0] != '\0') {
            {
                std::lock_guard<std::mutex> l(g_sn_lock);
                snprintf(g_servernum, sizeof g_servernum, "%s", found);
            }
            /* The environment is changed on the main thread only, and
            ** only while no reader thread runs. */
            if (filter_is_parent() && g_st.filter_gfd == nullptr) {
                static char assignment[64];
                snprintf(assignment, sizeof assignment, "VIZURURISERVERNUM=%s", found);
                _putenv(assignment);
            }
            char path[BSA_NAME_LEN];
            // The transaction is restarted only after the new path is known to fit, and the path
            // is put into the descriptor only after the restart succeeded.
            if (bar_build_path(path, sizeof path, g->server, g->object, g->type, g->level, found) == 0 &&
                restart_txn(g, pid) == 0) {
                memcpy(g->od.objName.pathName, path, sizeof path);
                msg_write(MSG_STATUS_FILE, "\tObject Name %s\n\tPath %s\n\tResource %s\n",
                          g->od.objName.objectSpaceName, g->od.objName.pathName, g->od.resourceType);
                rc = g_st.fn.GetObject(*g->xbsa, &g->od, ready_block(g, set));
                take_view(g, set);
                g->bar_lastfunc_rc = (uint16_t)rc;
                if (rc == BSA_RC_SYSTEM_ERROR)
                    MSGW(MSG_WARNING, "Set VIZURURISERVERNUM environment variable to the SERVERNUM of the database "
                                      "server where the backup was taken and retry the restore.");
            }
        }
    }
    if (!ok_code(rc)) {
        MSGW(MSG_CRITICAL, "Unable to locate object.\n\tBSAGetObject failed with %d (%s), pid=%s\n", rc,
             bar_rc_text(rc), pid.t);
        if (g->objinfo_mode)
            MSGW(MSG_CRITICAL,
                 "If the correct backup object with the object id %u %u exists on the VXM server, set the environment "
                 "variable  QRV_VXM_OBJINFO_OFF to 1 and try the command again.\n",
                 (unsigned)g->copy_high, (unsigned)g->copy_low);
        return -1;
    }
    if (!count_fits(set)) return -1;
    // Bytes may come together with "no more data". Those bytes are still to be delivered, and the
    // mark tells the reader thread that no further call may follow.
    if (rc == BSA_RC_NO_MORE_DATA && set->active.numBytes > 0) g->last_lap = 1;
    if (g->objinfo_mode)
        msg_write(DBG_DEV, "barGetObject: BSAGetObjct rc=%d copyid=%u:%u save_copyid=%u:%u\n", rc,
                  (unsigned)g->od.copyId.left, (unsigned)g->od.copyId.right, (unsigned)g->save_copy_high,
                  (unsigned)g->save_copy_low);
    msg_write(DBG_DEV,
              "barGetObject: Exit ( gfd %p rc %d ) pid=%s bar_lastfunc=0x%x bar_lastfunc_rc=0x%x last_lap=%d "
              "numbytes=%d",
              (void *)g, rc, pid.t, (unsigned)g->bar_lastfunc, (unsigned)g->bar_lastfunc_rc, (int)g->last_lap,
              (int)set->active.numBytes);
    return 0;
}

// Fetches the next block of the object for the reader thread. It returns 0 for a usable block, the
// last one included, and otherwise the library's code. The byte count is not checked against the
// buffer here; write_xbsaobj_to_filter does so before it uses the data.
int barGetData(bar_gfd_t *g, bar_blocks_t *set)
{
    msg_write(DBG_DEV, "barGetData: Enter ( gfd %p )", (void *)g);
    g->last_lap = 0;
    int rc = g_st.fn.GetData != nullptr ? g_st.fn.GetData(*g->xbsa, ready_block(g, set)) : BSA_RC_SYSTEM_ERROR;
    take_view(g, set);
    g->bar_lastfunc = BAR_LF_GETDATA;
    g->bar_lastfunc_rc = (uint16_t)rc;
    int result;
    if (rc == BSA_RC_NO_MORE_DATA) {
        g->last_lap = 1;
        result = 0;
    } else if (rc == 0 || rc == BSA_RC_MORE_DATA) {
        result = 0;
    } else {
        msg_write(DBG_DEV, "barGetData: BSAGetData  rc = %d \n", rc);
        result = rc;
    }
    msg_write(DBG_DEV, "barGetData: Exit ( gfd %p rc %d ) last_lap=%d *numbytes=%d", (void *)g, rc, (int)g->last_lap,
              (int)set->active.numBytes);
    return result;
}

/* ---- the device operations ---- */

int32_t arc_belquad_open(void **handle, uint8_t **buf)
{
    PidText pid;
    msg_write(DBG_DEV, "arc_belquad_open: Enter pid=%s ( gfd %p )", pid.t, handle ? *handle : nullptr);
    if (handle == nullptr) return -1;
    if (*handle != nullptr) {
        bar_gfd_t *old = static_cast<bar_gfd_t *>(*handle);
        arc_belquad_close(old);
        free_gfd(&old);
        *handle = nullptr;
    }
    if (bar_loadXBSA() != 0) {
        MSGW(MSG_ERROR, "Unable to load dynamic library");
        return failed_open(nullptr, handle, buf, pid);
    }
    if (logical()) {
        msg_write(DBG_DEV, "Open for logical restore");
    } else {
        msg_write(DBG_DEV, "Open for physical restore");
        if (!g_st.set_up && setup_objects() != 0) return failed_open(nullptr, handle, buf, pid);
    }
    bar_gfd_t *g = next_object();
    if (g == nullptr) {
        *handle = nullptr;
        if (buf != nullptr) *buf = nullptr;
        return 0;
    }
    // With a filter the session is not started here, as the reader thread starts it, reads through
    // it and ends it.
    if (!filter_configured()) {
        int rc = g_st.fn.Init != nullptr ? g_st.fn.Init(g->xbsa, g->token, g->owner, g->env) : BSA_RC_SYSTEM_ERROR;
        if (rc != 0) {
            MSGW(MSG_ERROR, "BSAInit failed with %d, 0x%x ( %s ), pid=%s\n", rc, (unsigned)rc, bar_rc_text(rc), pid.t);
            return failed_open(g, handle, buf, pid);
        }
        msg_write(DBG_DEV, "BSAInit Success, pid=%s", pid.t);
        g->connected = 1;
        g->bar_lastfunc = BAR_LF_INIT;
    }
    if (bar_object_names(g) != 0) return failed_open(g, handle, buf, pid);
    g->od.copyId.left = g->copy_high;
    g->od.copyId.right = g->copy_low;
    g->main.active.numBytes = 0;
    // The counter moves only in a physical restore, because the right side is not evaluated for
    // logs. The first object compares 0 and keeps its header; the second compares 1 and has it
    // passed over.
    g->skip_header = !logical() && g_st.opened++ > 0;
    *handle = g;
    // The same buffer is filled by each read of this handle, so the caller gets its address once
    // and must finish with a block before reading the next.
    if (buf != nullptr) *buf = static_cast<uint8_t *>(g->main.lng.bufferPtr);
    msg_write(DBG_DEV, "arc_belquad_open: pid=%s ( gfd %p aid %d ) FUNCSUCC", pid.t, (void *)g, (int)g->action_id);
    return g->action_id;
}

namespace {

/* The next block of g's object into the main thread's data block (through
** the filter when one is configured): its byte count, 0 at the end, -1. */
int32_t read_block(bar_gfd_t *g)
{
    PidText pid;
    bar_blocks_t *set = &g->main;
    if (filter_configured() && !g->filtered) {
        /* The object is read through the filter once; after its end, no more. */
        if (g->last_lap) return 0;
        int rc = init_filter(g);
        if (rc != 0) {
            MSGW(MSG_CRITICAL, "Init Filter failed rc = %d", rc);
            return -1;
        }
        msg_write(DBG_DEV, "arc_belquad_read: Init Filter SUCCESS");
        g->filtered = 1;
    }
    if (g->filtered) {
        int32_t n = 0;
        char msg[256] = "";
        if (filter_pipe_read(set->lng.bufferPtr, &n, g->block_size, msg, sizeof msg, 0) != 0) {
            MSGW(MSG_ERROR, "%s", msg);
            return -1;
        }
        if (n == 0) {
            /* The filter's output ended: the reader thread is done with
            ** the object; wait for it before the handle is touched. */
            join_reader(g);
            g->last_lap = 1;
            g->filtered = 0;
            msg_write(MSG_STATUS_FILE, "Finished reading from Filter");
            // An ended pipe alone does not mean success, since the output also ends when the
            // reader thread failed and closed the filter's input early. Returning -1 keeps a
            // shortened object from passing for a complete one.
            if (g->filter_rc != 0) {
                MSGW(MSG_ERROR, "Reading the object through the restore filter failed (%d)", (int)g->filter_rc);
                return -1;
            }
        }
        return n;
    }
    // The first read of a session starts here. Taking blocks of 32768, 32768 and 4096 bytes as an
    // example: BSAGetObject brings the first with "more data", BSAGetData the second, and then the
    // third with "no more data". The fourth read returns 0 without calling the library.
    if (g->bar_lastfunc == BAR_LF_INIT || g->bar_lastfunc == BAR_LF_ENDTXN) {
        if (barGetObject(g) != 0) return -1;
        int32_t n = (int32_t)set->active.numBytes;
        if (n % BAR_PAGE != 0) MSGW(MSG_ERROR, "Data block not multiple of pagesize(%d).", BAR_PAGE);
        // An answer without bytes is not yet the end; the code falls through and, unless the
        // library said "no more data", asks for the first block with BSAGetData.
        if (n != 0) return n;
    }
    if (g->bar_lastfunc != BAR_LF_GETOBJECT && g->bar_lastfunc != BAR_LF_GETDATA) {
        MSGW(MSG_ERROR, "XBSA syscalls are out of sync");
        return -1;
    }
    // The end is recognised one call late, from the code stored by the previous one, so bytes that
    // came with "no more data" have already been delivered.
    if (g->bar_lastfunc_rc == BSA_RC_NO_MORE_DATA) {
        msg_write(DBG_DEV, "arc_belquad_read: BSA_RC_NO_MORE_DATA: Last call, %s returned %d, 0x%x .",
                  g->bar_lastfunc == BAR_LF_GETOBJECT ? "barGetObject" : "BSAGetData", (int)g->bar_lastfunc_rc,
                  (unsigned)g->bar_lastfunc_rc);
        return 0;
    }
    int rc = g_st.fn.GetData != nullptr ? g_st.fn.GetData(*g->xbsa, ready_block(g, set)) : BSA_RC_SYSTEM_ERROR;
    take_view(g, set);
    g->bar_lastfunc = BAR_LF_GETDATA;
    g->bar_lastfunc_rc = (uint16_t)rc;
    if (!ok_code(rc)) {
        msg_write(DBG_DEV, "arc_belquad_read: BSAGetData returned unexpected rc: rc = %d \n", rc);
        MSGW(MSG_ERROR, "BSAGetData failed with %d (%s), pid=%s", rc, bar_rc_text(rc), pid.t);
        return -1;
    }
    if (!count_fits(set)) return -1;
    int32_t n = (int32_t)set->active.numBytes;
    if (rc == BSA_RC_MORE_DATA) {
        if (n % BAR_PAGE != 0) MSGW(MSG_ERROR, "Data block not multiple of pagesize(%d).", BAR_PAGE);
    } else {
        msg_write(DBG_DEV, "arc_belquad_read: BSAGetData rc=%d, 0x%x  Last buffer numBytes=%ld", rc, (unsigned)rc,
                  (long)n);
    }
    return n;
}

} // namespace

// The second parameter is not used: the data goes into the buffer given out by arc_belquad_open.
// The result is the byte count, 0 at the end of the object, or -1.
int32_t arc_belquad_read(void *handle, uint8_t *)
{
    bar_gfd_t *g = static_cast<bar_gfd_t *>(handle);
    PidText pid;
    msg_write(DBG_DEV, "arc_belquad_read: Enter ( gfd %p ) pid=%s", handle, pid.t);
    if (g == nullptr) return -1;
    int32_t n = read_block(g);
    if (n > 0 && g->skip_header) {
        /* Every object of a physical restore begins with the archive's
        ** volume header; the scan meets it once, in the first object, as
        ** it does in the one volume of the same archive on tape. */
        g->skip_header = 0;
        if (archive_header(static_cast<const uint8_t *>(g->main.lng.bufferPtr), n)) {
            msg_write(DBG_DEV, "arc_belquad_read: the volume header of object %s passed over", g->object);
            // The whole block is dropped, not just its first page, and the next one takes its
            // place in the same buffer. If the object held nothing else, this read gives 0 at
            // once.
            n = read_block(g);
        }
    }
    return n;
}

// Ends the session in the order the library needs: data, transaction, session. bar_lastfunc says
// which steps are due, and after a successful end it is BAR_LF_NONE, so a second close does
// nothing. With a filter the reader thread closes its own session, and the main thread's close
// finds nothing left to do.
int32_t arc_belquad_close(void *handle)
{
    PidText pid;
    bar_gfd_t *g = static_cast<bar_gfd_t *>(handle);
    if (g == nullptr) {
        msg_write(DBG_DEV, "arc_belquad_close: Enter pid=%s ( gfd NULL )", pid.t);
        return 0;
    }
    /* The main thread waits for the reader thread, which closes its own. */
    join_reader(g);
    msg_write(DBG_DEV, "arc_belquad_close: Enter pid=%s ( gfd %p ) bar_lastfunc=0x%x", pid.t, handle,
              (unsigned)g->bar_lastfunc);
    if (g->bar_lastfunc == BAR_LF_NONE) return 0;
    // True when no object is being read, either since the session has just begun or since its
    // transaction has ended; then only the termination remains.
    bool due = g->bar_lastfunc == BAR_LF_INIT || g->bar_lastfunc == BAR_LF_ENDTXN;
    if (!g->connected && due) return 0;
    if (!due) {
        // Failures of the two ending calls are reported but do not stop the sequence, so the
        // session is still terminated.
        int rc = g_st.fn.EndData != nullptr ? g_st.fn.EndData(*g->xbsa) : BSA_RC_SYSTEM_ERROR;
        if (rc != 0) MSGW(MSG_ERROR, "BSAEndData returned %d (%s), pid=%s\n", rc, bar_rc_text(rc), pid.t);
        g->bar_lastfunc = BAR_LF_ENDDATA;
        rc = g_st.fn.EndTxn != nullptr ? g_st.fn.EndTxn(*g->xbsa, BSA_VOTE_ABORT) : BSA_RC_SYSTEM_ERROR;
        if (rc != 0) MSGW(MSG_ERROR, "BSAEndTxn returned %d (%s), pid=%s\n", rc, bar_rc_text(rc), pid.t);
        g->bar_lastfunc = BAR_LF_ENDTXN;
    }
    int rc = g_st.fn.Terminate != nullptr ? g_st.fn.Terminate(*g->xbsa) : BSA_RC_SYSTEM_ERROR;
    if (rc != 0) {
        MSGW(MSG_ERROR, "Failed in terminating XBSA connection, pid=%s", pid.t);
    } else {
        msg_write(DBG_DEV, "BSATerminate Success, pid=%s", pid.t);
        g->bar_lastfunc = BAR_LF_NONE;
        g->bar_lastfunc_rc = 0;
        g->connected = 0;
    }
    msg_write(DBG_DEV, "arc_belquad_close: pid=%s", pid.t);
    *g->xbsa = 0;
    return 0;
}

const char *arc_belquad_object_name(const void *handle)
{
    // The text belongs to the handle and is valid only until the handle is freed.
    const bar_gfd_t *g = static_cast<const bar_gfd_t *>(handle);
    return g != nullptr ? g->object : nullptr;
}

/* ---- the restore filter ---- */

int init_filter(bar_gfd_t *g)
{
    msg_write(MSG_STATUS_FILE, "init_filter: Starting Filter %s", arc_config.restore_filter);
    msg_write(DBG_FLT, "init_filter: archive blocksize: %d, gfd %p", (int)g->block_size, (void *)g);
    // Set before the thread is created, which may look for its handle here as soon as it runs.
    g_st.filter_gfd = g;
    g->filter_rc = 0;
    g->filter_blocks = 0;
    /* Counted as started before the thread runs, so that every way out
    ** waits for it. */
    g->filter_started = 1;
    /* Pipes of several blocks, so that the reader thread, the filter and
    ** this thread seldom wait for one another block by block. */
    DWORD pipe_size = (DWORD)g->block_size < BAR_FILTER_PIPE ? BAR_FILTER_PIPE : (DWORD)g->block_size;
    int rc = create_filter_bar(g->out_fds, g->in_fds, pipe_size, arc_config.restore_filter, g->filter_msg,
                               sizeof g->filter_msg, 0, filter_child_function);
    if (rc != 0) {
        // No thread is running after this failure, so the mark is withdrawn; otherwise the close
        // would wait for a thread that does not exist.
        g->filter_started = 0;
        g_st.filter_gfd = nullptr;
        MSGW(MSG_ERROR, "init_filter: %s", g->filter_msg);
        MSGW(MSG_ERROR, "init_filter: create_filter_bar() failed. %s rc=%d", g->filter_msg, rc);
        return rc;
    }
    g->filtered = 1;
    /* The filter's own input end is its process's; this side keeps none. */
    filter_close_input_end(0);
    return 0;
}

// The body of the reader thread: it starts the session, locates the object and copies it into the
// filter. Each way out closes the filter's input, since a filter still waiting for input would
// keep its output open and the main thread would wait for it without end.
void filter_child_function(void)
{
    bar_gfd_t *g = g_st.filter_gfd;
    PidText pid;
    msg_write(DBG_FLT, "filter_child_function: Enter pid=%s ( gfd %p )", pid.t, (void *)g);
    if (g == nullptr) {
        filter_close_input_end(1);
        return;
    }
    /* The output's read end is the main thread's: one process, one set of
    ** pipe ends, so it stays open here. */
    int rc = g_st.fn.Init != nullptr ? g_st.fn.Init(g->xbsa, g->token, g->owner, g->env) : BSA_RC_SYSTEM_ERROR;
    if (rc != 0) {
        MSGW(MSG_ERROR, "BSAInit failed with %d, 0x%x ( %s ), pid=%s\n", rc, (unsigned)rc, bar_rc_text(rc), pid.t);
        // Errors cannot be returned from the thread, so they are left here for read_block, which
        // looks at the value after waiting for the thread.
        g->filter_rc = -1;
        filter_close_input_end(1);
        return;
    }
    msg_write(DBG_FLT, "BSAInit Success, pid=%s", pid.t);
    g->connected = 1;
    g->bar_lastfunc = BAR_LF_INIT;
    if (barGetObject(g) != 0) {
        g->filter_rc = -1;
        arc_belquad_close(g);
        filter_close_input_end(1);
        return;
    }
    // The first block may already have come with the object; it is counted here and written by
    // write_xbsaobj_to_filter.
    g->filter_blocks = g->filt.active.numBytes > 0 ? 1 : 0;
    g->filter_rc = write_xbsaobj_to_filter(g);
    /* The filter's end of input. */
    filter_close_input_end(1);
}

// Writes the object to the filter block by block and then closes the session, on success and
// failure alike. If the object's call brings a block with "more data", BSAGetData a second and
// then a third with "no more data", the first is written before the loop, the others inside it,
// and the count is 3.
int write_xbsaobj_to_filter(bar_gfd_t *g)
{
    PidText pid;
    msg_write(DBG_FLT, "write_xbsaobj_to_filter: Enter, pid=%s", pid.t);
    filter_close_output_end(1);
    bar_blocks_t *set = &g->filt;
    char msg[256] = "";
    int rc = 0;
    // When the object was found but brought no bytes, the first block is fetched here. Otherwise
    // the loop, which stops at an empty block, would not run at all.
    if (set->active.numBytes == 0 && !g->last_lap && g->bar_lastfunc_rc == BSA_RC_MORE_DATA) {
        rc = barGetData(g, set);
        if (rc == 0 && set->active.numBytes > 0) g->filter_blocks++;
    }
    if (rc == 0 && !count_fits(set)) rc = -1;
    if (rc == 0 && filter_pipe_write(set->active.bufferPtr, (int32_t)set->active.numBytes, msg, sizeof msg) != 0) {
        MSGW(MSG_ERROR, "%s", msg);
        rc = -1;
    }
    // last_lap is tested before the next fetch and not before the write, so the block that came
    // with "no more data" still reaches the filter.
    while (rc == 0 && set->active.numBytes > 0 && !g->last_lap && g->bar_lastfunc_rc != BSA_RC_NO_MORE_DATA) {
        rc = barGetData(g, set);
        if (rc != 0) break;
        if (!count_fits(set)) {
            rc = -1;
            break;
        }
        g->filter_blocks++;
        if (filter_pipe_write(set->active.bufferPtr, (int32_t)set->active.numBytes, msg, sizeof msg) != 0) {
            MSGW(MSG_ERROR, "%s", msg);
            rc = -1;
        }
    }
    if (rc == 0) msg_write(MSG_STATUS_FILE, "Filter blocks read: %d", (int)g->filter_blocks);
    // Runs on the reader thread, where join_reader returns at once, and ends the session before
    // the filter's input is closed. The main thread thus finds the connection already finished
    // after its wait.
    arc_belquad_close(g);
    msg_write(DBG_FLT, "write_xbsaobj_to_filter:  Exit return %d, 0x%x, filter blocks read %d, pid=%s", rc,
              (unsigned)rc, (int)g->filter_blocks, pid.t);
    msg_write(MSG_STATUS_FILE, "Exiting filter. exit code = %d (0x%x)", rc, (unsigned)rc);
    return rc;
}
