/*
** Stored DECIMAL fields as they come from disk pages and the wire: the
** input is split into two fields at a point its first byte picks; each is
** read with dec_load, every record that loads must be valid and come back
** unchanged through dec_store and dec_load in a field of 18 bytes, and the
** two records go through the comparison and the four operations, whose
** results must be valid too, and the sum and the product must not depend on
** the operands' order.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sqlclient/types/rt_dec.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool loaded(int32_t rc) { return rc == 0 || rc == DEC_E_OVERFLOW || rc == DEC_E_UNDERFLOW; }

void round_trip(const dec_t &d)
{
    require(dec_is_valid(&d) == 0);
    if (d.sign == DEC_NULL_SIGN) return;
    uint8_t b[DEC_STORED_MAX];
    if (dec_store(&d, b, DEC_STORED_MAX) != 0) {
        /* The one value the form cannot tell from NULL (negative, exponent
        ** 63, first pair 99) is refused, never stored as NULL. */
        require(d.sign == 0 && d.exponent == DEC_MAX_EXP && d.digits[0] == 99 && b[0] == 0 && b[1] == 0);
        return;
    }
    dec_t back;
    require(loaded(dec_load(b, DEC_STORED_MAX, &back)));
    require(back.sign != DEC_NULL_SIGN);
    require(back.sign == d.sign && back.exponent == d.exponent && back.ndigits == d.ndigits);
    require(memcmp(back.digits, d.digits, (size_t)d.ndigits) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64) return 0;
    size_t split = data[0] % size;
    const uint8_t *fields[2] = {data + 1, data + 1 + split};
    int32_t lens[2] = {(int32_t)split, (int32_t)(size - 1 - split)};
    if (split == 0) {
        fields[1] = data + 1;
        lens[1] = (int32_t)size - 1;
    }
    dec_t d[2];
    bool ok[2];
    for (int i = 0; i < 2; i++) {
        /* An exact-size copy, so that a read past the field is caught. */
        uint8_t *copy = static_cast<uint8_t *>(malloc(lens[i] > 0 ? (size_t)lens[i] : 1));
        if (lens[i] > 0) memcpy(copy, fields[i], (size_t)lens[i]);
        int32_t rc = dec_load(copy, lens[i], &d[i]);
        free(copy);
        ok[i] = loaded(rc);
        if (!ok[i]) require(rc == DEC_E_BADFORM && d[i].sign == DEC_NULL_SIGN);
        round_trip(d[i]);
    }
    if (!ok[0] || !ok[1]) return 0;
    int32_t c = dec_compare(&d[0], &d[1]);
    require(c >= -2 && c <= 1);
    dec_t r;
    for (auto op : {dec_add, dec_sub, dec_mul, dec_div}) {
        int32_t rc = op(&d[0], &d[1], &r);
        require(rc == 0 || rc == DEC_E_OVERFLOW || rc == DEC_E_UNDERFLOW || rc == DEC_E_DIVZERO);
        require(dec_is_valid(&r) == 0);
    }
    /* Sum and product do not depend on the operands' order: the word-wide
    ** sum and the four-pair limbs see the pairs in other places then. */
    dec_t r2;
    for (auto op : {dec_add, dec_mul}) {
        int32_t rc1 = op(&d[0], &d[1], &r), rc2 = op(&d[1], &d[0], &r2);
        require(rc1 == rc2 && r.sign == r2.sign && r.ndigits == r2.ndigits);
        if (r.sign != DEC_NULL_SIGN) {
            require(r.exponent == r2.exponent && memcmp(r.digits, r2.digits, (size_t)r.ndigits) == 0);
        }
    }
    r = d[0];
    dec_round(&r, (int8_t)data[0]);
    require(dec_is_valid(&r) == 0);
    r = d[1];
    dec_trunc(&r, (int8_t)data[0]);
    require(dec_is_valid(&r) == 0);
    return 0;
}
