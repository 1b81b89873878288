/*
** Row expansion: ROWS stored rows (a serial, blank-padded names and towns,
** a VARCHAR, packed DECIMAL and DATETIME, a BYTE descriptor) compressed
** with a dictionary built from the first 20,000 of them, each expanded by
** row_expand; against zlib's inflate of the same rows each deflated alone at
** level 1, every row inflated from a reset stream (a restore meets its rows
** one by one). Both sides check their output against the rows once. Prints
** each round, the median and minimum of each side, their ratio and the
** sizes.
**
**   row_dict_bench [ROUNDS] [ROWS]     default 3 rounds, 1,000,000 rows
*/
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/tablerestore/mvu_rowdict.h"
#include "kesprit/morvist/tablerestore/mvu_rowdict_build.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Builds row i from its serial number and the random value r; the other columns are picked by
// shifts and remainders of r, so equal r gives rows that differ only in the serial. Length depends
// on the note alone: 4 + 20 + 18 + 1 + 5 + 5 + 56 = 109 bytes plus 5 to 17 for the note, so 114 to
// 126, well within the 512-byte buffers of main.
Bytes stored_row(uint32_t i, uint32_t r)
{
    static const char *names[] = {"Anderson", "Baker", "Carter", "Dalton", "Edwards", "Fischer", "Garcia", "Hughes"};
    static const char *towns[] = {"Springfield", "Riverside", "Fairview", "Madison", "Georgetown"};
    static const char *notes[] = {"regular customer", "pays late", "new this year", "moved", "wholesale account"};
    Bytes b;
    // Most significant byte first: i = 0 gives 1000, stored as 00 00 03 E8.
    for (int k = 3; k >= 0; k--) b.push_back((uint8_t)((1000 + i) >> (8 * k)));
    std::string name = names[r % 8], town = towns[(r >> 3) % 5], note = notes[(r >> 6) % 5];
    // Fixed widths put the note's length byte at offset 42 of each row; the longest name (8) and
    // town (11) fit, so resize cuts nothing.
    name.resize(20, ' ');
    town.resize(18, ' ');
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), town.begin(), town.end());
    b.push_back((uint8_t)note.size());
    b.insert(b.end(), note.begin(), note.end());
    const uint8_t dec[5] = {0xC3, (uint8_t)((r >> 9) % 100), (uint8_t)((r >> 12) % 100), 0, 0};
    b.insert(b.end(), dec, dec + 5);
    // The remainder plus 1 keeps the month in 1 to 12 and the day in 1 to 28, which exists in each
    // month.
    const uint8_t dt[5] = {0xC2, 20, 24, (uint8_t)((r >> 15) % 12 + 1), (uint8_t)((r >> 19) % 28 + 1)};
    b.insert(b.end(), dt, dt + 5);
    Bytes blob(56, 0);
    blob[39] = 1;
    b.insert(b.end(), blob.begin(), blob.end());
    return b;
}

// Sorts its own copy, so the caller's rounds keep their order. An even count yields the upper of
// the two middle values: {1, 2, 3, 4} gives 3. The vector must not be empty, which main ensures by
// refusing fewer than one round.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    size_t nrows = argc > 2 ? (size_t)atol(argv[2]) : 1000000;
    if (rounds < 1 || nrows < 1) return 2;
    std::vector<Bytes> rows;
    rows.reserve(nrows);
    uint32_t r = 1;
    for (size_t i = 0; i < nrows; i++) {
        r = r * 1103515245u + 12345u;
        // The low bits of such a generator repeat soonest, so the lowest four are dropped. The
        // fixed seed makes the rows the same on each run.
        rows.push_back(stored_row((uint32_t)i, r >> 4));
    }

    row_dict_trie_t *trie = nullptr;
    row_dict_exp_builder_t eb{};
    row_dict_cmp_builder_t cb{};
    if (row_dict_trie_init(&trie) != 0) return 1;
    for (size_t i = 0; i < std::min<size_t>(nrows, 20000); i++)
        row_dict_learn(trie, rows[i].data(), (int32_t)rows[i].size());
    // Stops at the first failure. Learning ends with row_dict_finish before the two builders read
    // the trie.
    if (row_dict_finish(trie) != 0 || row_dict_exp_init(&eb) != 0 || row_dict_cmp_init(&cb) != 0 ||
        row_dict_build_expansion(&eb, trie) != 0 || row_dict_build_compression(&cb, trie) != 0)
        return 1;
    // Both dictionaries used below are loaded from this one image, not taken from the builders
    // directly.
    Bytes image = row_dict_image(&cb, &eb);
    row_dict_t cmp, exp;
    if (row_dict_load(image.data(), (int32_t)image.size(), &cmp, &exp) != 0) return 1;

    /* Both compressed forms of every row, one after the other. */
    Bytes dict_data, zlib_data;
    // The compressed rows lie end to end without separators; these lengths are the only way to
    // find where the next one starts.
    std::vector<uint32_t> dict_len, zlib_len;
    size_t raw = 0, uncompressed = 0;
    Bytes tmp(512);
    for (const Bytes &row : rows) {
        raw += row.size();
        int32_t n = row_compress(ROW_FORM_SHORT, &cmp, row.data(), (int32_t)row.size(), tmp.data());
        // A result of 0 adds nothing to either side, so from here on dict_len[i] would no longer
        // belong to rows[i]. That is why the run ends below if this happened even once.
        if (n == 0) {
            uncompressed++;
            continue;
        }
        dict_data.insert(dict_data.end(), tmp.begin(), tmp.begin() + n);
        dict_len.push_back((uint32_t)n);
        // In and out: the room in tmp before the call, the compressed size after it, so it is set
        // anew for each row.
        uLongf zl = (uLongf)tmp.size();
        if (compress2(tmp.data(), &zl, row.data(), row.size(), 1) != Z_OK) return 1;
        zlib_data.insert(zlib_data.end(), tmp.begin(), tmp.begin() + (long)zl);
        zlib_len.push_back((uint32_t)zl);
    }
    if (uncompressed > 0) {
        fprintf(stderr, "%zu rows stayed uncompressed\n", uncompressed);
        return 1;
    }
    // Zeroed because inflateInit reads the allocator and input fields. One stream serves all rows,
    // which keeps its setup out of the timing.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return 1;
    Bytes out(512);
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; round++) {
        // The byte comparison runs inside both timed loops, so round 1 carries its cost on either
        // side.
        bool check = round == 0;
        size_t at = 0, total = 0;
        auto t0 = Clock::now();
        for (size_t i = 0; i < rows.size(); i++) {
            int32_t n = row_expand(ROW_FORM_SHORT, &exp, dict_data.data() + at, (int32_t)dict_len[i], out.data(),
                                   (int32_t)out.size());
            at += dict_len[i];
            total += (size_t)n;
            if (check && (n != (int32_t)rows[i].size() || memcmp(out.data(), rows[i].data(), (size_t)n) != 0)) {
                fprintf(stderr, "row %zu does not come back\n", i);
                return 1;
            }
        }
        auto t1 = Clock::now();
        at = 0;
        size_t ztotal = 0;
        for (size_t i = 0; i < rows.size(); i++) {
            // Forgets the previous row but keeps the stream's memory; the input and output fields
            // must then be set again for the new row.
            inflateReset(&zs);
            zs.next_in = zlib_data.data() + at;
            zs.avail_in = zlib_len[i];
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            // With Z_FINISH, Z_STREAM_END comes back only if the whole row was decoded in this
            // call and fitted in out.
            if (inflate(&zs, Z_FINISH) != Z_STREAM_END) return 1;
            at += zlib_len[i];
            ztotal += out.size() - zs.avail_out;
            if (check && memcmp(out.data(), rows[i].data(), rows[i].size()) != 0) return 1;
        }
        auto t2 = Clock::now();
        // Checks the summed lengths in each round, including those without the byte comparison.
        if (total != raw || ztotal != raw) return 1;
        double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
        ours.push_back(a);
        theirs.push_back(b);
        printf("round %d: row_expand %.3f s, inflate %.3f s\n", round + 1, a, b);
    }
    inflateEnd(&zs);
    double mo = median(ours), mt = median(theirs);
    double lo = *std::min_element(ours.begin(), ours.end()), lt = *std::min_element(theirs.begin(), theirs.end());
    printf("rows %zu, %zu bytes; dictionary image %zu bytes; compressed %zu bytes (row dictionary), %zu (zlib level 1)\n",
           rows.size(), raw, image.size(), dict_data.size(), zlib_data.size());
    printf("row_expand: median %.3f s, min %.3f s\n", mo, lo);
    printf("inflate:    median %.3f s, min %.3f s\n", mt, lt);
    // Below 1 means row_expand was faster. The two minima may come from different rounds.
    printf("ratio (row_expand / inflate): median %.3f, min %.3f\n", mo / mt, lo / lt);
    row_dict_release(&cmp);
    row_dict_release(&exp);
    row_dict_exp_free(&eb);
    row_dict_cmp_free(&cb);
    row_dict_trie_free(trie);
    return 0;
}
