/*
** Value images of collections and rows built byte by byte from the wire
** layout (big-endian fields, names N bytes wide, wire entries of 30 + 3N
** bytes), independent of the codec under test: type descriptions, data
** images with their offset tables, and nested elements with their padding.
** The tests and the fuzzing seed maker share them.
*/
#ifndef SQLCLIENT_COMPLEX_TESTS_COLL_IMAGES_H
#define SQLCLIENT_COMPLEX_TESTS_COLL_IMAGES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace colltest
{

inline void be32(std::string &s, uint32_t v)
{
    s.push_back((char)(v >> 24));
    s.push_back((char)(v >> 16));
    s.push_back((char)(v >> 8));
    s.push_back((char)v);
}
inline void be16(std::string &s, uint32_t v)
{
    s.push_back((char)(v >> 8));
    s.push_back((char)v);
}
inline std::string w32(uint32_t v)
{
    std::string s;
    be32(s, v);
    return s;
}
/* A name in a field of n bytes, cut or zero-filled. */
inline std::string field(const std::string &s, int n)
{
    std::string f = s.substr(0, (size_t)n);
    f.resize((size_t)n, '\0');
    return f;
}

struct Ent {
    int level;
    int type;
    int length = 0;
    std::string name = "";
    uint32_t xid = 0;
    int flags = 0;
    std::string xname = "";
    std::string owner = "";
};

struct Type {
    std::vector<Ent> ents;
    std::string name = "";
    uint32_t id = 0;
};

/* The wire entries of t with names n bytes wide; parents are found from
** the levels, sequence numbers are the entry indexes. */
inline std::string entries(const Type &t, int n)
{
    std::string s;
    for (size_t i = 0; i < t.ents.size(); i++) {
        const Ent &e = t.ents[i];
        int parent = 0;
        for (size_t j = i; j-- > 0;)
            if (t.ents[j].level < e.level) {
                parent = (int)j;
                break;
            }
        be16(s, (uint32_t)i);
        be16(s, (uint32_t)e.level);
        be16(s, (uint32_t)parent);
        be16(s, (uint32_t)std::min<size_t>(e.name.size(), (size_t)n));
        s += field(e.name, n);
        be16(s, (uint32_t)i);
        be16(s, (uint32_t)e.type);
        be16(s, (uint32_t)e.length);
        be32(s, e.xid);
        be16(s, (uint32_t)e.flags);
        be16(s, (uint32_t)std::min<size_t>(e.xname.size(), (size_t)n));
        s += field(e.xname, n);
        be16(s, (uint32_t)std::min<size_t>(e.owner.size(), (size_t)n));
        s += field(e.owner, n);
        be16(s, 0);
        be32(s, 0);
    }
    return s;
}

/* A whole value image; datalen -1 means the data's size. */
inline std::string image(const Type &t, bool long_ids, bool with_length, const std::string &data, uint32_t flags = 0,
                         int32_t handle = 0, int64_t datalen = -1)
{
    int n = long_ids ? 128 : 18;
    std::string b;
    be32(b, t.id);
    be16(b, (uint32_t)std::min<size_t>(t.name.size(), (size_t)n));
    b += field(t.name, n);
    be16(b, (uint32_t)t.ents.size());
    b += entries(t, n);
    be32(b, (uint32_t)handle);
    be32(b, (uint32_t)(datalen < 0 ? (int64_t)data.size() : datalen));
    be32(b, flags);
    b += data;
    return with_length ? w32((uint32_t)b.size()) + b : b;
}

/* Offset of the flags word in an image. */
inline size_t flags_at(const Type &t, bool long_ids, bool with_length)
{
    int n = long_ids ? 128 : 18;
    return (with_length ? 4 : 0) + 4 + 2 + (size_t)n + 2 + t.ents.size() * (size_t)(30 + 3 * n) + 8;
}

/* P of a nested element at offset a of an 8-aligned image. */
inline int pad_at(size_t a) { return (a + 3) % 8 == 0 ? 3 : (int)(11 - (a + 3) % 8); }

/* A nested element placed at offset a: L, null byte, zeros to P, form
** word, hash, payload. */
inline std::string nested(size_t a, const std::string &payload, uint32_t form = 1, uint32_t hash = 0)
{
    int p = pad_at(a);
    std::string s;
    be16(s, (uint32_t)(payload.size() + (size_t)p + 6));
    s.append((size_t)p - 2, '\0');
    be32(s, form);
    be32(s, hash);
    return s + payload;
}
inline std::string null_element() { return std::string("\0\1\1", 3); }

/* A variable-size data image: elements back to back, then the offset
** table (-1 lowest, element 1's offset last). */
struct VarImage {
    std::string data;
    std::vector<uint32_t> offs;
    void add(const std::string &raw)
    {
        offs.push_back((uint32_t)data.size());
        data += raw;
    }
    void add_nested(const std::string &payload, uint32_t form = 1, uint32_t hash = 0)
    {
        add(nested(data.size(), payload, form, hash));
    }
    void add_null() { add(null_element()); }
    std::string finish() const
    {
        std::string s = data;
        be32(s, 0xFFFFFFFFu);
        for (size_t i = offs.size(); i-- > 0;) be32(s, offs[i]);
        return s;
    }
};

inline std::string ints(std::initializer_list<int32_t> v)
{
    std::string s;
    for (int32_t x : v) be32(s, (uint32_t)x);
    return s;
}

/* The type descriptions the tests decode and write back, with a data image
** each (the named ROW last). */
struct Sample {
    const char *what;
    Type type;
    std::string data;
};

inline std::vector<Sample> samples()
{
    std::vector<Sample> out;
    out.push_back({"SET of INTEGER", {{{0, 19}, {1, 0x102, 4}}}, ints({1, 2, 3})});
    {
        VarImage v;
        v.add("ab");
        v.add("");
        v.add("xyz");
        out.push_back({"SET of VARCHAR(10)", {{{0, 19}, {1, 13, 10}}}, v.finish()});
    }
    out.push_back({"LIST of DECIMAL(16,2)", {{{0, 21}, {1, 5, 0x1002}}}, std::string(18, '\x41')});
    {
        VarImage row1, row2, set;
        row1.add(ints({7}));
        row1.add("hello");
        row2.add(ints({8}));
        row2.add("world");
        set.add_nested(row1.finish(), 1, 0x1234);
        set.add_nested(row2.finish(), 1, 0x5678);
        set.add_null();
        out.push_back({"SET of ROW(a INTEGER, b CHAR(5))",
                       {{{0, 19}, {1, 22}, {2, 2, 4, "a"}, {2, 0, 5, "b"}}},
                       set.finish()});
    }
    {
        VarImage row;
        row.add(ints({42}));
        row.add_nested(ints({1, 2}), 1, 9);
        out.push_back({"ROW with a SET field", {{{0, 22}, {1, 2, 4, "a"}, {1, 19, 0, "s"}, {2, 2, 4}}}, row.finish()});
    }
    {
        VarImage list;
        list.add_nested(ints({5, 6, 7}), 1, 3);
        list.add_null();
        list.add_nested("", 0x11, 0);
        list.add_nested(ints({8}), 2, 4);
        out.push_back({"LIST of SET of INTEGER", {{{0, 21}, {1, 19}, {2, 2, 4}}}, list.finish()});
    }
    {
        VarImage row;
        row.add(ints({3}));
        row.add(ints({4}));
        Type t{{{0, 22, 0, "", 0, 0, "point_t", "geo"}, {1, 2, 4, "x"}, {1, 2, 4, "y"}}, "point_t", 4711};
        out.push_back({"named ROW", t, row.finish()});
    }
    return out;
}

} // namespace colltest

#endif
