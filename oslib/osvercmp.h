/*
** Comparison of dotted version strings ("7.0.4.27"): fields separated by
** '.', '-' or '_', each a decimal number or text.
*/
#ifndef OSLIB_OSVERCMP_H
#define OSLIB_OSVERCMP_H

/* -1 when a is older than b, 0 when equal, 1 when newer. Numbers compare by
** value, text by its bytes; a separator sorts before text, and a version
** that ends sorts before one that goes on. Both must be given (null: 0). */
int os_version_compare(const char *a, const char *b);

#endif
