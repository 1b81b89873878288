/*
** Ordering of names in the client locale, for sorted name lists.
*/
#ifndef SQLCLIENT_CORE_RT_NAMECMP_H
#define SQLCLIENT_CORE_RT_NAMECMP_H

#include <cstdint>

/* a and b are addresses of text pointers (the form qsort passes): less than,
** equal to or greater than 0 in the calling thread's client locale -- byte
** order in a single-byte locale, the locale library's multibyte compare
** otherwise. A null text sorts before every text. */
int rt_name_compare(const void *a, const void *b);

#endif
