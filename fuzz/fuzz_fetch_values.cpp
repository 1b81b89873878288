/*
** Fetched values: variable-length value images and texts from a row, in
** exact-size heap copies, through rt_unpack_varlen_value into receivers of
** several host types and sizes and through rt_fetch_convert_text into
** destinations of several sizes, with and without a converter (8859-1
** database, UTF-8 client). The first three bytes choose the receiving
** type, the receiver's size and the mode (converter, allocate-receivers
** mark, pad byte); the rest is the image or text. Checks: nothing read
** outside the input nor written outside a receiver (AddressSanitizer), the
** stored length within the input, a text result within its destination and
** terminated when no pad is asked for.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "locale/core/gl_cvo.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_fetchconv.h"
#include "sqlclient/types/rt_host.h"

static CvoConverter *latin1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (rt_sql_state() == nullptr) return 1;
    rt_cv_load(&latin1, "en_US.utf8", "en_US.819");
    return 0;
}

static void check(bool ok)
{
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 3 || size > 1 << 16) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    static const int32_t hosts[] = {41, 120, 43, 119, 40, 121, 124, 45, 122, 2};
    const int32_t host = hosts[data[0] % (sizeof hosts / sizeof hosts[0])];
    const int32_t room = data[1] % 48;
    const uint8_t mode = data[2];
    data += 3;
    size -= 3;
    uint8_t *in = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (in == nullptr) return 0;
    if (size > 0) memcpy(in, data, size);

    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *saved = ls != nullptr ? ls->db_to_client : nullptr;
    if (ls != nullptr) ls->db_to_client = (mode & 1) ? latin1 : nullptr;
    state->unpack_mark = (mode & 2) ? 1 : 0;

    /* Receivers: a plain buffer of room bytes, or a descriptor over one. */
    char *buf = static_cast<char *>(malloc((size_t)room + 1));
    rt_var_desc_t desc = {(int16_t)((mode & 4) ? RT_VARDESC_REALLOC : 0), 0, room, buf};
    sqlvar recv;
    memset(&recv, 0, sizeof recv);
    bool uses_desc = host == 40 || host == 121 || host == 124 || ((host == 43 || host == 119) && (mode & 8));
    if (uses_desc) recv.sqlvflags = 0x80;
    recv.sqlvalue = uses_desc ? reinterpret_cast<char *>(&desc) : ((mode & 2) ? nullptr : buf);
    recv.sqllen = (mode & 2) ? 0 : room;
    int32_t stored = 0;
    int16_t ind = 0;
    int32_t rc = rt_unpack_varlen_value(host, in, (int32_t)size, &stored, &ind, &recv, state);
    if (rc == 0) check(stored >= 5 && stored <= (int32_t)size);
    /* A reallocatable descriptor's buffer, or a receiver grown under the
    ** mark, may have been replaced (the old one freed by the callee). */
    bool buf_taken = false;
    if (uses_desc) {
        check(desc.used >= 0 && desc.used <= desc.capacity);
        if (desc.buffer != buf) {
            buf_taken = true;
            free(desc.buffer);
        }
    } else if (recv.sqlvalue != nullptr && recv.sqlvalue != buf) {
        free(recv.sqlvalue);
    }
    state->unpack_mark = 0;

    /* The text form: the input as text into a destination of room bytes. */
    char *dst = static_cast<char *>(malloc((size_t)room + 1));
    int32_t cut = 0;
    int32_t pad = (mode & 0x10) ? ' ' : -1;
    int32_t w = rt_fetch_convert_text((mode & 1) ? latin1 : nullptr, reinterpret_cast<const char *>(in),
                                      (int32_t)size, room > 0 ? dst : nullptr, room, &cut, pad);
    if (w >= 0) {
        check(w <= (room > 0 ? room : 0));
        check(cut >= 0 && cut <= 32767);
        if (pad < 0 && room > 0) check(memchr(dst, '\0', (size_t)room) != nullptr);
    }
    free(dst);
    if (!buf_taken) free(buf);
    free(in);
    if (ls != nullptr) ls->db_to_client = saved;
    return 0;
}
