/*
** Stored column forms as rows from the wire and archived pages bring them:
** the first byte picks the column type, the next two its declared length,
** the rest are the stored bytes, held in an area of exactly their size.
** The bounded reader must refuse or read within that area; a text it
** reads must lie inside it; and every value it reads is written again
** through the column's encoder into an area of exactly the column's
** stored size.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_stored.h"
#include "sqlclient/types/rt_types.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

const int32_t k_types[] = {SQL_CHAR,     SQL_SMALLINT, SQL_INTEGER, SQL_FLOAT,    SQL_SMALLFLOAT, SQL_DECIMAL,
                           SQL_SERIAL,   SQL_DATE,     SQL_MONEY,   SQL_DATETIME, SQL_BYTE,       SQL_TEXT,
                           SQL_VARCHAR,  SQL_INTERVAL, SQL_NCHAR,   SQL_NVARCHAR, SQL_INT8,       SQL_SERIAL8,
                           SQL_SET,      SQL_UDTVAR,   SQL_UDTFIXED, SQL_LVARCHAR, SQL_BOOLEAN,   SQL_BIGINT,
                           SQL_BIGSERIAL, SQL_NULL};

bool has_text(int32_t t)
{
    return t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR ||
           t == SQL_UDTVAR || t == SQL_UDTFIXED || t == SQL_BOOLEAN;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_thread_state() != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 400) return 0;
    int32_t type = k_types[data[0] % (sizeof k_types / sizeof k_types[0])];
    int32_t length = data[1] << 8 | data[2];
    size_t held = size - 3;
    uint8_t *copy = static_cast<uint8_t *>(malloc(held > 0 ? held : 1));
    if (held > 0) memcpy(copy, data + 3, held);
    rt_value_t v;
    int32_t rc = value_from_stored_bounded(copy, (int32_t)held, type, length, &v);
    if (rc == 0) {
        require((v.type & 0xff) == type && v.xid == 0 && (v.indicator == 0 || v.indicator == -1));
        if (has_text(type) && v.indicator == 0) {
            require(v.v.text.length >= 0);
            if (v.v.text.length > 0) fuzzutil::check_within(copy, held, v.v.text.data + v.v.text.length);
        }
        int32_t out_size = value_stored_size(type, length);
        if (out_size > 0) {
            std::vector<uint8_t> out((size_t)out_size);
            /* The value as read: text flags and lengths from the input. */
            int32_t wrc = value_to_stored(&v, out.data(), type, length);
            (void)wrc;
        }
        /* A collection read owns its image and type description. */
        if (type >= SQL_SET && type <= SQL_COLLECTION) {
            coll_desc_t d;
            memcpy(&d, v.v.bytes, sizeof d);
            require(coll_desc_reset(&d) == 0);
        }
    } else {
        require(rc == RT_E_STORED_CUT || rc == -1285 || rc == COLL_E_IMAGE);
    }
    free(copy);
    return 0;
}
