/*
** Locale checks of the table-level restore: the database locale and its
** default, whether two locale names share a code set, cutting a multibyte
** text to a byte limit on a character boundary, and a DATETIME read in the
** locale's own format. All of it works through the client runtime's locale
** context, which the engine readies at start-up.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_ROZ_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_ROZ_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"
#include "sqlclient/types/rt_dtime.h"

#define MVU_DEFAULT_LOCALE "en_US.819"
/* Longest database locale text kept (characters). */
#define MVU_LOCALE_NAME_MAX 128
/* The code set of two locale names differs, or a name does not resolve. */
#define MVU_E_CODESET (-23197)

/* The database locale: DB_LOCALE cut to 128 characters, or "en_US.819";
** fixed by the first call (thread-safe), never null. */
const char *mvu_default_locale(void);
/* 0 when both names resolve to the same code set (a missing name counts
** as "en_US.819"), else -23197. */
int MVU_ROZ_SameCodeset(const char *a, const char *b);
/* MVU_ROZ_SameCodeset of name and the database locale. */
int mvu_same_db_codeset(const char *name);
/* Bytes of the longest run of whole characters of text that fits in limit
** bytes; never reads past text's terminator. */
int32_t MVU_ROZ_trim_string_length(const char *text, int32_t limit);
/* value read from text in the locale's DATETIME format: the conversion's
** result (negative: failure, "ROZ error %d" with the locale error). */
int32_t mvu_create_time_stamp_text(dtime_t *value, const char *text);

/* The engine's locale context (the client locale, readied on first use), or
** null when none can be had. */
GlLocale *mvu_locale_context(void);
/* 1 when ctx is a single-byte locale (or null). */
int mvu_locale_single_byte(GlLocale *ctx);

#endif
