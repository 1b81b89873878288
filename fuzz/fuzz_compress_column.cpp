/*
** The stored form of one column value of a row image read back from a
** target: a type byte (index into the types a row image meets, or any
** type word), the column's 16-bit length word, the row offset (one byte),
** the indicator (one byte: 0xFF is NULL), then the value's host bytes in an
** exact-size heap copy of the size the read-back's data area gives the
** type. The form is written into an exact-size heap area of the size the
** column takes: a write past it, a read past the value, a result other
** than 0 or -1, or an advance other than the column's size is a finding.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dtime.h"
#include "sqlclient/types/rt_int8.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

const int16_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 41, 43, 45, 52, 53};

/* Bytes of the host form of a value of type (CHAR: the text and its NUL). */
size_t host_size(int32_t code, int32_t length)
{
    switch (code) {
    case 0: case 15: case 13: case 16: case 43: return (size_t)(uint16_t)length + 1;
    case 1: return 2;
    case 2: case 6: case 7: case 4: return 4;
    case 3: case 52: case 53: return 8;
    case 5: case 8: return sizeof(dec_t);
    case 10: case 14: return sizeof(dtime_t);
    case 11: case 12: return sizeof(loc_t);
    case 17: case 18: return sizeof(qrv_int8_t);
    case 45: return 1;
    default: return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > 4096) return 0;
    int32_t type = data[0] < 0xE0 ? kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])] : data[0] - 0xE0 + 40;
    int32_t length = (int16_t)(data[1] << 8 | data[2]);
    int32_t offset = data[3];
    int16_t indicator = data[4] == 0xFF ? -1 : (int16_t)data[4];
    const uint8_t *v = data + 5;
    size_t n = size - 5;

    size_t need = host_size(type & 0xff, length);
    char *value = nullptr;
    if (need > 0) {
        value = static_cast<char *>(calloc(1, need));
        memcpy(value, v, n < need ? n : need);
        if ((type & 0xff) == 0 || (type & 0xff) == 15) value[need - 1] = 0;
    }
    int32_t form = mvu_stored_column_size(type, length, offset);
    uint8_t *area = static_cast<uint8_t *>(malloc(form > 0 ? (size_t)form : 1));
    uint8_t *cursor = area;
    int32_t at = offset;
    int rc = CompressColumn(type, length, value, indicator, &cursor, &at);
    require(rc == 0 || rc == -1);
    if (rc == 0) {
        require(form >= 0);
        require(cursor == area + form);
        require(at == offset + form);
        /* A CHAR value comes back as its text, blank-padded. */
        if (((type & 0xff) == 0 || (type & 0xff) == 15) && indicator != -1) {
            size_t len = strnlen(value, (size_t)form);
            require(memcmp(area, value, len) == 0);
            for (size_t i = len; i < (size_t)form; i++) require(area[i] == ' ');
        }
    } else {
        require(cursor == area);
        require(at == offset);
    }
    free(area);
    free(value);
    return 0;
}
