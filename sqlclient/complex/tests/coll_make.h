/*
** Type descriptions and descriptors made in memory, as a program's typed
** variables make them: entries from the same table as the wire images,
** parents from the levels, and a deleter for the descriptions.
*/
#ifndef SQLCLIENT_COMPLEX_TESTS_COLL_MAKE_H
#define SQLCLIENT_COMPLEX_TESTS_COLL_MAKE_H

#include <cstdlib>
#include <cstring>
#include <memory>

#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_images.h"

namespace colltest
{

struct TiFree {
    void operator()(coll_typeinfo_t *t) const { free(t); }
};
using TiPtr = std::unique_ptr<coll_typeinfo_t, TiFree>;

inline coll_typeinfo_t *make_ti_raw(const Type &t)
{
    coll_typeinfo_t *ti = coll_typeinfo_alloc((int32_t)t.ents.size());
    ti->ti_count = (int16_t)t.ents.size();
    ti->ti_id = t.id;
    ti->ti_nmlen = (int16_t)std::min<size_t>(t.name.size(), 128);
    memcpy(ti->ti_name, t.name.data(), (size_t)ti->ti_nmlen);
    for (size_t i = 0; i < t.ents.size(); i++) {
        const Ent &e = t.ents[i];
        coll_typeinfo_entry_t &c = ti->ti_entries[i];
        c.seqno = (int16_t)i;
        c.level_no = (int16_t)e.level;
        for (size_t j = i; j-- > 0;)
            if (t.ents[j].level < e.level) {
                c.parent_no = (int16_t)j;
                break;
            }
        c.fieldnmlen = (int16_t)std::min<size_t>(e.name.size(), 128);
        memcpy(c.fieldname, e.name.data(), (size_t)c.fieldnmlen);
        c.field_no = (int16_t)i;
        c.type = (int16_t)e.type;
        c.length = (int16_t)e.length;
        c.xid = e.xid;
        c.flags = (int16_t)e.flags;
        c.xtype_nm_len = (int16_t)std::min<size_t>(e.xname.size(), 128);
        memcpy(c.xtype_name, e.xname.data(), (size_t)c.xtype_nm_len);
        c.xtype_owner_len = (int16_t)std::min<size_t>(e.owner.size(), 128);
        memcpy(c.xtype_owner_name, e.owner.data(), (size_t)c.xtype_owner_len);
    }
    return ti;
}
inline TiPtr make_ti(const Type &t) { return TiPtr(make_ti_raw(t)); }

/* An 8-aligned copy of bytes that lives as long as the object. */
struct Area {
    std::unique_ptr<uint64_t[]> words;
    size_t size;
    explicit Area(const std::string &bytes) : words(new uint64_t[bytes.size() / 8 + 2]()), size(bytes.size())
    {
        memcpy(words.get(), bytes.data(), bytes.size());
    }
    uint8_t *data() { return reinterpret_cast<uint8_t *>(words.get()); }
};

} // namespace colltest

#endif
