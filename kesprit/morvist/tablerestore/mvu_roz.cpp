/*
** Locale checks of the table-level restore. It distrusts the texts it
** measures (a character cut by the end of the text, or bytes that are no
** character of the code set) and the length of DB_LOCALE.
*/
#include "kesprit/morvist/tablerestore/mvu_roz.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_spec.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_dtformat.h"

namespace {

// Answers locale questions for the restore: the database locale's name, whether two locales share
// a code set, how much of a text fits a limit in whole characters, and what time value a text
// holds. The name is copied once for the whole process, while the locale context is fetched per
// thread. Trimming and time conversion both clear the context's error cell first and read it
// afterwards, so an old error is not reported as theirs.
std::once_flag g_db_locale_once;
char g_db_locale[MVU_LOCALE_NAME_MAX + 1];

void set_db_locale()
{
    // Copied because later environment changes may invalidate the pointer getenv returns. A
    // variable set to an empty text counts as set; a longer name is cut to MVU_LOCALE_NAME_MAX
    // bytes.
    const char *env = getenv("DB_LOCALE");
    const char *name = env != nullptr ? env : MVU_DEFAULT_LOCALE;
    size_t n = strnlen(name, MVU_LOCALE_NAME_MAX);
    memcpy(g_db_locale, name, n);
    g_db_locale[n] = '\0';
}

} // namespace

const char *mvu_default_locale(void)
{
    // Threads arriving together wait for the one copy; changing DB_LOCALE afterwards has no
    // effect.
    std::call_once(g_db_locale_once, set_db_locale);
    return g_db_locale;
}

int MVU_ROZ_SameCodeset(const char *a, const char *b)
{
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_ROZ_SameCodeset(%s,%s)", a != nullptr ? a : "Not Set",
            b != nullptr ? b : "Not Set");
    int32_t cell = 0;
    uint16_t ca = gl_lc_spec2cs_num(&cell, a != nullptr ? a : MVU_DEFAULT_LOCALE, nullptr);
    uint16_t cb = gl_lc_spec2cs_num(&cell, b != nullptr ? b : MVU_DEFAULT_LOCALE, nullptr);
    // Two names that both give 0xE000 do not count as equal. Testing ca alone is enough, since cb
    // must match it.
    int rc = ca != 0xE000 && ca == cb ? 0 : MVU_E_CODESET;
    MVU_DBG(DBG_LOW | DBG_MVU, "MVU_ROZ_SameCodeset( %d )", rc);
    return rc;
}

// Returns 0 for the same code set, so the result must not be read as a truth value.
int mvu_same_db_codeset(const char *name) { return MVU_ROZ_SameCodeset(name, mvu_default_locale()); }

GlLocale *mvu_locale_context(void)
{
    GlLocale *ctx = rt_thread_locale_context();
    if (ctx != nullptr) return ctx;
    if (rt_locale_ready() != 0) return nullptr;
    // May still be null, which callers have to accept; mvu_locale_single_byte then answers 1.
    return rt_thread_locale_context();
}

int mvu_locale_single_byte(GlLocale *ctx) { return ctx == nullptr || ctx->single_byte ? 1 : 0; }

int32_t MVU_ROZ_trim_string_length(const char *text, int32_t limit)
{
    if (text == nullptr || limit <= 0) return 0;
    int32_t total = static_cast<int32_t>(strlen(text));
    if (mvu_debug_on(DBG_LOW | DBG_MVU)) {
        msg_write(DBG_LOW | DBG_MVU, "MVU_ROZ_trim_string_length(%s,%d)", text, limit);
        msg_hexdump(0, text, total);
    }
    GlLocale *ctx = mvu_locale_context();
    int32_t *cell = ctx != nullptr ? _gl_ext_errno(ctx) : nullptr;
    if (cell != nullptr) *cell = 0;
    int32_t used = 0;
    if (mvu_locale_single_byte(ctx)) {
        used = total < limit ? total : limit;
    } else {
        while (used < total) {
            /* Probe at most 4 bytes, and never past the terminator. */
            int32_t left = total - used;
            int32_t probe = left < 4 ? left : 4;
            int32_t size = _qrv_gl_full_mblen(ctx, text + used, probe);
            MVU_DBG(DBG_HIGH | DBG_MVU, "char size %d", size);
            if (size <= 0) break;
            // Stops before a character that would cross the limit: with 2-byte characters and a
            // limit of 5 the result is 4.
            if (used + size > limit) break;
            used += size;
        }
        if (cell != nullptr && *cell != 0) MSGW(MSG_ERROR, "ROZ error %d", *cell);
    }
    MVU_DBG(DBG_LOW | DBG_MVU, "trimed roz string len = %d", used);
    return used;
}

int32_t mvu_create_time_stamp_text(dtime_t *value, const char *text)
{
    GlLocale *ctx = mvu_locale_context();
    int32_t *cell = ctx != nullptr ? _gl_ext_errno(ctx) : nullptr;
    if (cell != nullptr) *cell = 0;
    // A null text is converted as an empty one.
    int32_t rc = dtime_from_formatted_text_gl(value, text != nullptr ? text : "", nullptr);
    if (rc < 0 && cell != nullptr && *cell != 0) MSGW(MSG_ERROR, "ROZ error %d", *cell);
    return rc;
}
