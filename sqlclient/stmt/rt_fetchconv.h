/*
** Conversions and checks for fetched values: text from the database code
** set into a receiver of fixed size, the variable-length value image
** (LVARCHAR, user-defined types, BOOLEAN) into its receivers, a receiver
** checked against the description sent to the server, and a received row
** or collection type checked against the declared one.
*/
#ifndef SQLCLIENT_STMT_RT_FETCHCONV_H
#define SQLCLIENT_STMT_RT_FETCHCONV_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"

struct CvoConverter;
struct coll_typeinfo_t;

#define RT_E_UDT_TOO_SMALL (-1821)
#define RT_E_RECV_CHANGED (-1820)
#define RT_E_ROWTYPE (-1818)
#define RT_E_CUT_IMAGE (-1219)
#define RT_E_CONV_INVALID (-23103)
#define RT_E_CONV_OTHER (-23113)

/* Converts srclen bytes of src with cv (a copy when null) into dst of
** dstsize bytes. pad >= 0: the rest of dst is filled with that byte;
** pad < 0: a terminator follows the text (dst keeps a byte for it). The
** bytes produced; when dst filled up with input left, dstsize and
** *truncated (may be null) the input bytes not converted (at most
** 32,767). A dstsize of 0 or less writes nothing and reports the whole
** input as cut. -1 with -23103 (invalid or incomplete input) or -23113
** recorded as locale error and sqlcode; -1 without client state. */
int32_t rt_fetch_convert_text(struct CvoConverter *cv, const char *src, int32_t srclen, char *dst,
                              int32_t dstsize, int32_t *truncated, int32_t pad);

/* Stores the variable-length value image at image (avail bytes of the row
** from there on) into recv by the receiving host type. *stored_len is the
** image's size, *indicator -1 for NULL, 0, or the length of a value cut.
** 0, or -1219 (an image that runs past avail), -1821, -406. */
int32_t rt_unpack_varlen_value(int32_t host_type, const uint8_t *image, int32_t avail, int32_t *stored_len,
                               int16_t *indicator, sqlvar *recv, rt_sql_state_t *state);

/* 0 when recv's wire type and names are those of the copy entry sent, -1
** otherwise. */
int32_t rt_recv_type_same(const sqlvar *recv, const sqlvar *copy, int32_t wire_type);
/* rt_recv_type_same and the length rule: 0, or -1 with -1820 set. */
int32_t rt_recv_check(const sqlvar *recv, const sqlvar *copy, int32_t wire_type, int32_t host_type,
                      rt_sql_state_t *state);

/* 0 when received agrees with declared (null declared: 0); distinct types
** and unset lengths are taken over into declared. Else -1818. */
int32_t rt_rowdesc_compatible(struct coll_typeinfo_t *declared, const struct coll_typeinfo_t *received);

#endif
