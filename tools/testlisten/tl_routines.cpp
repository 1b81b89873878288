/*
** The test server's routines by handle (tl_routines.h): the lookup of a
** signature (message 101, replies 104 and 101), the call by handle
** (message 102, its values in message 5, the identity in 104, run at the
** request's end, reply 103), and the fifteen large-object routines on
** the objects of tl_sblob, with the client-file exchange of reply 98 and
** the server's own files under DIR/lofiles.
**
** Distrusts the client: a routine handle outside 1 to 15, a value count
** other than the routine's arguments, a value of the wrong kind, a
** create-spec or status value of neither form's size, a file name that
** could leave DIR/lofiles, a piece length of the client's file (each
** checked against the piece size asked for and the object's limit) are
** refused; values are kept only up to the routine's arguments, and
** nothing is sized by a length the client declared.
*/
#include "tools/testlisten/tl_routines.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "sqlclient/types/rt_int8.h"
#include "tools/testlisten/tl_catalog.h"
#include "tools/testlisten/tl_replies.h"
#include "tools/testlisten/tl_sblob.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

namespace
{

/* Argument and result kinds. */
enum Kind { K_INT, K_INT8, K_TEXT, K_SPEC, K_STAT, K_BLOB };

// One routine a client can look up. The signature is matched through normal(), and the number of
// args is what tl_routine_finish holds a call's values against. The kind of each value is judged
// later, in Call::run.
struct Routine {
    const char *signature;
    std::vector<Kind> args;
    std::vector<Kind> results;
};

/* The routines, their handles 1 to 15 in this order. */
const std::vector<Routine> &routines()
{
    // Built once, on first use. An entry's place is its handle: the fifth, qrv_lo_close, is handle
    // 5, and case 5 of Call::run carries it out. An entry put in the middle would shift the later
    // handles away from their cases, so a new routine belongs at the end with a new case.
    static const std::vector<Routine> r = {
        {"function vizururi.qrv_lo_col_sbinfo(lvarchar,qrv_lo_spec)", {K_TEXT, K_SPEC}, {K_SPEC, K_INT}},
        {"function vizururi.qrv_lo_create(qrv_lo_spec,integer,blob)", {K_SPEC, K_INT, K_BLOB}, {K_BLOB, K_INT}},
        {"function vizururi.qrv_lo_release(blob)", {K_BLOB}, {K_INT}},
        {"function vizururi.qrv_lo_open(blob,integer)", {K_BLOB, K_INT}, {K_INT}},
        {"function vizururi.qrv_lo_close(integer)", {K_INT}, {K_INT}},
        {"function vizururi.qrv_lo_seek(integer,int8,integer,int8)", {K_INT, K_INT8, K_INT, K_INT8}, {K_INT8, K_INT}},
        {"function vizururi.qrv_lo_lock(integer,int8,integer,int8,integer)", {K_INT, K_INT8, K_INT, K_INT8, K_INT},
         {K_INT}},
        {"function vizururi.qrv_lo_unlock(integer,int8,integer,int8)", {K_INT, K_INT8, K_INT, K_INT8}, {K_INT}},
        {"function vizururi.qrv_lo_tell(int,int8)", {K_INT, K_INT8}, {K_INT8, K_INT}},
        {"function vizururi.qrv_lo_truncate(integer,int8)", {K_INT, K_INT8}, {K_INT}},
        {"function vizururi.qrv_lo_from_file(int,lvarchar,int,int,int)", {K_INT, K_TEXT, K_INT, K_INT, K_INT}, {K_INT}},
        {"function vizururi.qrv_lo_to_file(blob,lvarchar,int,int)", {K_BLOB, K_TEXT, K_INT, K_INT}, {K_INT, K_TEXT}},
        {"function vizururi.qrv_lo_filename(blob,lvarchar)", {K_BLOB, K_TEXT}, {K_TEXT}},
        {"function vizururi.qrv_lo_alter(blob,qrv_lo_spec)", {K_BLOB, K_SPEC}, {K_INT}},
        {"function vizururi.qrv_lo_stat(int,qrv_lo_stat)", {K_INT, K_STAT}, {K_STAT, K_INT}},
    };
    return r;
}

/* A signature as it is compared: blanks dropped, letters folded. */
std::string normal(const std::string &text)
{
    // "Function A.B( INT )" becomes "functiona.b(int)". Blanks between words go too, so both sides
    // of a comparison must pass through here. The loop takes unsigned bytes because isspace and
    // tolower are undefined for negative values other than EOF.
    std::string out;
    for (unsigned char c : text)
        if (!isspace(c)) out += (char)tolower(c);
    return out;
}

/* ---- the client's handles: its byte order, its qrv_int8_t ---- */

uint32_t host32(const std::string &b, size_t at)
{
    // Copied rather than read through a cast pointer, since the offset need not be aligned. The
    // bytes are taken in this machine's order, and the caller must know that four of them are
    // there.
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

void set_host32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

/* A qrv_int8_t at at: low half, high half, sign (1, -1, 0 NULL). */
int64_t host_int8(const std::string &b, size_t at, bool *null)
{
    // The sign is a word of its own after the two halves, so the number is a magnitude and not
    // two's complement. Low half 5, high half 1 and sign -1 read as -4294967301.
    int16_t sign = 0;
    memcpy(&sign, b.data() + at + 8, 2);
    *null = sign == 0;
    uint64_t mag = ((uint64_t)host32(b, at + 4) << 32) | host32(b, at);
    // A magnitude past the 64-bit signed range is held at its end, which also keeps the negation
    // below from overflowing.
    if (mag > (uint64_t)INT64_MAX) mag = (uint64_t)INT64_MAX;
    return sign < 0 ? -(int64_t)mag : (int64_t)mag;
}

void set_host_int8(std::string &b, size_t at, int64_t v)
{
    // Negated as unsigned, so that the lowest int64_t, which has no positive counterpart, still
    // gets its magnitude of 2^63.
    uint64_t mag = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    set_host32(b, at, (uint32_t)mag);
    set_host32(b, at + 4, (uint32_t)(mag >> 32));
    int16_t sign = v < 0 ? -1 : 1;
    memcpy(&b[at + 8], &sign, 2);
    // The last two of the 12 bytes hold no part of the value and are cleared, so the bytes written
    // depend on the value alone.
    b[at + 10] = 0;
    b[at + 11] = 0;
}

// Sizes of the two forms of each structure. A status is 48 bytes longer than the spec of the same
// form: 644 against 596, and 212 against 164. A spec's form is known by its size alone, so the
// lengths must stay distinct.
constexpr size_t SPEC_FULL = 596, SPEC_COMPACT = 164, STAT_FULL = 644, STAT_COMPACT = 212;
constexpr uint32_t SPEC_MAGIC = 0xdadafeed, STAT_MAGIC = 0xfedababe;

/* The first name of a spec of either form (blanks and zero bytes cut). */
std::string spec_name(const std::string &spec)
{
    // The name field starts at byte 40 in both forms, with 128 bytes in the full one and 18 in the
    // compact one. Callers pass a spec whose size Call::spec has checked; a string shorter than 40
    // bytes would make substr throw.
    size_t n = spec.size() == SPEC_FULL ? 128 : 18;
    std::string name = spec.substr(40, n);
    size_t end = name.find('\0');
    // Cut at the zero byte first, then at the blanks, so that blanks standing before a zero byte
    // go as well.
    if (end != std::string::npos) name.resize(end);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

/* Sets a spec's first name, blank-padded as the client's setter does. */
void set_spec_name(std::string &spec, const std::string &name)
{
    size_t n = spec.size() == SPEC_FULL ? 128 : 18;
    // A name longer than the field is cut to it, and no zero byte is added. spec_name takes the
    // blanks off again.
    for (size_t k = 0; k < n; k++) spec[40 + k] = k < name.size() ? name[k] : ' ';
}

/* The embedded spec of an object: its flags, estimated size and space. */
std::string object_spec(bool full, int32_t flags, int64_t est, const std::string &space)
{
    // Starts as zeros, so a field not set below reads as 0. Offsets up to the name are the same in
    // both forms; the two words after it lie at 572 or 140.
    std::string s(full ? SPEC_FULL : SPEC_COMPACT, '\0');
    set_host32(s, 0, SPEC_MAGIC);
    set_host32(s, 4, (uint32_t)flags);
    set_host_int8(s, 12, est);
    // The other numeric fields get -1. tl_lo_alter and tl_lo_create are likewise given -1 when a
    // client's estimated size is NULL.
    set_host_int8(s, 24, -1);
    set_host32(s, 36, (uint32_t)-1);
    set_spec_name(s, space);
    size_t tail = full ? 572 : 140;
    set_host32(s, tail, (uint32_t)-1);
    set_host32(s, tail + 4, (uint32_t)-1);
    return s;
}

/* ---- one value of a call ---- */

struct Result {
    // The kind says which member counts: i for K_INT and K_INT8, bytes for the others. put_result
    // picks the wire form by it.
    Kind kind;
    int64_t i = 0;
    std::string bytes;
};

bool int_value(const TlWireValue &v, int64_t *out)
{
    // NULL is no number here, so a routine that needs the argument refuses the call. On false the
    // output is left as it was.
    if (v.null) return false;
    switch (v.type) {
    case TL_SMALLINT: case TL_INTEGER: case TL_SERIAL: case TL_INT8: case TL_SERIAL8: case TL_BIGINT: case TL_BIGSERIAL:
        *out = v.i;
        return true;
    default: return false;
    }
}

bool bytes_value(const TlWireValue &v, std::string *out)
{
    if (v.null) return false;
    switch (v.type) {
    // Opaque and large-object values come through here as well as text, all as raw bytes. What the
    // bytes must look like is checked by handle(), spec() or the routine itself.
    case TL_CHAR: case TL_VARCHAR: case TL_NCHAR: case TL_NVARCHAR: case TL_LVARCHAR: case TL_UDTVAR: case TL_SBLOB: case TL_SCLOB:
    case TL_UDTFIXED:
        *out = v.s;
        return true;
    default: return false;
    }
}

/* A file name of DIR/lofiles: no '/', no "..", 1 to 255 bytes, no zero
** or control byte. */
bool server_file_name_ok(const std::string &name)
{
    // Without '/' the name stays one component below lofiles. The ".." test is wider than that
    // needs: "a..b" is refused too.
    if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos)
        return false;
    // Read as unsigned, so bytes from 0x80 up pass as name characters instead of counting as
    // negative and below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

/* Longest client file name the exchange carries (the client's field). */
constexpr size_t CLIENT_NAME_MAX = 499;

/* Flag bit of qrv_lo_to_file and qrv_lo_from_file: a file of the client. */
constexpr int64_t FILE_OF_CLIENT = 0x2;

/* Open flags of reply 98's open. */
constexpr int32_t CF_READ = 0x10, CF_WRITE = 0x20, CF_TRUNC = 0x04;

/* An INT8 in its 10-byte wire form. */
void put_int8_wire(Stream &s, int64_t v)
{
    qrv_int8_t x;
    int8_from_long8(v, &x);
    uint8_t b[INT8_STORED_LEN];
    int8_store(&x, b);
    s.put_bytes(b, INT8_STORED_LEN);
}

// Runs one routine on behalf of tl_routine_finish. It holds references to the stream and the
// session, so both must outlive it. The stream is used for the client-file exchange in the middle
// of a call; the routine's results go back through a vector and are written by the caller.
class Call
{
  public:
    Call(Stream &s, TlSession &ss) : s_(s), ss_(ss) {}

    // An sqlcode of 0 is success. An sqlcode of -1 has a meaning of its own: the exchange with the
    // client is out of step, and the caller then drops received data instead of answering the
    // routine's error.
    TlError run(int32_t handle, const std::vector<TlWireValue> &v, std::vector<Result> *out);

  private:
    TlError desc(const TlWireValue &v, TlLoOpen **o)
    {
        int64_t d = 0;
        // The range is tested on the 64-bit number before it is narrowed, so 4294967297 cannot
        // pass for descriptor 1.
        if (!int_value(v, &d) || d < 0 || d > 32767) return tl_lo_error(TL_LO_E_DESC);
        *o = tl_lo_desc(ss_, (int32_t)d);
        return *o == nullptr ? tl_lo_error(TL_LO_E_DESC) : TlError();
    }
    TlError handle(const TlWireValue &v, std::string *h)
    {
        // The length must be exact, because the bytes are handed on as a bare pointer without a
        // size.
        if (!bytes_value(v, h) || h->size() != (size_t)TL_LO_HANDLE) return tl_lo_error(TL_LO_E_HANDLE);
        return TlError();
    }
    TlError spec(const TlWireValue &v, std::string *sp)
    {
        // The size is tested before the magic number, so host32 has its four bytes to read. After
        // this the fixed offsets of either form lie inside the string.
        if (!bytes_value(v, sp) || (sp->size() != SPEC_FULL && sp->size() != SPEC_COMPACT) ||
            host32(*sp, 0) != SPEC_MAGIC)
            return tl_lo_error(TL_LO_E_ARG);
        return TlError();
    }
    // Chooses the form of a status the server builds. A spec that came from the client keeps its
    // own form, told by its size.
    bool full_form() const { return (ss_.caps[1] & 0x20) != 0; }

    TlError col_sbinfo(const std::string &name, std::string *sp);
    TlError to_file(const TlLoOpen &o, const std::string &name, int64_t flags, int64_t *written);
    TlError from_file(TlLoOpen &o, const std::string &name, int64_t flags, int64_t offset, int64_t length,
                      int64_t *loaded);

    /* ---- the client-file exchange (reply 98) ---- */
    bool client_answer(int32_t *error);
    TlError client_open(const std::string &name, int32_t flags, int64_t offset);
    TlError client_close();
    void put_int8(int64_t v) { put_int8_wire(s_, v); }
    bool get_int8(int64_t *v)
    {
        // False covers three cases: the stream ended, the value was NULL, or it does not fit 64
        // bits. In the last two the bytes have been read, so the stream is still in step.
        uint8_t b[INT8_STORED_LEN];
        if (!s_.get(b, INT8_STORED_LEN)) return false;
        qrv_int8_t x;
        int8_load(b, &x);
        return !int8_is_null(&x) && int8_to_long8(&x, v) == 0;
    }

    Stream &s_;
    TlSession &ss_;
};

// The caller has checked that v has as many values as the routine has arguments, so the cases
// index it without a test of their own. Results are pushed after the last step that can fail, so
// an error leaves out empty.
TlError Call::run(int32_t h, const std::vector<TlWireValue> &v, std::vector<Result> *out)
{
    TlLoOpen *o = nullptr;
    TlError e;
    auto ok = [&](int64_t i) { out->push_back({K_INT, i, {}}); };
    int64_t a = 0, b = 0, c = 0;
    std::string text, bytes;
    switch (h) {
    case 1: { /* col_sbinfo(lvarchar, spec) -> spec, integer */
        if (!bytes_value(v[0], &text)) return tl_lo_error(TL_LO_E_ARG);
        // The client's spec is changed in place and returned: its space name is replaced, while
        // the form and the other fields stay as they came.
        if ((e = spec(v[1], &bytes)).sqlcode != 0) return e;
        if ((e = col_sbinfo(text, &bytes)).sqlcode != 0) return e;
        out->push_back({K_SPEC, 0, bytes});
        ok(0);
        return e;
    }
    case 2: { /* create(spec, mode, blob) -> blob, descriptor */
        if ((e = spec(v[0], &bytes)).sqlcode != 0) return e;
        if (!int_value(v[1], &a)) return tl_lo_error(TL_LO_E_ARG);
        bool null = false;
        int64_t est = host_int8(bytes, 12, &null);
        // A NULL estimate goes on as -1, so it stays distinct from an estimate of 0.
        if (null) est = -1;
        std::string space = spec_name(bytes);
        // A blank name field asks for no particular space; the name used then is the one
        // col_sbinfo falls back to.
        if (space.empty()) space = "sbspace";
        uint8_t hd[TL_LO_HANDLE];
        int32_t d = 0;
        if ((e = tl_lo_create(ss_, (int32_t)host32(bytes, 4), est, space, (int32_t)a, hd, &d)).sqlcode != 0) return e;
        out->push_back({K_BLOB, 0, std::string((const char *)hd, TL_LO_HANDLE)});
        ok(d);
        return e;
    }
    case 3: { /* release(blob) */
        // The lookup is the work here: a handle that finds no object returns its error, and one
        // that does is answered with 0. No stored byte is touched in this case.
        TlLoOpen f;
        if ((e = handle(v[0], &bytes)).sqlcode != 0 ||
            (e = tl_lo_find(ss_, (const uint8_t *)bytes.data(), &f)).sqlcode != 0)
            return e;
        ok(0);
        return e;
    }
    case 4: { /* open(blob, mode) -> descriptor */
        int32_t d = 0;
        if ((e = handle(v[0], &bytes)).sqlcode != 0) return e;
        if (!int_value(v[1], &a)) return tl_lo_error(TL_LO_E_ARG);
        if ((e = tl_lo_open(ss_, (const uint8_t *)bytes.data(), (int32_t)a, &d)).sqlcode != 0) return e;
        ok(d);
        return e;
    }
    case 5: /* close(descriptor) */
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        // desc has accepted this number as an open descriptor, so it fits the cast. The pointer o
        // is not used after the erase.
        ss_.lo.open.erase((int32_t)v[0].i);
        ok(0);
        return e;
    case 6: { /* seek(descriptor, offset, whence, position) -> position, integer */
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        if (!int_value(v[1], &a) || !int_value(v[2], &b)) return tl_lo_error(TL_LO_E_ARG);
        int64_t size = 0, est = 0;
        int32_t flags = 0;
        std::string space;
        // The size is asked for at each seek, since whence 2 counts from the end and a write may
        // have moved it.
        if ((e = tl_lo_info(ss_, *o, &size, &flags, &est, &space)).sqlcode != 0) return e;
        // Whence 0, 1 and 2 count from the start, the position and the end; another value gives -1
        // and is refused. From position 100, offset -30 with whence 1 gives 70.
        int64_t base = b == 0 ? 0 : b == 1 ? o->pos : b == 2 ? size : -1;
        // The offset is bounded before it is added to the base. A target past the object's end is
        // allowed up to TL_LO_MAX, one before its start is not.
        if (base < 0 || a > TL_LO_MAX || a < -TL_LO_MAX || base + a < 0 || base + a > TL_LO_MAX)
            return tl_lo_error(TL_LO_E_ARG);
        o->pos = base + a;
        out->push_back({K_INT8, o->pos, {}});
        ok(0);
        return e;
    }
    case 7: case 8: /* lock, unlock: granted (one connection writes an object at a time anyway) */
        // Only the descriptor is examined; the offset, the range and the lock mode have no effect
        // on the answer.
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        ok(0);
        return e;
    case 9: /* tell(descriptor, position) -> position, integer */
        // The second argument is the place for the answer in the signature, and its incoming value
        // is not read.
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        out->push_back({K_INT8, o->pos, {}});
        ok(0);
        return e;
    case 10: { /* truncate(descriptor, offset) */
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        if (!int_value(v[1], &a)) return tl_lo_error(TL_LO_E_ARG);
        // The object must have been opened for writing; the test comes before the size is asked
        // for.
        if ((o->mode & (TL_LO_RDWR | TL_LO_WRONLY)) == 0) return tl_lo_error(TL_LO_E_MODE);
        int64_t size = 0, est = 0;
        int32_t flags = 0;
        std::string space;
        if ((e = tl_lo_info(ss_, *o, &size, &flags, &est, &space)).sqlcode != 0) return e;
        // Truncation can shorten or keep the size but not extend it. The position of the
        // descriptor stays where it was, even if that is now past the end.
        if (a < 0 || a > size) return tl_lo_error(TL_LO_E_ARG);
        if ((e = tl_lo_resize(ss_, *o, a)).sqlcode != 0) return e;
        ok(0);
        return e;
    }
    case 11: { /* from_file(descriptor, name, flags, offset, length) -> bytes loaded */
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        if (!bytes_value(v[1], &text) || !int_value(v[2], &a) || !int_value(v[3], &b) || !int_value(v[4], &c))
            return tl_lo_error(TL_LO_E_ARG);
        // Tested before from_file starts, so a descriptor without write access fails before the
        // client is asked to open its file.
        if ((o->mode & (TL_LO_RDWR | TL_LO_WRONLY)) == 0) return tl_lo_error(TL_LO_E_MODE);
        int64_t loaded = 0;
        if ((e = from_file(*o, text, a, b, c, &loaded)).sqlcode != 0) return e;
        ok(loaded);
        return e;
    }
    case 12: { /* to_file(blob, name, flags, integer) -> bytes written, name */
        TlLoOpen f;
        // This routine takes a handle and not a descriptor, so it works on f, a local entry filled
        // by the lookup; no descriptor is opened for it.
        if ((e = handle(v[0], &bytes)).sqlcode != 0 ||
            (e = tl_lo_find(ss_, (const uint8_t *)bytes.data(), &f)).sqlcode != 0)
            return e;
        if (!bytes_value(v[1], &text) || !int_value(v[2], &a)) return tl_lo_error(TL_LO_E_ARG);
        int64_t written = 0;
        if ((e = to_file(f, text, a, &written)).sqlcode != 0) return e;
        ok(written);
        out->push_back({K_TEXT, 0, text});
        return e;
    }
    case 13: { /* filename(blob, text) -> the text and the object's number */
        TlLoOpen f;
        if ((e = handle(v[0], &bytes)).sqlcode != 0 ||
            (e = tl_lo_find(ss_, (const uint8_t *)bytes.data(), &f)).sqlcode != 0)
            return e;
        if (!bytes_value(v[1], &text)) return tl_lo_error(TL_LO_E_ARG);
        char id[32];
        // The number goes as 16 hexadecimal digits: "pic" and object 26 give
        // "pic.000000000000001a". With the dot and the ending zero that is 18 bytes of the 32.
        snprintf(id, sizeof id, ".%016llx", (unsigned long long)f.id);
        out->push_back({K_TEXT, 0, text + id});
        return e;
    }
    case 14: { /* alter(blob, spec) */
        TlLoOpen f;
        std::string sp;
        // Both arguments are checked before the object is looked up, so a malformed spec is
        // reported even when the handle finds nothing.
        if ((e = handle(v[0], &bytes)).sqlcode != 0 || (e = spec(v[1], &sp)).sqlcode != 0 ||
            (e = tl_lo_find(ss_, (const uint8_t *)bytes.data(), &f)).sqlcode != 0)
            return e;
        bool null = false;
        int64_t est = host_int8(sp, 12, &null);
        // Of the client's spec, only the flags and the estimated size reach the object; a space
        // name in it is not used.
        if ((e = tl_lo_alter(ss_, f, (int32_t)host32(sp, 4), null ? -1 : est)).sqlcode != 0) return e;
        ok(0);
        return e;
    }
    case 15: { /* stat(descriptor, status) -> status, integer */
        if ((e = desc(v[0], &o)).sqlcode != 0) return e;
        int64_t size = 0, est = 0;
        int32_t flags = 0;
        std::string space;
        if ((e = tl_lo_info(ss_, *o, &size, &flags, &est, &space)).sqlcode != 0) return e;
        bool full = full_form();
        // Built from zeros, so the client's own status value contributes nothing to the answer,
        // not even its form.
        std::string st(full ? STAT_FULL : STAT_COMPACT, '\0');
        set_host32(st, 0, STAT_MAGIC);
        set_host_int8(st, 4, size);
        std::string sp = object_spec(full, flags, est, space);
        // The embedded spec starts at byte 40 and ends 8 bytes before the end: 40 + 596 = 636 of
        // 644, or 40 + 164 = 204 of 212. Both strings must be built with the same value of full,
        // or the copy would not fit.
        memcpy(&st[40], sp.data(), sp.size());
        out->push_back({K_STAT, 0, st});
        ok(0);
        return e;
    }
    default: return tl_lo_error(TL_LO_E_ROUTINE);
    }
}

/* The qualified column name of a smart-large-object column:
** [db[@server]:]["owner".]table.column (owner quoted or plain). */
TlError Call::col_sbinfo(const std::string &qualified, std::string *sp)
{
    // Without a prefix the session's own database is meant. For shop@srv:"Own".Items.photo the
    // result is db shop and the parts Own, items and photo.
    std::string db = ss_.dbname, rest = qualified;
    size_t colon = qualified.find(':');
    if (colon != std::string::npos) {
        std::string prefix = qualified.substr(0, colon);
        rest = qualified.substr(colon + 1);
        size_t at = prefix.find('@');
        std::string server = at == std::string::npos ? "" : prefix.substr(at + 1);
        if (at != std::string::npos) prefix.resize(at);
        std::string srv = normal(server), own = normal(ss_.cfg.server);
        // A server name is compared without regard to case or blanks, and an empty one after the
        // '@' passes as this server.
        if (!server.empty() && srv != own) return tl_error(-554, "testlisten serves only @" + ss_.cfg.server);
        if (!TlDataDir::fold_name(prefix, &db)) return tl_error(-354);
    }
    std::vector<std::string> parts;
    std::string cur;
    bool quote = false;
    for (char ch : rest) {
        // Quotes are dropped and only switch the mode: inside them a dot is part of the name and
        // letters keep their case, outside a dot ends the part and letters are folded.
        if (ch == '"') quote = !quote;
        else if (ch == '.' && !quote) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += quote ? ch : (char)tolower((unsigned char)ch);
        }
    }
    // The last part has no dot after it, so it is added here.
    parts.push_back(cur);
    // Two parts are table and column, three have the owner in front.
    if (parts.size() < 2 || parts.size() > 3) return tl_error(-217, qualified);
    std::string column = parts.back(), table = parts[parts.size() - 2];
    std::string schema;
    TlError e = tl_lo_schema(ss_, db, &schema);
    // A missing database is a plain large-object error to tl_lo_schema; here it becomes -329,
    // while other errors pass unchanged.
    if (e.sqlcode == TL_LO_SQLCODE && e.isam == TL_LO_E_GONE) return tl_error(-329, "", -111);
    if (e.sqlcode != 0) return e;
    /* the table as SQLite holds it: another owner's of an ANSI database
    ** is "owner.table" */
    std::string held;
    e = tl_catalog_stored_name(ss_.db, schema, parts.size() == 3 ? parts[0] : "", ss_.user, table, &held);
    if (e.sqlcode != 0) return e;
    std::vector<TlColumn> cols = tl_table_columns(ss_.db, held, schema);
    // An empty column list is taken to mean that there is no such table.
    if (cols.empty()) return tl_error(-206, table, -111);
    bool found = false;
    for (const TlColumn &col : cols)
        if (col.name == column) found = true;
    if (!found) return tl_error(-217, column);
    /* the column's PUT space; else the first smart-blob space the server
    ** was given, else "sbspace" */
    std::string space = tl_catalog_put_space(ss_.db, schema, held, column);
    if (!space.empty()) {
        set_spec_name(*sp, space);
        return TlError();
    }
    space = "sbspace";
    // If the attach or the query fails, or no row comes back, the default name stays and the
    // routine still succeeds.
    if (ss_.attach({"zeviririv"}).sqlcode == 0) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(ss_.db, "SELECT name FROM zeviririv.sysdbspaces WHERE tl_is_sbspace = 1 ORDER BY dbsnum"
                                       " LIMIT 1",
                               -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
            space = (const char *)sqlite3_column_text(q, 0);
        // Runs after the name has been copied into space, because the column text belongs to the
        // statement. A failed prepare leaves q null, which sqlite3_finalize accepts.
        sqlite3_finalize(q);
    }
    set_spec_name(*sp, space);
    return TlError();
}

/* The client's answer to a reply 98: 12, or 13 with its error and 12.
** false when the stream cannot be read in step. */
bool Call::client_answer(int32_t *error)
{
    *error = 0;
    // A 13 does not end the answer: its fields are read and the loop goes on until the 12, so that
    // the next read starts at a message boundary.
    for (;;) {
        int32_t code = s_.get_short();
        if (s_.failed()) return false;
        if (code == 12) return true;
        if (code != 13) return false;
        *error = s_.get_short();
        s_.get_short();
        s_.get_length((ss_.caps[7] & 0x02) != 0);
        s_.get_short();
        if (s_.failed()) return false;
        // A 13 with code 0 is still a refusal, and 0 would tell the caller that all went well.
        if (*error == 0) *error = -1;
    }
}

// Asks the client to open its file and waits for the answer. An error of -1 means the stream is
// lost and nothing more may be sent; TL_LO_E_CLIENT means the client refused but is in step. After
// a refusal there is no file to close, so the callers skip client_close.
TlError Call::client_open(const std::string &name, int32_t flags, int64_t offset)
{
    if (name.empty() || name.size() > CLIENT_NAME_MAX) return tl_lo_error(TL_LO_E_ARG);
    s_.put_short(98);
    s_.put_short(0);
    s_.put_counted(name);
    s_.put_int(0644);
    s_.put_int(flags);
    // Byte 1 bit 0x02 gives the offset as INT8; other clients read four bytes.
    if ((ss_.caps[1] & 0x02) != 0) put_int8(offset);
    else s_.put_int((int32_t)offset);
    s_.put_short(12);
    int32_t error = 0;
    if (!s_.flush() || !client_answer(&error)) return tl_error(-1);
    if (error != 0) {
        ss_.cfg.say("  client file: open refused (%d)", error);
        return tl_lo_error(TL_LO_E_CLIENT);
    }
    return TlError();
}

TlError Call::client_close()
{
    // The word after 98 names the step: 0 opens, 1 closes, 2 has the client send its file and 3
    // has it receive one.
    s_.put_short(98);
    s_.put_short(1);
    s_.put_short(12);
    int32_t error = 0;
    if (!s_.flush() || !client_answer(&error)) return tl_error(-1);
    return error != 0 ? tl_lo_error(TL_LO_E_CLIENT) : TlError();
}

/* The object's bytes into a file: the client's (flag 0x2, reply 98's
** open, receive and close) or DIR/lofiles/NAME. */
TlError Call::to_file(const TlLoOpen &o, const std::string &name, int64_t flags, int64_t *written)
{
    int64_t size = 0, est = 0;
    int32_t fl = 0;
    std::string space;
    TlError e = tl_lo_info(ss_, o, &size, &fl, &est, &space);
    if (e.sqlcode != 0) return e;
    // One piece at most, and at least one byte, so that an empty object still gives a valid
    // buffer.
    std::vector<uint8_t> buf((size_t)std::min<int64_t>(TL_LO_PIECE, std::max<int64_t>(size, 1)));
    if ((flags & FILE_OF_CLIENT) != 0) {
        if ((e = client_open(name, CF_WRITE | CF_TRUNC, 0)).sqlcode != 0) return e;
        s_.put_short(98);
        s_.put_short(3);
        int pieces = 0;
        TlError failed;
        // With a piece size of 1000, an object of 2500 bytes goes as 1000, 1000 and 500. An empty
        // object sends no piece at all.
        for (int64_t at = 0; at < size; at += TL_LO_PIECE) {
            int32_t n = (int32_t)std::min<int64_t>(TL_LO_PIECE, size - at);
            // A read error ends the pieces but not the message: the 12 below still goes out and
            // the client's answer is read, then the error is returned after the close.
            if ((failed = tl_lo_read_at(ss_, o, at, buf.data(), n)).sqlcode != 0) break;
            s_.put_short(107);
            s_.put_short(n);
            s_.put_bytes(buf.data(), (size_t)n);
            s_.put_pad((size_t)n);
            // Sends every eight pieces, so a large object does not gather whole in the stream's
            // buffer.
            if (++pieces % 8 == 0 && !s_.flush()) return tl_error(-1);
        }
        s_.put_short(12);
        if (!s_.flush()) return tl_error(-1);
        /* the client's answer: 107 with the file's size, then 12 */
        int32_t code = s_.get_short();
        int32_t error = 0;
        // Stays -1 when the client names no size or a NULL one, so the comparison with the
        // object's size below fails.
        int64_t got = -1;
        if (code == 107) {
            if ((ss_.caps[1] & 0x02) != 0) {
                if (!get_int8(&got)) got = -1;
            } else {
                got = s_.get_int();
            }
            code = s_.get_short();
        }
        if (code == 13) {
            error = s_.get_short();
            s_.get_short();
            s_.get_length((ss_.caps[7] & 0x02) != 0);
            s_.get_short();
            code = s_.get_short();
        }
        if (s_.failed() || code != 12) return tl_error(-1);
        // The file is closed even after a failure on either side, since the client has it open.
        // Then a lost stream counts first, next the server's read error, and last the client's
        // error or a size that differs.
        TlError closed = client_close();
        if (closed.sqlcode == -1) return closed;
        if (failed.sqlcode != 0) return failed;
        if (error != 0 || got != size) return tl_lo_error(TL_LO_E_CLIENT);
        *written = size;
        return closed;
    }
    // Data held in memory has no directory to put a file in.
    if (ss_.cfg.data->memory() || !server_file_name_ok(name)) return tl_lo_error(TL_LO_E_FILE);
    std::string dir = ss_.cfg.data->dir() + "/lofiles";
    // The result is not looked at: the directory usually exists already, and if it could not be
    // made the open below fails.
    mkdir(dir.c_str(), 0700);
    // O_NOFOLLOW refuses a symbolic link under this name, which the name check alone cannot see.
    // An existing file is emptied and written anew.
    int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return tl_lo_error(TL_LO_E_FILE);
    for (int64_t at = 0; at < size && e.sqlcode == 0; at += TL_LO_PIECE) {
        int32_t n = (int32_t)std::min<int64_t>(TL_LO_PIECE, size - at);
        // A short write counts as a failure too, not just -1.
        if ((e = tl_lo_read_at(ss_, o, at, buf.data(), n)).sqlcode == 0 && write(fd, buf.data(), (size_t)n) != n)
            e = tl_lo_error(TL_LO_E_FILE);
    }
    // close can report a write error that came late, so its result counts unless an earlier error
    // is already held.
    if (close(fd) != 0 && e.sqlcode == 0) e = tl_lo_error(TL_LO_E_FILE);
    if (e.sqlcode == 0) *written = size;
    return e;
}

/* A file's bytes into an open object at its position: the client's
** (flag 0x2, reply 98's open, send and close) or DIR/lofiles/NAME, from
** offset, length bytes (-1: to its end). The object grows as the bytes
** come (tl_lo_resize keeps room to grow), all in one savepoint. */
TlError Call::from_file(TlLoOpen &o, const std::string &name, int64_t flags, int64_t offset, int64_t length,
                        int64_t *loaded)
{
    // Of the negative lengths only -1 has a meaning, that of reading to the end of the file.
    if (offset < 0 || length < -1) return tl_lo_error(TL_LO_E_ARG);
    int64_t size = 0, est = 0;
    int32_t fl = 0;
    std::string space;
    TlError e = tl_lo_info(ss_, o, &size, &fl, &est, &space);
    if (e.sqlcode != 0) return e;
    int64_t pos = o.pos, total = 0;
    // From here on the function must not return before the savepoint is released or rolled back
    // below. Every later failure is therefore kept in e and carried down.
    if (tl_exec(ss_.db, "SAVEPOINT _tl_lo_file") != SQLITE_OK) return tl_error_from_sqlite(ss_.db, sqlite3_errcode(ss_.db));
    /* one piece into the object */
    auto put = [&](const uint8_t *p, int32_t n) -> TlError {
        // Clips a piece to what was asked for: with length 10 and 8 bytes loaded, a piece of 5
        // gives 2. Later pieces come to 0 and are accepted without being written.
        if (length >= 0 && total + n > length) n = (int32_t)(length - total);
        if (n <= 0) return TlError();
        if (pos + total + n > TL_LO_MAX) return tl_lo_error(TL_LO_E_SIZE);
        // The object is extended before the write, and only by what the piece needs. At position
        // 100 in an object of 120 bytes, a first piece of 50 resizes it to 150; bytes that fall
        // inside the old size overwrite what was there.
        if (pos + total + n > size) {
            TlError g = tl_lo_resize(ss_, o, pos + total + n);
            if (g.sqlcode != 0) return g;
            size = pos + total + n;
        }
        TlError w = tl_lo_write_at(ss_, o, pos + total, p, n);
        if (w.sqlcode == 0) total += n;
        return w;
    };
    if ((flags & FILE_OF_CLIENT) != 0) {
        if ((e = client_open(name, CF_READ, offset)).sqlcode == 0) {
            // Two capability bits act separately: wide sets the width of each piece's length, int8
            // the form of the length asked for and of the total the client declares.
            bool wide = (ss_.caps[1] & 0x02) != 0, int8 = (ss_.caps[5] & 0x20) != 0;
            s_.put_short(98);
            s_.put_short(2);
            if (wide) s_.put_int(TL_LO_PIECE);
            else s_.put_short(TL_LO_PIECE);
            // The four-byte form cannot carry every length, so it is held between -1 and
            // INT32_MAX; -1 keeps its meaning of the whole file.
            if (int8) put_int8(length);
            else s_.put_int((int32_t)std::max<int64_t>(-1, std::min<int64_t>(length, INT32_MAX)));
            s_.put_short(12);
            if (!s_.flush()) e = tl_error(-1);
            /* 106 with the length, 106 pieces, then 12 (13 on a failure) */
            std::vector<uint8_t> buf;
            bool first = true;
            int32_t client_error = 0;
            // Only a lost stream ends the loop early. After another error the client is still
            // sending, so its messages are read up to the 12 to stay in step.
            while (e.sqlcode != -1) {
                int32_t code = s_.get_short();
                if (s_.failed()) {
                    e = tl_error(-1);
                    break;
                }
                if (code == 12) break;
                if (code == 13) {
                    client_error = s_.get_short();
                    s_.get_short();
                    s_.get_length((ss_.caps[7] & 0x02) != 0);
                    s_.get_short();
                    continue;
                }
                if (code != 106) {
                    e = tl_error(-1);
                    break;
                }
                // The first 106 holds the total length, not data. It is read past and sizes
                // nothing; the pieces themselves decide how much is stored.
                if (first) {
                    first = false;
                    int64_t declared = 0;
                    if (int8) (void)get_int8(&declared);
                    else s_.get_int();
                    continue;
                }
                int32_t n = wide ? s_.get_int() : s_.get_short();
                if (s_.failed() || n < 0) {
                    e = tl_error(-1);
                    break;
                }
                // A piece above the size asked for is skipped, and so is each piece after the
                // first error; that first error is the one kept.
                if (n > TL_LO_PIECE || e.sqlcode != 0) {
                    if (e.sqlcode == 0) e = tl_lo_error(TL_LO_E_PIECES);
                    if (!s_.skip_padded(n)) e = tl_error(-1);
                    continue;
                }
                buf.resize((size_t)n);
                // An odd piece is followed by one padding byte, which has to be read or the next
                // message code would start a byte early.
                if (!s_.get(buf.data(), n) || ((n & 1) && !s_.get(nullptr, 1))) {
                    e = tl_error(-1);
                    break;
                }
                e = put(buf.data(), n);
            }
            // The client's file is closed after an error as well, unless the stream is lost. The
            // result of the close replaces e only when e holds no error or the close itself lost
            // the stream.
            if (e.sqlcode != -1) {
                TlError closed = client_close();
                if (closed.sqlcode == -1 || e.sqlcode == 0) e = closed;
            }
            if (e.sqlcode == 0 && client_error != 0) e = tl_lo_error(TL_LO_E_CLIENT);
        }
    } else if (ss_.cfg.data->memory() || !server_file_name_ok(name)) {
        e = tl_lo_error(TL_LO_E_FILE);
    } else {
        int fd = open((ss_.cfg.data->dir() + "/lofiles/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // A failed seek leaves fd open, which is why the close below tests fd and not the error.
        if (fd < 0 || lseek(fd, (off_t)offset, SEEK_SET) < 0) e = tl_lo_error(TL_LO_E_FILE);
        std::vector<uint8_t> buf((size_t)TL_LO_PIECE);
        // A length of 0 reads nothing, and -1 runs until read returns 0. Reads are whole buffers;
        // put clips the last one to the length.
        while (e.sqlcode == 0 && (length < 0 || total < length)) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n < 0) e = tl_lo_error(TL_LO_E_FILE);
            if (n <= 0) break;
            e = put(buf.data(), (int32_t)n);
        }
        if (fd >= 0) close(fd);
    }
    // The release makes the load part of the surrounding transaction. If it fails, the rollback
    // below takes the bytes back.
    if (e.sqlcode == 0 && tl_exec(ss_.db, "RELEASE _tl_lo_file") != SQLITE_OK)
        e = tl_error_from_sqlite(ss_.db, sqlite3_errcode(ss_.db));
    if (e.sqlcode != 0) {
        tl_exec(ss_.db, "ROLLBACK TO _tl_lo_file");
        // ROLLBACK TO undoes the changes but leaves the savepoint open in SQLite, so it must be
        // released as well.
        tl_exec(ss_.db, "RELEASE _tl_lo_file");
        return e;
    }
    // The position moves only after a successful load, so a failed one can be repeated from the
    // same place.
    o.pos = pos + total;
    *loaded = total;
    return e;
}

/* Reply 103's value: type, the extended header where the client reads
** one, indicator, precision, body. */
void put_result(Stream &s, const uint8_t *caps, const Result &r)
{
    // Specs, statuses and handles all go as the variable opaque type; the client is told no more
    // exact type here.
    int32_t type = r.kind == K_INT ? TL_INTEGER : r.kind == K_INT8 ? TL_INT8 : r.kind == K_TEXT ? TL_LVARCHAR : TL_UDTVAR;
    s.put_short(type);
    if ((caps[0] & 0x20) != 0 && type > 18) {
        s.put_short(0);
        s.put_short(0);
    }
    s.put_short(0);
    s.put_short(0);
    switch (r.kind) {
    case K_INT: s.put_int((int32_t)r.i); break;
    case K_INT8: put_int8_wire(s, r.i); break;
    // Text is cut at 65,535 bytes, the limit message 101 also sets for a signature.
    case K_TEXT: s.put_counted(r.bytes.substr(0, 0xFFFF)); break;
    default:
        // An opaque body has a four-byte length, and its padding is not counted in it.
        s.put_int((int32_t)r.bytes.size());
        s.put_bytes(r.bytes.data(), r.bytes.size());
        s.put_pad(r.bytes.size());
        break;
    }
}

/* Values a call keeps: no routine takes more. */
constexpr size_t CALL_VALUES_MAX = 5;

} // namespace

const char *tl_routine_signature(int32_t handle)
{
    // Handles start at 1 and the vector at 0. A handle outside the list gives a null pointer,
    // which the caller has to test for.
    return handle >= 1 && handle <= (int32_t)routines().size() ? routines()[(size_t)handle - 1].signature : nullptr;
}

// Reads one message of a routine request. False means the stream cannot be read any further; true
// with err set means the message was read whole and its error is to be answered. Messages 102, 104
// and 5 only fill ss.lo.call, and the routine runs later in tl_routine_finish, when the request
// has been read to its end.
bool tl_routine_message(Stream &s, TlSession &ss, int32_t code, bool run, TlError *err)
{
    *err = TlError();
    bool wide = ss.wide_lengths();
    switch (code) {
    case 101: {
        int64_t n = s.get_length(wide);
        std::string text;
        bool too_long = false;
        if (n < 0 || !s.get_text(n, &text, 0xFFFF, &too_long)) return false;
        int32_t describe = s.get_short();
        if (s.failed()) return false;
        // The message is read completely before this test, so a request that is being skipped
        // leaves the stream in step.
        if (!run) return true;
        int32_t handle = 0;
        std::string key = normal(text);
        // A signature over the limit matches no entry, even if the part that was kept would.
        for (size_t k = 0; k < routines().size() && !too_long; k++)
            if (normal(routines()[k].signature) == key) handle = (int32_t)k + 1;
        if (handle == 0) {
            *err = tl_error(-674, printable(text, 128));
            return true;
        }
        if (describe == 1) {
            /* the full description: identity (the handle, 0, 0), our own
            ** words 0, both lists empty */
            s.put_short(104);
            put_int8_wire(s, handle);
            s.put_int(0);
            s.put_bytes("\0", 1);
            s.put_int(0);
            put_int8_wire(s, 0);
            s.put_int(0);
            s.put_short(0);
            s.put_short(0);
        }
        s.put_short(101);
        s.put_int(handle);
        return true;
    }
    case 102: {
        // Starts from an empty call, so values or an identity left from an earlier 102 do not
        // carry over. The message order is 102 first, then 104 and 5.
        TlLoCall c;
        c.handle = s.get_int();
        c.count = s.get_short();
        c.info = s.get_short();
        if (s.failed()) return false;
        c.pending = true;
        ss.lo.call = c;
        return true;
    }
    case 104:
        // The identity is read past, not compared; what is remembered is that it came, and only
        // when a call is waiting for it.
        if (!s.get(nullptr, INT8_STORED_LEN + 4 + 1)) return false;
        if (ss.lo.call.pending) ss.lo.call.got_info = true;
        return true;
    case 5: {
        TlLoCall &c = ss.lo.call;
        int32_t count = s.get_short();
        if (s.failed() || count < 0) return false;
        c.got_values = true;
        // A second message 5 replaces the values of the first.
        c.values.clear();
        for (int32_t i = 0; i < count; i++) {
            TlWireValue v;
            int32_t r = tl_read_wire_value(s, ss.forms(), &v);
            // Only -1 stops the reading. Other results leave the stream in step, so the remaining
            // values can still be read and the call refused at the end.
            if (r == -1) return false;
            /* clients send opaque values (the handles and create-specs) in
            ** the send/receive form 44 with their type name: read whole as
            ** any opaque value */
            if (r == -201 && v.type == 44) v.type = TL_UDTVAR;
            /* an opaque value of a type the statements do not store, or a
            ** handle of another size, is read whole (-201): the routine
            ** judges it */
            if (r != 0 && !(r == -201 && (v.type == TL_UDTVAR || v.type == TL_UDTFIXED || v.type == TL_SBLOB ||
                                           v.type == TL_SCLOB)))
                c.bad = true;
            // Values beyond the fifth are read but not kept, so the memory used does not grow with
            // the count the client sent.
            if (c.values.size() < CALL_VALUES_MAX) c.values.push_back(std::move(v));
            else c.bad = true;
        }
        if ((size_t)count > c.values.size()) c.bad = true;
        // The count given in 102 must agree with this one; -1 marks a difference and makes
        // tl_routine_finish answer -254.
        c.count = c.count == count ? count : -1;
        return true;
    }
    default: return false;
    }
}

void tl_routine_finish(Stream &s, TlSession &ss, bool run, TlError *err)
{
    *err = TlError();
    // The call is taken out of the session before anything is judged, so no return below leaves it
    // pending for the next request.
    TlLoCall c = std::move(ss.lo.call);
    ss.lo.call = TlLoCall();
    if (!c.pending || !run) return;
    const Routine *r = c.handle >= 1 && c.handle <= (int32_t)routines().size() ? &routines()[(size_t)c.handle - 1]
                                                                               : nullptr;
    if (r == nullptr) {
        *err = tl_lo_error(TL_LO_E_ROUTINE);
        return;
    }
    // This test gives Call::run its precondition, one value for each argument. An info word of 1
    // in message 102 announces an identity, so the 104 must have arrived too.
    if (!c.got_values || c.count < 0 || c.values.size() != r->args.size() || (c.info == 1 && !c.got_info)) {
        *err = tl_error(-254);
        return;
    }
    if (c.bad) {
        *err = tl_lo_error(TL_LO_E_ARG);
        return;
    }
    std::vector<Result> out;
    Call call(s, ss);
    TlError e = call.run(c.handle, c.values, &out);
    // Call::run uses -1 for a lost exchange. The error answered is -554, so the client does not
    // see the internal code.
    if (e.sqlcode == -1) {
        /* the client-file exchange lost its step: what came of it is
        ** dropped and the error answered */
        s.drop_received();
        *err = tl_error(-554, "testlisten lost the client-file exchange");
        return;
    }
    if (e.sqlcode != 0) {
        *err = e;
        return;
    }
    // Written after the routine has succeeded, so a failed call sends no part of a reply 103.
    s.put_short(103);
    s.put_short((int32_t)out.size());
    for (const Result &x : out) put_result(s, ss.caps, x);
}

} // namespace testlisten
