/*
** Byte and string routines used throughout the system in place of the
** standard library's. Most accept null pointers; several take the source
** before the destination. Comparison results are -1, 0 or 1.
*/
#ifndef OSLIB_OS_STRING_H
#define OSLIB_OS_STRING_H

#include <cstdint>
#include <cstring>

extern "C" {
/*
** Copies len bytes from src to dst. Areas that overlap give the result of a
** copy through an intermediate buffer. Nothing happens when either pointer
** is null or len is 0 or less. Inline: row rebuilds and value copies call
** it for a few bytes at a time.
*/
inline void block_copy(const void *src, void *dst, int32_t len)
{
    if (src != nullptr && dst != nullptr && len > 0 && src != dst) std::memmove(dst, src, (size_t)len);
}
void block_copy_bytewise(const void *src, void *dst, int32_t len);
void mem_fill(void *dst, int32_t len, int value);
int mem_all_equal(const void *bytes, int32_t len, int value);
void str_append(const char *src, char *dst);
void str_copy(const char *src, char *dst);
char *str_copy_bounded(const char *src, char *dst, int32_t n);
int32_t str_length(const char *s);
int32_t str_length_bounded(const char *s, int32_t n);
char *str_find_char(const char *s, int value);
int str_compare(const char *a, const char *b);
int str_compare_nocase(const char *a, const char *b);
int str_compare_to_blank(const char *a, const char *b, int32_t n);
int str_compare_padded(const char *a, int32_t alen, const char *b, int32_t blen);
int32_t trimmed_length(const char *field, int32_t len);
int32_t trimmed_length_locale(const char *field, int32_t len);
void str_trim_trailing(char *s, int32_t len);
}

#endif
