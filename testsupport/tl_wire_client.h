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
#include <string>
#include <vector>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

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
    int32_t warn = 0, rows = 0, rowid = 0;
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
    std::string raw;                   /* every byte of the reply */
    bool protocol_error = false;
};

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
                g32();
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
            case 84: r->leave = g16(); break;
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
};

} // namespace trvtest

#endif
