/*
** mkarchive: compressed tables. A table described with compress=yes gets a
** row dictionary learned from its rows (their stored forms) and one blob
** dictionary per BYTE/TEXT column that holds a value, learned from that
** column's values, with the dictionary builder of the table restore (the
** maker is its one caller). Each dictionary becomes a row of the space's
** compression-dictionary partition (columns dict_partnum ... dict_dictionary,
** the image a BYTE value); the layout of the rows (ma_rows.cpp) then stores
** them compressed and the partition pages (ma_spaces.cpp) carry the
** dictionary ids.
**
** Distrusted: nothing from outside; the description's own limits are
** checked (a compressed table in a space without a dictionary partition,
** rows that teach the builder nothing).
*/
#include <algorithm>
#include <cstdio>

#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"
#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

/* Rows (or values) a dictionary learns from at most: the first ones. */
const size_t k_max_samples = 20000;

/*
** A dictionary image learned from samples: the builder of the table
** restore over the first k_max_samples, and over half as many while the
** compression records do not fit their area. False when nothing can be
** learned (no sample longer than a byte) or memory runs out.
*/
bool learn_image(const std::vector<Bytes> &samples, Bytes &image)
{
    size_t n = std::min(samples.size(), k_max_samples);
    while (n > 0) {
        row_dict_trie_t *trie = nullptr;
        row_dict_exp_builder_t eb{};
        row_dict_cmp_builder_t cb{};
        bool ok = false, fits = true;
        if (row_dict_trie_init(&trie) == 0) {
            for (size_t i = 0; i < n; i++)
                if (!samples[i].empty()) row_dict_learn(trie, samples[i].data(), (int32_t)samples[i].size());
            if (row_dict_finish(trie) == 0 && row_dict_exp_init(&eb) == 0 && row_dict_cmp_init(&cb) == 0 &&
                row_dict_build_expansion(&eb, trie) == 0) {
                if (row_dict_build_compression(&cb, trie) == 0) {
                    image = row_dict_image(&cb, &eb);
                    ok = true;
                } else {
                    fits = false;
                }
            }
        }
        row_dict_exp_free(&eb);
        row_dict_cmp_free(&cb);
        row_dict_trie_free(trie);
        if (ok) return true;
        if (fits) return false;
        n /= 2;
    }
    return false;
}

std::string hex_text(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    s.reserve(2 + 2 * b.size());
    for (uint8_t x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 15]);
    }
    return s;
}

} // namespace

bool prepare_compression(Desc &d, std::string &err)
{
    for (Table &t : d.tables) {
        if (!t.compress) continue;
        if (t.columns.empty()) {
            err = "table " + t.name + ": compress=yes needs columns";
            return false;
        }
        Table *dict = nullptr;
        for (Table &o : d.tables)
            if (o.dict_partition && o.space == t.space) dict = &o;
        if (dict == nullptr) {
            err = "table " + t.name + ": compressed, but space " + std::to_string(t.space) +
                  " has no compression-partition";
            return false;
        }
        std::vector<Bytes> rows;
        std::map<int32_t, std::vector<Bytes>> values; /* by column offset */
        int64_t total = (int64_t)t.rows.size() + t.generated;
        for (int64_t r = 1; r <= total; r++) {
            Bytes row;
            std::vector<std::pair<size_t, std::string>> blobs;
            if (!encode_row(t, r, row, &blobs, err)) return false;
            if (rows.size() < k_max_samples) rows.push_back(row);
            for (const auto &[at, v] : blobs) {
                /* By the column's offset, which its descriptor carries. */
                std::vector<Bytes> &vs = values[(int32_t)((row[at + 2] << 8) | row[at + 3])];
                if (vs.size() < k_max_samples) vs.emplace_back(v.begin(), v.end());
            }
        }
        if (!learn_image(rows, t.row_dict)) {
            err = "table " + t.name + ": its rows teach no compression dictionary";
            return false;
        }
        for (const auto &[off, vs] : values) {
            Bytes image;
            if (learn_image(vs, image)) t.blob_dicts[off] = image;
        }
        /* The dictionary rows: ids are their numbers in the partition's
        ** rows, from 1; created at log 0, position 0 (before any archive
        ** checkpoint), never dropped. */
        std::map<std::string, int32_t> lps = table_lpages(d, t.space);
        int64_t partnum = ((int64_t)t.space << 20) | lps[t.name];
        auto add = [&](int32_t version, const Bytes &image) {
            Row r;
            r.values = {std::to_string(partnum), std::to_string(version), std::to_string(t.space), "1700000000", "0",
                        "0", "0", "0", "0", hex_text(image)};
            r.null.assign(r.values.size(), false);
            dict->rows.push_back(r);
            return (int32_t)dict->rows.size();
        };
        t.dictid = add(-1, t.row_dict);
        for (const auto &[off, image] : t.blob_dicts) t.blob_dictids[off] = add(off, image);
    }
    return true;
}

} // namespace ma
