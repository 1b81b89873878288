/*
** collseeds DIR [EDITDIR]: writes the seed inputs of the collection image
** harness (fuzz/fuzz_coll_image.cpp), one file per form: the tests' golden
** images with long and short identifiers, with and without the length
** word, a NULL value, and bare images for the harness's two fixed
** descriptions. With EDITDIR, also the seeds of the edit harness
** (fuzz/fuzz_coll_edit.cpp): a description number, a bare image of that
** description and a short script of element operations.
*/
#include <cstdio>
#include <string>

#include "sqlclient/complex/tests/coll_images.h"

namespace
{

bool put(const std::string &dir, const std::string &name, int mode, const std::string &bytes)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::string all = std::string(1, (char)mode) + bytes;
    bool ok = fwrite(all.data(), 1, all.size(), f) == all.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: collseeds DIR [EDITDIR]\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    int i = 0;
    for (const colltest::Sample &s : colltest::samples()) {
        for (int mode = 0; mode < 4; mode++)
            ok &= put(dir, "sample_" + std::to_string(i) + "_" + std::to_string(mode), mode,
                      colltest::image(s.type, (mode & 1) != 0, (mode & 2) != 0, s.data, 0x100, 3));
        i++;
    }
    colltest::Type set_int{{{0, 19}, {1, 2, 4}}};
    ok &= put(dir, "null", 2, colltest::image(set_int, false, true, "", 0x80000000u));
    colltest::Type opaque{{{0, 22}, {1, 0x129, 10, "a", 1}, {1, 40, 1, "b", 5}}};
    colltest::VarImage v;
    v.add("x");
    v.add("y");
    ok &= put(dir, "opaque", 3, colltest::image(opaque, true, true, v.finish()));
    /* Bare: status, flags, length, data. */
    colltest::VarImage row, set;
    row.add(colltest::ints({1}));
    row.add("abcde");
    set.add_nested(row.finish());
    std::string data = set.finish();
    ok &= put(dir, "bare_row", 4 | 2, colltest::w32(12 + (uint32_t)data.size()) + colltest::w32(0) +
                                          colltest::w32(0) + colltest::w32((uint32_t)data.size()) + data);
    colltest::VarImage list;
    list.add("hello");
    list.add("");
    std::string ld = list.finish();
    ok &= put(dir, "bare_list", 4 | 8, colltest::w32(0) + colltest::w32(0) + colltest::w32((uint32_t)ld.size()) + ld);
    if (argc == 3) {
        /* The edit harness's table: 0 SET, 1 MULTISET, 2 LIST of INTEGER;
        ** 3 LIST, 4 SET of VARCHAR(20); 5 LIST, 6 SET of SET of INTEGER;
        ** 7 ROW(a INTEGER, b VARCHAR(20)). Each script: the number of
        ** records, then operation, record and argument bytes. */
        auto bare = [](const std::string &d) {
            return colltest::w32(0) + colltest::w32(0) + colltest::w32((uint32_t)d.size()) + d;
        };
        colltest::VarImage texts, sets, fields;
        texts.add(std::string("\x03") + "abc");
        texts.add("\x01b");
        sets.add_nested(colltest::ints({1, 2}), 1, 3);
        sets.add_null();
        sets.add_nested("", 0x11, 0);
        fields.add(colltest::ints({7}));
        fields.add("\x02xy");
        const unsigned char steps[] = {2, 0, 0, 5, 1, 1, 3, 7, 0, 2, 2, 0, 3, 8, 1, 0, 5, 0, 0, 10, 0, 0,
                                       9, 1, 0, 4, 0, 1, 2, 6, 7, 1, 2, 5, 1, 0, 10, 0, 0, 8, 0, 0, 9, 1};
        const std::string script((const char *)steps, sizeof steps);
        const std::string images[8] = {colltest::ints({1, 2, 3}), colltest::ints({4, 4}), colltest::ints({5, 6}),
                                       texts.finish(),            texts.finish(),         sets.finish(),
                                       sets.finish(),             fields.finish()};
        for (int k = 0; k < 8; k++) {
            ok &= put(argv[2], "edit_" + std::to_string(k), k, bare(images[k]) + script);
            ok &= put(argv[2], "edit_empty_" + std::to_string(k), k, bare("") + script);
        }
    }
    if (!ok) {
        fprintf(stderr, "collseeds: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
