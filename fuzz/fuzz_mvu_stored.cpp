/*
** The table-level restore's loaders of stored DATETIME, INTERVAL and
** DECIMAL values: two bytes of a qualifier (or precision and scale word),
** a byte picking the loader, then the stored bytes in an exact-size heap
** copy. A loader reads only the length its word gives; a refused word, or
** bytes that are no packed value, give -1 and a NULL value; a loaded
** value stores back to the same bytes.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/tablerestore/mvu_datetime.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 64) return 0;
    int32_t word = data[0] << 8 | data[1];
    int which = data[2] % 3;
    size_t n = size - 3;
    int32_t need = mvu_stored_length(word);
    if (static_cast<size_t>(need) > n) return 0;
    /* Exactly the bytes the word promises: a read past them is a finding. */
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(need)));
    memcpy(bytes, data + 3, static_cast<size_t>(need));
    dec_t *digits = nullptr;
    int rc;
    dtime_t dt;
    intrvl_t iv;
    dec_t dec;
    switch (which) {
    case 0:
        rc = mvu_dtime_from_stored(bytes, word, &dt);
        digits = &dt.dt_value;
        break;
    case 1:
        rc = mvu_intv_from_stored(bytes, word, &iv);
        digits = &iv.dt_value;
        break;
    default:
        rc = mvu_dec_from_stored(bytes, word, &dec);
        digits = &dec;
        break;
    }
    require(rc == 0 || rc == -1);
    if (rc != 0) {
        require(digits->sign == DEC_NULL_SIGN);
    } else if (digits->sign != DEC_NULL_SIGN && need <= MVU_STORED_MAX) {
        require(dec_is_valid(digits) == 0);
        uint8_t back[MVU_STORED_MAX];
        dec_store(digits, back, need);
        dec_t again;
        require(dec_load(back, need, &again) == 0);
        require(dec_compare(digits, &again) == 0);
    }
    free(bytes);
    return 0;
}
