/*
** collseeds DIR: writes the seed inputs of the collection image harness
** (fuzz/fuzz_coll_image.cpp), one file per form: the tests' golden images
** with long and short identifiers, with and without the length word, a
** NULL value, and bare images for the harness's two fixed descriptions.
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
    if (argc != 2) {
        fprintf(stderr, "usage: collseeds DIR\n");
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
    if (!ok) {
        fprintf(stderr, "collseeds: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
