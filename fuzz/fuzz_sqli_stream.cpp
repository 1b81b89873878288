/*
** The SQLI stream's readers over what a server sends: the input is the
** byte stream of a receive buffer (an exact-size heap copy), read as a run
** of 16-bit codes, each followed by the field form its low four bits pick
** (the next four bits give the float data mode). The stream has no
** association, so once the bytes run out every receive fails and the rest
** reads as 0xFF, as after a lost connection. Checks: no read outside the
** buffer or past a destination, the cursor and count stay within the
** buffer, and a DECIMAL or counted field too long for its destination
** leaves it untouched.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

static void check(bool ok)
{
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20) return 0;
    /* Each failed receive adds a diagnostics record: start every input
    ** with an empty area, as every statement does. */
    rt_clear_sqlca(rt_sql_state());
    uint8_t *copy = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (copy == nullptr) return 0;
    if (size > 0) memcpy(copy, data, size);
    sqli_stream_t s;
    memset(&s, 0, sizeof s);
    s.status.flags = ASF_SYNC;
    s.status.timeout = -1;
    s.recv_data = copy;
    s.recv_cursor = copy;
    s.recv_block_start = copy;
    s.recv_count = (int32_t)size;

    /* A bounded number of fields: every one consumes at least a code. */
    for (int i = 0; i < 4096 && s.recv_count > 0; i++) {
        int32_t code = sqli_get_ushort(&s);
        s.data_mode = (code >> 4) & 3;
        switch (code & 15) {
        case 0: sqli_get_byte(&s); break;
        case 1: sqli_get_short(&s); break;
        case 2: sqli_get_long(&s); break;
        case 3: sqli_get_long8(&s); break;
        case 4: {
            qrv_int8_t v;
            sqli_get_int8(&v, &s);
            break;
        }
        case 5: {
            int64_t v;
            sqli_get_bigint(&v, &s);
            break;
        }
        case 6: sqli_get_float(&s); break;
        case 7: sqli_get_double(&s); break;
        case 8: {
            uint8_t area[16 + 8];
            memset(area, 0xA5, sizeof area);
            int32_t n = sqli_get_counted(area, 16, &s);
            check(n <= 16);
            for (int k = 16; k < (int)sizeof area; k++) check(area[k] == 0xA5);
            break;
        }
        case 9: {
            dec_t v;
            memset(&v, 0x5A, sizeof v);
            dec_t before = v;
            int32_t rc = sqli_get_decimal(&v, &s);
            if (rc == -1) check(memcmp(&v, &before, sizeof v) == 0);
            break;
        }
        case 10: {
            blob_desc_t d;
            sqli_get_blobdesc(&d, &s);
            break;
        }
        case 11: sqli_skip_blocks(1, &s); break;
        case 12: sqli_skip(sqli_get_ushort(&s) & 0x3FF, &s); break;
        case 13: {
            int32_t peeked = sqli_peek_short(&s);
            int32_t had = s.recv_count;
            int32_t got = sqli_get_short(&s);
            if (had >= 2) check(peeked == got);
            break;
        }
        case 14: {
            uint8_t area[32];
            sqli_get_padded(area, sqli_get_ushort(&s) & 31, &s);
            break;
        }
        default: sqli_skip_int8s(sqli_get_ubyte(&s), &s); break;
        }
        check(s.recv_count >= 0 && s.recv_count <= (int32_t)size);
        if (s.recv_count > 0) check(s.recv_cursor >= copy && s.recv_cursor + s.recv_count == copy + size);
    }
    free(copy);
    return 0;
}
