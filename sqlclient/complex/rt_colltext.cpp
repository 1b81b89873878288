/*
** Two presentations of collection and row values: the type text, which
** renders a type description as SQL type syntax (set(integer not null),
** row(a integer, b char(10))), and the debug dumps of descriptors, type
** descriptions, change logs and raw bytes on standard output under the
** collection debug-flags word.
**
** Names are printed by their lengths inside their 128-byte fields (a name
** that fills its field has no terminator); addresses are printed whole.
** The walk over a type description is iterative and stays inside its
** entry count, whatever the levels of a program's description say.
*/
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/rt_colledit.h"
#include "locale/core/gl_ctype.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_dtime.h"

namespace
{

// Limits a length taken from a description to the range 0 to COLL_NAME_MAX before it is used as a
// byte count. A negative length gives an empty name, and an oversized one can't read past the name
// field.
int32_t clamp_name(int32_t len) { return len < 0 ? 0 : (len > COLL_NAME_MAX ? COLL_NAME_MAX : len); }

/* The growing text: entry count x 395 bytes at first, 512 more whenever an
** append would not fit. */
struct Text {
    // There is no destructor: coll_typeinfo_text_ex allocates buf, then either frees it on failure
    // or hands it to its caller.
    char *buf = nullptr;
    size_t cap = 0, used = 0;

    // Appends n bytes of s and keeps the text terminated. The 1 in the test reserves room for the
    // terminator. If realloc fails, the old buffer and its text stay in place, so the caller must
    // still free them.
    bool add(const char *s, size_t n)
    {
        while (used + n + 1 > cap) {
            char *b = static_cast<char *>(realloc(buf, cap + 512));
            if (b == nullptr) return false;
            memset(b + cap, 0, 512);
            buf = b;
            cap += 512;
        }
        memcpy(buf + used, s, n);
        used += n;
        buf[used] = '\0';
        return true;
    }
    bool add(const char *s) { return add(s, strlen(s)); }
};

// Needs a Text named t in scope and an enclosing function that returns an int32_t code, because a
// failed append returns -406 from that function. The lambda in walk returns bool and so calls
// t.add directly.
#define ADD(...)                                                                                                   \
    do {                                                                                                           \
        if (!t.add(__VA_ARGS__)) return -406;                                                                      \
    } while (0)

/* The text of a scalar entry. */
int32_t scalar_text(Text &t, const coll_typeinfo_entry_t &e, int32_t show, int32_t suppress)
{
    int32_t code = e.type & 0xff;
    int32_t nm = clamp_name(e.xtype_nm_len);
    // A name carried by the entry wins over the built-in name of the type code. The owner is
    // written only in front of such a name, as owner.name.
    if (nm > 0) {
        int32_t own = clamp_name(e.xtype_owner_len);
        if (own > 0) {
            ADD(e.xtype_owner_name, (size_t)own);
            ADD(".");
        }
        ADD(e.xtype_name, (size_t)nm);
    } else {
        const char *name = sql_type_name_ext(e.type, (int32_t)e.xid);
        if (*name == '\0') return COLL_E_NOTYPE;
        ADD(name);
    }
    char num[64];
    // Zero lengths print nothing. Types outside the branches below, such as integer, print no
    // length even when the entry carries one. An LVARCHAR shows its length only when show is set
    // and suppress is not.
    if (e.length != 0 && code != SQL_UDTVAR && code != SQL_UDTFIXED) {
        if (code == SQL_CHAR || code == SQL_VARCHAR || code == SQL_NCHAR || code == SQL_NVARCHAR ||
            (code == SQL_LVARCHAR && show != 0 && suppress == 0)) {
            snprintf(num, sizeof num, "(%d)", e.length);
            ADD(num);
        } else if (code == SQL_DATETIME || code == SQL_INTERVAL) {
            char q[QUAL_TEXT_SIZE + 1];
            int32_t n = rt_qualifier_text(code, e.length, q);
            if (n <= 0) return rt_get_conv_error();
            ADD(" ");
            ADD(q, (size_t)n);
        } else if (code == SQL_DECIMAL || code == SQL_MONEY) {
            // The length packs precision in the high byte and scale in the low byte: 0x0802 gives
            // (8,2). A scale byte above 32 is not printed as a scale, so 0x10FF gives (16).
            int32_t p = (uint16_t)e.length >> 8, s = e.length & 0xff;
            if (s <= 32)
                snprintf(num, sizeof num, "(%d,%d)", p, s);
            else
                snprintf(num, sizeof num, "(%d)", p);
            ADD(num);
        }
    }
    // Bit 0x100 of the type marks NOT NULL. It lies outside the 0xff code mask, so it never
    // disturbs the type comparisons above.
    if ((e.type & 0x100) != 0) ADD(" not null");
    return 0;
}

// Writes the entries in order, using level numbers alone to decide where parentheses close and
// commas go. For ROW at level 0, a integer at level 1 and b char(10) at level 1, the second field
// finds level 1 already written and gets the comma: row(a integer, b char(10)). Returns 0, or a
// negative code with the text left partly written.
int32_t walk(Text &t, const coll_typeinfo_t *ti, int32_t show, int32_t suppress)
{
    const coll_typeinfo_entry_t *e = ti->ti_entries;
    /* Open complex entries, and the level last written at each depth. */
    std::vector<int32_t> open;
    // Holds one more element than open, the extra one being the outermost depth. INT32_MIN means
    // nothing is written at that depth yet, so the first entry there gets no comma.
    std::vector<int32_t> last{INT32_MIN};
    // Closes the innermost open type. Its NOT NULL has to wait until after the parenthesis, and is
    // left out for a type at level 0. Both stacks are popped together to stay in step.
    auto close_one = [&]() -> bool {
        const coll_typeinfo_entry_t &c = e[open.back()];
        open.pop_back();
        last.pop_back();
        if (!t.add(")")) return false;
        if (c.level_no > 0 && (c.type & 0x100) != 0 && !t.add(" not null")) return false;
        return true;
    };
    for (int32_t k = 0; k < ti->ti_count; k++) {
        const coll_typeinfo_entry_t &c = e[k];
        // An entry at the same or a lower level than an open type can't be inside it, so that type
        // is closed first. In row(a set(integer), b char(10)) the levels run 0, 1, 2, 1: reaching
        // b closes the set, which brings level 1 back to the top of last, and the comma follows.
        while (!open.empty() && c.level_no <= e[open.back()].level_no)
            if (!close_one()) return -406;
        if (c.level_no == last.back()) ADD(", ");
        last.back() = c.level_no;
        int32_t fl = clamp_name(c.fieldnmlen);
        // A name equal to "(expression)", or to any leading part of it, is treated as no name and
        // is not printed.
        if (fl > 0 && !(fl <= 12 && memcmp(c.fieldname, "(expression)", (size_t)fl) == 0)) {
            ADD(c.fieldname, (size_t)fl);
            ADD(" ");
        }
        int32_t code = c.type & 0xff;
        // Complex types write only their name and an opening parenthesis here. The entries that
        // follow at deeper levels fill them in.
        if (code >= SQL_SET && code <= SQL_COLLECTION) {
            ADD(sql_type_name(code));
            ADD("(");
            open.push_back(k);
            last.push_back(INT32_MIN);
            continue;
        }
        int32_t rc = scalar_text(t, c, show, suppress);
        if (rc != 0) return rc;
    }
    while (!open.empty())
        if (!close_one()) return -406;
    return 0;
}

#undef ADD

/* Bytes above 0x7F are never shown: the dump is ASCII whatever the table
** holds for them. */
bool printable(uint8_t c)
{
    return c < 0x80 && (ascii_class_table[1 + c] & (ASCII_UPPER | ASCII_LOWER | ASCII_DIGIT | ASCII_PUNCT | ASCII_BLANK)) != 0;
}

const char *kind_name(int32_t code)
{
    switch (code & 0xff) {
    case SQL_SET: return "\tSET ";
    case SQL_MULTISET: return "\tMULTISET ";
    case SQL_LIST: return "\tLIST ";
    case SQL_ROW: return "\tROW ";
    default: return "\t";
    }
}

} // namespace

// Returns 0 with the text in *out, which the caller must free, or -1 with *out null and the reason
// in the conversion error. A null ti also gives -1 but leaves that error at 0. A description
// without entries gives an empty text.
int32_t coll_typeinfo_text_ex(const coll_typeinfo_t *ti, int32_t show_lvarchar, char **out, int32_t suppress)
{
    *out = nullptr;
    // Cleared first because scalar_text reads this error back when a qualifier can't be rendered,
    // and an older code must not be taken for that reason.
    rt_set_conv_error(0);
    if (ti == nullptr) return -1;
    Text t;
    int32_t count = ti->ti_count > 0 ? ti->ti_count : 0;
    t.cap = (size_t)(count > 0 ? count : 1) * 395;
    t.buf = static_cast<char *>(calloc(1, t.cap));
    if (t.buf == nullptr) {
        rt_set_conv_error(-406);
        return -1;
    }
    int32_t rc = walk(t, ti, show_lvarchar, suppress);
    if (rc != 0) {
        rt_set_conv_error(rc);
        free(t.buf);
        return -1;
    }
    *out = t.buf;
    return 0;
}

int32_t coll_typeinfo_text(const coll_typeinfo_t *ti, int32_t flag, char **out)
{
    return coll_typeinfo_text_ex(ti, flag, out, 0);
}

// Replaces the whole word instead of adding bits to it, and returns the new word, not the previous
// one.
int32_t coll_set_debug_flags(int32_t word)
{
    coll_debug_word.store(word);
    return word;
}

int32_t coll_debug_flags(void) { return coll_debug_now(); }

/* Set by one thread, read by all. */
std::atomic<int32_t> coll_debug_word{0};

void coll_dump(const coll_desc_t *desc, const char *label)
{
    printf("************************************************************\n");
    printf("Dumping collection in %s\n", label != nullptr ? label : "");
    coll_dump_desc(desc);
}

// Stops after the address for a null descriptor, and before the fields when there is no type
// description to show.
void coll_dump_desc(const coll_desc_t *d)
{
    printf("collp: 0x%" PRIxPTR "\n", (uintptr_t)d);
    if (d == nullptr) return;
    if ((d->cl_flags & COLL_ISNULL) != 0) printf("COLL_ISNULL\n");
    const coll_typeinfo_t *ti = coll_typeinfo_shown(d);
    if (ti == nullptr) return;
    printf("%s", ti->ti_count > 0 ? kind_name(ti->ti_entries[0].type) : "\t");
    printf("cl_len = %d, cl_datalen = %d\n", d->cl_len, d->cl_datalen);
    printf("\tcl_data = 0x%" PRIxPTR "\n", (uintptr_t)d->cl_data);
    printf("\tcl_handle = %d, cl_curs = 0x%" PRIxPTR "\n", d->cl_handle, (uintptr_t)d->cl_curs);
    printf("\tcl_isfixed = %d, cl_elsize = %d\n", d->cl_isfixed, d->cl_elsize);
    printf("\tcl_flags = %d, cl_cardinality = %d\n", (int32_t)d->cl_flags, d->cl_cardinality);
    printf("\tcl_log = 0x%" PRIxPTR ", cl_lastlog = 0x%" PRIxPTR "\n", (uintptr_t)d->cl_log, (uintptr_t)d->cl_lastlog);
    printf("\tcl_hashvalue = %d\n", (int32_t)d->cl_hashvalue);
    printf("\tcl_typed = %d, cl_typelen = %d\n", d->cl_typed, (int32_t)d->cl_typelen);
    printf("\tcl_svr_typeinfo = 0x%" PRIxPTR ", cl_typeinfo = 0x%" PRIxPTR "\n", (uintptr_t)d->cl_svr_typeinfo,
           (uintptr_t)d->cl_typeinfo);
    coll_typeinfo_dump(ti);
    if (d->cl_log != nullptr) coll_changelog_dump(d->cl_log, 0);
    if (d->cl_data != nullptr) {
        printf("\tcl_data at 0x%" PRIxPTR "\n\t", (uintptr_t)d->cl_data);
        coll_hex_dump(d->cl_datalen, d->cl_data);
    }
}

void coll_typeinfo_dump(const coll_typeinfo_t *ti)
{
    printf("typeinfo: 0x%" PRIxPTR "\n", (uintptr_t)ti);
    // The address line is printed regardless, but the entries need the COLL_DEBUG_TYPEINFO bit.
    if (ti == nullptr || (coll_debug_flags() & COLL_DEBUG_TYPEINFO) == 0) return;
    for (int32_t k = 0; k < ti->ti_count; k++) {
        const coll_typeinfo_entry_t &e = ti->ti_entries[k];
        printf("\t[%d]\n", k);
        printf("\t\tseqno = %d, level_no=%d, parent_no=%d, field_no=%d\n", e.seqno, e.level_no, e.parent_no,
               e.field_no);
        // The length is printed as stored while the name is cut to its clamped length, so an
        // out-of-range length still shows up in the dump.
        printf("\t\tfieldnmlen = %d, fieldname = %.*s\n", e.fieldnmlen, clamp_name(e.fieldnmlen), e.fieldname);
        printf("\t\ttype: %s %d (0x%x)/xid=%d\n", sql_type_name(e.type), e.type & 0xff, (uint16_t)e.type, (int32_t)e.xid);
        printf("\t\tlength = %d, flags=0x%x, align = %d, srctype = %d\n", e.length, (uint16_t)e.flags, e.align,
               (int32_t)e.srctype);
        if (e.xtype_nm_len != 0)
            printf("\t\txtype_nm_len = %d, xtype_name = %.*s\n", e.xtype_nm_len, clamp_name(e.xtype_nm_len),
                   e.xtype_name);
        if (e.xtype_owner_len != 0)
            printf("\t\txtype_owner_len = %d, xtype_owner_name = %.*s\n", e.xtype_owner_len,
                   clamp_name(e.xtype_owner_len), e.xtype_owner_name);
    }
}

void coll_changelog_dump(const coll_changelog_t *first, int32_t only_one)
{
    printf("Dumping changelog starting at 0x%" PRIxPTR "\n", (uintptr_t)first);
    for (const coll_changelog_t *e = first; e != nullptr; e = e->ch_next) {
        printf("\tch_rownum = %d\n", e->ch_rownum);
        printf("\tch_modtype = %d\n", e->ch_modtype);
        printf("\tch_newrow = 0x%" PRIxPTR "\n", (uintptr_t)e->ch_newrow);
        printf("\tch_newrowlen = %d\n", e->ch_newrowlen);
        printf((e->ch_flag & CHANGELOG_WITH_DATA) != 0 ? "\tch_flag = CHANGELOG_WITH_DATA\n" : "\tch_flag = 0\n");
        printf("\tch_next = 0x%" PRIxPTR "\n", (uintptr_t)e->ch_next);
        if (e->ch_newrow != nullptr && e->ch_newrowlen > 0) coll_hex_dump(e->ch_newrowlen, e->ch_newrow);
        if (only_one != 0) break;
    }
}

// Prints 16 bytes a row as hex and text. A row equal to the last printed one is only counted, so
// 48 zero bytes print the row at 0 and then a note of 2 suppressed rows.
void coll_hex_dump(int32_t len, const void *bytes)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    printf("%d bytes @ 0x%" PRIxPTR "\n", len, (uintptr_t)bytes);
    std::string prev;
    bool have_prev = false;
    int32_t suppressed = 0;
    for (int32_t at = 0; b != nullptr && at < len; at += 16) {
        int32_t n = len - at < 16 ? len - at : 16;
        std::string hex, text;
        char cell[8];
        for (int32_t j = 0; j < n; j++) {
            // The wider gap after the eighth byte splits the row in two halves, and the sixteenth
            // byte has no trailing blank.
            snprintf(cell, sizeof cell, j == 7 ? "%02x  " : (j == 15 ? "%02x" : "%02x "), b[at + j]);
            hex += cell;
            text += printable(b[at + j]) ? (char)b[at + j] : '.';
            if (j == 7 && n > 8) text += ' ';
        }
        if (have_prev && hex == prev) {
            suppressed++;
            continue;
        }
        if (suppressed > 0) {
            printf("\t****** dup output suppressed %d rows\n", suppressed);
            suppressed = 0;
        }
        prev = hex;
        have_prev = true;
        // A full row is 48 characters wide (21 + 4 + 21 + 2). Padding a short last row to that
        // width keeps its text column aligned.
        hex.resize(48, ' ');
        printf("%5d: %s %s\n", at, hex.c_str(), text.c_str());
    }
    // Reports a run of repeated rows that lasts to the end of the data, since no later row is left
    // to trigger the note inside the loop.
    if (suppressed > 0) printf("\t****** dup output suppressed %d rows\n", suppressed);
}
