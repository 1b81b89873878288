/*
** The byte class table and its case maps (the old NLS mode rebuilds them
** from the C library's classification in the user's locale), and case
** conversion of values and names in the client locale, character by
** character, where a case change may alter a character's length.
*/
#include "sqlclient/types/rt_nls.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "platform/win_crt_fs.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"

namespace {

/* Run once by the first rt_dbnls_init_state; a thread that comes while
** another runs it waits until the tables are built. */
std::once_flag g_dbnls_once;

/* The calling thread's client context, readied when it is not yet. */
GlLocale *client_context()
{
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx == nullptr && rt_locale_ready() == 0) ctx = rt_thread_locale()->context;
    return ctx;
}

/* The case image of the character at s (left bytes remain) into out (8
** bytes): 0 with the bytes read and written, or -941. A NUL byte is its
** own image. */
int32_t map_char(GlLocale *ctx, int32_t code, const char *s, int32_t left, char *out, int32_t *rd,
                 int32_t *wr)
{
    const uint8_t *map = code == RT_CASE_UPPER ? ctx->upper_map : ctx->lower_map;
    if (s[0] == '\0' || map != nullptr) {
        out[0] = s[0] == '\0' ? '\0' : (char)map[static_cast<uint8_t>(s[0])];
        *rd = *wr = 1;
        return 0;
    }
    int32_t *cell = _gl_ext_errno(ctx);
    *cell = 0;
    int32_t n = left < 4 ? left : 4;
    int32_t r = code == RT_CASE_UPPER ? _qrv_gl_im_tomupper(ctx, out, s, n)
                                      : _qrv_gl_im_tomlower(ctx, out, s, n);
    if (r <= 0 || *cell == GL_EILSEQ || *cell == GL_EINVAL) return RT_E_BADCHAR;
    *rd = r >> 8;
    *wr = r & 0xFF;
    if (*rd <= 0 || *rd > n || *wr <= 0 || *wr > 4) return RT_E_BADCHAR;
    return 0;
}

/* Converts in (n bytes) into out (n bytes) in ctx; *consumed and *written
** say how far it got. A character whose image does not fit ends the work;
** in place, so does one whose image would overwrite input not yet read.
** The rest of out is filled with NULs on success only. */
int32_t convert_counted(GlLocale *ctx, int32_t code, const char *in, char *out, int32_t n,
                        int32_t *consumed, int32_t *written)
{
    int32_t ip = 0, op = 0, rc = 0;
    while (ip < n) {
        char image[8];
        int32_t rd = 0, wr = 0;
        rc = map_char(ctx, code, in + ip, n - ip, image, &rd, &wr);
        if (rc != 0) break;
        if (op + wr > n || (in == out && op + wr > ip + rd)) break;
        memcpy(out + op, image, (size_t)wr);
        op += wr;
        ip += rd;
    }
    *consumed = ip;
    *written = op;
    if (rc == 0 && op < n) memset(out + op, 0, (size_t)(n - op));
    return rc;
}

bool is_letter(GlLocale *ctx, const char *s, int32_t len)
{
    if (ctx->class_table != nullptr) return (ctx->class_table[static_cast<uint8_t>(*s)] & GL_CLASS_ALPHA) != 0;
    return _qrv_gl_im_ismctype(ctx, s, len, GL_CLASS_ALPHA) != 0;
}

} // namespace

/* ---- the byte class table ---- */

/* The calling thread's session copies of the set t. */
static void copy_to_session(rt_thread_block_t *block, const GlByteTables *t)
{
    if (block == nullptr || block->session == nullptr) return;
    rt_session_block_t *sb = block->session;
    memcpy(sb->class_table, t->class_table, RT_BYTE_CLASS_ENTRIES);
    sb->class_table[RT_BYTE_CLASS_ENTRIES] = 0;
    memcpy(sb->lower_map, t->lower_map, sizeof sb->lower_map);
    memcpy(sb->upper_map, t->upper_map, sizeof sb->upper_map);
}

/* A rebuild is made aside and published whole: a thread reading the
** tables meanwhile reads the set before or the set after, never one half
** built (gl_byte_tables_publish keeps every set it published). Rebuilds on
** several threads at once are serialised by the publication, the last one
** published staying in force. */

void rt_nls_tables_default_high(void)
{
    /* Nothing is published when no byte differs: the usual set-up leaves
    ** the built-in set in force. */
    const GlByteTables *now = gl_byte_tables();
    GlByteTables next;
    memcpy(&next, now, sizeof next);
    for (int c = 0x80; c <= 0xFF; c++)
        next.class_table[c + 1] = c <= 0xAD ? ASCII_LOWER : ASCII_PUNCT;
    if (memcmp(&next, now, sizeof next) != 0) gl_byte_tables_publish(&next);
}

int32_t rt_nls_tables_build(rt_thread_block_t *block)
{
    GlByteTables next;
    next.class_table[0] = 0; /* end of file */
    for (int c = 0; c < 256; c++) {
        uint8_t bits = 0;
        if (isupper(c)) bits |= ASCII_UPPER;
        if (islower(c)) bits |= ASCII_LOWER;
        if (isdigit(c)) bits |= ASCII_DIGIT;
        if (isspace(c)) bits |= ASCII_SPACE;
        if (ispunct(c)) bits |= ASCII_PUNCT;
        if (iscntrl(c)) bits |= ASCII_CNTRL;
        if (isxdigit(c)) bits |= ASCII_HEXLETTER;
        if (isprint(c)) bits |= 0x80; /* printable, after a rebuild */
        next.class_table[c + 1] = bits;
        next.lower_map[c] = (uint8_t)tolower(c);
        next.upper_map[c] = (uint8_t)toupper(c);
    }
    /* Out of memory for a new set the old one stays in force; the calling
    ** thread sees the new tables all the same. */
    const GlByteTables *published = gl_byte_tables_publish(&next);
    copy_to_session(block, published != nullptr ? published : &next);
    return 0;
}

int32_t rt_nls_tables_thread(void)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_nls_tables_build(block);
}

/* The set-up itself: the C library's character type and the tables. */
static int32_t dbnls_setup(rt_thread_block_t *block)
{
    if (rt_dbnls_mode() != 0) {
        bool set = crt_setlocale(CRT_LC_CTYPE, "") != nullptr;
        rt_nls_tables_build(block);
        return set ? 0 : -1;
    }
    rt_nls_tables_default_high();
    return 0;
}

int32_t rt_dbnls_init_state(rt_thread_block_t *block)
{
    /* One thread runs the set-up, also when several connect at once; the
    ** others wait for its end, so none goes on with a table half built. */
    int32_t rc = 0;
    std::call_once(g_dbnls_once, [&] { rc = dbnls_setup(block); });
    return rc;
}

int32_t rt_dbnls_init(void)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return -1;
    return rt_dbnls_init_state(block);
}

int32_t rt_nls_set_ctype(const char *value)
{
    (void)value;
    if (crt_setlocale(CRT_LC_CTYPE, rt_nls_langname()) == nullptr) return RT_E_SETCTYPE;
    if (rt_nls_tables_thread() == -1) return RT_ENOSTATE;
    return 0;
}

/* ---- case conversion ---- */

int32_t rt_case_convert_buf(int32_t code, const char *in, char *out, int32_t n)
{
    if (n <= 0) return 0;
    GlLocale *ctx = client_context();
    if (ctx == nullptr) return RT_E_BADCHAR;
    int32_t consumed, written;
    return convert_counted(ctx, code, in, out, n, &consumed, &written);
}

void rt_case_convert(int32_t code, char *text, rt_thread_block_t *block)
{
    if (text == nullptr || block == nullptr) return;
    size_t len = strlen(text);
    if (len == 0 || len > INT32_MAX) return;
    int32_t n = (int32_t)len;
    if (rt_locale_ensure(block) != 0) return;
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx == nullptr) return;
    int32_t consumed = 0, written = 0;
    if (gl_case_conv_outbuflen(ctx, 1) == 1) {
        convert_counted(ctx, code, text, text, n, &consumed, &written);
        return;
    }
    int32_t size = gl_case_conv_outbuflen(ctx, n);
    if (size < n) return; /* a size beyond 32 bits: left unchanged */
    char *out = static_cast<char *>(malloc((size_t)size));
    if (out == nullptr) return;
    if (convert_counted(ctx, code, text, out, n, &consumed, &written) == 0) {
        memcpy(text, out, (size_t)n);
    } else {
        /* The converted part, then the text from the invalid character on,
        ** as an in-place conversion leaves it; cut at the text's length. */
        int32_t rest = n - consumed;
        if (written + rest > n) rest = n - written;
        memmove(text + written, text + consumed, (size_t)rest);
        memcpy(text, out, (size_t)written);
        if (written + rest < n) memset(text + written + rest, 0, (size_t)(n - written - rest));
    }
    text[n] = '\0';
    free(out);
}

void rt_case_convert_api(int32_t code, char *text)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block != nullptr) rt_case_convert(code, text, block);
}

void rt_lowercase_state(char *text, rt_thread_block_t *block) { rt_case_convert(RT_CASE_LOWER, text, block); }
void rt_uppercase_state(char *text, rt_thread_block_t *block) { rt_case_convert(RT_CASE_UPPER, text, block); }
void rt_lowercase(char *text) { rt_case_convert_api(RT_CASE_LOWER, text); }
void rt_uppercase(char *text) { rt_case_convert_api(RT_CASE_UPPER, text); }

int32_t rt_case_capitalize(const char *in, char *out, int32_t n)
{
    if (n <= 0) return 0;
    GlLocale *ctx = client_context();
    if (ctx == nullptr) return RT_E_BADCHAR;
    int32_t ip = 0, op = 0;
    bool in_word = false;
    while (ip < n) {
        char image[8];
        int32_t rd = 1, wr = 1;
        int32_t left = n - ip;
        int32_t len = 1;
        if (in[ip] != '\0' && !ctx->single_byte) {
            int32_t *cell = _gl_ext_errno(ctx);
            *cell = 0;
            len = gl_full_mblen(ctx, in + ip, left < 4 ? left : 4);
            if (len <= 0 || *cell == GL_EILSEQ) return RT_E_BADCHAR;
        }
        /* a NUL byte is no letter: it is copied and ends a word */
        if (in[ip] == '\0' || !is_letter(ctx, in + ip, len)) {
            memcpy(image, in + ip, (size_t)len);
            rd = wr = len;
            in_word = false;
        } else {
            int32_t rc = map_char(ctx, in_word ? RT_CASE_LOWER : RT_CASE_UPPER, in + ip, left, image, &rd, &wr);
            if (rc != 0) return rc;
            in_word = true;
        }
        if (op + wr > n || (in == out && op + wr > ip + rd)) break;
        memcpy(out + op, image, (size_t)wr);
        op += wr;
        ip += rd;
    }
    if (op < n) memset(out + op, 0, (size_t)(n - op));
    return 0;
}
