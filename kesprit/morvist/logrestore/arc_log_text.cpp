/*
** Log records as text: one printer per record type 0..117 (25 of them print
** their own lines, every other type one line with its name) and the hex dump.
**
** A printer reads only the fields that lie inside the record: a record too
** short for its type's fields gets the default line, the names stop at the
** record's end (and at the next field), and a checkpoint's count of open
** transactions is cut to the entries the record holds.
*/
#include "kesprit/morvist/logrestore/arc_log_text.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"

namespace {

// Turns one log record into lines of the message log. Control runs from arc_log_print_record
// through log_text_dispatch and log_text_record to dispatch, which picks a printer from a table by
// the record's type number. The printers take their length from the record's own header, so the
// caller must supply that many readable bytes. A printer returns 1 when it wrote its own text and
// 0 for the default line or none; dispatch gives -1 for a foreign subsystem. Nothing is kept
// between records. The hex dump at the end stands apart and writes to a stdio stream.
typedef int32_t (*printer_t)(const uint8_t *rec, uint32_t len, uint32_t type);

#define LOGLINE(...) msg_write(MSG_LOG, __VA_ARGS__)

// Reads bytes 24 to 27, which the 28-byte minimum in log_text_record guarantees, so printers that
// show nothing else need no length check.
int32_t xid(const uint8_t *rec) { return (int32_t)pg_ld32(rec, 24); }
uint32_t w32(const uint8_t *rec, size_t at) { return pg_ld32(rec, at); }

/* "0x%08X" of a partnum. */
std::string partnum_text(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", (unsigned)v);
    return b;
}

/* A zero-terminated name of at most n bytes, or fallback when empty. */
std::string name_at(const uint8_t *rec, size_t at, size_t n, const char *fallback)
{
    size_t k = 0;
    while (k < n && rec[at + k] != 0) k++;
    if (k == 0) return fallback;
    return std::string((const char *)rec + at, k);
}

/* A storage-space name of 128 bytes at 48: to its first zero byte, trailing blanks removed. */
std::string space_name(const uint8_t *rec)
{
    // Callers first check for 176 bytes (48 + 128), since a name that fills its field has no zero
    // byte to stop at. A field of blanks gives an empty string.
    std::string s = name_at(rec, 48, 128, "");
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int32_t p_default(const uint8_t *rec, uint32_t, uint32_t type)
{
    LOGLINE("TX %4d type [%s]", xid(rec), log_type_name(type));
    return 0;
}

/* The fields a printer reads end at min: shorter records get the default line. */
#define NEED(min)                                                                                                  \
    do {                                                                                                           \
        if (len < (uint32_t)(min)) return p_default(rec, len, type);                                               \
    } while (0)

int32_t p_begin(const uint8_t *rec, uint32_t len, uint32_t type)
{
    // The last field read is the 4 bytes at 52, hence 56; a 52-byte record would get the default
    // line.
    NEED(56);
    LOGLINE("TX %4d BEGIN WORK at %s for User %d PID %d", xid(rec), arc_time_string((int64_t)pg_ld64(rec, 40)),
            (int)w32(rec, 48), (int)w32(rec, 52));
    return 1;
}

int32_t p_commit(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(48);
    LOGLINE("TX %4d COMMIT WORK  at %s", xid(rec), arc_time_string((int64_t)pg_ld64(rec, 40)));
    return 1;
}

int32_t p_rollback(const uint8_t *rec, uint32_t, uint32_t)
{
    LOGLINE("TX %4d ROLLBACK WORK", xid(rec));
    return 1;
}

int32_t p_begcom(const uint8_t *rec, uint32_t, uint32_t)
{
    LOGLINE("TX %4d Begin 2 phase commit", xid(rec));
    return 1;
}

int32_t p_build(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(56);
    // This type prints the partnum in the first name's place and a fixed text in the second's. The
    // temporary string behind c_str() lives until the whole call ends, so passing it inline is
    // sound.
    LOGLINE("TX %4d CREATE TABLE %s:%s \n\tFIRST EXTENT %d NEXT EXTENT %d %s", xid(rec),
            partnum_text(w32(rec, 40)).c_str(), "<unkonwn>", (int)w32(rec, 44), (int)w32(rec, 48),
            (pg_ld16(rec, 54) & 0x8) ? " WITH NO LOG" : "");
    return 1;
}

int32_t p_erase(const uint8_t *rec, uint32_t, uint32_t)
{
    LOGLINE("TX %4d DROP TABLE ", xid(rec));
    return 1;
}

int32_t p_cindex(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(60);
    uint32_t f = w32(rec, 56);
    std::string words;
    // Each word brings its own trailing blank, so the bits combine freely: 0x21 gives "UNIQUE
    // PRIMARY ".
    if (f & 0x1) words += "UNIQUE ";
    if (f & 0x2) words += "CLUSTER ";
    if (f & 0x20) words += "PRIMARY ";
    /* g++ 12 -Wrestrict, a false report: the string's own assign of a one-byte literal is reported as an
    ** overlapping copy of more than 2^63 bytes (char_traits' copy, inlined). */
#if defined(__GNUC__) && !defined(__clang__) /* clang has no -Wrestrict */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (words.empty()) words = " ";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    LOGLINE("TX %4d CREATE %s INDEX  \n", xid(rec), words.c_str());
    LOGLINE("\t)\n");
    return 1;
}

int32_t p_dindex(const uint8_t *rec, uint32_t, uint32_t)
{
    LOGLINE("TX %4d DROP INDEX  ON table ", xid(rec));
    return 1;
}

int32_t p_pnsizes(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(60);
    LOGLINE("TX %4d ALTER TABLE  %s FIRST EXTENT %d NEXT EXTENT %d", xid(rec), partnum_text(w32(rec, 36)).c_str(),
            (int)w32(rec, 48), (int)w32(rec, 56));
    return 1;
}

int32_t p_adddbs(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(48 + 128);
    LOGLINE("TX %4d Create dbspace %s", xid(rec), space_name(rec).c_str());
    return 1;
}

int32_t p_drpdbs(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(48 + 128);
    // The number lies behind the name and is optional: a record of 176 to 179 bytes still prints
    // its name, with number 0.
    int32_t number = len >= 48 + 128 + 4 ? (int32_t)w32(rec, 176) : 0;
    LOGLINE("TX %4d Drop dbspace %s Number %d", xid(rec), space_name(rec).c_str(), (int)number);
    return 1;
}

int32_t p_bldcl(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(60);
    /* The first name ends at the second's field, the second at the record's end. */
    size_t first_room = (len < 222 ? len : 222) - 60;
    std::string a = name_at(rec, 60, first_room, "<unkonwn>");
    std::string b = len > 222 ? name_at(rec, 222, len - 222, "<unkonwn>") : "<unkonwn>";
    LOGLINE("TX %4d CREATE TABLE %s:%s \n\tFIRST EXTENT %d NEXT EXTENT %d %s", xid(rec), a.c_str(), b.c_str(),
            (int)w32(rec, 44), (int)w32(rec, 48), (w32(rec, 56) & 0x8) ? " WITH NO LOG" : "");
    return 1;
}

int32_t p_pblob(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(60);
    // Serves types 38 and 39; both formats must take the same arguments in the same order, as one
    // argument list feeds them.
    LOGLINE(type == 38 ? "TX %d flg 0x%X BLOB INSERT table(0x%08X) RID 0x%08X  PRID 0x%08X"
                       : "TX %d flg 0x%X BLOB DELETE table(0x%08X) RID 0x%08X  PRID 0x%08X",
            xid(rec), (unsigned)w32(rec, 8), (unsigned)w32(rec, 36), (unsigned)w32(rec, 48), (unsigned)w32(rec, 56));
    return 1;
}

int32_t p_hinsert(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(48);
    LOGLINE("TX %d INSERT INTO  table(0x%08X) ROWID 0x%08X", xid(rec), (unsigned)w32(rec, 36),
            (unsigned)w32(rec, 44));
    return 1;
}

int32_t p_hdelete(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(56);
    std::string part = partnum_text(w32(rec, 36));
    LOGLINE("TX %4d DELETE FROM %s WHERE rowid = '0x%08X' ", xid(rec), part.c_str(), (unsigned)w32(rec, 44));
    // The field at 52 only decides whether this second line appears; the fragment shown is the
    // partnum from 36 again.
    if (w32(rec, 52) != 0) LOGLINE("\t AND fragment = %s", part.c_str());
    return 1;
}

// Types 42 and 43 use this to print nothing; a null table entry would give them the default line
// instead.
int32_t p_silent(const uint8_t *, uint32_t, uint32_t) { return 0; }

int32_t p_remainder(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(56);
    // Type 44 keeps this first format and 45 to 47 replace it. A changed format must still fit the
    // one shared argument list below.
    const char *fmt = "TX %4d flgs 0x%X REM INSERT %s rid='0x%X' prid='0x%X'";
    if (type == 45) fmt = "TX %4d flgs 0x%X REM DELETE %s rid='0x%X' prid='0x%X'";
    if (type == 46) fmt = "TX %4d flgs 0x%X REM UPDATE BEFORE %s rid='0x%X' prid='0x%X'";
    if (type == 47) fmt = "TX %4d flgs 0x%X REM UPDATE AFTER %s rid='0x%X' prid='0x%X'";
    msg_write(MSG_LOG, fmt, xid(rec), (unsigned)w32(rec, 8), partnum_text(w32(rec, 36)).c_str(),
              (unsigned)w32(rec, 44), (unsigned)w32(rec, 52));
    return 1;
}

int32_t p_lcklvl(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(52);
    // Only the value 1 prints as "page"; every other value prints as "row".
    LOGLINE("TX %4d ALTER TABLE %s LOCK MODE %s ", xid(rec), partnum_text(w32(rec, 36)).c_str(),
            w32(rec, 48) == 1 ? "page" : "row");
    return 1;
}

int32_t p_ckpoint(const uint8_t *rec, uint32_t len, uint32_t type)
{
    NEED(44);
    int32_t n = (int32_t)w32(rec, 40);
    // Entries of 24 bytes start at 44, and a partial one at the end is not counted: a 100-byte
    // record holds (100 - 44) / 24 = 2.
    int32_t holds = (int32_t)((len - 44) / 24);
    LOGLINE("TX %4d CHECKPOINT Number Open Transactions %d", xid(rec), (int)n);
    // The line above has already shown the stored count; only the loop is cut. With 5 stored and
    // room for 2, the log shows 5, a warning and two entries. A negative count lists none.
    if (n > holds || n < 0) {
        msg_write(MSG_WARNING, "CKPOINT lists %d open transactions, the record holds %d", (int)n, (int)holds);
        n = n < 0 ? 0 : holds;
    }
    for (int32_t k = 0; k < n; k++) {
        // Entry 1 starts at 68, so its UID is read at 84. The last read of an entry ends 20 bytes
        // in, inside the 24 that were counted.
        size_t e = 44 + (size_t)k * 24;
        LOGLINE("\t\tUID %-4d  Begin Log %-6d  Log %d Offset 0x%08X", (int)w32(rec, e + 16), (int)w32(rec, e),
                (int)w32(rec, e + 4), (unsigned)w32(rec, e + 8));
    }
    LOGLINE(" ");
    return 1;
}

/* The printer of each type 0..117; null entries print the default line. */
const printer_t k_printers[118] = {
    /* 0 */ nullptr, p_begin, p_commit, p_rollback, p_begcom, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 10 */ nullptr, nullptr, p_build, p_erase, p_cindex, p_cindex, p_dindex, nullptr, nullptr, p_pnsizes,
    /* 20 */ nullptr, p_adddbs, p_drpdbs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 30 */ nullptr, nullptr, p_bldcl, nullptr, nullptr, nullptr, nullptr, nullptr, p_pblob, p_pblob,
    /* 40 */ p_hinsert, p_hdelete, p_silent, p_silent, p_remainder, p_remainder, p_remainder, p_remainder, p_lcklvl,
    nullptr,
    /* 50 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 60 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, p_ckpoint, nullptr, nullptr, nullptr,
};

int32_t dispatch(const uint8_t *rec)
{
    if (rec == nullptr) return 0;
    uint32_t len = pg_ld32(rec, 0);
    int16_t subsys = (int16_t)pg_ld16(rec, 12);
    // The type numbers are looked up only for subsystem 0; any other value logs an error and
    // prints no record line.
    if (subsys != 0) {
        msg_write(MSG_ERROR, "Log Subsystem (%d) invalid", (int)subsys);
        return -1;
    }
    uint32_t type = pg_ld16(rec, 6);
    // The range test must come before the table access, because the type can be any 16-bit value.
    // Type 120, for instance, goes to the default line.
    printer_t p = type < 118 && k_printers[type] != nullptr ? k_printers[type] : p_default;
    return p(rec, len, type);
}

} // namespace

int32_t log_text_record(const uint8_t *record)
{
    // A length below 28 returns 0 with no output, before any later header field is read. Null
    // falls through to dispatch, which also returns 0.
    if (record != nullptr && pg_ld32(record, 0) < LOG_HDR_MIN) return 0;
    return dispatch(record);
}

int32_t log_text_dispatch(const log_record_ref_t *ref)
{
    if (ref == nullptr) return 0;
    return log_text_record(ref->rec);
}

int32_t arc_log_print_record(log_record_ref_t *ref)
{
    // A null record is one the filter dropped; it is passed over and the scan goes on.
    if (ref == nullptr || ref->rec == nullptr) return 0;
    if (arc_flags & ARC_F_VERBOSE) {
        const uint8_t *rec = ref->rec;
        uint32_t type = pg_ld16(rec, 6);
        // Position 0x5010 shows as page 00005, offset 0010. This line reads the header ahead of
        // the length check in log_text_record, so it relies on the reader handing on records with
        // a full header.
        msg_write(MSG_LOG, "\t%04X:%05X:%04X   size %-4d     type %2d %08x   %s", (unsigned)ref->logid,
                  (unsigned)log_pos_page(ref->pos), (unsigned)log_pos_offset(ref->pos), (int)pg_ld32(rec, 0),
                  (int)type, (unsigned)pg_ld32(rec, 8), log_type_name(type));
    }
    log_text_dispatch(ref);
    // The text result is discarded on purpose of the executor contract: 1 would stop the volume
    // and -1 would count as a failure, so even a foreign subsystem does not end the scan.
    return 0;
}

// Writes 16 bytes a row; base is only added to the printed offsets, so base 0x1000 labels the
// second row 00001010. Null arguments or a length of 0 or less print nothing.
void arc_log_hexdump(FILE *stream, uint64_t base, const uint8_t *bytes, int32_t len)
{
    if (stream == nullptr || bytes == nullptr || len <= 0) return;
    char prev[48] = "";
    bool have_prev = false, in_run = false;
    int32_t off = 0;
    for (; off + 16 <= len; off += 16) {
        // Eight groups of five characters and the terminator take 41 of the 48 bytes.
        char hex[48];
        size_t h = 0;
        for (int k = 0; k < 16; k += 2)
            h += (size_t)snprintf(hex + h, sizeof hex - h, " %02X%02X", bytes[off + k], bytes[off + k + 1]);
        // Compares with the last row printed in full. For 48 equal bytes the output is one row and
        // one marker at offset 16.
        if (have_prev && strcmp(hex, prev) == 0) {
            /* A run of repeated rows shows one marker line. */
            if (!in_run) fprintf(stream, "%08lX *\n", (unsigned long)(base + (uint64_t)off));
            in_run = true;
            continue;
        }
        in_run = false;
        memcpy(prev, hex, sizeof hex);
        have_prev = true;
        char text[17];
        for (int k = 0; k < 16; k++) {
            uint8_t c = bytes[off + k];
            text[k] = c >= 0x20 && c < 0x7f ? (char)c : '.';
        }
        text[16] = '\0';
        char row[96];
        snprintf(row, sizeof row, "%08lX%s %s", (unsigned long)(base + (uint64_t)off), hex, text);
        fprintf(stream, "%s\n", row);
    }
    int32_t r = len - off;
    // The full rows covered everything. If they ended in a run, the marker is the last line of the
    // dump.
    if (r == 0) return;
    std::string row;
    char b[32];
    snprintf(b, sizeof b, "%08lX", (unsigned long)(base + (uint64_t)off));
    row = b;
    int32_t groups = 0;
    // Takes whole pairs only. With 5 bytes left it prints two groups, and the odd byte below makes
    // the third.
    for (int32_t k = 0; k + 1 < r; k += 2, groups++) {
        snprintf(b, sizeof b, " %02X%02X", bytes[off + k], bytes[off + k + 1]);
        row += b;
    }
    if (r % 2 != 0) {
        /* An odd last byte keeps its place as a half group. */
        snprintf(b, sizeof b, " %02X  ", bytes[off + r - 1]);
        row += b;
        groups++;
    }
    // Each missing group is padded with five blanks, the width of a printed one, so the text
    // column lines up with the full rows. Three groups printed means five padded.
    for (; groups < 8; groups++) row += "     ";
    row += " ";
    for (int32_t k = 0; k < r; k++) {
        uint8_t c = bytes[off + k];
        row += c >= 0x20 && c < 0x7f ? (char)c : '.';
    }
    fprintf(stream, "%s\n", row.c_str());
}
