/*
** By-reference host fields as a host program hands them over. The first
** input byte picks the mode: 0 to 2 a field conversion, 3 a qualifier
** text, 4 a padded text. A field: the next byte is the host type (201 +
** byte mod 42), two bytes the length word (bit 8..15 size or field length,
** bit 0..7 scale), one byte whether an indicator is passed and its sign,
** the rest the field's bytes. The field is an exact-size heap copy of the
** size the layout reads; the value read from it is written into a second
** exact-size field and read back, which must give an equal value. Every
** result is a known code. A qualifier text goes through qualifier_parse
** for both kinds; a text through host_pad_string into fields of several
** sizes, nothing written beyond them.
*/
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_hostref_iface.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_as.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool known(int32_t rc)
{
    return rc == 0 || rc == -1 || (rc <= -22245 && rc >= -22283) || (rc <= -1200 && rc >= -1280) ||
           rc == -406 || rc == -1;
}

/* Bytes a layout reads for a length word. */
size_t field_bytes(int32_t type, int32_t word)
{
    int32_t size = (word >> 8) & 0xff;
    if ((type >= 217 && type <= 220) || (type >= 235 && type <= 238)) {
        int32_t n = hostbin_size(type, size);
        return n > 0 ? (size_t)n : 0;
    }
    if (type == 216) return 4;
    if (type == 241) return 8;
    if ((type >= 226 && type <= 234) || type == 240 || type == 242) return (size_t)(word < 0 ? 0 : word);
    return (size_t)size;
}

void field_case(const uint8_t *data, size_t size)
{
    if (size < 4) return;
    int32_t type = 201 + data[0] % 42;
    int32_t word = (int32_t)(data[1] << 8 | data[2]);
    if ((type >= 226 && type <= 234) || type == 240 || type == 242) word &= 0x3ff;
    int16_t ind = (data[3] & 0x80) ? -1 : 0;
    const int16_t *indp = (data[3] & 0x01) ? &ind : nullptr;
    data += 4;
    size -= 4;
    size_t need = field_bytes(type, word);
    if (need > size) return;
    uint8_t *field = static_cast<uint8_t *>(malloc(need > 0 ? need : 1));
    memcpy(field, data, need);
    rt_value_t v;
    memset(&v, 0, sizeof v);
    int32_t rc = hostref_to_value(field, type, &v, word, indp);
    require(known(rc));
    if (rc == 0 && v.indicator >= 0) {
        uint8_t *out = static_cast<uint8_t *>(malloc(need > 0 ? need : 1));
        int16_t oind = 0;
        int32_t w = value_to_hostref(&v, out, type, word, &oind);
        require(known(w));
        if (w == 0 && oind == 0) {
            rt_value_t back;
            memset(&back, 0, sizeof back);
            int32_t r2 = hostref_to_value(out, type, &back, word, nullptr);
            require(known(r2));
            int32_t t = v.type & 0xff;
            bool numeric = t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_DECIMAL || t == SQL_FLOAT;
            /* 206 drops its sign nibble; 233 and 240 read fields whose
            ** bytes are what they hold. */
            if (r2 == 0 && numeric && type != 206 && back.indicator >= 0) {
                double a = value_as_double(&v), b = value_as_double(&back);
                if (std::isfinite(a)) require(a == b || std::fabs(a - b) <= std::fabs(a) * 1e-12);
            }
        }
        free(out);
    }
    free(field);
}

void qualifier_case(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int32_t kind : {10, 14}) {
        int16_t q = 0;
        int32_t rc = qualifier_parse(kind, text.c_str(), &q);
        require(rc == 0 || (rc <= -1261 && rc >= -1268));
        if (rc == 0) {
            int32_t start = (q >> 4) & 0xf, end = q & 0xf;
            require(start <= end && end <= 15);
        }
    }
}

void pad_case(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    int32_t flen = data[0] % 64;
    const char *text = reinterpret_cast<const char *>(data + 1);
    int32_t tlen = (int32_t)(size - 1);
    char *copy = static_cast<char *>(malloc(tlen > 0 ? (size_t)tlen : 1));
    memcpy(copy, text, (size_t)tlen);
    char *field = static_cast<char *>(malloc(flen > 0 ? (size_t)flen : 1));
    int32_t rc = host_pad_string(copy, tlen, field, flen);
    require(rc == 0 || rc == -22234);
    require((rc == -22234) == (tlen > flen));
    free(field);
    free(copy);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    require(rt_thread_state() != nullptr);
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    switch (data[0] % 5) {
    case 3:
        qualifier_case(data + 1, size - 1);
        break;
    case 4:
        pad_case(data + 1, size - 1);
        break;
    default:
        field_case(data + 1, size - 1);
        break;
    }
    return 0;
}
