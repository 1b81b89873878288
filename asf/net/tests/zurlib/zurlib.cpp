/*
** Toolkits for the SSL layer's loader tests (test build only): the 17 entry
** points with no cryptography behind them, for the cases the real toolkit
** cannot give. ZURLIB_VERSION is the version text reported (default
** "7.0.4.27"); ZURLIB_FAIL names the one call that fails with code 99
** (whose text is "zurlib: chosen failure"); ZURLIB_LOG names a file that
** gets one line per call. Built once whole and once without zur_strerror
** (ZURLIB_WITHOUT_STRERROR).
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ZURLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

const int kChosen = 99;
int token; /* handles point here */

int called(const char *name)
{
    if (const char *log = getenv("ZURLIB_LOG")) {
        if (FILE *f = fopen(log, "a")) {
            fprintf(f, "%s\n", name);
            fclose(f);
        }
    }
    const char *fail = getenv("ZURLIB_FAIL");
    return fail != nullptr && strcmp(fail, name) == 0 ? kChosen : 0;
}

} // namespace

ZURLIB_EXPORT int zur_environment_open(void **env)
{
    int rc = called("zur_environment_open");
    if (rc == 0) *env = &token;
    return rc;
}
ZURLIB_EXPORT int zur_environment_init(void *) { return called("zur_environment_init"); }
ZURLIB_EXPORT int zur_environment_close(void **env)
{
    *env = nullptr;
    return called("zur_environment_close");
}
ZURLIB_EXPORT int zur_secure_soc_open(void *, void **soc)
{
    int rc = called("zur_secure_soc_open");
    if (rc == 0) *soc = &token;
    return rc;
}
ZURLIB_EXPORT int zur_secure_soc_init(void *) { return called("zur_secure_soc_init"); }
ZURLIB_EXPORT int zur_secure_soc_close(void **soc)
{
    *soc = nullptr;
    return called("zur_secure_soc_close");
}
ZURLIB_EXPORT int zur_secure_soc_read(void *, char *, int, int *n)
{
    *n = 0;
    return called("zur_secure_soc_read");
}
ZURLIB_EXPORT int zur_secure_soc_write(void *, char *, int len, int *n)
{
    *n = len;
    return called("zur_secure_soc_write");
}
ZURLIB_EXPORT int zur_attribute_set_enum(void *, int, int) { return called("zur_attribute_set_enum"); }
ZURLIB_EXPORT int zur_attribute_get_enum(void *, int, int *) { return called("zur_attribute_get_enum"); }
ZURLIB_EXPORT int zur_attribute_set_numeric_value(void *, int, int)
{
    return called("zur_attribute_set_numeric_value");
}
ZURLIB_EXPORT int zur_attribute_get_numeric_value(void *, int, int *v)
{
    *v = 0;
    return called("zur_attribute_get_numeric_value");
}
ZURLIB_EXPORT int zur_attribute_set_buffer(void *, int, const char *, int)
{
    return called("zur_attribute_set_buffer");
}
ZURLIB_EXPORT int zur_attribute_get_buffer(void *, int, const char **buf, int *len)
{
    /* The text is handed out without a terminator, as a toolkit may. */
    static char version[64];
    const char *v = getenv("ZURLIB_VERSION");
    if (v == nullptr) v = "7.0.4.27";
    size_t n = strlen(v) < sizeof version ? strlen(v) : sizeof version;
    memcpy(version, v, n);
    *buf = version;
    *len = (int)n;
    return called("zur_attribute_get_buffer");
}
ZURLIB_EXPORT int zur_attribute_set_callback(void *, int, void *)
{
    return called("zur_attribute_set_callback");
}
ZURLIB_EXPORT int zur_get_cert_by_label(void *, const char *, void **)
{
    return called("zur_get_cert_by_label");
}
#ifndef ZURLIB_WITHOUT_STRERROR
ZURLIB_EXPORT const char *zur_strerror(int code)
{
    return code == kChosen ? "zurlib: chosen failure" : nullptr;
}
#endif
