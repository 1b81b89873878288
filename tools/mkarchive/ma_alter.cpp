/*
** mkarchive: tables altered in place. Each `alter` statement is one
** alteration and one version more; the maker keeps the columns of every
** version and lays out, from them, the full-width row form (every column
** at its declared width), the column entries of each version, and the
** alter descriptors of each alteration (add with the default's stored
** image, drop, type change, row checksum), which the partition pages
** (ma_spaces.cpp) put on version and alter-descriptor pages. Rows are
** written in the packed form of their own version (ma_rows.cpp).
**
** Distrusted: nothing from outside; the description's alterations are
** checked when parsed (ma_rows.cpp) and a layout that does not fit the
** 16-bit fields of an entry is refused here.
*/
#include <cstring>

#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

/* The column kind of an entry: 0 CHAR, 7 NCHAR (blank-padded), 5 VARCHAR,
** 8 NVARCHAR (a length byte), 11 LVARCHAR (a 2-byte length), 6 BYTE/TEXT,
** 2 any other fixed-width type. */
int32_t kind_of(const Column &c)
{
    switch (c.type) {
    case 0: return 0;
    case 15: return 7;
    case 13: return 5;
    case 16: return 8;
    case 43: return 11;
    case 11:
    case 12: return 6;
    default: return 2;
    }
}

Bytes entry_bytes(const ColEntry &e)
{
    Bytes b(8, 0);
    st16(b.data(), 0, (uint32_t)e.off);
    st16(b.data(), 4, (uint32_t)e.size);
    b[7] = (uint8_t)e.kind;
    return b;
}

Bytes entries_of(const std::vector<ColEntry> &es)
{
    Bytes out;
    for (const ColEntry &e : es) {
        Bytes b = entry_bytes(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

/* An alter descriptor: old and new entries, the four 16-bit fields at 16
** to 22, its type, the default image (padded to a multiple of 4, at least
** 4 bytes). */
Bytes descriptor(int32_t type, const Bytes &olde, const Bytes &newe, int32_t f16, int32_t f18, int32_t f20,
                 int32_t f22, const Bytes &image)
{
    size_t n = image.size();
    Bytes d(28 + (n < 4 ? 4 : (n + 3) & ~(size_t)3), 0);
    if (!olde.empty()) memcpy(d.data(), olde.data(), 8);
    if (!newe.empty()) memcpy(d.data() + 8, newe.data(), 8);
    st16(d.data(), 16, (uint32_t)f16);
    st16(d.data(), 18, (uint32_t)f18);
    st16(d.data(), 20, (uint32_t)f20);
    st16(d.data(), 22, (uint32_t)f22);
    d[24] = (uint8_t)type;
    st16(d.data(), 26, (uint32_t)n);
    if (n > 0) memcpy(d.data() + 28, image.data(), n);
    return d;
}

int64_t index_of(const std::vector<Column> &cols, const std::string &name)
{
    for (size_t i = 0; i < cols.size(); i++)
        if (cols[i].name == name) return (int64_t)i;
    return -1;
}

} // namespace

int32_t row_version(const Table &t, int64_t r)
{
    int32_t newest = (int32_t)t.layouts.size();
    if (r <= (int64_t)t.rows.size()) {
        int32_t v = t.rows[(size_t)r - 1].version;
        return v < 0 ? newest : v;
    }
    int64_t g = r - (int64_t)t.rows.size();
    for (const auto &[v, n] : t.gen_versions) {
        if (g <= n) return v;
        g -= n;
    }
    return newest;
}

const std::vector<Column> &version_columns(const Table &t, int32_t v)
{
    return v >= 0 && v < (int32_t)t.layouts.size() ? t.layouts[(size_t)v] : t.columns;
}

std::vector<ColEntry> full_layout(const std::vector<Column> &cols, int32_t &rowsize)
{
    std::vector<ColEntry> out;
    int32_t off = 0;
    for (const Column &c : cols) {
        ColEntry e;
        e.off = off;
        e.kind = kind_of(c);
        if (e.kind == 5 || e.kind == 8) {
            e.size = c.len & 0xff;
            e.width = e.size + 1;
        } else if (e.kind == 11) {
            e.size = c.len + 1; /* the count covers the flag byte */
            e.width = e.size + 2;
        } else {
            Bytes b;
            std::string why;
            if (e.kind == 6) b.resize(56);
            else encode_value(c, "", true, b, why);
            e.size = (int32_t)b.size();
            e.width = e.size;
        }
        off += e.width;
        out.push_back(e);
    }
    rowsize = off;
    return out;
}

bool alter_history(const Table &t, std::vector<Bytes> &entries, std::vector<Bytes> &descs, std::vector<int32_t> &sizes,
                   Bytes &newest, std::string &err)
{
    entries.clear();
    descs.clear();
    sizes.clear();
    int32_t checksum_at = -1;
    size_t n = t.layouts.size();
    for (size_t v = 0; v <= n; v++) {
        int32_t size = 0;
        std::vector<ColEntry> es = full_layout(version_columns(t, (int32_t)v), size);
        if (size > 32767) {
            err = "table " + t.name + ": version " + std::to_string(v) + "'s full-width row passes 32767 bytes";
            return false;
        }
        sizes.push_back(size);
        if (v == n) {
            newest = entries_of(es);
            break;
        }
        entries.push_back(entries_of(es));
        const Alter &a = t.alters[v];
        const std::vector<Column> &oldc = version_columns(t, (int32_t)v), &newc = version_columns(t, (int32_t)v + 1);
        int32_t nsize = 0;
        std::vector<ColEntry> ne = full_layout(newc, nsize);
        if (a.kind == 1) {
            int64_t i = index_of(newc, a.col.name);
            Bytes image;
            std::string why;
            encode_value(a.col, a.def, !a.has_def, image, why);
            descs.push_back(descriptor(1, {}, entry_bytes(ne[(size_t)i]), 0, 0, 0, 0, image));
        } else if (a.kind == 3) {
            int64_t i = index_of(oldc, a.name);
            descs.push_back(descriptor(3, {}, entry_bytes(es[(size_t)i]), 0, 0, 0, 0, {}));
        } else if (a.kind == 4) {
            int64_t i = index_of(oldc, a.name), j = index_of(newc, a.name);
            const Column &o = oldc[(size_t)i], &c = newc[(size_t)j];
            descs.push_back(descriptor(4, entry_bytes(es[(size_t)i]), entry_bytes(ne[(size_t)j]), o.type, o.len, c.type,
                                       c.len, {}));
        } else {
            int32_t old = checksum_at < 0 ? 0 : checksum_at;
            descs.push_back(descriptor(5, {}, {}, a.ck_op, old, 0, a.ck_op == 2 ? 0 : a.ck_off, {}));
            checksum_at = a.ck_op == 2 ? -1 : a.ck_off;
        }
    }
    return true;
}

} // namespace ma
