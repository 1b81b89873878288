/*
** The row image of a row read back from a target (CompressTuple) against
** memcpy of the same number of image bytes: ROWS fetched rows of a
** ten-column table (CHAR(20), INTEGER, DECIMAL(16,2), MONEY(12,2), DATE,
** DATETIME YEAR TO SECOND, INT8, BIGINT, BOOLEAN, BYTE), their values as
** the read-back's descriptor area holds them, taken in turn from a pool of
** 1,024 distinct rows. Prints each round, the median and minimum of both
** sides and their ratio.
**   row_image_bench [ROUNDS] [ROWS]     default 3 rounds, 1,000,000 rows
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"

namespace
{

// Must stay a power of two: the timed loops pick a row with i & (kPool - 1), so i = 1025 takes row
// 1.
constexpr int kPool = 1024;
constexpr int kCols = 10;

// One fetched row together with the descriptors that point into it: da points to vars, and each of
// vars to a value and its entry in ind. A filled element must therefore not be moved or copied, as
// the pointers would still lead to the old one.
struct Values {
    char text[21];
    int32_t integer;
    dec_t decimal;
    dec_t money;
    int32_t date;
    dtime_t when;
    qrv_int8_t int8;
    int64_t bigint;
    char boolean;
    loc_t blob;
    int16_t ind[kCols];
    sqlvar vars[kCols];
    sqlda da;
};

// Entry i of both arrays describes column i + 1, in the same order as the values array in main; a
// change to one needs the same change in the others.
const int16_t kType[kCols] = {0, 2, 5, 8, 7, 10, 17, 52, 45, 11};
// The decimal lengths hold precision in the high byte and scale in the low one: 0x1002 is 16 and
// 2, 0x0c02 is 12 and 2.
const int16_t kLength[kCols] = {20, 4, 0x1002, 0x0c02, 4, 0x0e0a, 10, 8, 1, 56};

// Each digit lies in 1 to 99, so no leading or trailing digit is zero. Seed 98 gives 99 first,
// then (98 + 7) % 99 + 1 = 7.
dec_t make_dec(int16_t exponent, int seed, int pairs)
{
    dec_t d{};
    d.exponent = exponent;
    d.sign = 1;
    d.ndigits = (int16_t)pairs;
    for (int i = 0; i < pairs; i++) d.digits[i] = (uint8_t)((seed + 7 * i) % 99 + 1);
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Works on a copy; for an even count it returns the upper middle value. It needs at least one
// element, hence the check on rounds in main.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long rows = argc > 2 ? atol(argv[2]) : 1000000;
    if (rounds < 1 || rows < 1) {
        fprintf(stderr, "usage: row_image_bench [ROUNDS] [ROWS]\n");
        return 2;
    }
    msg_set_log_path("/dev/null");

    mvu_column_t cols[kCols] = {};
    mvu_colmap_t map[kCols] = {};
    for (int i = 0; i < kCols; i++) {
        cols[i].number = (int16_t)(i + 1);
        cols[i].type = kType[i];
        cols[i].length = kLength[i];
        // Column numbers start at 1, and each source column maps to the target column of the same
        // number.
        map[i].src_colno = map[i].dst_colno = (uint32_t)(i + 1);
    }
    mvu_handle_t handle{};
    handle.ah_colmap = map;
    handle.ah_colmapsize = kCols;
    // One size for all rows, taken from the column descriptions alone, so the images can later be
    // stored at a fixed stride.
    int32_t image = mvu_row_image_size(cols, kCols);
    std::vector<uint8_t> out((size_t)image);

    /* The pool of fetched rows, each with its descriptor area. */
    std::vector<Values> pool(kPool);
    std::vector<ll_table_t> tabs(kPool);
    for (int r = 0; r < kPool; r++) {
        Values &v = pool[r];
        snprintf(v.text, sizeof v.text, "name %d", r);
        v.integer = r * 7919;
        v.decimal = make_dec(3, r, 5);
        v.money = make_dec(2, r + 3, 4);
        v.date = 45000 + r;
        v.when.dt_qualifier = kLength[5];
        v.when.dt_value = make_dec(7, r, 7);
        v.int8 = qrv_int8_t{(uint32_t)r, 1, 1};
        // The shift puts every value but that of row 0 beyond 32 bits: r = 1 gives 8,589,934,592.
        v.bigint = (int64_t)r << 33;
        v.boolean = (char)(r & 1);
        v.blob.kind = LOC_MEMORY;
        v.blob.value_size = r * 3;
        void *values[kCols] = {v.text, &v.integer, &v.decimal, &v.money, &v.date, &v.when, &v.int8, &v.bigint,
                               &v.boolean, &v.blob};
        for (int i = 0; i < kCols; i++) {
            // Null in at most one column per row: r = 3 and r = 20 make the fourth column null,
            // while remainders 10 to 16 leave the row without nulls. That gives 604 of the 1,024
            // rows one null.
            v.ind[i] = (r % 17 == i) ? -1 : 0;
            v.vars[i] = sqlvar{};
            v.vars[i].sqltype = kType[i];
            v.vars[i].sqllen = kLength[i];
            v.vars[i].sqlvalue = static_cast<char *>(values[i]);
            v.vars[i].sqlnull = &v.ind[i];
        }
        v.da = sqlda{};
        v.da.sqld = kCols;
        v.da.sqlvarp = v.vars;
        tabs[r] = ll_table_t{};
        // The tables differ only in their descriptor area; handle, columns and the output buffer
        // are shared, so each CompressTuple call overwrites the image of the one before.
        tabs[r].tab_handle = &handle;
        tabs[r].tab_upd_cols = cols;
        tabs[r].tab_upd_colcount = kCols;
        tabs[r].tab_upd_sqlda = &v.da;
        tabs[r].tab_upd_row = out.data();
        tabs[r].tab_upd_row_bufsize = image;
    }
    /* The same image bytes for memcpy, one per pool row. */
    std::vector<uint8_t> images((size_t)image * kPool);
    // Runs each pool row once before the timing, which shows early whether one fails, and saves
    // its image from out before the next call replaces it.
    for (int r = 0; r < kPool; r++) {
        if (CompressTuple(&tabs[r], 0) != 0) {
            fprintf(stderr, "CompressTuple failed on row %d\n", r);
            return 1;
        }
        memcpy(&images[(size_t)r * image], out.data(), (size_t)image);
    }

    std::vector<double> ct, mc;
    unsigned sink = 0;
    for (int round = 1; round <= rounds; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < rows; i++) {
            if (CompressTuple(&tabs[i & (kPool - 1)], 0) != 0) return 1;
            // Reads one byte of the result at a changing position; the memcpy loop does the same,
            // so both sides bear this cost.
            sink += out[(size_t)(i % image)];
        }
        double a = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < rows; i++) {
            memcpy(out.data(), &images[(size_t)(i & (kPool - 1)) * image], (size_t)image);
            // Emits no instruction, but tells the compiler that memory may be read here, so it
            // cannot drop the memcpy or reduce it to the one byte used below.
            asm volatile("" : : "r"(out.data()) : "memory");
            sink += out[(size_t)(i % image)];
        }
        double b = seconds_since(t0);
        ct.push_back(a);
        mc.push_back(b);
        printf("round %d: CompressTuple %.3f s, memcpy %.3f s\n", round, a, b);
    }
    double cmed = median(ct), mmed = median(mc);
    double cmin = *std::min_element(ct.begin(), ct.end()), mmin = *std::min_element(mc.begin(), mc.end());
    // Printing a bit of sink makes the sums count as used, so the compiler must keep the reads.
    printf("rows %ld, image %d bytes (%u)\n", rows, (int)image, sink & 1);
    printf("CompressTuple: median %.3f s, min %.3f s\n", cmed, cmin);
    printf("memcpy:        median %.3f s, min %.3f s\n", mmed, mmin);
    // The ratio says how many times as long as a plain copy of the same bytes building the image
    // takes.
    printf("ratio (CompressTuple / memcpy): median %.2f, min %.2f\n", cmed / mmed, cmin / mmin);
    return 0;
}
