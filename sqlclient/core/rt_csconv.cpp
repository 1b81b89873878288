/*
** Client/database code-set conversion over the locale library's converters:
** the same argument checks, expansion rule and error codes for every kind of
** output (caller buffer, in place, new buffer, growable buffer), and the
** spec-to-spec forms that load a converter for one call.
*/
#include "sqlclient/core/rt_csconv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_spec.h"
#include "sqlclient/core/rt_gl_calls.h"
#include "sqlclient/core/rt_locale.h"

namespace {

int32_t fail(int32_t code)
{
    rt_set_locale_error(code);
    return -1;
}

/* The common checks: a null input, a length of 0 or less, or (size not
** null) an output size of 0 or less. */
bool bad_args(const char *in, const int32_t *len, const int32_t *size = nullptr)
{
    return in == nullptr || (len != nullptr && *len <= 0) || (size != nullptr && *size <= 0);
}

double factor_of(CvoConverter *cv) { return cv != nullptr ? gl_iconv_expansion(cv) : 1.0; }

/* ceil(n x factor): the product, plus 1 when it has a fraction, truncated;
** -1 when it does not fit a 32-bit size with the 4 spare bytes. */
int64_t expanded(int64_t n, double factor)
{
    double product = (double)n * factor;
    if (!(product >= 0) || product > 2147483000.0) return -1;
    int64_t whole = (int64_t)product;
    return (double)whole < product ? whole + 1 : whole;
}

/* The size allowed for the input: ceil(len x factor), or ceil(strlen x
** factor) + 1 for a terminated input. */
int64_t input_size(const char *in, const int32_t *len, double factor)
{
    if (len != nullptr) return expanded(*len, factor);
    int64_t s = expanded((int64_t)strlen(in), factor);
    return s < 0 ? -1 : s + 1;
}

/* Bytes of the input as given: *len, or the text with its terminator. */
size_t input_bytes(const char *in, const int32_t *len) { return len != nullptr ? (size_t)*len : strlen(in) + 1; }

/* One pass of the converter: the library's result and its code. */
int32_t run(CvoConverter *cv, const char *in, int32_t *len, char *out, int32_t room, int32_t *left, int32_t *code)
{
    const char *ip = in;
    char *op = out;
    int32_t substituted = 0;
    *left = room;
    int32_t *cell = _gl_ext_errno(cv);
    *cell = 0;
    int32_t rc = gl_miconv(cv, &ip, len, &op, left, &substituted);
    *code = *_gl_ext_errno(cv);
    return rc;
}

int32_t conversion_error(int32_t code) { return code == GL_EILSEQ || code == GL_EINVAL ? RT_ECVBADCHAR : RT_ECVFAIL; }

/* The client context's error cell receives the converter's code. */
void report_to_client(int32_t code)
{
    GlLocale *ctx = rt_thread_locale()->context;
    if (ctx != nullptr) *_gl_ext_errno(ctx) = code;
}

/* A converter for one spec-to-spec call: 0 (*cv null when none is needed)
** or -1 with 8 in the client context's cell. */
int32_t load_for_call(CvoConverter **cv, const char *target, const char *source)
{
    *cv = nullptr;
    if (target == nullptr || source == nullptr || rt_cv_load(cv, target, source) < 0) {
        if (*cv != nullptr) gl_cv_unload(*cv);
        *cv = nullptr;
        report_to_client(GL_ENOFILE);
        return -1;
    }
    return 0;
}

void unload_after_call(CvoConverter *cv)
{
    if (cv == nullptr) return;
    report_to_client(*_gl_ext_errno(cv));
    gl_cv_unload(cv);
}

} // namespace

int32_t rt_cs_convert(CvoConverter *cv, const char *in, int32_t *len, char *out, int32_t outsize,
                      int32_t *truncated)
{
    if (bad_args(in, len, &outsize) || out == nullptr) return fail(RT_ECVARG);
    if (truncated != nullptr) *truncated = 0;
    if (cv == nullptr) {
        /* The copy is held to the output size like a conversion would be. */
        size_t n = input_bytes(in, len);
        size_t take = std::min(n, (size_t)outsize);
        memcpy(out, in, take);
        if (take < n && truncated != nullptr) *truncated = 1;
        return 0;
    }
    int32_t left = 0, code = 0;
    int32_t rc = run(cv, in, len, out, outsize, &left, &code);
    if (rc == 0 || code == GL_E2BIG) {
        if (rc != 0 && truncated != nullptr) *truncated = 1;
        return outsize - left;
    }
    return fail(conversion_error(code));
}

int32_t rt_cs_convert_bounded(CvoConverter *cv, char *text, int32_t *len, int32_t capacity, int32_t *truncated)
{
    if (bad_args(text, len, &capacity)) return fail(RT_ECVARG);
    if (truncated != nullptr) *truncated = 0;
    if (cv == nullptr) return 0;
    int64_t size = input_size(text, len, factor_of(cv));
    if (size < 0) return fail(RT_ECVARG);
    char *buf = static_cast<char *>(malloc((size_t)size + 4));
    if (buf == nullptr) return fail(RT_EGLNOMEM);
    int32_t room = (int32_t)std::min<int64_t>(capacity, size + 4);
    int32_t private_len = len != nullptr ? *len : 0;
    int32_t left = 0, code = 0;
    int32_t rc = run(cv, text, len != nullptr ? &private_len : nullptr, buf, room, &left, &code);
    if (rc == 0 || code == GL_E2BIG) {
        int32_t written = room - left;
        memcpy(text, buf, (size_t)written);
        free(buf);
        if (rc != 0 && truncated != nullptr) *truncated = 1;
        return written;
    }
    free(buf);
    return fail(conversion_error(code));
}

int32_t rt_cs_convert_alloc(CvoConverter *cv, const char *in, int32_t *len, char **out)
{
    if (out != nullptr) *out = nullptr;
    if (bad_args(in, len) || out == nullptr) return fail(RT_ECVARG);
    int64_t size = input_size(in, len, factor_of(cv));
    if (size < 0) return fail(RT_ECVARG);
    char *buf = static_cast<char *>(malloc((size_t)size + 4));
    if (buf == nullptr) return fail(RT_EGLNOMEM);
    if (cv == nullptr) {
        memcpy(buf, in, input_bytes(in, len));
        *out = buf;
        return 0;
    }
    int32_t left = 0, code = 0;
    if (run(cv, in, len, buf, (int32_t)size + 4, &left, &code) == 0) {
        *out = buf;
        return (int32_t)size + 4 - left;
    }
    free(buf);
    return fail(RT_ECVBADCHAR);
}

int32_t rt_cs_expanded_length(CvoConverter *cv, int32_t n)
{
    if (cv == nullptr) return n;
    int64_t s = expanded(n, factor_of(cv));
    return s < 0 ? -1 : (int32_t)s;
}

int32_t rt_cs_converted_length(CvoConverter *cv, const char *in, int32_t *len)
{
    rt_set_locale_error(0);
    if (cv != nullptr) {
        char *buf = nullptr;
        int32_t n = rt_cs_convert_alloc(cv, in, len, &buf);
        free(buf);
        return n < 0 ? -1 : n;
    }
    if (in == nullptr) return fail(RT_ECVARG);
    if (len != nullptr) return *len >= 0 ? *len : fail(RT_ECVARG);
    return (int32_t)strlen(in) + 1;
}

int32_t rt_cs_convert_into(CvoConverter *cv, const char *in, int32_t *len, rt_cs_buffer_t *buf)
{
    if (bad_args(in, len) || buf == nullptr) return fail(RT_ECVARG);
    int64_t size = input_size(in, len, factor_of(cv));
    if (size < 0) return fail(RT_ECVARG);
    if (buf->data == nullptr || buf->capacity < size) {
        char *grown = static_cast<char *>(realloc(buf->data, (size_t)size + 4));
        if (grown == nullptr) return fail(RT_EGLNOMEM);
        buf->data = grown;
        buf->capacity = (int32_t)size;
    }
    if (cv == nullptr) {
        memcpy(buf->data, in, input_bytes(in, len));
        return 0;
    }
    int32_t left = 0, code = 0;
    if (run(cv, in, len, buf->data, (int32_t)size, &left, &code) == 0) return (int32_t)size - left;
    return fail(RT_ECVBADCHAR);
}

int32_t rt_cs_convert_specs(CvShiftState *state, char **out, int32_t *outroom, const char *target, const char **in,
                            int32_t *incount, const char *source)
{
    if (out == nullptr || *out == nullptr || outroom == nullptr || in == nullptr || *in == nullptr) return -1;
    CvoConverter *cv = nullptr;
    if (load_for_call(&cv, target, source) != 0) return -1;
    int32_t rc = 0;
    if (cv == nullptr) {
        /* Same code set: the text passes unchanged, as far as it fits. */
        size_t n = incount != nullptr ? (size_t)std::max(*incount, 0) : strlen(*in) + 1;
        size_t take = std::min(n, (size_t)std::max(*outroom, 0));
        memcpy(*out, *in, take);
        *out += take;
        *in += take;
        *outroom -= (int32_t)take;
        if (incount != nullptr) *incount -= (int32_t)take;
        if (take < n) rc = -1;
    } else {
        int32_t substituted = 0;
        *_gl_ext_errno(cv) = 0;
        rc = gl_cv_mconv(cv, state, in, incount, out, outroom, &substituted);
        if (rc < 0) rc = *_gl_ext_errno(cv);
    }
    /* The terminator goes only where there is room for it. */
    if (*outroom > 0) **out = '\0';
    unload_after_call(cv);
    return rc;
}

int32_t rt_cs_outbuflen_specs(const char *target, const char *source, int32_t n)
{
    CvoConverter *cv = nullptr;
    if (load_for_call(&cv, target, source) != 0) return -1;
    if (cv == nullptr) return n;
    int32_t size = gl_cv_outbuflen(cv, n);
    unload_after_call(cv);
    return size;
}

int32_t rt_cs_specs_differ(const char *a, const char *b)
{
    int32_t dummy = 0;
    if (a == nullptr || b == nullptr) return -1;
    uint16_t ca = gl_lc_spec2cs_num(&dummy, a, nullptr), cb = gl_lc_spec2cs_num(&dummy, b, nullptr);
    if (ca == 0xE000 || cb == 0xE000) return -1;
    return ca != cb ? 1 : 0;
}

int32_t rt_cs_bytemap_specs(const char *target, const char *source, uint8_t **table)
{
    if (table != nullptr) *table = nullptr;
    CvoConverter *cv = nullptr;
    if (load_for_call(&cv, target, source) != 0) return -1;
    if (table != nullptr && cv != nullptr) *table = gl_cv_take_byte_map(cv);
    unload_after_call(cv);
    return 0;
}
