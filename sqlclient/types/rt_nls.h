/*
** The locale's character rules for SQL values: the process-wide byte class
** table with its case maps and the old NLS mode (DBNLS) that rebuilds them
** from the C library's classification; case conversion of values and names
** in the client locale; comparison of blank-padded character values by the
** locale's collation; and the C library's locale categories set to the
** user's regional language.
*/
#ifndef SQLCLIENT_TYPES_RT_NLS_H
#define SQLCLIENT_TYPES_RT_NLS_H

#include <cstdint>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_locale.h"
#include "sqlclient/core/rt_thread.h"

/* The byte class table and its case maps are the locale library's ASCII
** tables: one table, so that a rebuild reaches every reader. Entry 0 stands
** for end of file, entry c + 1 for byte c. */
#define rt_byte_class_table ascii_class_table
#define rt_byte_lower_map ascii_lower_map
#define rt_byte_upper_map ascii_upper_map
#define RT_BYTE_CLASS_ENTRIES 257

/* Case operation codes. */
#define RT_CASE_UPPER 41
#define RT_CASE_LOWER 42

/* Errors. */
#define RT_E_NLSMEM (-1211)     /* no memory for the comparison's copies */
#define RT_E_NLSCHAR (-202)     /* an invalid or NUL character in a value */
#define RT_E_BADCHAR (-941)     /* a character not valid in the code set */
#define RT_E_SETCOLLATE (-7204) /* the C library's categories that failed */
#define RT_E_SETCTYPE (-7206)
#define RT_E_SETMONETARY (-7207)
#define RT_E_SETNUMERIC (-7208)
#define RT_E_SETTIME (-7209)

/* ---- comparison of character values ---- */

/* Order of a (na bytes) and b (nb bytes) in ctx, trailing blank characters
** ignored: <0, 0, >0. On error 0, with the code in *status and in ctx's
** error cell: -1211 no memory, -23102 the library ran out of memory, -202
** an invalid or NUL character. The calling thread's form reports -23102
** without client state. */
int32_t rt_nls_compare_chars(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                             int32_t *status);
int32_t rt_nls_compare(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                       int32_t *status, rt_thread_block_t *block);
/* The comparison through wide characters (multibyte contexts). */
int32_t rt_nls_compare_wide(GlLocale *ctx, const char *a, int32_t na, const char *b, int32_t nb,
                            int32_t *status, rt_thread_block_t *block);
/* Decodes the *len bytes of value into out (room for *len + 1 values),
** dropping trailing blank characters, and sets *len to the values kept.
** 0, or -202 (also in ctx's cell) for an invalid, cut or NUL character. */
int32_t rt_nls_to_wide(GlLocale *ctx, const char *value, int32_t *len, gl_wchar_t *out);
/* Bytes of value (n bytes) before its trailing blank characters; without a
** context, before its trailing spaces. */
int32_t rt_nls_trimmed_length(GlLocale *ctx, const char *value, int32_t n);
/* 1 when low <= c <= high in the client context's collation, else 0. */
int32_t rt_nls_in_range(gl_wchar_t c, gl_wchar_t low, gl_wchar_t high);
/* The same in ctx; by code point for a null or code-order context. */
int32_t rt_nls_in_range_ctx(GlLocale *ctx, gl_wchar_t c, gl_wchar_t low, gl_wchar_t high);
/* The session block's scratch buffer of at least size bytes (grown in
** 128-byte steps, kept for the thread's life), or null (no memory, a size
** that does not fit, no session block; the thread form without client
** state). */
void *rt_nls_scratch(int64_t size, rt_thread_block_t *block);
void *rt_nls_scratch_thread(int64_t size);
/* The C library's strcoll of the values without their trailing spaces;
** *status -1211 when the copies cannot be made (result 0). */
int32_t rt_nls_strcoll_trim(const char *a, const char *b, int32_t n, int32_t *status);
int32_t rt_nls_strcoll_padded(const char *a, int32_t na, const char *b, int32_t nb, int32_t *status);

/* ---- the old NLS mode ---- */

/* DBNLS: 1 for "1", 2 for "2", else 0. */
int32_t rt_dbnls_mode(void);
/* The user's regional language name, read once ("C" when no copy can be
** made); threads asking at once wait for the one copy. */
const char *rt_nls_langname(void);
/* Sets the C library's collation, character-type, monetary, numeric and
** time categories to the language name: 0, or the code of the first that
** failed (-7204, -7206, -7207, -7208, -7209). */
int32_t rt_nls_setlocale(int32_t mode, rt_thread_block_t *block);
int32_t rt_nls_setlocale_api(int32_t mode);
/* One category (1 to 5) named by its variable: 0 or an error. */
int32_t rt_nls_setlocale_one(const char *name, int32_t category, int32_t mode, rt_thread_block_t *block);
int32_t rt_nls_setlocale_one_api(const char *name, int32_t category, int32_t mode);
/* The C library's collation category set to the language name: 0, or
** -7204 (also in *status). */
int32_t rt_nls_set_collate(const char *value, int32_t *status);
/* With DBNLS "1" or "2" the five categories set and the mode returned (the
** session status gets 0x2); otherwise the categories set and 0; an error
** of the setting; -406 without client state. */
int32_t rt_nls_categories(void);
/* rt_nls_categories, then the settings' NLS copies refreshed when it gave
** a mode. */
int32_t rt_nls_categories_refresh(void);

/* ---- byte classes ---- */

/* Once per process: with DBNLS "1" or "2" the C library's character type
** set to the user's default and the tables rebuilt (-1 when the category
** could not be set; rebuilt all the same); otherwise the high half put back
** to its initial classes. 0, -1; the thread form -1 without client state.
** A thread that calls while another runs the set-up waits for its end and
** gets 0, as every later call does. */
int32_t rt_dbnls_init(void);
int32_t rt_dbnls_init_state(rt_thread_block_t *block);
/* The C library's character type set to the language name (-7206 when it
** cannot be) and the tables rebuilt (-406 without client state); 0. */
int32_t rt_nls_set_ctype(const char *value);
/* Rebuilds the class table and maps from the C library's classification
** in its current locale, and the block's session copies. The new set is
** made aside and published whole (gl_byte_tables_publish): a thread
** reading meanwhile gets answers of the old set or of the new one. 0; the
** thread form -1 without client state. */
int32_t rt_nls_tables_build(rt_thread_block_t *block);
int32_t rt_nls_tables_thread(void);
/* Bytes 0x80 to 0xFF back to their initial classes (a new set published
** whole, only when a byte differs). */
void rt_nls_tables_default_high(void);

/* ---- case conversion in the client locale ---- */

/* text (NUL-terminated) changed in place; never longer than before (a
** longer result is cut at the text's length). Nothing for null, without
** client state, without a ready locale or without memory. */
void rt_lowercase(char *text);
void rt_uppercase(char *text);
void rt_lowercase_state(char *text, rt_thread_block_t *block);
void rt_uppercase_state(char *text, rt_thread_block_t *block);
void rt_case_convert_api(int32_t code, char *text);
void rt_case_convert(int32_t code, char *text, rt_thread_block_t *block);
/* Converts the n bytes of in into out (n bytes; may be in itself): each
** character whole or not at all, the rest of out filled with NULs. 0, or
** -941 at a character that is not valid in the code set (the output up to
** it converted, the rest of out unchanged). Uses the calling thread's
** client context. */
int32_t rt_case_convert_buf(int32_t code, const char *in, char *out, int32_t n);
/* Each word's first letter upper case, its other letters lower case. 0 or
** -941, as above. */
int32_t rt_case_capitalize(const char *in, char *out, int32_t n);

#endif
