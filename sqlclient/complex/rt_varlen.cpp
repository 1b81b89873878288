/*
** The variable-length item of LVARCHAR, BOOLEAN and opaque values. The
** length is big-endian like every integer of a stored form; the bounded
** reader is the one for bytes that come from the wire or an archive.
*/
#include "sqlclient/complex/rt_varlen.h"

#include <climits>
#include <cstring>

#include "sqlclient/types/stored_form.h"

void rt_pack_varlen(uint8_t *out, const void *data, int32_t len, int32_t is_null)
{
    if (is_null || len < 0) {
        out[0] = 1;
        st_int4_be(0, out + 1);
        return;
    }
    out[0] = 0;
    st_int4_be(len, out + 1);
    if (len > 0 && data != nullptr) memcpy(out + RT_VARLEN_HEADER, data, (size_t)len);
}

namespace {

void fill(const uint8_t *in, int32_t n, rt_value_t *value)
{
    value->indicator = (in[0] & RT_VARLEN_FLAG_NULL) ? -1 : 0;
    char *data = reinterpret_cast<char *>(const_cast<uint8_t *>(in + RT_VARLEN_HEADER));
    switch (value->type & 0xff) {
    case 40:
    case 41:
        value->v.text.data = data;
        value->v.text.length = n;
        break;
    case 43:
        value->v.text.data = data;
        value->v.text.length = n;
        value->encoded_length = 0;
        break;
    case 45:
        value->v.text.data = data;
        value->v.text.length = 1;
        break;
    default:
        break;
    }
}

} // namespace

void rt_unpack_varlen(const uint8_t *in, int32_t len, rt_value_t *value)
{
    (void)len;
    fill(in, ld_int4_be(in + 1), value);
}

int32_t rt_unpack_varlen_bounded(const uint8_t *in, int32_t held, rt_value_t *value)
{
    if (in == nullptr || held < RT_VARLEN_HEADER) return -1;
    int32_t n = ld_int4_be(in + 1);
    if (n < 0 || n > held - RT_VARLEN_HEADER) return -1;
    /* A BOOLEAN's pointer is to its one byte: it must be there. */
    if ((value->type & 0xff) == 45 && !(in[0] & RT_VARLEN_FLAG_NULL) && n < 1) return -1;
    fill(in, n, value);
    return 0;
}
