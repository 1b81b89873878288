/*
** The LIKE and MATCHES predicates over typed values: MATCHES (52), NOT
** MATCHES (53), LIKE (56) and NOT LIKE (57) of a text value against a
** pattern value.
**
** Plain text in a single-byte locale goes to the byte matcher; everything
** else (multibyte locales, national character values whose locale has
** collation equivalences) to the compiled matcher, which keeps the last
** compiled pattern for the next row. The cached list is only right for the
** same pattern bytes under the same escape, wildcards, translation and
** locale context, so the key holds all of them.
*/
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_mbwc.h"
#include "oslib/os_string.h"
#include "sqlclient/types/rt_match.h"
#include "sqlclient/types/rt_pattern.h"
#include "sqlclient/types/rt_pattern_internal.h"
#include "sqlclient/types/rt_types.h"

namespace {

// Each entry point funnels into value_match_op, which settles NULL and non-character operands,
// picks wildcards from the operator and chooses one of two matchers. Failures travel in the thread
// block's conversion status rather than in a matcher's return value, so a status left over from
// earlier work would be taken for this call's failure. The compiled route reads and replaces one
// process-wide cache and therefore runs entirely under the pattern lock. Negation is applied to
// the outcome before the status is examined, so a failure yields 0 for the negated operators too.
enum { OP_MATCHES = 52, OP_NOT_MATCHES = 53, OP_LIKE = 56, OP_NOT_LIKE = 57 };

/* The last compiled pattern and what it was compiled from. */
struct PatternCache {
    // Owned by the cache and freed by rt_pattern_cache_drop. It may be set while length is -1:
    // such a list serves the current call only and can't be hit again.
    rt_pattern_node_t *list = nullptr;
    char *bytes = nullptr;  /* the pattern value's bytes, NUL-terminated */
    int32_t length = -1;    /* -1: no key stored */
    gl_wchar_t esc = 0, many = 0, one = 0;
    int32_t translate = 0;
    const GlLocale *ctx = nullptr;
};

PatternCache rt_pattern_cache;

// The low byte of type is the base type and higher bits are flags. A value with flag 0x2000 passes
// whatever its base type; the two UDT types otherwise need xid 1.
bool is_char_like(const rt_value_t *v)
{
    int32_t t = v->type & 0xFF;
    if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR) return true;
    if ((t == SQL_UDTVAR || t == SQL_UDTFIXED) && v->xid == 1) return true;
    return (v->type & 0x2000) != 0;
}

bool is_national(const rt_value_t *v)
{
    int32_t t = v->type & 0xFF;
    return t == SQL_NCHAR || t == SQL_NVARCHAR;
}

bool is_plain(const rt_value_t *v)
{
    int32_t t = v->type & 0xFF;
    return t == SQL_CHAR || t == SQL_VARCHAR;
}

// Gives a non-null pointer and a length of at least 0 even for missing data, so callers can
// compare and copy without checks of their own.
const char *bytes_of(const rt_value_t *v, int32_t *len)
{
    *len = v->v.text.data != nullptr && v->v.text.length > 0 ? v->v.text.length : 0;
    return v->v.text.data != nullptr ? v->v.text.data : "";
}

// Overwrites type and indicator, so when result is also an operand this may run only after the
// operands have been read.
void set_result(rt_value_t *result, int32_t value, bool null)
{
    result->type = SQL_SMALLINT;
    result->indicator = null ? -1 : 0;
    result->v.i32 = value;
}

// Looking at the first element is enough: a null first entry marks an empty list.
bool has_entries(const GlLocale *ctx)
{
    return (ctx->ignore_list != nullptr && ctx->ignore_list[0] != nullptr) ||
           (ctx->equiv_list != nullptr && ctx->equiv_list[0].member != nullptr);
}

/* The compiled path (lock held): 1, 0, with the status set on failure. */
int32_t compiled_match(const rt_value_t *left, const rt_value_t *right, gl_wchar_t many, gl_wchar_t one,
                       gl_wchar_t esc, int32_t translate, GlLocale *ctx, rt_thread_block_t *block)
{
    PatternCache &c = rt_pattern_cache;
    int32_t rlen, llen;
    const char *rb = bytes_of(right, &rlen);
    const char *lb = bytes_of(left, &llen);
    int32_t g = 0;
    // The length test comes before memcmp on purpose. rlen is never negative, so a length of -1
    // fails here and the null bytes pointer that goes with it is never read.
    bool hit = c.list != nullptr && c.length == rlen && c.esc == esc && c.many == many && c.one == one &&
               c.translate == translate && c.ctx == ctx && memcmp(c.bytes, rb, (size_t)rlen) == 0;
    if (!hit) {
        rt_pattern_cache_drop();
        gl_wchar_t *wide = value_pattern_wide(right, block);
        if (wide == nullptr) return 0;
        /* A compile that met an invalid escape is not kept: its warning
        ** or error belongs to every predicate that uses the pattern, and
        ** the database-mode mark may change between two of them. */
        int16_t warned_before = 0;
        if (block->general != nullptr) {
            // Zeroed so that a warning seen after the compile must come from this pattern. The
            // earlier value is merged back below: with 1 before and a clean compile, warned stays
            // false but the field returns to 1.
            warned_before = block->general->escape_warning;
            block->general->escape_warning = 0;
        }
        rt_pattern_node_t *list = rt_pattern_compile_locked(wide, many, one, esc, translate, block);
        free(wide);
        bool warned = false;
        if (block->general != nullptr) {
            warned = block->general->escape_warning != 0;
            block->general->escape_warning = (int16_t)(warned_before | (warned ? 1 : 0));
        }
        if (list == nullptr) return 0;
        // Stored before the key is known to be good, so the cache owns the list on every path from
        // here and the next miss frees it.
        c.list = list;
        g = rt_get_conv_error_state(block);
        if (g != 0 || warned) {
            // The status is held back in g, because a compile error counts only if matching gets
            // as far as the bad escape. Length stays -1, so the next row compiles again and raises
            // its own warning or error.
            rt_set_conv_error_state(0, block);
        } else {
            c.bytes = static_cast<char *>(malloc((size_t)rlen + 1));
            if (c.bytes == nullptr) {
                rt_pattern_cache_drop();
                rt_set_conv_error_state(RT_E_NOMEM_NODE, block);
                return 0;
            }
            memcpy(c.bytes, rb, (size_t)rlen);
            c.bytes[rlen] = 0;
            c.length = rlen;
            c.esc = esc;
            c.many = many;
            c.one = one;
            c.translate = translate;
            c.ctx = ctx;
        }
    }
    int32_t r = rt_pattern_match_locked(lb, llen, c.list, translate, block);
    // A match means the text got through to the point where the compile stopped, so the held error
    // is now due. With no match it is dropped and the predicate is simply false.
    if (r == 1 && g != 0) rt_set_conv_error_state(g, block);
    return r;
}

} // namespace

// The caller must hold the pattern lock, since another thread could be matching against this list.
// Escape, wildcards and translate keep old values, which is harmless because length -1 rules out a
// hit.
void rt_pattern_cache_drop()
{
    PatternCache &c = rt_pattern_cache;
    pattern_free(c.list);
    free(c.bytes);
    c.list = nullptr;
    c.bytes = nullptr;
    c.length = -1;
    c.ctx = nullptr;
}

gl_wchar_t *value_pattern_wide(const rt_value_t *value, rt_thread_block_t *block)
{
    int32_t len;
    const char *s = bytes_of(value, &len);
    GlLocale *ctx = rt_pattern_context(block);
    if (ctx == nullptr) {
        rt_set_conv_error_state(RT_ENOSTATE, block);
        return nullptr;
    }
    // Each character uses at least one byte, so len characters plus the terminator is always
    // enough room.
    auto *out = static_cast<gl_wchar_t *>(malloc(((size_t)len + 1) * sizeof(gl_wchar_t)));
    if (out == nullptr) {
        rt_set_conv_error_state(RT_E_NOMEM_NODE, block);
        return nullptr;
    }
    int32_t n = 0, blank_from = 0, pos = 0;
    while (pos < len) {
        gl_wchar_t c = 0;
        int32_t r;
        if (ctx->single_byte) {
            c = (uint8_t)s[pos];
            r = c != 0 ? 1 : 0;
        } else {
            // At most 4 bytes are offered, and fewer near the end, so a sequence cut off there
            // can't draw on bytes beyond the value.
            r = gl_full_mbtowc(ctx, &c, s + pos, len - pos < 4 ? len - pos : 4);
        }
        if (r < 1) {
            free(out);
            rt_set_conv_error_state(RT_E_DECODE, block);
            return nullptr;
        }
        out[n++] = c;
        // Holds the count up to and including the last non-blank. For "a b  " it ends at 3, so the
        // inner blank stays and the two trailing ones are cut; an all-blank value becomes an empty
        // string.
        if (!rt_pattern_is_blank(ctx, c)) blank_from = n;
        pos += r;
    }
    out[blank_from] = 0;
    return out;
}

int32_t value_match_op(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc,
                       rt_thread_block_t *block)
{
    // Tested before the operand types, so a NULL of a non-character type gives a NULL result and
    // not -1203.
    if (left->indicator < 0 || right->indicator < 0) {
        set_result(result, 0, true);
        return 0;
    }
    int32_t outcome = 0;
    if (!is_char_like(left) || !is_char_like(right)) {
        rt_set_conv_error_state(RT_E_NOTCHAR, block);
    } else {
        bool matches = op == OP_MATCHES || op == OP_NOT_MATCHES;
        gl_wchar_t many = matches ? '*' : '%', one = matches ? '?' : '_';
        GlLocale *ctx = rt_pattern_context(block);
        if (ctx == nullptr) {
            rt_set_conv_error_state(RT_ENOSTATE, block);
        } else {
            // Translation needs at least one national operand, the other being national or plain.
            // Two plain operands, or any pairing with another character-like type, compare
            // untranslated.
            bool kinds = (is_national(left) && is_national(right)) || (is_plain(left) && is_national(right)) ||
                         (is_national(left) && is_plain(right));
            int32_t translate = !ctx->code_order && has_entries(ctx) && kinds ? 1 : 0;
            // The byte matcher takes its escape as a char, so an escape above 0xFF has to go the
            // compiled way even in a single-byte locale.
            if (!translate && ctx->single_byte && esc <= 0xFF) {
                int32_t ll, rl;
                const char *lb = bytes_of(left, &ll);
                const char *rb = bytes_of(right, &rl);
                outcome = wildcard_match(lb, trimmed_length(lb, ll), rb, trimmed_length(rb, rl), (char)many, (char)one,
                                         (char)esc, block);
            } else {
                // Held from the cache lookup to the end of the match, because another thread's
                // miss would free the list in use.
                std::lock_guard<std::recursive_mutex> hold(rt_pattern_lock());
                outcome = compiled_match(left, right, many, one, esc, translate, ctx, block);
            }
            if (op == OP_NOT_MATCHES || op == OP_NOT_LIKE) outcome = !outcome;
        }
    }
    int32_t status = rt_get_conv_error_state(block);
    if (status != 0) {
        set_result(result, 0, false);
        // Undecodable data is an ordinary false: the status is cleared so that it doesn't fail the
        // next predicate. Other errors stay set and are returned as well.
        if (status == RT_E_DECODE) {
            rt_set_conv_error_state(0, block);
            return 0;
        }
        return status;
    }
    set_result(result, outcome != 0 ? 1 : 0, false);
    return 0;
}

static void clear_state(rt_thread_block_t *block)
{
    rt_set_conv_error_state(0, block);
    if (block->general != nullptr) block->general->escape_warning = 0;
}

// Skips a result that is also an operand, since resetting it would destroy the operand's type and
// indicator before the match reads them.
static void prepare_result(rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    if (result != left && result != right) set_result(result, 0, false);
}

int32_t value_match_st(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result,
                       rt_thread_block_t *block)
{
    clear_state(block);
    return value_match_op(op, left, right, result, '\\', block);
}

int32_t value_match(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result)
{
    rt_thread_block_t *block = rt_thread_state();
    // Without a block there is nowhere to store a status, so the code is only returned and result
    // is left untouched.
    if (block == nullptr) return RT_ENOSTATE;
    prepare_result(left, right, result);
    return value_match_st(op, left, right, result, block);
}

// Clears neither the status nor the warning. The caller must start with a zero status, or
// value_match_op reports the old one as this call's error.
int32_t value_match_esc(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    return value_match_op(op, left, right, result, esc, block);
}

int32_t value_match_warn(int32_t op, rt_value_t *left, rt_value_t *right, rt_value_t *result, gl_wchar_t esc,
                         int32_t *warned)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return RT_ENOSTATE;
    prepare_result(left, right, result);
    // Clearing first ties *warned to this call alone; the field is otherwise cumulative across
    // compiles.
    clear_state(block);
    int32_t rc = value_match_op(op, left, right, result, esc, block);
    if (warned != nullptr) *warned = block->general != nullptr && block->general->escape_warning != 0 ? 1 : 0;
    return rc;
}
