/*
** Variable-length data descriptors: the program's holder of one LVARCHAR
** or variable-size user-defined value (buffer, bytes in use, buffer size,
** flags). The program keeps a pointer to its descriptor; every call takes
** the address of that pointer so that it can make the descriptor on first
** use. The runtime sizes and frees a buffer only while VAR_RTALLOC says it
** owns it; a buffer the program owns is never freed behind its back.
*/
#ifndef SQLCLIENT_COMPLEX_RT_VARDESC_H
#define SQLCLIENT_COMPLEX_RT_VARDESC_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_host.h"

/* The program's name of the record: flags, length (used), size (capacity),
** data (buffer), in that order. */
typedef rt_var_desc_t var_desc_t;
#define VAR_RTALLOC RT_VARDESC_REALLOC /* 1: the runtime owns and sizes the buffer */
#define VAR_ISNULL RT_VARDESC_NULL     /* 2: the value is NULL */

#define RT_E_VAR_NO_DESC (-1820)  /* no descriptor (setlen, getlen, getdata) */
#define RT_E_VAR_BAD_ARG (-1822)  /* no descriptor, bad mode, size or length */
#define RT_E_VAR_TOO_BIG (-1823)  /* a length above the buffer's size */

extern "C" {
/* Public calls. Each clears the sqlca of the calling thread, records its
** failure there and returns the thread's SQLCODE (0 on success), or -1
** without client state, unless said otherwise. */

/* Makes a zeroed descriptor with VAR_RTALLOC when *desc is null (-406). */
int32_t rt_var_create(var_desc_t **desc);
/* mode 1 sets VAR_RTALLOC; mode 0 clears it and empties the descriptor
** (the buffer is freed only when the runtime owned it); other modes -1822.
** A missing descriptor is made first. */
int32_t rt_var_flag(var_desc_t **desc, int32_t mode);
/* A zeroed buffer for n bytes (n + 1 allocated): made when there is none,
** replaced when a runtime-owned one is smaller, zeroed over n + 1 bytes
** when it is large enough. A program-owned buffer smaller than n is -1823
** and stays. n <= 0: -1822. A missing descriptor is made first. */
int32_t rt_var_alloc_data(var_desc_t **desc, int32_t n);
/* Frees the buffer; length and size become 0. -1822 without a descriptor. */
int32_t rt_var_release_data(var_desc_t **desc);
/* Copies n bytes in, clears VAR_ISNULL and sets the length to n. A missing
** descriptor is made with a buffer for n bytes; a runtime-owned buffer
** grows as needed. -1822 for n < 0, null bytes, or a program-owned
** descriptor without a buffer; -1823 when a program-owned buffer is
** smaller than n. */
int32_t rt_var_setdata(var_desc_t **desc, const char *bytes, int32_t n);
/* Sets the length to n (0 <= n <= size): -1823 above the size (the length
** stays), -1822 below 0, -1820 without a descriptor. */
int32_t rt_var_setlen(var_desc_t **desc, int32_t n);
/* mode 1 sets VAR_ISNULL, 0 clears it; other modes and a missing
** descriptor -1822. */
int32_t rt_var_setnull(var_desc_t **desc, int32_t mode);
/* 1 when VAR_ISNULL is set, 0 when not, -1822 without a descriptor. */
int32_t rt_var_isnull(var_desc_t **desc);
/* The length; -1820 without a descriptor. */
int32_t rt_var_getlen(var_desc_t **desc);
/* The buffer; null when the value is NULL, without a descriptor (sqlcode
** -1820) or without client state. */
char *rt_var_getdata(var_desc_t **desc);
/* Frees the buffer (whoever owns it: the call promises it) and the
** descriptor, and sets *desc to null; nothing without a descriptor. */
int32_t rt_var_free(var_desc_t **desc);

/* Runtime calls: the sqlca is not touched. */

/* Makes the descriptor when *desc is null: 0 or -406. */
int32_t rt_var_alloc(var_desc_t **desc);
/* Frees the buffer, data null, length and size 0: 0, or -1822 without a
** descriptor. */
int32_t rt_var_free_data(var_desc_t **desc);
/* The bodies of the three public calls of the same name, given the thread
** block (its SQL state takes the result). */
int32_t rt_var_alloc_data_st(var_desc_t **desc, int32_t n, rt_thread_block_t *block);
int32_t rt_var_release_data_st(var_desc_t **desc, rt_thread_block_t *block);
int32_t rt_var_setdata_st(var_desc_t **desc, const char *bytes, int32_t n, rt_thread_block_t *block);
}

#endif
