/*
** MATCHES and LIKE matching of plain text: the byte matcher for
** single-byte locales, the matcher of 32-bit wide strings, and the
** multibyte entry that widens its two strings through the client locale.
**
** The caller names the three pattern characters: the many-wildcard (M,
** '*' for MATCHES, '%' for LIKE), the one-wildcard (O, '?' or '_') and the
** escape (E). Character classes ('[...]' with '^' and '-') exist exactly
** when M is '*'. Once the text is used up, trailing pattern blanks and
** many-wildcards still match it; text left over after the pattern never
** does, so callers holding blank-padded CHAR values cut the text's trailing
** blanks first. docs/matching.md describes the rules and how the matcher
** keeps them in time polynomial in the two lengths.
*/
#ifndef SQLCLIENT_TYPES_RT_MATCH_H
#define SQLCLIENT_TYPES_RT_MATCH_H

#include <cstdint>

#include "locale/core/gl_locale.h"
#include "sqlclient/core/rt_thread.h"

/* An invalid escape sequence while the database-mode mark is set. */
#define RT_E_BADESCAPE (-1278)

/* The byte matcher: text (text_len bytes) against pattern (pattern_len
** bytes); a length of 0 or less is an empty string, and NUL bytes within a
** length are ordinary characters. Bytes compare unsigned. 1 match, 0 no
** match. An invalid escape sequence (E followed by anything but E, M or O,
** or with O '?' also '[' or ']'; E as the last pattern byte) sets block's
** escape-warning word to 1 and is matched as the escaped byte itself (a
** final E matches whatever text remains); while rt_db_mode_mark is set it
** instead sets block's conversion status to -1278 and the result is 1, for
** the caller to read the status. Neither string is changed. */
int32_t wildcard_match(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len, char many,
                       char one, char escape, rt_thread_block_t *block);
/* wildcard_match for the calling thread; without client state the
** conversion status is -406 where it can be set and the result is 0. */
int32_t wildcard_match_counted(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                               char many, char one, char escape);

/* The wide matcher over NUL-terminated strings of 32-bit characters, which
** compare as unsigned 32-bit values; otherwise as wildcard_match. */
int32_t wildcard_match_wide(const gl_wchar_t *text, const gl_wchar_t *pattern, gl_wchar_t many, gl_wchar_t one,
                            gl_wchar_t escape, rt_thread_block_t *block);
/* wildcard_match_wide for the calling thread; 2 without client state. */
int32_t wildcard_match_wchar(const gl_wchar_t *text, const gl_wchar_t *pattern, gl_wchar_t many,
                             gl_wchar_t one, gl_wchar_t escape);

/* Two NUL-terminated multibyte strings of the client locale, widened with
** the locale's conversion method and matched with wildcard_match_wide and
** the escape '\'. 1, 0; -1 when the locale cannot be readied, a buffer
** cannot be allocated or a conversion fails (the locale's error cell set).
** The calling thread's form returns -406 without client state. */
int32_t wildcard_match_mb(const char *text, const char *pattern, gl_wchar_t many, gl_wchar_t one);
int32_t wildcard_match_mb_st(const char *text, const char *pattern, gl_wchar_t many, gl_wchar_t one,
                             rt_thread_block_t *block);

#endif
