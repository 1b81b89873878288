/*
** Byte-sequence tables in their text form (the tables of locale objects and
** conversion objects): the input is read as a table of 16-bit values by the
** locale objects' value reader; a table that reads is looked up with its
** own input bytes (counted, open, by wide character), turned into shared
** form and looked up again, and written out.
*/
#include "fuzz/fuzz_util.h"

#include <cstdio>
#include <cstdlib>

#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_mbtable.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

static void write_u16(FILE *s, const void *v)
{
    uint16_t x;
    memcpy(&x, v, 2);
    fprintf(s, "%04x", x);
}

static void look_up(MbTable *t, const uint8_t *data, size_t size)
{
    int32_t cell = 0;
    size_t limit = size < 512 ? size : 512;
    for (size_t i = 0; i < limit; i++) {
        int32_t n = (int32_t)(limit - i), examined = 0;
        const void *v = mbt_lookup(&cell, t, data + i, n, &examined);
        if (v != nullptr && (examined < 1 || examined > n)) abort();
        mbt_lookup_counted(&cell, t, data + i, n);
        if (n >= MBT_MAX_KEY) {
            /* The open forms may read up to a whole key past pos. */
            mbt_lookup_open(&cell, t, data + i, &examined);
            mbt_value(&cell, t, data + i);
            mbt_length(&cell, t, data + i);
        }
        if (n >= 4) {
            uint32_t wc;
            memcpy(&wc, data + i, 4);
            mbt_lookup_wc(&cell, t, wc);
            mbt_lookup_units(&cell, t, data + i, n, 2, 2);
            mbt_lookup_units(&cell, t, data + i, n, 4, 4);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    FILE *f = fmemopen((void *)data, size, "r");
    if (f == nullptr) return 0; /* an empty input */
    static const uint16_t def = 0xFFFF;
    MbTable *t = mbt_create(2, 0, &def);
    if (t == nullptr) abort();
    int32_t rc = mbt_read(f, t, MBT_MAX_KEY, _gl_lc_read_u16);
    fclose(f);
    if (rc == 0) {
        look_up(t, data, size);
        char *text = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&text, &len);
        if (out != nullptr) {
            mbt_write(out, t, write_u16);
            fclose(out);
            free(text);
        }
        if (mbt_share(t) == 0) look_up(t, data, size);
    }
    mbt_free(t);
    return 0;
}
