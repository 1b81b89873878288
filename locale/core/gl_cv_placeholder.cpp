/*
** Placeholder for code-set converters, until they are built: gl_cv_load
** tells whether two specs name the same code set (0, no converter needed)
** and refuses every pair that would need a converter (-1 with GL_ENOFILE in
** a fixed record); nothing is ever converted.
*/
#include "locale/core/gl_ext.h"
#include "locale/core/gl_spec.h"
#include "sqlclient/core/rt_gl_calls.h"

namespace {
CvoConverter g_cv_nofile = {GL_ENOFILE, nullptr};
CvoConverter g_cv_badspec = {GL_EINVAL, nullptr};
} // namespace

extern "C" int32_t gl_cv_load(CvoConverter **out, const char *target, const char *source, const char *registry,
                              const char *)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    int32_t cell = 0;
    uint16_t t = target != nullptr ? gl_lc_spec2cs_num(&cell, target, registry) : (uint16_t)0xE000;
    uint16_t s = source != nullptr ? gl_lc_spec2cs_num(&cell, source, registry) : (uint16_t)0xE000;
    if (t == 0xE000 || s == 0xE000) {
        *out = &g_cv_badspec;
        _gl_set_error(*out, GL_EINVAL);
        return -1;
    }
    if (t == s) return 0;
    *out = &g_cv_nofile;
    _gl_set_error(*out, GL_ENOFILE);
    return -1;
}

extern "C" int32_t gl_cv_unload(CvoConverter *cv) { return cv == nullptr ? -1 : 0; }

extern "C" int32_t gl_cv_mconv(CvoConverter *cv, CvShiftState *, const char **, int32_t *, char **, int32_t *,
                               int32_t *substituted)
{
    if (substituted != nullptr) *substituted = 0;
    _gl_set_error(cv, GL_ENOFILE);
    return -1;
}

extern "C" int32_t gl_miconv(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                             int32_t *substituted)
{
    return gl_cv_mconv(cv, nullptr, in, inlen, out, outroom, substituted);
}

extern "C" double gl_iconv_expansion(CvoConverter *cv) { return cv != nullptr ? 1.0 : 1.0; }

extern "C" int32_t gl_cv_outbuflen(CvoConverter *, int32_t n) { return n; }
