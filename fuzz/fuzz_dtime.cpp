/*
** DATETIME and INTERVAL values as programs and the wire hand them over:
** a qualifier (two bytes, big-endian), a second qualifier, a flag byte
** (bit 0: DATETIME), then bytes read both as unformatted text and as the
** packed stored form of the first qualifier. Every text that parses must
** validate and come back as the same value through its own text; every
** stored value that validates must come back as the same text; unpacking,
** EXTEND to the second qualifier and the qualifier's text stay inside
** areas of exactly their promised size.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

/* The value's text in an exact-size heap area: "" and rc otherwise. */
std::string text_of(const dec_t &d, int32_t q, bool datetime, int32_t *rc)
{
    size_t size = datetime ? 26 : INTV_TEXT_SIZE;
    char *buf = static_cast<char *>(malloc(size));
    *rc = datetime ? rt_dtime_to_text(&d, q, buf) : rt_interval_to_text(&d, q, buf);
    std::string out = *rc == 0 ? std::string(buf) : std::string();
    if (*rc == 0) require(out.size() < size);
    free(buf);
    return out;
}

int32_t parse(const std::string &text, dec_t *d, int32_t q, bool datetime)
{
    return datetime ? rt_datetime_from_text(text.c_str(), d, q) : rt_interval_from_text(text.c_str(), d, q);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > 200) return 0;
    int32_t q = data[0] << 8 | data[1], q2 = data[2] << 8 | data[3];
    bool datetime = (data[4] & 1) != 0;
    std::string text(reinterpret_cast<const char *>(data + 5), size - 5);
    text = text.c_str();

    dec_t d, back;
    int32_t rc = parse(text, &d, q, datetime), trc;
    if (rc == 0) {
        require(dec_is_valid(&d) == 0 || d.sign == DEC_NULL_SIGN || d.ndigits == 0);
        if (d.sign != DEC_NULL_SIGN) require(rt_dtime_validate(&d, q, datetime) == 0);
        std::string shown = text_of(d, q, datetime, &trc);
        require(trc == 0);
        require(parse(shown, &back, q, datetime) == 0);
        require(d.sign == back.sign || (d.sign != DEC_NULL_SIGN && dec_is_zero(&d) && dec_is_zero(&back)));
        if (d.sign != DEC_NULL_SIGN) require(dec_compare(&d, &back) == 0 || (dec_is_zero(&d) && dec_is_zero(&back)));
    }

    /* The stored form of q, at most as long as the input holds. */
    int32_t n = dec_stored_len(q);
    if (n > (int32_t)size - 5) n = (int32_t)size - 5;
    if (n > DEC_STORED_MAX) n = DEC_STORED_MAX;
    uint8_t *field = static_cast<uint8_t *>(malloc((size_t)(n > 0 ? n : 1)));
    memcpy(field, data + 5, (size_t)(n > 0 ? n : 0));
    rc = dec_load(field, n, &d);
    free(field);
    if (rc == 0) {
        uint8_t *pairs = static_cast<uint8_t *>(malloc(DTIME_PAIRS));
        rc = dtime_unpack_digits(&d, q, pairs);
        free(pairs);
        if (rc == 0 && d.sign != DEC_NULL_SIGN && rt_dtime_validate(&d, q, datetime) == 0) {
            std::string shown = text_of(d, q, datetime, &trc);
            require(trc == 0);
            require(parse(shown, &back, q, datetime) == 0);
            require(text_of(back, q, datetime, &trc) == shown && trc == 0);
        }
        if (datetime) {
            dec_t out;
            rc = rt_dtime_extend(&d, q, &out, q2);
            require(rc == 0 || rc == DT_E_BADQUAL);
            if (rc == 0) (void)text_of(out, q2, true, &trc);
        }
    }
    char *qt = static_cast<char *>(malloc(QUAL_TEXT_SIZE));
    int32_t len = rt_qualifier_text(datetime ? 10 : 14, q, qt);
    require(len >= 0 && len <= QUAL_TEXT_SIZE);
    free(qt);
    return 0;
}
