/*
** SQLSTATE and the diagnostics area of the client runtime. Every recorded
** result becomes a condition record of the calling thread; its SQLSTATE
** comes from the error-to-SQLSTATE map file, which is loaded once per
** process under its mutex and searched by binary search. GET DIAGNOSTICS
** reads the records back into host variables.
*/
#include "sqlclient/core/rt_sqlstate.h"

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_hostvar.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Source type codes that put_item passes to rt_convert_any: HOST_CHAR for terminated strings,
// whose length counts the terminator ("N" goes with 2), and HOST_INT for 4-byte integers.
#define HOST_CHAR 100
#define HOST_INT 102
#define RT_MSG_INSERT_MAX 360

namespace {

// rt_sqlstate_map_select compares g_map_name with these arrays by address, so g_map_name must
// point at one of the two and not at a copy of the text.
const char k_client_map[] = "cvembmsg.pam";
const char k_server_map[] = "vembmsg.pam";

/* The map: the current file's name, and its table once loaded. Loading,
** switching, freeing and searching all happen under the map mutex. */
const char *g_map_name = k_client_map;
// Kept apart from the count because a valid map may hold zero records; such a map counts as loaded
// and is not read again.
bool g_map_loaded = false;
/* The current file was looked for and not found (its missing-map code,
** else 0): the search of the message directories, several failed
** look-ups a statement, is not made again until the map is freed or
** switched. */
int32_t g_map_missing = 0;
int32_t g_map_count = 0;
rt_sqlstate_entry_t *g_map = nullptr;

struct WarningMsg {
    const char *sqlstate;
    int32_t msgno;
};
// Searched from front to back by rt_warning_msgno, so the order carries no meaning. A warning
// SQLSTATE without an entry gets number 0, and GET DIAGNOSTICS then falls back to the text kept in
// the record.
const WarningMsg k_warning_msgs[] = {
    {"01000", 36001}, {"01003", 36003}, {"01004", 36004}, {"01006", 36006}, {"01007", 36117},
    {"01I01", 36106}, {"01I03", 36108}, {"01I04", 36109}, {"01I05", 36110}, {"01I06", 36112},
    {"01I07", 36111}, {"01I08", 36113}, {"01I09", 36114},
};

} // namespace

// dst needs 6 bytes. Null gives an empty string, and a longer source is cut: "01004X" becomes
// "01004".
static void copy_state(char *dst, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, 5) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// size must be at least 1, as size - 1 is unsigned and would wrap at 0. A source that does not fit
// is cut and still terminated.
static void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

rt_diag_area_t *rt_diag_area(rt_sql_state_t *st)
{
    return st != nullptr ? static_cast<rt_diag_area_t *>(st->diag_area) : nullptr;
}

/* ---- the area ---- */

/* A condition given by SQLSTATE alone that waits, not yet counted, in the
** first slot for the call's result. */
static bool first_slot_pending(const rt_diag_area_t *area)
{
    // The SQLSTATE has to be tested as well as the code, because a clear empties the SQLSTATE but
    // leaves the slot's old code standing.
    return area->count == 0 && area->records[0].sqlstate[0] != '\0' && area->records[0].code == 0;
}

/* The area cannot grow: -406 is recorded and "QV001" is the SQLSTATE. */
static int32_t diag_no_memory(rt_sql_state_t *st)
{
    st->sqlca->sqlcode = RT_ENOSTATE;
    *st->sqlcode = RT_ENOSTATE;
    memcpy(st->sqlstate, "QV001", 6);
    return -1;
}

/* Header and records in one new allocation, capacity raised by 8 until it
** exceeds the record count. */
static int32_t rt_diag_grow(rt_sql_state_t *st)
{
    rt_diag_area_t *old = rt_diag_area(st);
    int32_t cap = 8;
    if (old != nullptr) {
        // Growth from a full area of 8 records gives 16. The loop leaves the capacity as it is
        // while the count is still below it.
        cap = st->diag_capacity;
        while (cap <= old->count) cap += 8;
    }
    size_t header = sizeof(rt_diag_area_t);
    // The zeroed memory matters: new slots start with an empty SQLSTATE and no text, which is why
    // rt_diag_reset may wipe only the slots used since the last clear.
    auto *area = static_cast<rt_diag_area_t *>(calloc(1, header + (size_t)cap * sizeof(rt_diag_record_t)));
    if (area == nullptr) return diag_no_memory(st);
    // The records lie directly behind the header, so one free releases both, and this pointer must
    // be set anew for every allocation instead of being copied from the old header.
    area->records = reinterpret_cast<rt_diag_record_t *>(reinterpret_cast<char *>(area) + header);
    if (old != nullptr) {
        area->count = old->count;
        area->used = old->used;
        // The whole old capacity is copied, not just the counted records, since slots behind the
        // count may still hold a waiting condition or old warnings that the next clear has to
        // find.
        memcpy(area->records, old->records, (size_t)st->diag_capacity * sizeof(rt_diag_record_t));
        free(old);
    }
    st->diag_area = area;
    st->diag_capacity = cap;
    return 0;
}

// Makes the area when there is none and grows it when the count has reached the capacity. Either
// may replace the allocation, so callers fetch the area and their record pointers only after this
// call.
static int32_t diag_room(rt_sql_state_t *st)
{
    rt_diag_area_t *area = rt_diag_area(st);
    if (area == nullptr || area->count >= st->diag_capacity) return rt_diag_grow(st);
    return 0;
}

/* Whether the 16-byte field start dst already holds the name in src: the
** same 16 bytes with a terminator among them. Both are fields of at least
** 16 bytes. */
static bool holds_short_name(const char *dst, const char *src)
{
    uint64_t a[2], b[2];
    memcpy(a, src, sizeof a);
    memcpy(b, dst, sizeof b);
    if (a[0] != b[0] || a[1] != b[1]) return false;
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Finds a zero byte in either word. For a byte 0x00, subtracting 1 gives 0xFF and the top bit
    // survives the masks; for 0x41 the result is 0x40 & 0xBE & 0x80, which is 0. Without a
    // terminator in the 16 bytes the names could still differ further on, so the answer is false
    // and the full copy is made.
    return (((a[0] - ones) & ~a[0] & highs) | ((a[1] - ones) & ~a[1] & highs)) != 0;
}

/* A record made after a record of the same connection already holds its
** names (the clear leaves them): they are copied only when they differ,
** which leaves the same bytes. */
static void record_names(rt_diag_record_t *r, const rt_sql_state_t *st)
{
    static_assert(sizeof r->server >= 16 && sizeof st->server_name >= 16, "name fields");
    static_assert(sizeof r->connection >= 16 && sizeof st->connection_name >= 16, "name fields");
    if (!holds_short_name(r->server, st->server_name)) copy_text(r->server, sizeof r->server, st->server_name);
    if (!holds_short_name(r->connection, st->connection_name))
        copy_text(r->connection, sizeof r->connection, st->connection_name);
}

/* A slot taken for a new condition carries no text of an earlier one. */
static void record_clear_text(rt_diag_record_t *r)
{
    r->msg_len = 0;
    r->msg[0] = '\0';
}

// Takes over the current SQLCODE and sqlerrm but leaves the slot's SQLSTATE alone. That is how a
// condition that rt_diag_add left waiting in the first slot becomes part of the result's record.
static void record_result(rt_diag_record_t *r, const rt_sql_state_t *st)
{
    record_names(r, st);
    r->code = *st->sqlcode;
    if (st->sqlca->sqlerrm[0] == '\0') {
        r->sqlerrm[0] = '\0';
        return;
    }
    // The sqlca field may be filled to its last byte without a terminator, so its size bounds the
    // length. The record's field must be longer than the sqlca's for the terminator to fit.
    size_t n = strnlen(st->sqlca->sqlerrm, sizeof st->sqlca->sqlerrm);
    memcpy(r->sqlerrm, st->sqlca->sqlerrm, n);
    r->sqlerrm[n] = '\0';
}

int32_t rt_diag_reset(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlstate == nullptr) return -1;
    memcpy(st->sqlstate, "00000", 6);
    st->flags = (uint16_t)(st->flags & ~(RT_SF_NON_ANSI | RT_SF_REVOKE));
    st->connect_stmt = 0;
    /* A clear that follows a clear keeps the empty area as it is; records
    ** made without clearing the mark (a server's condition, the -439 of a
    ** clear) still go. */
    rt_diag_area_t *area = rt_diag_area(st);
    // The flag alone is not enough to skip the work: a waiting condition leaves the count at 0, so
    // the first slot is checked too, or its SQLSTATE would leak into the next statement.
    if ((st->flags & RT_SF_SQLCA_CLEARED) && area != nullptr && area->count == 0 && !first_slot_pending(area))
        return 0;
    if (area == nullptr && rt_diag_grow(st) != 0) return -1;
    area = rt_diag_area(st);
    /* Only the records written since the last clear hold anything. */
    int32_t n = area->used > area->count ? area->used : area->count;
    // At least one slot is wiped because a waiting condition sits in slot 0 without being counted.
    // After three warnings gave way to an error, used is 3 and count 1, so three slots are wiped.
    if (n < 1) n = 1;
    if (n > st->diag_capacity) n = st->diag_capacity;
    area->count = 0;
    area->used = 0;
    for (int32_t i = 0; i < n; i++) {
        area->records[i].sqlstate[0] = '\0';
        area->records[i].sqlerrm[0] = '\0';
        record_clear_text(&area->records[i]);
    }
    return 0;
}

int32_t rt_diag_record(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlcode == nullptr) return -1;
    st->flags = (uint16_t)(st->flags & ~RT_SF_SQLCA_CLEARED);
    // No area is made here, unlike in rt_diag_add, where diag_room creates a missing one.
    // rt_diag_reset has to run before results can be recorded.
    if (st->diag_area == nullptr) return -1;
    if (diag_room(st) != 0) return -1;
    rt_diag_area_t *area = rt_diag_area(st);
    rt_diag_record_t *rec = area->records;
    int32_t code = *st->sqlcode;
    // Success adds nothing once records exist; it only brings their server and connection names up
    // to date with the state.
    if (code == 0 && area->count >= 1) {
        for (int32_t i = 0; i < area->count; i++) record_names(&rec[i], st);
        return 0;
    }
    // Only the first record is looked at to tell whether the area holds warnings.
    // RT_E_SERVER_STATE is left out, so it gets a record of its own, which
    // rt_diag_add_server_error completes with the server's SQLSTATE.
    if (code != 0 && code != RT_E_SERVER_STATE && area->count >= 1 && strncmp(rec[0].sqlstate, "01", 2) == 0) {
        /* The warnings give way to the error. */
        record_result(&rec[0], st);
        // With "00000" in place the record no longer looks like a warning, so a second error is
        // appended as record 2 instead of replacing the first.
        memcpy(rec[0].sqlstate, "00000", 6);
        record_clear_text(&rec[0]);
        // Remembers how far the dropped warnings reach, so that the next clear still wipes them.
        if (area->count > area->used) area->used = area->count;
        area->count = 1;
        return 0;
    }
    // A last record with code 0 and no SQLSTATE is a plain success. The error takes its slot, so
    // success followed by an error leaves one record, not two.
    if (code != 0 && area->count >= 1 && rec[area->count - 1].code == 0 && rec[area->count - 1].sqlstate[0] == '\0') {
        record_result(&rec[area->count - 1], st);
        return 0;
    }
    rt_diag_record_t *r = &rec[area->count];
    record_result(r, st);
    record_clear_text(r);
    area->count++;
    return 0;
}

int32_t rt_diag_add(const char *sqlstate, rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlcode == nullptr || sqlstate == nullptr) return -1;
    st->flags = (uint16_t)(st->flags & ~RT_SF_SQLCA_CLEARED);
    if (diag_room(st) != 0) return -1;
    rt_diag_area_t *area = rt_diag_area(st);
    char state[6];
    copy_state(state, sqlstate);
    bool pending = first_slot_pending(area);
    // A waiting condition is not in the count, so it is added to the search by hand; otherwise the
    // same SQLSTATE could be entered twice.
    int32_t n = pending ? 1 : area->count;
    for (int32_t i = 0; i < n; i++)
        if (strcmp(area->records[i].sqlstate, state) == 0) return 0;
    rt_diag_record_t *r;
    // Two conditions on SQLCODE 0 show both branches. "01004" finds "00000", goes to slot 0
    // uncounted and becomes the current SQLSTATE. "01003" then finds "01004" there, so the count
    // is raised to 1 and it goes to slot 1, leaving a count of 2.
    if (*st->sqlcode == 0 && strcmp(st->sqlstate, "00000") == 0) {
        /* The slot the call's result will take keeps this SQLSTATE. */
        memcpy(st->sqlstate, state, 6);
        r = &area->records[0];
    } else {
        /* A condition waiting in the first slot is counted before another
        ** is added, or the new one would take its slot. */
        if (pending) area->count = 1;
        if (area->count >= st->diag_capacity && rt_diag_grow(st) != 0) return -1;
        area = rt_diag_area(st);
        r = &area->records[area->count++];
        r->sqlerrm[0] = '\0';
    }
    memcpy(r->sqlstate, state, 6);
    r->code = 0;
    record_names(r, st);
    record_clear_text(r);
    return 0;
}

int32_t rt_diag_add_server_error(const char *sqlstate, int32_t length, const char *text)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr || sqlstate == nullptr) return -1;
    if (diag_room(st) != 0) return -1;
    rt_diag_area_t *area = rt_diag_area(st);
    char state[6];
    copy_state(state, sqlstate);
    if (*st->sqlcode == 0 && strcmp(st->sqlstate, "00000") == 0) memcpy(st->sqlstate, state, 6);
    // A text of the full RT_DIAG_MSG_MAX bytes leaves no room for a terminator in the record, so
    // msg must be read by msg_len and not as a string. A length of zero or less stores no text.
    int32_t n = length > RT_DIAG_MSG_MAX ? RT_DIAG_MSG_MAX : length;
    if (text == nullptr) n = 0;
    rt_diag_record_t *last = area->count > 0 ? &area->records[area->count - 1] : nullptr;
    // Completes the record that rt_diag_record made for RT_E_SERVER_STATE, so that error and
    // SQLSTATE end up in one record. In other cases the condition gets a new record with code 0.
    if (last != nullptr && last->code == RT_E_SERVER_STATE &&
        (last->sqlstate[0] == '\0' || strncmp(last->sqlstate, "01", 2) != 0)) {
        if (n > 0) {
            memcpy(last->msg, text, (size_t)n);
            last->msg_len = n;
        }
        memcpy(last->sqlstate, state, 6);
        // The asterisks are what rt_sqlstate_of_error writes for RT_E_SERVER_STATE when the map
        // has no entry for it; the server's own SQLSTATE now takes their place.
        if (st->sqlstate[0] == '*') memcpy(st->sqlstate, state, 6);
        return 0;
    }
    // The waiting condition is counted first, or the new record would overwrite slot 0. Counting
    // it can use up the room, which is why the check is repeated.
    if (first_slot_pending(area)) {
        area->count = 1;
        if (diag_room(st) != 0) return -1;
        area = rt_diag_area(st);
    }
    rt_diag_record_t *r = &area->records[area->count++];
    record_clear_text(r);
    if (n > 0) {
        memcpy(r->msg, text, (size_t)n);
        r->msg_len = n;
    }
    r->code = 0;
    r->sqlerrm[0] = '\0';
    r->server[0] = '\0';
    r->connection[0] = '\0';
    memcpy(r->sqlstate, state, 6);
    return 0;
}

void rt_diag_add_warnings(int32_t bits, rt_sql_state_t *st)
{
    if (st == nullptr) return;
    // Chooses between the two sets of SQLSTATEs. Bits 0x3 give "01004" and "01003" for an ordinary
    // statement, but "01I01" and "01I03" for a marked non-ANSI or CONNECT statement. The REVOKE
    // mark matters only for bit 0x1 and only when neither of the other marks is set.
    bool product = (st->flags & RT_SF_NON_ANSI) != 0 || st->connect_stmt != 0;
    if (bits & 0x1) rt_diag_add(product ? "01I01" : (st->flags & RT_SF_REVOKE) ? "01006" : "01004", st);
    if (bits & 0x2) rt_diag_add(product ? "01I03" : "01003", st);
    if (bits & 0x4) rt_diag_add(product ? "01I04" : "01007", st);
    if (bits & 0x8) rt_diag_add("01I05", st);
    if (bits & 0x10) rt_diag_add("01I06", st);
    if (bits & 0x20) rt_diag_add(product ? "01I10" : "01I11", st);
}

int32_t rt_diag_add_warning_code(int32_t code, rt_thread_block_t *block)
{
    rt_sql_state_t *st = block != nullptr ? block->sql_state : nullptr;
    if (st == nullptr) return -1;
    switch (code) {
    case 1: return rt_diag_add("01004", st);
    case 3: return rt_diag_add("01I09", st);
    case 4: return rt_diag_add("01I07", st);
    case 5: return rt_diag_add("01I08", st);
    default: return 0;
    }
}

int32_t rt_add_warning(int32_t code)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_diag_add_warning_code(code, b) : -1;
}

// The statement marks last until the next rt_diag_reset, so they must be set after the reset and
// before rt_diag_add_warnings reads them.
void rt_mark_nonansi_stmt(rt_sql_state_t *st)
{
    if (st != nullptr) st->flags |= RT_SF_NON_ANSI;
}

void rt_mark_revoke_stmt(rt_sql_state_t *st)
{
    if (st != nullptr) st->flags |= RT_SF_REVOKE;
}

void rt_mark_connect_stmt(rt_sql_state_t *st)
{
    if (st != nullptr) st->connect_stmt = 1;
}

// Records copy these names when they are made, so the names should be set before a result is
// recorded. Earlier records pick up a change only when rt_diag_record runs with SQLCODE 0.
void rt_set_diag_conn_names(const char *server, const char *connection, rt_sql_state_t *st)
{
    if (st == nullptr) return;
    copy_text(st->server_name, sizeof st->server_name, server);
    copy_text(st->connection_name, sizeof st->connection_name, connection);
}

int32_t rt_diag_get_code(int32_t index, char *out, int32_t *code, rt_sql_state_t *st)
{
    rt_diag_area_t *area = rt_diag_area(st);
    // A null state also arrives here as a null area and returns -1 with nothing recorded.
    if (area == nullptr || index < 0 || index >= area->count) {
        if (st != nullptr) rt_set_runtime_error(RT_E_DIAG_INVALID, st);
        return -1;
    }
    const rt_diag_record_t &r = area->records[index];
    if (code != nullptr) *code = r.code;
    // out is written only for a condition given by SQLSTATE alone. For a record with a code it
    // keeps its old content, so the caller has to preset it.
    if (r.code == 0 && r.sqlstate[0] != '\0' && out != nullptr) copy_state(out, r.sqlstate);
    return 0;
}

/* ---- the map ---- */

static int32_t be32(const uint8_t *p)
{
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into the sign of an int. FF FF FF 9C gives -100.
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3]);
}

// The code also serves as a marker: rt_sqlstate_of_error compares against it to tell a file that
// was not found from one that is broken.
static int32_t map_missing_code(const char *file)
{
    return strcmp(file, k_client_map) == 0 ? RT_E_CLIENT_MAP : RT_E_SERVER_MAP;
}

/* Reads a map file: 0 with a new table, or the code of the failure. The
** header's count bounds the table: records past it are not read, and a
** file that holds fewer, is not sorted by code descending, or cannot be
** read whole, is refused as a broken map. */
static int32_t map_read(const char *file, rt_sqlstate_entry_t **table, int32_t *count)
{
    const char *path = msg_find_file(file);
    if (path == nullptr || *path == '\0') return map_missing_code(file);
    int32_t fd = os_file_open(path, OS_O_RDONLY | OS_O_BINARY, 0);
    if (fd < 0) return map_missing_code(file);
    int32_t rc = 0;
    rt_sqlstate_entry_t *entries = nullptr;
    uint8_t *raw = nullptr;
    int32_t n = 0;
    uint8_t header[RT_MAP_HEADER];
    // Whence 2 seeks to the end, which yields the file size; the position then goes back to 0
    // before the header is read.
    int64_t size = os_file_lseek(fd, 0, 2);
    if (size < RT_MAP_HEADER || os_file_lseek(fd, 0, 0) != 0 ||
        os_file_read(fd, header, RT_MAP_HEADER) != RT_MAP_HEADER || memcmp(header, RT_MAP_MAGIC, 6) != 0) {
        rc = RT_E_MAP_MAGIC;
    } else {
        n = be32(header + 6);
        // Checked before anything is allocated from the count. A file of 36 bytes has room for (36
        // - 10) / 13 = 2 records, so a count of 3 is refused; a file of 40 bytes with count 2
        // passes and its last 4 bytes are ignored.
        if (n < 0 || (int64_t)n > (size - RT_MAP_HEADER) / RT_MAP_RECORD) rc = RT_E_MAP_MAGIC;
    }
    if (rc == 0) {
        size_t bytes = (size_t)n * RT_MAP_RECORD;
        // One entry more than needed, so that a map of zero records still yields a table pointer
        // and is not mistaken for lack of memory.
        entries = static_cast<rt_sqlstate_entry_t *>(calloc((size_t)n + 1, sizeof(rt_sqlstate_entry_t)));
        raw = static_cast<uint8_t *>(malloc(bytes + 1));
        if (entries == nullptr || raw == nullptr) rc = RT_ENOSTATE;
        else if (bytes > 0 && os_file_read(fd, raw, (uint32_t)bytes) != (int32_t)bytes) rc = RT_E_MAP_MAGIC;
    }
    for (int32_t i = 0; rc == 0 && i < n; i++) {
        const uint8_t *r = raw + (size_t)i * RT_MAP_RECORD;
        entries[i].code = be32(r);
        entries[i].msgno = be32(r + 4);
        memcpy(entries[i].sqlstate, r + 8, 5);
        entries[i].sqlstate[5] = '\0';
        // The binary search depends on this order. Equal neighbouring codes are accepted, and a
        // search may then find either of them.
        if (i > 0 && entries[i].code > entries[i - 1].code) rc = RT_E_MAP_MAGIC;
    }
    // Success and failure both pass through here, so the file is closed and the raw bytes are
    // freed once. The caller's table and count are written only on success.
    os_file_close(fd);
    free(raw);
    if (rc != 0) {
        free(entries);
        return rc;
    }
    *table = entries;
    *count = n;
    return 0;
}

/* A map that cannot be read leaves the recorded code alone: it shows as
** "QV001" and as a condition record of its own. */
static void map_failure(int32_t code, rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlstate == nullptr) return;
    memcpy(st->sqlstate, "QV001", 6);
    rt_diag_record_code(code, st);
    rt_diag_area_t *area = rt_diag_area(st);
    // The failure's record may not have been added, so the last record is marked only if it really
    // carries this code; otherwise another condition's SQLSTATE would be overwritten.
    if (area != nullptr && area->count > 0 && area->records[area->count - 1].code == code)
        memcpy(area->records[area->count - 1].sqlstate, "QV001", 6);
}

int32_t rt_sqlstate_map_load(rt_sqlstate_entry_t **table, int32_t *count, rt_thread_block_t *block)
{
    if (table == nullptr || count == nullptr) return -1;
    int32_t rc = map_read(g_map_name, table, count);
    if (rc == 0) return 0;
    map_failure(rc, block != nullptr ? block->sql_state : nullptr);
    return -1;
}

int32_t rt_sqlstate_map_index(int32_t code, int32_t count, const rt_sqlstate_entry_t *table)
{
    if (table == nullptr) return -1;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (table[mid].code == code) return mid;
        // Codes descend, so a larger code at mid means the target lies behind it. With codes 0,
        // -100, -200 and target -200, mid is 1, then lo becomes 2 and the index is 2. A count of 0
        // skips the loop and gives -1.
        if (table[mid].code > code)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int32_t rt_warning_msgno(const char *sqlstate)
{
    if (sqlstate == nullptr) return 0;
    // strncmp looks at five characters only, so the length test is needed to keep a longer string
    // such as "01004X" from matching "01004".
    for (const WarningMsg &w : k_warning_msgs)
        if (strncmp(w.sqlstate, sqlstate, 5) == 0 && strnlen(sqlstate, 6) == 5) return w.msgno;
    return 0;
}

// Expects the caller to deal with the map mutex. Forgetting the missing-file code as well is what
// makes the next lookup search the directories again.
static void map_drop()
{
    free(g_map);
    g_map = nullptr;
    g_map_count = 0;
    g_map_loaded = false;
    g_map_missing = 0;
}

// The result tells the caller whether an unlock is due: it is false when the mutex does not exist
// or could not be taken.
static bool map_lock()
{
    return rt_sqlstate_map_mutex != nullptr && rt_mutex_lock(rt_sqlstate_map_mutex) == 0;
}

int32_t rt_sqlstate_map_select(int32_t letter)
{
    const char *name = letter == 's' ? k_server_map : letter == 'c' ? k_client_map : nullptr;
    if (name == nullptr) return -1;
    bool locked = map_lock();
    // Selecting the current map again keeps the loaded table; only a real change drops it, and the
    // new file is read at the next lookup.
    if (name != g_map_name) {
        map_drop();
        g_map_name = name;
    }
    if (locked) rt_mutex_unlock(rt_sqlstate_map_mutex);
    return 0;
}

void rt_sqlstate_map_free(void)
{
    bool locked = map_lock();
    map_drop();
    if (locked) rt_mutex_unlock(rt_sqlstate_map_mutex);
}

int32_t rt_sqlstate_of_error(char *out, int32_t code, const char *given, rt_sql_state_t *st)
{
    if (!map_lock()) return -1;
    int32_t rc = 0;
    if (!g_map_loaded && g_map_missing != 0) {
        rc = g_map_missing;
    } else if (!g_map_loaded) {
        rt_sqlstate_entry_t *table = nullptr;
        int32_t count = 0;
        rc = map_read(g_map_name, &table, &count);
        if (rc == 0) {
            g_map = table;
            g_map_count = count;
            g_map_loaded = true;
        } else if (rc == map_missing_code(g_map_name)) {
            // Only a file that was not found is remembered. A broken map or lack of memory is
            // tried again at the next lookup.
            g_map_missing = rc;
        }
    }
    int32_t result = 0;
    char state[6];
    if (rc == 0) {
        /* The search runs under the mutex too, so a switch or free of the
        ** map never pulls the table from under it. */
        int32_t idx = rt_sqlstate_map_index(code, g_map_count, g_map);
        // A condition's own SQLSTATE is used only if the map has an entry for code 0. Given
        // "01004", the state stays "01004" and the result is 36004; an empty given falls through
        // to the map's entry for 0.
        if (idx >= 0 && code == 0 && given != nullptr && given[0] != '\0') {
            copy_state(state, given);
            result = rt_warning_msgno(state);
        } else if (idx >= 0) {
            memcpy(state, g_map[idx].sqlstate, 6);
            result = g_map[idx].msgno;
        } else {
            memcpy(state, code == RT_E_SERVER_STATE ? "*****" : "QV000", 6);
        }
    }
    // The SQLSTATE was copied into a local buffer, so nothing reads the table after the unlock.
    // The failure is recorded without the mutex held.
    rt_mutex_unlock(rt_sqlstate_map_mutex);
    if (rc != 0) {
        if (out != nullptr) memcpy(out, "QV001", 6);
        map_failure(rc, st);
        return -1;
    }
    if (out != nullptr) memcpy(out, state, 6);
    return result;
}

int32_t rt_sqlstate_update(rt_sql_state_t *st)
{
    if (st == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr) return -1;
    if (st->diag_area == nullptr) {
        rt_diag_reset(st);
        if (*st->sqlcode == RT_ENOSTATE || st->diag_area == nullptr) return -1;
    }
    char given[6];
    // Slot 0 is read even when the count is 0, so a warning still waiting there becomes the
    // SQLSTATE of a successful call.
    copy_state(given, rt_diag_area(st)->records[0].sqlstate);
    return rt_sqlstate_of_error(st->sqlstate, *st->sqlcode, given, st) < 0 ? -1 : 0;
}

/* ---- message texts ---- */

/* Length of the character at p in the client locale. */
static int32_t client_char_len(const char *p)
{
    GlLocale *ctx = rt_thread_locale()->context;
    if (rt_context_single_byte(ctx)) return 1;
    int32_t n = gl_full_mblen(ctx, p, 4);
    // A length below 1 is taken as one byte, so that the loops over a text always move forward.
    return n < 1 ? 1 : n;
}

int32_t rt_msg_insert_text(const char *text, char *out, int32_t size, const char *insert)
{
    if (out == nullptr || size <= 0) return 0;
    // At most 359 bytes of text are written, even when GET DIAGNOSTICS offers its buffer of 8193.
    int32_t limit = (size < RT_MSG_INSERT_MAX ? size : RT_MSG_INSERT_MAX) - 1; /* room for the NUL */
    int32_t pos = 0;
    bool inserted = false;
    bool full = false;
    const char *t = text != nullptr ? text : "";
    while (*t != '\0' && !full) {
        if (*t == '%') {
            if (!inserted && insert != nullptr) {
                for (const char *s = insert; *s != '\0';) {
                    int32_t n = client_char_len(s);
                    // Stops at a character that no longer fits, which ends the whole output, or at
                    // one cut short by the end of the insert, which ends only the insert.
                    // Characters are copied whole or not at all.
                    if (pos + n > limit || (int32_t)strnlen(s, (size_t)n) < n) {
                        full = pos + n > limit;
                        break;
                    }
                    memcpy(out + pos, s, (size_t)n);
                    pos += n;
                    s += n;
                }
            }
            // Set even when there is no insert, and later placeholders are dropped as well: "Table
            // %s on %s" with "t1" gives "Table t1 on ".
            inserted = true;
            t++;
            // Skips the character behind '%' without running past the terminator when '%' is the
            // last character or a multibyte one is cut off.
            if (*t != '\0') t += (int32_t)strnlen(t, (size_t)client_char_len(t));
            continue;
        }
        int32_t n = client_char_len(t);
        if ((int32_t)strnlen(t, (size_t)n) < n || pos + n > limit) break;
        memcpy(out + pos, t, (size_t)n);
        pos += n;
        t += n;
    }
    out[pos] = '\0';
    return pos;
}

int32_t rt_msg_with_insert(int32_t code, char *out, int32_t size, const char *insert)
{
    return rt_msg_insert_text(msg_text_cached(code), out, size, insert);
}

/* ---- GET DIAGNOSTICS ---- */

static int32_t diag_invalid(rt_sql_state_t *st)
{
    rt_set_runtime_error(RT_E_DIAG_INVALID, st);
    return -1;
}

static void put_item(const rt_diag_item_t *it, const void *src, int32_t type, int32_t len, rt_thread_block_t *block)
{
    rt_convert_any(src, type, len, it->address, it->host_type, it->length, block);
}

int32_t rt_get_diagnostics(void *unused, const rt_diag_item_t *items, int32_t record, rt_thread_block_t *block)
{
    (void)unused;
    rt_sql_state_t *st = block != nullptr ? block->sql_state : nullptr;
    if (st == nullptr || st->sqlca == nullptr || st->sqlcode == nullptr) return -1;
    rt_diag_area_t *area = rt_diag_area(st);
    int32_t count = area != nullptr ? area->count : 0;
    if (record == -1) {
        for (const rt_diag_item_t *it = items; it != nullptr && it->item != 0; it++) {
            switch (it->item) {
            case RT_DI_NUMBER: put_item(it, &count, HOST_INT, 4, block); break;
            case RT_DI_MORE: put_item(it, "N", HOST_CHAR, 2, block); break;
            case RT_DI_ROW_COUNT: {
                int32_t rows = st->sqlca->sqlerrd[2];
                put_item(it, &rows, HOST_INT, 4, block);
                break;
            }
            default: return diag_invalid(st);
            }
        }
        return *st->sqlcode;
    }
    // Records are numbered from 1 here but from 0 in the area. Without an area the count is 0, so
    // this test also guards the access below.
    if (record < 1 || record > count) return diag_invalid(st);
    /* A copy: converting the items may record errors and move the area. */
    auto rec = std::make_unique<rt_diag_record_t>(area->records[record - 1]);
    char given[6] = "";
    if (rec->code == 0 && rec->sqlstate[0] != '\0') copy_state(given, rec->sqlstate);
    char state[6];
    // Passing no state keeps a failed map lookup from adding a record to the very area being read.
    int32_t m = rt_sqlstate_of_error(state, rec->code, given, nullptr);
    if (m < 0) m = 0; /* the map cannot be read: "QV001" */
    auto text = std::make_unique<char[]>(RT_DIAG_MSG_MAX + 1);
    char *msg = text.get();
    msg[0] = '\0';
    int32_t len = 0;
    // The text has three sources: the catalog text of the number found, the text of the code
    // itself with the saved sqlerrm inserted, or the server's message. The last also serves a code
    // 0 condition whose SQLSTATE has no number, where the text may be empty.
    if (m != 0) {
        msg_get_for_state(m, msg, RT_DIAG_MSG_MAX + 1, nullptr, block);
    } else if ((rec->code != 0 && rec->code != RT_E_SERVER_STATE) || (rec->code == 0 && given[0] == '\0')) {
        if (rec->sqlerrm[0] != '\0')
            rt_msg_with_insert(rec->code, msg, RT_DIAG_MSG_MAX + 1, rec->sqlerrm);
        else
            msg_get_for_state(rec->code, msg, RT_DIAG_MSG_MAX + 1, nullptr, block);
    } else {
        int32_t n = rec->msg_len < 0 ? 0 : rec->msg_len > RT_DIAG_MSG_MAX ? RT_DIAG_MSG_MAX : rec->msg_len;
        memcpy(msg, rec->msg, (size_t)n);
        msg[n] = '\0';
        // The record's own SQLSTATE replaces what the lookup gave, for example the "*****" of
        // RT_E_SERVER_STATE.
        copy_state(state, rec->sqlstate);
    }
    msg[RT_DIAG_MSG_MAX] = '\0';
    // For "Not found.\n" the length reported is 11 while the text handed out has 10 characters.
    len = (int32_t)strlen(msg);
    /* The newline goes, the length still counts it. */
    if (len > 0 && msg[len - 1] == '\n') msg[len - 1] = '\0';
    // True for a condition whose SQLSTATE came with it and not from its code. The origins use this
    // only when no message number was found, so "01004" still reports "ISO 9075".
    bool own_state = rec->code == RT_E_SERVER_STATE || (rec->code == 0 && given[0] != '\0');
    const char *class_origin = m != 0 ? "ISO 9075" : own_state ? "U0001" : "QV";
    const char *subclass_origin = m != 0 ? "ISO 9075" : own_state ? "U0001" : "QV000";
    for (const rt_diag_item_t *it = items; it != nullptr && it->item != 0; it++) {
        switch (it->item) {
        case RT_DI_RETURNED_SQLSTATE: put_item(it, state, HOST_CHAR, 6, block); break;
        case RT_DI_CLASS_ORIGIN: put_item(it, class_origin, HOST_CHAR, 20, block); break;
        case RT_DI_SUBCLASS_ORIGIN: put_item(it, subclass_origin, HOST_CHAR, 20, block); break;
        case RT_DI_MESSAGE_TEXT: put_item(it, msg, HOST_CHAR, RT_DIAG_MSG_MAX, block); break;
        case RT_DI_MESSAGE_LENGTH: put_item(it, &len, HOST_INT, 4, block); break;
        case RT_DI_SERVER_NAME: put_item(it, rec->server, HOST_CHAR, 256, block); break;
        case RT_DI_CONNECTION_NAME: put_item(it, rec->connection, HOST_CHAR, 256, block); break;
        case RT_DI_CODE: put_item(it, &rec->code, HOST_INT, 4, block); break;
        default: break;
        }
    }
    // Read after the items are converted, so an error that a conversion recorded is what the
    // caller gets back.
    return *st->sqlcode;
}

int32_t rt_get_diagnostics_api(void *unused, const rt_diag_item_t *items, int32_t record)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_get_diagnostics(unused, items, record, b) : -1;
}
