/*
** Collection and row value images as fetched rows and replies bring them.
** The first byte picks the form: bit 0x1 long identifiers, 0x2 a length
** word first, 0x4 the bare form against a fixed description (0x8 picks
** which). The rest is the image, decoded from an area of exactly its size.
** An accepted image is walked element by element (seeks from the start,
** the current position and the end; reads by pointer and by copy; nested
** elements loaded into scratch descriptors and copied between forms), its
** type text made and dumped into a pipe, and written back into a room of
** exactly its size: a non-NULL value comes back equal to the input but for
** the flags word and the rewritten opaque entries, and decodes again to
** the same value.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_make.h"
#include "sqlclient/core/rt_thread.h"

namespace
{

void require(bool ok)
{
    if (!ok) abort();
}

colltest::TiPtr g_bare[2];

/* Standard output goes into a pipe that a thread drains. */
void dump_into_pipe()
{
    int fds[2];
    require(pipe(fds) == 0);
    std::thread([fd = fds[0]] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }).detach();
    require(dup2(fds[1], 1) == 1);
    close(fds[1]);
}

/* An 8-aligned scratch area. */
struct Scratch {
    std::vector<uint64_t> w;
    explicit Scratch(size_t n) : w(n / 8 + 2, 0x5a5a5a5a5a5a5a5aull) {}
    uint8_t *data() { return reinterpret_cast<uint8_t *>(w.data()); }
};

/* A nested element at p (len bytes, inside the image): loaded into a
** scratch descriptor and copied into every form. */
void nested(coll_desc_t *d, int32_t pos, const uint8_t *p, int32_t len)
{
    require(len >= 3);
    coll_typeinfo_t *sub = nullptr;
    const coll_typeinfo_t *ti = coll_typeinfo_of(d);
    bool row = (ti->ti_entries[0].type & 0xff) == SQL_ROW;
    if (coll_typeinfo_extract(d, &sub, row ? pos : 1) != 0) return;
    coll_desc_t s;
    require(coll_desc_init(&s, sub, 0, nullptr, 0) == 0);
    int32_t rc = qrv_coll_put_col(&s, p);
    require(rc == 0 || rc == COLL_E_IMAGE || rc == COLL_E_NOTYPE);
    if (rc == 0 && s.cl_data != nullptr && (s.cl_flags & COLL_OWN_DATA) != 0) require(s.cl_datalen >= 0);
    int32_t l = (int16_t)(uint16_t)(p[0] << 8 | p[1]);
    int32_t payload = p[2] == 1 ? 0 : l - coll_elem_pad(p) - 6;
    require(payload >= 0);
    for (int32_t form : {COLL_FORM_INLINE, COLL_FORM_INLINE2, COLL_FORM_POINTER, COLL_FORM_DESC}) {
        for (int32_t r : {0, 5}) {
            Scratch t((size_t)payload + 64 + sizeof(coll_desc_t));
            int32_t n = collcopy(p, t.data() + r, sub, 0, form);
            require(n == 3 || n > 0 || n == COLL_E_COPYFORM);
            if (n > 0 && form == COLL_FORM_INLINE) {
                Scratch back((size_t)payload + 64);
                require(collcopy(t.data() + r, back.data(), nullptr, 0, COLL_FORM_POINTER) >= 3);
            }
        }
    }
    coll_desc_reset(&s);
    free(sub);
}

void walk(coll_desc_t *d)
{
    coll_cursor_t c;
    require(coll_cursor_attach(d, &c) == 0);
    int32_t k = d->cl_cardinality;
    int32_t limit = k < 256 ? k : 256;
    const uint8_t *lo = d->cl_data, *hi = d->cl_data + (d->cl_datalen > 0 ? d->cl_datalen : 0);
    for (int32_t n = 1; n <= limit; n++) {
        if (cursor_seek(&c, n, CSEEK_SET) != 0) continue;
        uint8_t *p = nullptr;
        int32_t len = -1;
        int32_t rc = coll_cursor_read(&c, &p, &len);
        if (rc != 0) continue;
        require(len >= 0 && p >= lo && p + len <= hi);
        int32_t type = coll_field_type(d, (coll_typeinfo_of(d)->ti_entries[0].type & 0xff) == SQL_ROW ? n : 0);
        Scratch copy((size_t)len + 32);
        uint8_t *out = copy.data();
        int32_t got = -1;
        rc = coll_cursor_read(&c, &out, &got);
        /* a slot longer than the declared element is refused, not copied */
        require(rc == 0 || rc == COLL_E_IMAGE || rc == COLL_E_ELEMSIZE);
        require(rc != 0 || got <= len + 32);
        if (sql_is_collection(type) && rc == 0) nested(d, n, p, len);
    }
    if (k > 0) {
        for (int32_t n = 0; n < limit; n++)
            if (cursor_seek(&c, -n, CSEEK_END) != 0) break;
        cursor_seek(&c, 1, CSEEK_SET);
        for (int32_t n = 1; n < limit; n++)
            if (cursor_seek(&c, 1, CSEEK_CUR) != 0) break;
    }
    require(coll_cursor_detach(d, &c) == 0);
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_thread_state() != nullptr);
    dump_into_pipe();
    g_bare[0] = colltest::make_ti(colltest::Type{{{0, 19}, {1, 22}, {2, 2, 4, "a"}, {2, 0, 5, "b"}}});
    g_bare[1] = colltest::make_ti(colltest::Type{{{0, 21}, {1, 13, 10}}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 65536) return 0;
    int32_t mode = data[0];
    bool long_ids = (mode & 1) != 0, with_length = (mode & 2) != 0, bare = (mode & 4) != 0;
    size_t held = size - 1;
    uint8_t *in = static_cast<uint8_t *>(malloc(held > 0 ? held : 1));
    if (held > 0) memcpy(in, data + 1, held);
    coll_desc_t d;
    memset(&d, 0, sizeof d);
    int32_t rc = coll_typeinfo_decode(in, (int32_t)held, &d, with_length, long_ids, bare ? 2 : 0,
                                      bare ? g_bare[(mode >> 3) & 1].get() : nullptr);
    if (rc != 0) {
        require(rc == COLL_E_IMAGE || rc == COLL_E_BARE_STATUS);
        require(d.magic == 0 && d.cl_data == nullptr);
        free(in);
        return 0;
    }
    const coll_typeinfo_t *ti = coll_typeinfo_of(&d);
    require(ti != nullptr && ti->ti_count >= 1);
    require(d.cl_datalen >= 0 && (d.cl_data == nullptr || (uintptr_t)d.cl_data % 8 == 0));
    walk(&d);

    char *text = nullptr;
    if (coll_typeinfo_text(ti, 1, &text) == 0) free(text);
    coll_set_debug_flags(COLL_DEBUG_TYPEINFO);
    coll_dump(&d, "fuzz");
    coll_set_debug_flags(0);

    int32_t out_size = coll_image_size(&d, long_ids);
    require(out_size >= 4);
    std::vector<uint8_t> out((size_t)out_size);
    require(rt_row_header_build(&d, out.data(), out_size, long_ids) == 0);
    require(rt_row_header_build(&d, out.data(), out_size - 1, long_ids) == COLL_E_IMAGE);
    if ((d.cl_flags & COLL_ISNULL) == 0) {
        int32_t n = long_ids ? 128 : 18;
        size_t skip = with_length ? 4 : 0;
        size_t body = (size_t)out_size - 4;
        if (!bare) {
            require(held >= skip + body);
            std::vector<uint8_t> got(out.begin() + 4, out.end());
            std::vector<uint8_t> want(in + skip, in + skip + body);
            size_t ent0 = 4 + 2 + (size_t)n + 2;
            for (int32_t i = 0; i < ti->ti_count; i++) {
                size_t at = ent0 + (size_t)i * (size_t)(30 + 3 * n) + 8 + (size_t)n + 2;
                int32_t code = ti->ti_entries[i].type & 0xff;
                int32_t was = want[at + 1];
                if ((code == SQL_LVARCHAR || code == SQL_BOOLEAN) && (was == SQL_UDTVAR || was == SQL_UDTFIXED)) {
                    memset(&got[at], 0, 2);
                    memset(&want[at], 0, 2);
                    memset(&got[at + 4], 0, 4);
                    memset(&want[at + 4], 0, 4);
                }
            }
            /* The flags word written carries only the wire form's NULL
            ** marks: 0 for a value that is not NULL. */
            size_t flags_at = ent0 + (size_t)ti->ti_count * (size_t)(30 + 3 * n) + 8;
            require(be32(&got[flags_at]) == 0);
            put_be32(&want[flags_at], 0);
            require(got == want);
        }
        /* Decoded again: the same value. */
        coll_desc_t again;
        memset(&again, 0, sizeof again);
        require(coll_typeinfo_decode(out.data(), out_size, &again, 1, long_ids, 0, nullptr) == 0);
        const coll_typeinfo_t *t2 = coll_typeinfo_of(&again);
        require(t2->ti_count == ti->ti_count);
        require(memcmp(t2->ti_entries, ti->ti_entries, sizeof(coll_typeinfo_entry_t) * (size_t)ti->ti_count) == 0);
        require(again.cl_len == d.cl_len && again.cl_datalen == d.cl_datalen);
        require(again.cl_cardinality == d.cl_cardinality || (d.cl_flags & COLL_NESTED_ASIS) != 0);
        require((again.cl_flags & ~COLL_DATA_SHIFTED) == (COLL_OWN_TYPEINFO | COLL_OWN_DATA));
        require(d.cl_datalen == 0 || memcmp(again.cl_data, d.cl_data, (size_t)d.cl_datalen) == 0);
        require(be32(out.data()) == (uint32_t)out_size - 4);
        coll_desc_reset(&again);
    }
    coll_desc_reset(&d);
    free(in);
    return 0;
}
