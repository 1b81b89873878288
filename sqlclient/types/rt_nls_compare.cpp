/*
** Comparison of blank-padded character values by the client locale's
** collation (single-byte, multibyte and code-order contexts), the range
** test of MATCHES patterns, the per-thread scratch buffer that holds the
** copies being compared, and the old NLS mode that puts the C library's
** locale categories in the user's regional language.
*/
#include "sqlclient/types/rt_nls.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_string.h"
#include "oslib/os_file.h"
#include "oslib/os_string.h"
#include "platform/win_crt_fs.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"

namespace {

/* The language name, made once per process under its once flag; a thread
** that asks while another makes it waits for the copy. */
const char *g_langname = nullptr;
std::once_flag g_langname_once;

/* The scratch buffer grows in steps of this many bytes. */
constexpr int64_t kScratchStep = 128;

// The collation calls return only an order, so their errors arrive through this cell: the
// comparisons clear it just before the call and read it right after.
int32_t *cell_of(GlLocale *ctx) { return _gl_ext_errno(ctx); }

/* Records a comparison error in the context's cell and the status; 0. */
int32_t compare_fail(GlLocale *ctx, int32_t code, int32_t *status)
{
    if (ctx != nullptr) *cell_of(ctx) = code;
    if (status != nullptr) *status = code;
    // 0 also means equal, so a caller can tell a failure from a match only by the status or the
    // context's cell.
    return 0;
}

/* The code for what the locale library left in its cell after collating. */
int32_t collate_error(int32_t cell) { return cell == GL_ENOMEM ? RT_EGLNOMEM : RT_E_NLSCHAR; }

/* A blank character: class blank and not control (the tab is not one). */
bool blank_wide(GlLocale *ctx, gl_wchar_t wc)
{
    return gl_wcclass(ctx, wc, GL_CLASS_BLANK) != 0 && gl_wcclass(ctx, wc, GL_CLASS_CNTRL) == 0;
}

// With a class table the first byte alone decides and len is unused; without one the whole
// character of len bytes is classified.
bool blank_bytes(GlLocale *ctx, const char *s, int32_t len)
{
    if (ctx->class_table != nullptr) {
        uint16_t c = ctx->class_table[static_cast<uint8_t>(*s)];
        return (c & GL_CLASS_BLANK) != 0 && (c & GL_CLASS_CNTRL) == 0;
    }
    return _qrv_gl_im_ismctype(ctx, s, len, GL_CLASS_BLANK) != 0 &&
           _qrv_gl_im_ismctype(ctx, s, len, GL_CLASS_CNTRL) == 0;
}

/* An empty value counts as one that starts with NUL (no byte is read). */
bool starts_nul(const char *v, int32_t n) { return n <= 0 || v == nullptr || v[0] == '\0'; }

} // namespace

/* ---- the scratch buffer ---- */

void *rt_nls_scratch(int64_t size, rt_thread_block_t *block)
{
    // A larger request frees the old block without copying its contents, so a pointer from an
    // earlier call is dead after it. The comparisons therefore ask once for room for both copies
    // and split the block themselves.
    if (block == nullptr || block->session == nullptr || size < 0) return nullptr;
    rt_session_block_t *sb = block->session;
    if (sb->nls_capacity >= size && sb->nls_buffer != nullptr) return sb->nls_buffer;
    int64_t cap = sb->nls_capacity > 0 ? sb->nls_capacity : 0;
    if (size > INT32_MAX) return nullptr; /* never allocated: the caller reports -1211 */
    while (cap < size) cap += kScratchStep;
    // Rounding up can pass the 32-bit capacity field even when size fits: 2147483600 rounds to
    // 2147483648 and is refused. A size of 300 from an empty buffer gives 384.
    if (cap > INT32_MAX) return nullptr;
    free(sb->nls_buffer);
    sb->nls_buffer = malloc((size_t)cap);
    if (sb->nls_buffer == nullptr) {
        // The old block is already freed, so the capacity must go back to 0 along with the null
        // pointer.
        sb->nls_capacity = 0;
        return nullptr;
    }
    sb->nls_capacity = (int32_t)cap;
    return sb->nls_buffer;
}

void *rt_nls_scratch_thread(int64_t size)
{
    rt_thread_block_t *block = rt_thread_state();
    return block != nullptr ? rt_nls_scratch(size, block) : nullptr;
}

/* ---- measuring and decoding values ---- */

int32_t rt_nls_trimmed_length(GlLocale *ctx, const char *value, int32_t n)
{
    // Finds the length in bytes without trailing blanks by walking forward, since a multibyte
    // character cannot be recognised reliably from its end. run holds the start of the current
    // blank run, or -1: "ab  " sets it to 2 and returns 2, while in "a b" the b resets it and the
    // result is 3.
    if (ctx == nullptr) return trimmed_length(value, n);
    if (value == nullptr || n <= 0) return 0;
    int32_t pos = 0;
    int32_t run = -1;
    while (pos < n) {
        if (value[pos] == '\0') { /* stepped over: neither starts nor ends a run */
            pos++;
            continue;
        }
        int32_t left = n - pos;
        int32_t len = ctx->single_byte ? 1 : gl_full_mblen(ctx, value + pos, left < 4 ? left : 4);
        // An invalid or cut-off character ends the walk; the result is then the blank run just
        // before it, or its own position.
        if (len <= 0) break;
        if (blank_bytes(ctx, value + pos, len)) {
            if (run < 0) run = pos;
        } else {
            run = -1;
        }
        pos += len;
    }
    // A NUL leaves run alone, so blank, NUL, blank after "a" still trims to 1, while "ab" followed
    // by a NUL counts 3 bytes.
    return run >= 0 ? run : pos;
}

// Decodes a value into wide characters and drops its trailing blanks. *len goes in as bytes and
// comes out as characters; out needs room for *len + 1 elements, because each byte may be a
// character and a terminator follows. On failure *len keeps the byte count and out is left without
// a terminator.
int32_t rt_nls_to_wide(GlLocale *ctx, const char *value, int32_t *len, gl_wchar_t *out)
{
    int32_t n = *len;
    int32_t pos = 0;
    int32_t count = 0;
    int32_t run = -1;
    while (pos < n) {
        gl_wchar_t wc = 0;
        int32_t l;
        if (ctx->single_byte) {
            wc = static_cast<uint8_t>(value[pos]);
            // A NUL has length 0 here and so takes the error path below: the wide form is
            // terminated by 0 and could not carry one inside.
            l = wc == 0 ? 0 : 1;
        } else {
            int32_t left = n - pos;
            l = gl_full_mbtowc(ctx, &wc, value + pos, left < 4 ? left : 4);
        }
        if (l <= 0) {
            *cell_of(ctx) = RT_E_NLSCHAR;
            return RT_E_NLSCHAR;
        }
        out[count] = wc;
        if (blank_wide(ctx, wc)) {
            if (run < 0) run = count;
        } else {
            run = -1;
        }
        count++;
        pos += l;
    }
    int32_t kept = run >= 0 ? run : count;
    out[kept] = 0;
    *len = kept;
    return 0;
}

/* ---- comparing ---- */

int32_t rt_nls_compare_wide(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                            int32_t *status, rt_thread_block_t *block)
{
    int64_t m = na > nb ? na : nb;
    // Room for two strings of m + 1 wide characters at four bytes each. Lengths 3 and 5 give m =
    // 5, 48 bytes, and wb starts at element 6. m is 64-bit so that the product cannot overflow.
    auto *wa = static_cast<gl_wchar_t *>(rt_nls_scratch(8 * m + 8, block));
    if (wa == nullptr) return compare_fail(ctx, RT_E_NLSMEM, status);
    gl_wchar_t *wb = wa + m + 1;
    int32_t la = na, lb = nb;
    int32_t rc = rt_nls_to_wide(ctx, a, &la, wa);
    if (rc == 0) rc = rt_nls_to_wide(ctx, b, &lb, wb);
    if (rc != 0) {
        // rt_nls_to_wide has already set the cell, so only the status remains to be filled.
        if (status != nullptr) *status = rc;
        return 0;
    }
    // Values that were nothing but blanks have length 0 now; they equal each other and sort before
    // anything else.
    if (la == 0 && lb == 0) return 0;
    if (la == 0) return -1;
    if (lb == 0) return 1;
    *cell_of(ctx) = 0;
    int32_t result = ctx->code_order ? gl_wcscmp(wa, wb) : gl_full_wcscoll(ctx, wa, wb);
    int32_t cell = *cell_of(ctx);
    if (cell == 0) return result;
    return compare_fail(ctx, collate_error(cell), status);
}

// Settles the cases that need no collation first, then hands multibyte contexts to
// rt_nls_compare_wide and compares single-byte values through terminated copies. The result is
// negative, zero or positive; an error gives 0 with its code in the status.
int32_t rt_nls_compare(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                       int32_t *status, rt_thread_block_t *block)
{
    if (na < 0) na = 0;
    if (nb < 0) nb = 0;
    if (ctx == nullptr) return str_compare_padded(a, na, b, nb);
    *cell_of(ctx) = 0;
    if (status != nullptr) *status = 0;
    if (ctx->code_order) return str_compare_padded(a, na, b, nb);
    // This must come before the NUL tests: an empty value counts as starting with NUL there, so
    // three blanks against an empty value would give 1 instead of 0.
    if (rt_nls_trimmed_length(ctx, a, na) == 0 && rt_nls_trimmed_length(ctx, b, nb) == 0) return 0;
    bool a_nul = starts_nul(a, na), b_nul = starts_nul(b, nb);
    if (a_nul && b_nul) {
        // Both count as starting with NUL, but a value that really holds the byte sorts before an
        // empty one.
        if (na != 0 && nb == 0) return -1;
        if (na == 0 && nb != 0) return 1;
        return 0;
    }
    if (a_nul) return -1;
    if (b_nul) return 1;
    if (!ctx->single_byte) return rt_nls_compare_wide(ctx, a, na, b, nb, status, block);

    int32_t la = trimmed_length(a, na), lb = trimmed_length(b, nb);
    if (la == 0 && lb == 0) return 0;
    if (la == 0) return -1;
    if (lb == 0) return 1;
    int64_t max = la > lb ? la : lb;
    // The collation function takes no lengths, so both values are copied and terminated. With la =
    // 3 and lb = 5 the block has 12 bytes and the second copy starts at 6.
    auto *copy = static_cast<char *>(rt_nls_scratch(2 * (max + 1), block));
    if (copy == nullptr) return compare_fail(ctx, RT_E_NLSMEM, status);
    memcpy(copy, a, (size_t)la);
    copy[la] = '\0';
    memcpy(copy + max + 1, b, (size_t)lb);
    copy[max + 1 + lb] = '\0';
    *cell_of(ctx) = 0;
    int32_t result = ctx->coll != nullptr ? ctx->coll(ctx, copy, copy + max + 1) : strcmp(copy, copy + max + 1);
    int32_t cell = *cell_of(ctx);
    if (cell == 0) return result;
    return compare_fail(ctx, collate_error(cell), status);
}

int32_t rt_nls_compare_chars(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                             int32_t *status)
{
    rt_thread_block_t *block = rt_thread_state();
    // Without a thread state there is no session to hold the scratch buffer, so this is reported
    // as a memory error.
    if (block == nullptr) return compare_fail(ctx, RT_EGLNOMEM, status);
    return rt_nls_compare(ctx, a, na, b, nb, status, block);
}

int32_t rt_nls_in_range(gl_wchar_t c, gl_wchar_t low, gl_wchar_t high)
{
    return rt_nls_in_range_ctx(rt_thread_locale_context(), c, low, high);
}

// Tests low <= c <= high, both ends included. Each character is made a terminated string of one,
// so that the locale's collation decides the order; without a context, or in a code-order one, the
// character codes do.
int32_t rt_nls_in_range_ctx(GlLocale *ctx, gl_wchar_t c, gl_wchar_t low, gl_wchar_t high)
{
    gl_wchar_t wc[2] = {c, 0}, wl[2] = {low, 0}, wh[2] = {high, 0};
    bool code = ctx == nullptr || ctx->code_order;
    if ((code ? gl_wcscmp(wl, wc) : gl_full_wcscoll(ctx, wl, wc)) > 0) return 0;
    if ((code ? gl_wcscmp(wh, wc) : gl_full_wcscoll(ctx, wh, wc)) < 0) return 0;
    return 1;
}

/* ---- the C library's strcoll ---- */

int32_t rt_nls_strcoll_trim(const char *a, const char *b, int32_t n, int32_t *status)
{
    *status = 0;
    if (n <= 0) return 0;
    // Both values must have a readable first byte once n is positive. A leading NUL is decided
    // here, before any buffer is needed.
    bool a_nul = a[0] == '\0', b_nul = b[0] == '\0';
    if (a_nul && b_nul) return 0;
    if (a_nul) return -1;
    if (b_nul) return 1;
    auto *copy = static_cast<char *>(rt_nls_scratch_thread(2 * (int64_t)n + 2));
    if (copy == nullptr) {
        *status = RT_E_NLSMEM;
        return 0;
    }
    // n is only an upper bound: each value is measured up to it, then trimmed, so either copy fits
    // in its n + 1 bytes.
    int32_t la = trimmed_length(a, str_length_bounded(a, n));
    int32_t lb = trimmed_length(b, str_length_bounded(b, n));
    memcpy(copy, a, (size_t)la);
    copy[la] = '\0';
    memcpy(copy + n + 1, b, (size_t)lb);
    copy[n + 1 + lb] = '\0';
    return strcoll(copy, copy + n + 1);
}

// Unlike rt_nls_strcoll_trim, this takes a length for each value and has no shortcut for a leading
// NUL; strcoll stops at the first NUL in either copy.
int32_t rt_nls_strcoll_padded(const char *a, int32_t na, const char *b, int32_t nb, int32_t *status)
{
    *status = 0;
    if (na < 0) na = 0;
    if (nb < 0) nb = 0;
    int64_t max = na > nb ? na : nb;
    auto *copy = static_cast<char *>(rt_nls_scratch_thread(2 * max + 2));
    if (copy == nullptr) {
        *status = RT_E_NLSMEM;
        return 0;
    }
    int32_t la = trimmed_length(a, na), lb = trimmed_length(b, nb);
    memcpy(copy, a, (size_t)la);
    copy[la] = '\0';
    memcpy(copy + max + 1, b, (size_t)lb);
    copy[max + 1 + lb] = '\0';
    return strcoll(copy, copy + max + 1);
}

/* ---- the old NLS mode ---- */

int32_t rt_dbnls_mode(void)
{
    const char *v = rt_getenv("DBNLS", RT_ENV_DBNLS);
    // Only the exact texts "1" and "2" select a mode; an unset variable or other text gives 0.
    if (v != nullptr && strcmp(v, "1") == 0) return 1;
    if (v != nullptr && strcmp(v, "2") == 0) return 2;
    return 0;
}

const char *rt_nls_langname(void)
{
    std::call_once(g_langname_once, [] {
        const char *name = nl_langinfo(OS_NL_LANGUAGE);
        char *copy = strdup(name != nullptr ? name : "");
        // The copy lives as long as the process and is not freed. If it cannot be made, "C" stands
        // in, so callers never get a null pointer.
        g_langname = copy != nullptr ? copy : "C";
    });
    return g_langname;
}

int32_t rt_nls_set_collate(const char *value, int32_t *status)
{
    (void)value;
    int32_t rc = crt_setlocale(CRT_LC_COLLATE, rt_nls_langname()) != nullptr ? 0 : RT_E_SETCOLLATE;
    if (status != nullptr) *status = rc;
    return rc;
}

int32_t rt_nls_setlocale_one(const char *name, int32_t category, int32_t mode, rt_thread_block_t *block)
{
    (void)mode;
    (void)block;
    (void)rt_getenv(name, -1); /* looked up; every category takes the language name */
    // The failure codes differ: the collation case returns its own error code, the others a plain
    // -1 that rt_nls_setlocale turns into the category's code.
    switch (category) {
    case CRT_LC_COLLATE: {
        int32_t status = 0;
        rt_nls_set_collate(nullptr, &status);
        return status;
    }
    case CRT_LC_CTYPE:
        return rt_nls_set_ctype(nullptr) == 0 ? 0 : -1;
    case CRT_LC_MONETARY:
    case CRT_LC_NUMERIC:
    case CRT_LC_TIME:
        return crt_setlocale(category, rt_nls_langname()) != nullptr ? 0 : -1;
    default:
        return -1;
    }
}

int32_t rt_nls_setlocale_one_api(const char *name, int32_t category, int32_t mode)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return rt_nls_setlocale_one(name, category, mode, block);
}

int32_t rt_nls_setlocale(int32_t mode, rt_thread_block_t *block)
{
    static const struct {
        const char *name;
        int32_t category;
        int32_t error;
    } k_categories[] = {
        {"LC_COLLATE", CRT_LC_COLLATE, RT_E_SETCOLLATE}, {"LC_CTYPE", CRT_LC_CTYPE, RT_E_SETCTYPE},
        {"LC_MONETARY", CRT_LC_MONETARY, RT_E_SETMONETARY},
        {"LC_NUMERIC", CRT_LC_NUMERIC, RT_E_SETNUMERIC}, {"LC_TIME", CRT_LC_TIME, RT_E_SETTIME},
    };
    // The first failure ends the loop, and categories set before it stay changed. mode has no
    // effect on the choice, since rt_nls_setlocale_one ignores it.
    for (const auto &c : k_categories) {
        int32_t rc = rt_nls_setlocale_one(c.name, c.category, mode, block);
        if (rc != 0) return c.category == CRT_LC_COLLATE ? rc : c.error;
    }
    return 0;
}

int32_t rt_nls_setlocale_api(int32_t mode)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return rt_nls_setlocale(mode, block);
}

// Returns an error code, or the mode once every category is set. The session is marked only for
// modes 1 and 2.
int32_t rt_nls_categories(void)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr || block->session == nullptr) return RT_ENOSTATE;
    int32_t mode = rt_dbnls_mode();
    int32_t rc = rt_nls_setlocale(mode, block);
    if (rc != 0) return rc;
    if (mode == 0) return 0;
    block->session->nls_status |= 0x2;
    return mode;
}

int32_t rt_nls_categories_refresh(void)
{
    int32_t rc = rt_nls_categories();
    // Mode 0 returns 0 and so skips the refresh.
    if (rc > 0) rt_nls_refresh(0);
    return rc;
}
