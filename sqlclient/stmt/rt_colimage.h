/*
** Column images of host values: one program value turned into the stored
** form of a column (the form fetched rows arrive in), written into an
** insert cursor's row buffer; and three small conversion entries of the
** public layer.
**
** What is distrusted: the program's value (its length, its terminator, its
** indicator) and the room left in the row buffer. An image is measured
** before a byte of it is written and is never written past the room the
** caller gives; the program's own variables are only read.
*/
#ifndef TREVASK_SQLCLIENT_STMT_RT_COLIMAGE_H
#define TREVASK_SQLCLIENT_STMT_RT_COLIMAGE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

struct rt_value_t;
struct rt_colrec_t;

/* Codes of a column image. */
#define RT_E_HOSTVAR_TYPE (-415)   /* host value of an unknown type or that cannot be read */
#define RT_E_DEC_FIT (-1226)       /* DECIMAL value too large for the column */
#define RT_E_IMAGE_ROOM (-403)     /* the image does not fit the row's room */

/* The three values a column image hands on to the general conversion: the
** use-declared flag, the declared (source) type and declared length of a
** distinct column; all 0 for an ordinary column. */
typedef struct rt_image_decl_t {
    int32_t use_declared;
    int32_t declared_type;
    int32_t declared_length;
} rt_image_decl_t;

/* Writes the image of host value var for a column of type coltype and
** length collen at dst, which has room bytes; *used gets the image's
** length. Common pairs of host and column type are written directly, the
** others through a typed value. Returns 0; -1 after -415 or a conversion
** error went through the insert cursor's failure routine (the rows
** buffered in stmt are sent first; nothing is reported without stmt); or
** the sqlcode of an error set directly (-1226, -403 when the image would
** not fit room, -1279 when the connection refuses to cut a text). */
int32_t rt_put_value_image(rt_statement_t *stmt, const sqlvar *var, uint8_t *dst, int64_t room, int32_t coltype,
                           int32_t collen, rt_sql_state_t *state, const rt_image_decl_t *decl, int32_t *used);

/* The bytes of the image rt_put_value_image writes for a collection or
** row host value var (SQL type 19 to 23 or host type 118 or 123): the value
** image EXECUTE sends, its change log merged into its data first, or the
** fixed NULL shape for a NULL. -1 when it cannot be measured (the image
** then fails and says why). */
int64_t rt_put_coll_image_length(const sqlvar *var, rt_sql_state_t *state);

/* Whether the row packer works on a copy of a value of host or SQL type t
** (its low byte) as a text: the character types. */
bool rt_put_text_host(int32_t t);
/* The row packer's common case: writes the images of vars[i] for columns
** cols[i], i from 0, while each value is a plain direct pair: a host or
** SQL type written directly into the column's type, a data pointer, its
** NULL-ness by sqlnull (or no indicator at all), no large-object locator,
** and for a character value texts_as_is (the text goes in as the program
** holds it: no converter, no partial character to blank). Returns the
** number of columns written, *pos past their images; at the first value
** that is not plain nothing of it is done or reported, and the caller goes
** on with rt_put_value_image from there. When a plain value's image fails,
** *failed gets what rt_put_value_image would have returned for it (not 0)
** and the same code and failure routine have run. The bytes, codes and
** failures are those of rt_put_value_image value by value. */
int32_t rt_put_plain_images(rt_statement_t *stmt, const sqlvar *vars, const struct rt_colrec_t *cols, int32_t n,
                            bool texts_as_is, uint8_t **pos, uint8_t *end, rt_sql_state_t *state, int32_t *failed);
/* The same for a typed value (always through the general conversion). */
int32_t rt_put_typed_image(rt_statement_t *stmt, struct rt_value_t *value, uint8_t *dst, int64_t room,
                           int32_t coltype, int32_t collen, rt_sql_state_t *state, const rt_image_decl_t *decl,
                           int32_t *used);

/* The bytes an image of column type coltype (length collen) takes when
** written at image: the header's length for the variable-length items and
** collection images, the length byte for compact VARCHAR (varchar_flag),
** else the column's stored length. -1 when the header runs past held. */
int32_t rt_image_length(int32_t coltype, int32_t collen, const uint8_t *image, int64_t held, int32_t varchar_flag);

/* Converts the host variable at hostvar (host type, host length; sqlnull
** style indicator ind, may be null) into the stored form of a column type
** and length at dst. With null_to_empty a NULL character value becomes an
** empty one. The thread's conversion error is cleared first; the result
** is the conversion error, also set as the sqlcode. dst must hold
** value_stored_size(coltype, collen) bytes. */
int32_t rt_hostvar_to_stored(const void *hostvar, int32_t host_type, int32_t host_length, const int16_t *ind,
                             void *dst, int32_t coltype, int32_t collen, int32_t null_to_empty);

/* rt_convert_any for the calling thread: -1 without client state. */
int32_t rt_convert_any_api(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                           int32_t dst_len);

/* Sets the calling thread's sqlcode to n - 400 (-2147483648 when that
** would pass it); nothing without client state. */
void rt_set_sqlcode_minus400(int32_t n);

#endif
