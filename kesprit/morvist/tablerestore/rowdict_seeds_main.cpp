/*
** rowdictseeds DIR: writes the seed inputs of the row dictionary harness
** (fuzz/fuzz_row_expand.cpp). Stored rows of a table with columns of many
** types (big-endian integers, blank-padded CHAR, VARCHAR with its count
** byte, packed DECIMAL and DATETIME, a BYTE descriptor) are learned into a
** dictionary; the seeds are its image with rows it compressed (mode 0,
** as the engine meets them), the same image with a damaged row, and the
** sample rows themselves (mode 1, built again by the harness).
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"

namespace
{

using Bytes = std::vector<uint8_t>;

bool put(const std::string &dir, const std::string &name, const Bytes &bytes)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

void be32(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

/* One stored row: serial, CHAR(16), VARCHAR(20), DECIMAL(8,2), DATETIME
** YEAR TO DAY, SMALLINT, a NULL BYTE descriptor. */
Bytes stored_row(uint32_t i)
{
    static const char *names[] = {"Anderson", "Baker", "Carter", "Dalton", "Edwards", "Fischer"};
    static const char *towns[] = {"Springfield", "Riverside", "Fairview", "Madison"};
    Bytes r;
    /* Room for the whole row first (4 + 16 + 1 + 11 + 5 + 5 + 2 + 56
    ** bytes): g++ 12 -O3 took the length byte's push_back after a growing
    ** insert for a write past the end (-Wstringop-overflow). */
    r.reserve(100);
    be32(r, 1000 + i);
    std::string name = names[i % 6];
    name.resize(16, ' ');
    r.insert(r.end(), name.begin(), name.end());
    std::string town = towns[(i / 3) % 4];
    r.push_back((uint8_t)town.size());
    r.insert(r.end(), town.begin(), town.end());
    const uint8_t dec[5] = {0xC3, (uint8_t)(i % 100), 0x22, (uint8_t)(i % 7), 0};
    r.insert(r.end(), dec, dec + 5);
    const uint8_t dt[5] = {0xC2, 20, 24, (uint8_t)(i % 12 + 1), (uint8_t)(i % 28 + 1)};
    r.insert(r.end(), dt, dt + 5);
    r.push_back(0);
    r.push_back((uint8_t)(i % 3));
    Bytes blob(56, 0);
    blob[39] = 1;
    r.insert(r.end(), blob.begin(), blob.end());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: rowdictseeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<Bytes> rows;
    for (uint32_t i = 0; i < 300; i++) rows.push_back(stored_row(i));

    row_dict_trie_t *trie = nullptr;
    row_dict_exp_builder_t eb{};
    row_dict_cmp_builder_t cb{};
    if (row_dict_trie_init(&trie) != 0) return 1;
    for (const Bytes &r : rows) row_dict_learn(trie, r.data(), (int32_t)r.size());
    int rc = 1;
    if (row_dict_finish(trie) == 0 && row_dict_exp_init(&eb) == 0 && row_dict_cmp_init(&cb) == 0 &&
        row_dict_build_expansion(&eb, trie) == 0 && row_dict_build_compression(&cb, trie) == 0) {
        Bytes image = row_dict_image(&cb, &eb);
        row_dict_t cmp, exp;
        if (row_dict_load(image.data(), (int32_t)image.size(), &cmp, &exp) == 0) {
            Bytes seed = {0, (uint8_t)image.size(), (uint8_t)(image.size() >> 8), (uint8_t)(image.size() >> 16)};
            seed.insert(seed.end(), image.begin(), image.end());
            Bytes damaged = seed;
            for (size_t k = 0; k < 4; k++) {
                const Bytes &r = rows[k * 37];
                Bytes c(r.size());
                int32_t n = row_compress(ROW_FORM_SHORT, &cmp, r.data(), (int32_t)r.size(), c.data());
                if (n <= 0) continue;
                c.resize((size_t)n);
                Bytes head = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)r.size(), (uint8_t)(r.size() >> 8)};
                seed.insert(seed.end(), head.begin(), head.end());
                seed.insert(seed.end(), c.begin(), c.end());
                /* The same row torn (one byte short) and given an area too small. */
                Bytes torn = {(uint8_t)(n - 1), (uint8_t)((n - 1) >> 8), 8, 0};
                damaged.insert(damaged.end(), torn.begin(), torn.end());
                damaged.insert(damaged.end(), c.begin(), c.end() - 1);
            }
            bool ok = put(dir, "built_rows", seed) && put(dir, "damaged_rows", damaged);
            Bytes samples = {1};
            for (size_t k = 0; k < 40; k++) {
                samples.insert(samples.end(), rows[k].begin(), rows[k].end());
                samples.push_back('\n');
            }
            ok = ok && put(dir, "samples", samples);
            row_dict_release(&cmp);
            row_dict_release(&exp);
            rc = ok ? 0 : 1;
        }
    }
    row_dict_exp_free(&eb);
    row_dict_cmp_free(&cb);
    row_dict_trie_free(trie);
    return rc;
}
