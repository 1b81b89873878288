/*
** Reply messages of the test server (tl_replies.h).
*/
#include "tools/testlisten/tl_replies.h"

#include "tools/testlisten/tl_coll.h"

#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/stored_form.h"

namespace testlisten
{

namespace
{

// Tells whether a column goes without the extended fields. Both describes ask this one test, so a
// built-in type has the same short form in messages 8 and 125. An extended type keeps the long
// form even when byte 6 bit 0x40 is set.
bool compact_builtin(const uint8_t *caps, const TlType &t)
{
    return (caps[6] & 0x40) != 0 && !tl_type_extended(t.type);
}

/* Type word, extended id and type name of a column as it goes. */
void wire_type(const TlType &t, int32_t *word, int32_t *extid, const char **name)
{
    *extid = 0;
    *name = "";
    int32_t w = t.type;
    // LVARCHAR takes its opaque form here. tl_put_describe replaces this word for a client that
    // reads no extended id.
    if (t.type == TL_LVARCHAR) {
        w = tl_lvarchar_word(true);
        *extid = 1;
        *name = "lvarchar";
    } else if (t.type == TL_SBLOB || t.type == TL_SCLOB) {
        // Large objects and booleans share one type word, so the extended id and the name are what
        // tell them apart.
        w = TL_UDTFIXED;
        *extid = tl_sblob_extid(t.type);
        *name = t.type == TL_SBLOB ? "blob" : "clob";
    } else if (t.type == TL_BOOLEAN) {
        w = TL_UDTFIXED;
        *extid = 5;
        *name = "boolean";
    } else if (tl_coll_type(t.type)) {
        /* collections and rows: their type text */
        *name = t.xname.c_str();
    }
    *word = w | (t.notnull ? TL_NOTNULL : 0);
}

} // namespace

// The order of the fields is the message's layout. Only the width of the offset depends on the
// client, by byte 7 bit 0x02.
void tl_put_error(Stream &s, const uint8_t *caps, const TlError &e)
{
    s.put_short(13);
    s.put_short(e.sqlcode);
    s.put_short(e.isam);
    s.put_length(e.offset, (caps[7] & 0x02) != 0);
    s.put_counted(e.text);
}

void tl_put_done(Stream &s, int32_t warn, int32_t rows, int32_t rowid)
{
    s.put_short(15);
    s.put_short(warn);
    s.put_int(rows);
    s.put_int(rowid);
    // The place of the serial value, 0 here; tl_put_done_serial writes the same message with a
    // value in it.
    s.put_int(0);
}

void tl_put_error_rows(Stream &s, const uint8_t *caps, int32_t rows, const TlError &e)
{
    s.put_short(18);
    // The row count comes before the error. The fields after it follow tl_put_error, with the same
    // choice of offset width.
    s.put_int(rows);
    s.put_short(e.sqlcode);
    s.put_short(e.isam);
    s.put_length(e.offset, (caps[7] & 0x02) != 0);
    s.put_counted(e.text);
}

int32_t tl_row_length(const std::vector<TlColumn> &cols)
{
    // Summed in 64 bits, so that many long columns reach the cap below rather than wrap round.
    int64_t n = 0;
    for (const TlColumn &c : cols) n += tl_image_length(c.t);
    return n > TL_ROW_MAX ? TL_ROW_MAX : (int32_t)n;
}

void tl_put_describe(Stream &s, const uint8_t *caps, int32_t type, int32_t id, const std::vector<TlColumn> &cols)
{
    bool fresh = (caps[0] & 0x20) != 0, wide_names = (caps[6] & 0x20) != 0;
    std::string table;
    // Each offset is where a column's name starts in the table of zero-ended names. Columns "id"
    // and "name" give offsets 0 and 3 and a table of 8 bytes.
    std::vector<uint32_t> offsets;
    for (const TlColumn &c : cols) {
        offsets.push_back((uint32_t)table.size());
        table += c.name;
        table += '\0';
    }
    s.put_short(8);
    s.put_short(type);
    s.put_short(id);
    s.put_int(0);
    s.put_short(tl_row_length(cols));
    s.put_short((int32_t)cols.size());
    if (wide_names) s.put_int((int32_t)table.size());
    else s.put_short((int32_t)table.size());
    // Start of the column in the row image. Images of 4 and 10 bytes put the first three columns
    // at 0, 4 and 14, so the steps must match the images that tl_put_row sends.
    int32_t at = 0;
    for (size_t i = 0; i < cols.size(); i++) {
        const TlType &t = cols[i].t;
        int32_t word, extid;
        const char *name;
        wire_type(t, &word, &extid, &name);
        if (wide_names) s.put_int((int32_t)offsets[i]);
        else s.put_short((int32_t)offsets[i]);
        // Without byte 0 bit 0x20 the start and the length go as 16-bit words and no extended
        // fields follow.
        if (!fresh) {
            /* no extended id to name an opaque type by: LVARCHAR by its code */
            if (t.type == TL_LVARCHAR) word = tl_lvarchar_word(false) | (t.notnull ? TL_NOTNULL : 0);
            s.put_short(at);
            s.put_short(word);
            s.put_short(t.length);
        } else {
            s.put_int(at);
            s.put_short(word);
            if (!compact_builtin(caps, t)) {
                s.put_int(extid);
                s.put_counted("");
                s.put_counted(name);
                s.put_short(0);
                s.put_short(0);
                s.put_int(0);
            }
            s.put_int(t.length);
        }
        at += tl_image_length(t);
    }
    // The names come after all column entries, since the entries point into them by offset.
    s.put_bytes(table.data(), table.size());
    s.put_pad(table.size());
}

void tl_put_input_describe(Stream &s, const uint8_t *caps, const std::vector<TlColumn> &cols)
{
    s.put_short(125);
    s.put_short((int32_t)cols.size());
    for (const TlColumn &c : cols) {
        int32_t word, extid;
        const char *name;
        // Same type words as the describe, but with neither names nor row offsets, and with no
        // separate form for byte 0 bit 0x20.
        wire_type(c.t, &word, &extid, &name);
        s.put_short(word);
        if (!compact_builtin(caps, c.t)) {
            s.put_int(extid);
            s.put_counted("");
            s.put_counted(name);
            s.put_short(0);
            s.put_short(0);
            s.put_int(0);
        }
        s.put_int(c.t.length);
    }
}

void tl_put_row(Stream &s, const uint8_t *caps, const std::vector<uint8_t> &image, int32_t flags)
{
    s.put_short(14);
    s.put_short(flags);
    if ((caps[0] & 0x20) != 0) s.put_int((int32_t)image.size());
    else s.put_short((int32_t)image.size());
    // The length sent above is that of the image alone; the padding after it is not counted.
    s.put_bytes(image.data(), image.size());
    s.put_pad(image.size());
}

void tl_put_done_serial(Stream &s, int32_t warn, int32_t rows, int32_t rowid, int32_t serial)
{
    s.put_short(15);
    s.put_short(warn);
    s.put_int(rows);
    s.put_int(rowid);
    s.put_int(serial);
}

void tl_put_serial8(Stream &s, const uint8_t *caps, int64_t value)
{
    // One buffer serves both forms in turn, so it has the size of the longer.
    uint8_t b[INT8_STORED_LEN > 8 ? INT8_STORED_LEN : 8];
    qrv_int8_t v;
    int8_from_long8(value, &v);
    int8_store(&v, b);
    s.put_short(94);
    s.put_bytes(b, INT8_STORED_LEN);
    if ((caps[6] & 0x02) != 0) {
        st_long8_be2(value, b);
        s.put_bytes(b, 8);
    }
}

} // namespace testlisten
