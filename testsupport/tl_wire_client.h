/*
** Tests only: a client of the test server over a real connection, made with
** the client's own pieces (rt_connect, the stream and the request
** encoders). It runs statement texts, binds values written by hand in the
** input-value layout of message 5, fetches and PUTs rows, and reads every
** reply field by field itself, the describe (8) and input description (125)
** among them, so that tests see the bytes the server chose.
*/
#ifndef TESTSUPPORT_TL_WIRE_CLIENT_H
#define TESTSUPPORT_TL_WIRE_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_int8.h"

namespace trvtest
{

/* ---- values in message 5's layout (built-in types, no names) ---- */
inline std::string tlw_s16(int v) { return std::string{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }
inline std::string tlw_s32(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
}
inline std::string tlw_counted(const std::string &t)
{
    return tlw_s16((int)t.size()) + t + (t.size() % 2 ? std::string(1, '\0') : std::string());
}
inline std::string tlw_int(int32_t v) { return tlw_s16(2) + tlw_s16(0) + tlw_s16(0x0A00) + tlw_s32(v); }
inline std::string tlw_text(const std::string &t, int type = 0) { return tlw_s16(type) + tlw_s16(0) + tlw_s16(0) + tlw_counted(t); }
inline std::string tlw_null(int type) { return tlw_s16(type) + tlw_s16(-1) + tlw_s16(0); }

/* ---- routines by handle and large objects: values and results ---- */
/* An INT8 in its 10-byte wire form. */
inline std::string tlw_int8_bytes(int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    uint8_t b[INT8_STORED_LEN];
    int8_store(&x, b);
    return std::string((const char *)b, INT8_STORED_LEN);
}
inline std::string tlw_int8(int64_t v) { return tlw_s16(17) + tlw_s16(0) + tlw_s16(0) + tlw_int8_bytes(v); }
/* A variable-length opaque value (type 40) named name; the names go only
** with new value records (capability byte 0 bit 0x20). */
inline std::string tlw_opaque(const std::string &name, const std::string &bytes, bool names = true)
{
    std::string v = tlw_s16(40);
    if (names) v += tlw_counted("") + tlw_counted(name);
    v += tlw_s16(0) + tlw_s16(0) + tlw_s32((int32_t)bytes.size()) + bytes;
    if (bytes.size() % 2) v += '\0';
    return v;
}
inline std::string tlw_lvarchar(const std::string &t, bool names = true) { return tlw_opaque("lvarchar", t, names); }

/* One value of reply 103. */
struct TlwResult {
    int32_t type = 0, ind = 0;
    int64_t i = 0;
    std::string bytes;
};

/* One column of a describe or input description as it came. */
struct TlwColumn {
    int32_t offset = 0, type = 0, extid = 0, length = 0;
    std::string name, type_name;
};

/* Everything one reply brought. */
struct TlwReply {
    std::vector<int32_t> codes;
    int32_t sqlcode = 0, isam = 0, offset = 0;
    std::string text;
    bool done = false;
    int32_t warn = 0, rows = 0, rowid = 0; /* 15: sqlerrd[2] and [5] */
    int32_t serial = 0;                    /* 15: sqlerrd[1], the SERIAL value */
    int32_t put_rows = -1;             /* 18 */
    int32_t stmt_type = -1, stmt_id = -1, rowlen = 0;
    std::vector<TlwColumn> cols;       /* 8 */
    std::vector<TlwColumn> inputs;     /* 125 */
    std::vector<std::string> row_images;
    std::vector<int32_t> row_flags;    /* 14's flag word, one per row */
    int32_t first_row = -1;            /* 25 */
    std::vector<std::string> names;    /* 26 */
    std::string owner;                 /* 109 */
    int32_t leave = -1;                /* 84 */
    std::vector<std::string> pieces;   /* 39, the empty pieces included */
    int32_t handle = -1;               /* 101 */
    std::string info;                  /* 104, its bytes after the code */
    std::vector<TlwResult> results;    /* 103 */
    int32_t lo_count = 0;              /* 97: the write's count, the read's T */
    int32_t lo_partial = -1, lo_code = 0;
    std::vector<int32_t> lo_pieces;    /* 97: the read's piece lengths */
    std::string lo_data;
    std::vector<std::string> file_ops; /* 98: "open NAME", "send", "receive", "close" */
    std::string raw;                   /* every byte of the reply */
    bool protocol_error = false;
    int32_t xa = -1000;                /* 73: the XA result (71: the count) */
    std::vector<std::string> xids;     /* 71: the XIDs, 140 bytes each */
};

/* ---- XA requests (65 to 72, 74, 82) and collection handles (105) ---- */
/* An XID: format id, global id and qualifier lengths, 128 data bytes. */
inline std::string tlw_xid(int32_t format, const std::string &gtrid, const std::string &bqual)
{
    std::string d = gtrid + bqual;
    d.resize(128, '\0');
    return tlw_s32(format) + tlw_s32((int32_t)gtrid.size()) + tlw_s32((int32_t)bqual.size()) + d;
}

class TlWireClient
{
  public:
    explicit TlWireClient(rt_sql_state_t *state) : state_(state) {}

    rt_connection_t *conn() const { return state_ != nullptr ? state_->connection : nullptr; }
    sqli_stream_t *s() const { return conn() != nullptr ? conn()->stream : nullptr; }
    const uint8_t *caps() const { return conn()->caps; }

    void put_code(int code) { sqli_put_short(code, s()); }
    void put_stmt(int id)
    {
        sqli_put_short(4, s());
        sqli_put_short(id, s());
    }
    void put_prepare(const std::string &text) { sqli_put_prepare_text(text.c_str(), state_); }
    /* Message 5 with values already encoded. */
    void put_values(const std::vector<std::string> &values)
    {
        sqli_put_short(5, s());
        sqli_put_short((int)values.size(), s());
        for (const std::string &v : values) sqli_put_bytes(v.data(), (int32_t)v.size(), s());
    }
    void put_fetch(int32_t size)
    {
        sqli_put_short(9, s());
        sqli_put_long(size, s());
        if ((caps()[1] & 0xC0) != 0) sqli_put_short(1, s());
    }
    void put_raw(const std::string &bytes) { sqli_put_bytes(bytes.data(), (int32_t)bytes.size(), s()); }

    /* ---- routines by handle and large objects ---- */
    /* 101: a signature's lookup. */
    void put_lookup(const std::string &signature, int describe)
    {
        sqli_put_short(101, s());
        if (wide_len()) sqli_put_long((int32_t)signature.size(), s());
        else sqli_put_short((int)signature.size(), s());
        put_raw(signature);
        if (signature.size() % 2) put_raw(std::string(1, '\0'));
        sqli_put_short(describe, s());
    }
    /* 102, its values as 5, and 104 when info. */
    void put_call(int32_t handle, const std::vector<std::string> &values, bool info = false)
    {
        sqli_put_short(102, s());
        sqli_put_long(handle, s());
        sqli_put_short((int)values.size(), s());
        sqli_put_short(info ? 1 : 0, s());
        put_values(values);
        if (info) put_raw(tlw_s16(104) + tlw_int8_bytes(handle) + tlw_s32(0) + std::string(1, '\0'));
    }
    /* 97: a read (operation 0, or 1 with offset and whence). */
    void put_lo_read(int desc, int32_t length, bool seek = false, int64_t offset = 0, int whence = 0)
    {
        lo_read_ = true;
        put_lo_head(seek ? 1 : 0, desc, length, seek, offset, whence);
    }
    /* 97: a write of data (operation 2, or 3), in pieces of piece bytes
    ** (one empty piece for no data); declared: the length the request
    ** names (-1: data's). */
    void put_lo_write(int desc, const std::string &data, bool seek = false, int64_t offset = 0, int whence = 0,
                      size_t piece = 32000, int64_t declared = -1)
    {
        lo_read_ = false;
        put_lo_head(seek ? 3 : 2, desc, declared >= 0 ? (int32_t)declared : (int32_t)data.size(), seek, offset, whence);
        size_t at = 0;
        do {
            std::string p = data.substr(at, piece);
            sqli_put_short((int)p.size(), s());
            put_raw(p);
            if (p.size() % 2) put_raw(std::string(1, '\0'));
            at += p.size();
        } while (at < data.size());
    }
    /* The client's files of the 98 exchange, by name; an open of a name
    ** in refuse is answered with client error 2. */
    std::map<std::string, std::string> files;
    std::vector<std::string> refuse;

    /* One XA request alone: 65, 67, 68, 69, 70, 72 (XID, resource-manager
    ** id 1, flags), 74 (XID), read to its 12. */
    TlwReply xa(int code, const std::string &xid, int32_t flags = 0)
    {
        put_code(code);
        put_raw(xid);
        if (code != 74) {
            sqli_put_long(1, s());
            sqli_put_long(flags, s());
        }
        return send_read();
    }
    /* 82 (open) or 66 (close) with its information text. */
    TlwReply xa_text(int code, const std::string &text)
    {
        put_code(code);
        put_raw(trvtest::tlw_counted(text));
        sqli_put_long(1, s());
        sqli_put_long(0, s());
        return send_read();
    }
    /* 71: the count asked and the scan flags; the XIDs into xids. */
    TlwReply xa_recover(int32_t count, int32_t flags)
    {
        put_code(71);
        sqli_put_long(count, s());
        sqli_put_long(1, s());
        sqli_put_long(flags, s());
        recover_ = true;
        TlwReply r = send_read();
        recover_ = false;
        return r;
    }
    /* 105: release of a collection or row variable's server handle. */
    TlwReply free_handle(int32_t handle)
    {
        put_code(105);
        sqli_put_long(handle, s());
        return send_read();
    }

    /* Ends the request with 12 and reads the reply to its 12. */
    TlwReply send_read()
    {
        TlwReply r;
        if (sqli_send_end(state_, s()) != 0) {
            r.protocol_error = true;
            return r;
        }
        read_reply(&r);
        state_->busy = 0;
        return r;
    }

    /* A statement run to its end: PREPARE, EXECUTE, release. */
    TlwReply run(const std::string &text, const std::vector<std::string> &values = {})
    {
        put_prepare(text);
        put_code(49);
        if (!values.empty()) put_values(values);
        put_code(7);
        put_code(11);
        return send_read();
    }

  private:
    bool wide_len() const { return (caps()[7] & 0x02) != 0; }
    bool lo_read_ = false;
    std::string open_file_;

    void put_lo_head(int op, int desc, int32_t length, bool seek, int64_t offset, int whence)
    {
        sqli_put_short(97, s());
        sqli_put_short(op, s());
        sqli_put_short(desc, s());
        sqli_put_long(length, s());
        sqli_put_short(32000, s());
        if (seek) {
            put_raw(tlw_int8_bytes(offset));
            sqli_put_short(whence, s());
        }
    }
    int64_t g_int8()
    {
        std::string b = bytes(INT8_STORED_LEN, false);
        qrv_int8_t x;
        int8_load((const uint8_t *)b.data(), &x);
        int64_t v = 0;
        int8_to_long8(&x, &v);
        return v;
    }
    void answer_end()
    {
        sqli_put_short(12, s());
        sqli_flush(s());
    }

    /* 103: the values. */
    void read_results(TlwReply *r)
    {
        int32_t n = g16();
        for (int32_t k = 0; k < n; k++) {
            TlwResult v;
            v.type = g16();
            int32_t low = v.type & 0xFF;
            if ((caps()[0] & 0x20) != 0 &&
                ((v.type & 0x800) != 0 || (low > 18 && low != 42 && low != 51 && low != 52 && low != 53))) {
                g16();
                g16();
            }
            v.ind = g16();
            g16();
            if (v.ind >= 0) {
                if (low == 2) v.i = g32();
                else if (low == 17) v.i = g_int8();
                else if (low == 43) v.bytes = counted();
                else v.bytes = bytes(g32(), true);
            }
            r->results.push_back(v);
        }
    }
    /* 97: a read's or a write's reply. */
    void read_transfer(TlwReply *r)
    {
        bool partial_form = (caps()[1] & 0x02) != 0;
        g16();
        r->lo_count = g32();
        if (!lo_read_) {
            if (r->lo_count < 0 && partial_form) r->lo_partial = g32();
            return;
        }
        if (r->lo_count < 0) {
            r->lo_code = g16();
            return;
        }
        int64_t got = 0;
        do {
            int32_t n = partial_form ? g32() : g16();
            r->lo_pieces.push_back(n);
            if (n <= 0) break;
            r->lo_data += bytes(n, true);
            got += n;
        } while (got < r->lo_count);
    }
    /* 98: one file operation, answered as the client does. */
    void serve_file(TlwReply *r)
    {
        int32_t op = g16();
        bool wide = (caps()[1] & 0x02) != 0;
        switch (op) {
        case 0: {
            std::string name = counted();
            g32();
            g32();
            if (wide) g_int8();
            else g32();
            g16();
            r->file_ops.push_back("open " + name);
            bool refused = false;
            for (const std::string &x : refuse) refused = refused || x == name;
            if (refused) {
                sqli_put_short(13, s());
                sqli_put_short(2, s());
                sqli_put_short(0, s());
                if (wide_len()) sqli_put_long(0, s());
                else sqli_put_short(0, s());
                sqli_put_short(0, s());
            } else {
                open_file_ = name;
            }
            answer_end();
            break;
        }
        case 1:
            g16();
            r->file_ops.push_back("close");
            open_file_.clear();
            answer_end();
            break;
        case 2: {
            int32_t piece = wide ? g32() : g16();
            int64_t n = (caps()[5] & 0x20) != 0 ? g_int8() : g32();
            g16();
            r->file_ops.push_back("send");
            std::string data = files[open_file_];
            if (n >= 0 && (size_t)n < data.size()) data.resize((size_t)n);
            sqli_put_short(106, s());
            if ((caps()[5] & 0x20) != 0) put_raw(tlw_int8_bytes((int64_t)data.size()));
            else sqli_put_long((int32_t)data.size(), s());
            for (size_t at = 0; at < data.size(); at += (size_t)piece) {
                std::string p = data.substr(at, (size_t)piece);
                sqli_put_short(106, s());
                if (wide) sqli_put_long((int32_t)p.size(), s());
                else sqli_put_short((int)p.size(), s());
                put_raw(p);
                if (p.size() % 2) put_raw(std::string(1, '\0'));
            }
            answer_end();
            break;
        }
        case 3: {
            r->file_ops.push_back("receive");
            std::string &f = files[open_file_];
            f.clear();
            for (int32_t code = g16(); code == 107; code = g16()) f += bytes(g16(), true);
            sqli_put_short(107, s());
            if (wide) put_raw(tlw_int8_bytes((int64_t)f.size()));
            else sqli_put_long((int32_t)f.size(), s());
            answer_end();
            break;
        }
        default: r->protocol_error = true; break;
        }
    }

    /* Every read goes through these, so that a reply's bytes are kept
    ** whole (TlwReply::raw) for golden comparisons. */
    std::string raw_;
    void keep(int64_t v, int width)
    {
        for (int k = width - 1; k >= 0; k--) raw_ += (char)((v >> (8 * k)) & 0xFF);
    }
    int32_t g16()
    {
        int32_t v = sqli_get_short(s());
        keep(v, 2);
        return v;
    }
    int32_t gu16()
    {
        int32_t v = sqli_get_ushort(s());
        keep(v, 2);
        return v;
    }
    int32_t g32()
    {
        int32_t v = sqli_get_long(s());
        keep(v, 4);
        return v;
    }

    std::string bytes(int32_t n, bool pad)
    {
        std::string b((size_t)(n > 0 ? n : 0), '\0');
        if (n > 0) sqli_get_bytes(b.data(), n, s());
        raw_ += b;
        if (pad && (n & 1)) raw_ += (char)sqli_get_ubyte(s());
        return b;
    }
    std::string counted() { return bytes(gu16(), true); }

    void read_reply(TlwReply *r)
    {
        raw_.clear();
        read_codes(r);
        r->raw = raw_;
    }

    void read_codes(TlwReply *r)
    {
        for (int guard = 0; guard < 10000000; guard++) {
            int32_t code = g16();
            r->codes.push_back(code);
            switch (code) {
            case 12: return;
            case 39: {
                /* a piece of a BYTE or TEXT value (the empty one ends it) */
                int32_t n = g16();
                if (n < 0) {
                    r->protocol_error = true;
                    return;
                }
                r->pieces.push_back(bytes(n, true));
                break;
            }
            case 13: case 18:
                if (code == 18) r->put_rows = g32();
                r->sqlcode = g16();
                r->isam = g16();
                r->offset = wide_len() ? g32() : g16();
                r->text = counted();
                break;
            case 15:
                r->done = true;
                r->warn = g16();
                r->rows = g32();
                r->rowid = g32();
                r->serial = g32();
                break;
            case 14: {
                r->row_flags.push_back(g16());
                int32_t n = (caps()[0] & 0x20) != 0 ? g32() : g16();
                r->row_images.push_back(bytes(n, true));
                break;
            }
            case 8: read_describe(r); break;
            case 125: {
                int32_t n = g16();
                for (int32_t i = 0; i < n; i++) r->inputs.push_back(read_column(false, nullptr));
                break;
            }
            case 10: break;
            case 25: r->first_row = g32(); break;
            case 26:
                for (;;) {
                    int32_t n = gu16();
                    if (n <= 0 || n == 0xFFFF) break;
                    r->names.push_back(bytes(n, true));
                }
                break;
            case 109: r->owner = counted(); break;
            case 73:
                r->xa = g16();
                for (int32_t k = 0; recover_ && k < r->xa; k++) r->xids.push_back(bytes(140, false));
                break;
            case 84: r->leave = g16(); break;
            case 101: r->handle = g32(); break;
            case 103: read_results(r); break;
            case 104: {
                /* the full description: identity, words, two lists */
                size_t at = raw_.size();
                bytes(10 + 4 + 1 + 4 + 10 + 4, false);
                int32_t entry = (caps()[0] & 0x10) != 0 ? 15 : 7;
                for (int k = 0; k < 2; k++) bytes(gu16() * entry, false);
                r->info = raw_.substr(at);
                break;
            }
            case 97: read_transfer(r); break;
            case 98: serve_file(r); break;
            default: r->protocol_error = true; return;
            }
        }
    }

    TlwColumn read_column(bool with_offsets, uint32_t *name_off)
    {
        TlwColumn c;
        bool fresh = (caps()[0] & 0x20) != 0;
        if (with_offsets) {
            *name_off = (caps()[6] & 0x20) != 0 ? (uint32_t)g32() : (uint32_t)gu16();
            c.offset = fresh ? g32() : g16();
        }
        c.type = g16();
        if (!fresh && with_offsets) {
            c.length = g16();
            return c;
        }
        int32_t low = c.type & 0xFF;
        bool builtin = ((low >= 0 && low <= 18) || low == 42 || low == 51 || low == 52 || low == 53) &&
                       (c.type & 0x800) == 0;
        if (!((caps()[6] & 0x40) != 0 && builtin)) {
            c.extid = g32();
            counted();
            c.type_name = counted();
            g16();
            g16();
            g32();
        }
        c.length = g32();
        return c;
    }

    void read_describe(TlwReply *r)
    {
        r->stmt_type = g16();
        r->stmt_id = g16();
        g32();
        r->rowlen = g16();
        int32_t n = g16();
        int32_t table = (caps()[6] & 0x20) != 0 ? g32() : gu16();
        std::vector<uint32_t> offs;
        for (int32_t i = 0; i < n; i++) {
            uint32_t off = 0;
            r->cols.push_back(read_column(true, &off));
            offs.push_back(off);
        }
        std::string names = bytes(table, true);
        for (int32_t i = 0; i < n; i++)
            if (offs[(size_t)i] < names.size()) r->cols[(size_t)i].name = names.c_str() + offs[(size_t)i];
    }

    rt_sql_state_t *state_;
    bool recover_ = false;
};

} // namespace trvtest

#endif
