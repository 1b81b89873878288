/*
** The by-reference host-variable interface: field layouts of host type
** codes 201 to 242 converted to typed values and back (rt_hostref.cpp), the
** value functions whose every argument is an address and whose texts are
** blank-padded fields (rt_hostref_fn.cpp), and the statement interface
** driven by name with per-thread host-variable lists (rt_hostref_stmt.cpp).
** The two conversions the runtime core calls are in rt_hostref.h.
*/
#ifndef SQLCLIENT_STMT_RT_HOSTREF_IFACE_H
#define SQLCLIENT_STMT_RT_HOSTREF_IFACE_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_hostref.h"
#include "sqlclient/types/rt_dec.h"

/* ---- field conversions ---- */

/* Errors of the conversions. */
#define HOSTREF_E_OUT_TYPE (-22245)
#define HOSTREF_E_NUM_LONG (-22246)
#define HOSTREF_E_IN_TYPE (-22247)
#define HOSTREF_E_DATE_FMT (-22248)
#define HOSTREF_E_OUT_BINLEN (-22249)
#define HOSTREF_E_PACKED_LONG (-22250)
#define HOSTREF_E_ZONED (-22251)
#define HOSTREF_E_PACKED (-22252)
#define HOSTREF_E_DEC_VALUE (-22253)
#define HOSTREF_E_DATE_LONG (-22254)
#define HOSTREF_E_DATE_TEXT (-22255)
#define HOSTREF_E_DATE_VALUE (-22256)
#define HOSTREF_E_INT2 (-22257)
#define HOSTREF_E_INT4 (-22258)
#define HOSTREF_E_INT4_BE (-22259)
#define HOSTREF_E_IN_BINLEN (-22260)
#define HOSTREF_E_DIGITS (-22262)
#define HOSTREF_E_NO_DIGITS (-22263)
#define HOSTREF_E_BIN_SIZE (-22282)
#define HOSTREF_E_FIT (-22283)

/* The sign a numeric field decodes to or is encoded with. */
#define HOSTNUM_SIGN_NONE 0
#define HOSTNUM_SIGN_POS 1
#define HOSTNUM_SIGN_NEG 2

/* The host form of the sqlca (116 bytes). */
typedef struct host_sqlca_t {
    int32_t sqlcode;
    int16_t sqlerrml;    /* characters of sqlerrmc in use, at most 70 */
    char sqlerrmc[70];   /* blank-padded */
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[8];
} host_sqlca_t;
static_assert(sizeof(host_sqlca_t) == 116, "host_sqlca_t size");
static_assert(offsetof(host_sqlca_t, sqlerrmc) == 6, "host_sqlca_t.sqlerrmc");
static_assert(offsetof(host_sqlca_t, sqlerrp) == 76, "host_sqlca_t.sqlerrp");
static_assert(offsetof(host_sqlca_t, sqlerrd) == 84, "host_sqlca_t.sqlerrd");
static_assert(offsetof(host_sqlca_t, sqlwarn) == 108, "host_sqlca_t.sqlwarn");

/* The SQL type code of a by-reference host type, -1 for 209, 239 and codes
** outside 201..242. */
int32_t hostref_sql_type(int32_t type);
/* Decodes a numeric field copy in place (its sign bytes and overpunched
** digits become plain digit values) and returns its sign (HOSTNUM_SIGN_*).
** Types without a numeric text layout are left as they are. */
int32_t hostnum_normalize(uint8_t *copy, int32_t length, int32_t type);
/* Encodes a field of digit values 0..9 in place with the given sign. */
void hostnum_encode(uint8_t *field, int32_t length, int32_t type, int32_t sign);
/* Copies a numeric field of at most 255 bytes into copy (room for length
** bytes) and normalizes the copy; the sign into *sign. 0 or -22246. */
int32_t hostnum_copy_normalize(const uint8_t *field, int32_t type, uint8_t *copy, int32_t length, int32_t *sign);
/* A binary field of types 217..220, 235..238 to a value; length word as for
** hostref_to_value. 0 or an error (not yet set on the thread). */
int32_t hostbin_to_value(const uint8_t *field, int32_t type, int32_t length, rt_value_t *value);
/* The bytes of such a field as one integer of up to 64 bits: signed into
** *sval or unsigned into *uval by the type; *is_signed tells which. */
void hostbin_to_dec(const uint8_t *field, int32_t type, int32_t nbytes, int64_t *sval, uint64_t *uval,
                    int32_t *is_signed);
/* Bytes of a binary field of the type with the given digit count; 0 when
** it has no size. */
int32_t hostbin_size(int32_t type, int32_t digits);
int32_t hostref_date_to_value(const uint8_t *field, int32_t length, rt_value_t *value);
int32_t hostref_absbin_to_value(const uint8_t *field, int32_t length, rt_value_t *value);
int32_t hostref_bebin_to_value(const uint8_t *field, int32_t type, int32_t length, rt_value_t *value);
int32_t hostref_bin_to_value(const uint8_t *field, int32_t length, rt_value_t *value);
/* The value times 10^scale as a digit string of at most 255 digits (out
** needs 256 bytes, NUL-terminated), the sign into *sign. -1 when the value
** is NULL (the indicator), 0, or a negative error (-22263, -22283, the
** generic conversion's). */
int32_t value_to_digits(const rt_value_t *value, char *out, int32_t scale, int32_t *sign);
int32_t value_to_zoned(const char *digits, int32_t sign, uint8_t *field, int32_t size, int32_t mode,
                       int16_t *indicator);
int32_t value_to_packed(const char *digits, int32_t sign, uint8_t *field, int32_t size, int32_t type);
int32_t value_to_hostbin(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length);
int32_t value_to_hostdate(const rt_value_t *value, uint8_t *field, int32_t length, int16_t *indicator);
int32_t value_to_hostbin_be(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length);
int32_t value_to_hostbin_native(const rt_value_t *value, uint8_t *field, int32_t type, int32_t length);

/* Fills the host sqlca from the calling thread's sqlca; the three outputs
** may be null. Without an SQL state nothing is filled. */
void hostref_get_sqlca(host_sqlca_t *record, int32_t *sqlcode, int32_t *warning, char *sqlstate);
void hostref_get_sqlca_rec(host_sqlca_t *record);

/* The calling thread's scratch buffer of at least size bytes, grown in
** steps of 256; null (and -406 on the thread) when it cannot grow or the
** size is above 2^31 - 1. Freed at the thread's end. */
char *hostref_scratch(int64_t size);
/* Cuts text to 130 characters, appends a carriage return and ends the
** process through rt_fatal_exit. */
[[noreturn]] void hostref_fatal_message(const char *text);

/* ---- value functions (every argument by address) ---- */

/* Copies min(text, field) characters, a last copied newline becomes a
** blank, the rest blank. -22234 when the text was longer, else 0. */
int32_t host_pad_string(const char *text, int32_t text_len, char *field, int32_t field_len);
/* The qualifier of a DATETIME (kind 10) or INTERVAL (kind 14) text into
** *out. 0 or -1261..-1268. */
int32_t qualifier_parse(int32_t kind, const char *text, int16_t *out);
/* The field code of a qualifier word (year 0 .. fraction 12), -1 when it
** names none. */
int32_t qualifier_field_code(const char *word);
/* Reads the next word (blanks skipped, at most 10 characters, lower-cased)
** and an optional parenthesised text (at most 10) from *pos. 0 or -1268. */
int32_t qualifier_next_word(const char **pos, char *word, char *paren, int32_t *has_paren);

int32_t hostref_date_weekday(const int32_t *date, int32_t *weekday);
void hostref_date_to_mdy(const int32_t *date, int32_t *mdy, int32_t *status);
void hostref_date_from_mdy(const int32_t *mdy, int32_t *date, int32_t *status);
void hostref_date_today(int32_t *date);
int32_t hostref_leap_year(const int32_t *year, int32_t *result);
void hostref_date_to_text(const int32_t *date, char *field, const int32_t *length);
void hostref_date_from_mask(int32_t *date, const char *mask, const int32_t *mask_len, const char *text,
                            const int32_t *text_len, int32_t *status);
void hostref_date_to_mask(const int32_t *date, const char *mask, const int32_t *mask_len, char *field,
                          const int32_t *length, int32_t *status);
void hostref_date_from_text(const char *text, const int32_t *length, int32_t *date, int32_t *status);
void hostref_long_fmt(const int32_t *value, const char *mask, const int32_t *mask_len, char *field,
                      const int32_t *length, int32_t *status);
void hostref_float_fmt(const float *value, const char *mask, const int32_t *mask_len, char *field,
                       const int32_t *length, int32_t *status);
void hostref_lower(char *field, const int32_t *length);
void hostref_upper(char *field, const int32_t *length);
void hostref_error_message(const host_sqlca_t *record, char *field, const int32_t *length, int32_t *status);
int32_t hostref_default_connect(void);
int32_t hostref_disconnect_all(int32_t *result);
int32_t hostref_send_interrupt(void);
void hostref_busy_check(int32_t *result);
void hostref_set_init_flags(const int16_t *mode);
void hostref_set_break(const int32_t *timeout, const char *name, const int32_t *name_len, int32_t *status);
void hostref_qualifier_parse(const int32_t *interval, const char *text, const int32_t *length, int16_t *qual,
                             int32_t *status);
void hostref_qualifier_text(const int32_t *interval, const int16_t *qual, char *field, const int32_t *length,
                            int32_t *status);
/* DATETIME and INTERVAL arguments: a text field, the address of its length
** and of its 16-bit qualifier; results padded into a field with the
** address of its length; the status last. */
void hostref_dtime_diff(const char *a, const int32_t *alen, const int16_t *aq, const char *b, const int32_t *blen,
                        const int16_t *bq, char *field, const int32_t *flen, const int16_t *rq, int32_t *status);
void hostref_dtime_add(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv, const int32_t *ilen,
                       const int16_t *iq, char *field, const int32_t *flen, int32_t *status);
void hostref_dtime_sub(const char *dt, const int32_t *dlen, const int16_t *dq, const char *iv, const int32_t *ilen,
                       const int16_t *iq, char *field, const int32_t *flen, int32_t *status);
/* number: 10 bytes of packed decimal with 8 decimals (host type 207). */
void hostref_intv_mul(const char *iv, const int32_t *ilen, const int16_t *iq, const char *number, char *field,
                      const int32_t *flen, const int16_t *rq, int32_t *status);
void hostref_intv_div(const char *iv, const int32_t *ilen, const int16_t *iq, const char *number, char *field,
                      const int32_t *flen, const int16_t *rq, int32_t *status);
void hostref_intv_ratio(const char *a, const int32_t *alen, const int16_t *aq, const char *b, const int32_t *blen,
                        const int16_t *bq, char *number, int32_t *status);
void hostref_dtime_current(char *field, const int32_t *flen, int32_t *status);
void hostref_dtime_extend(const char *dt, const int32_t *dlen, const int16_t *dq, char *field, const int32_t *flen,
                          const int16_t *rq, int32_t *status);
void hostref_intv_extend(const char *iv, const int32_t *ilen, const int16_t *iq, char *field, const int32_t *flen,
                         const int16_t *rq, int32_t *status);
/* Text in a caller's format to standard text of the qualifier, and back:
** -1272 without a text, -1273 without a field or with one too short. */
void hostref_dtime_fmt_in(const char *text, const int32_t *tlen, const char *fmt, const int32_t *fmtlen, char *field,
                          const int32_t *flen, const int16_t *qual, int32_t *status);
void hostref_intv_fmt_in(const char *text, const int32_t *tlen, const char *fmt, const int32_t *fmtlen, char *field,
                         const int32_t *flen, const int16_t *qual, int32_t *status);
void hostref_dtime_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual, const char *fmt,
                           const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status);
void hostref_intv_fmt_out(const char *text, const int32_t *tlen, const int16_t *qual, const char *fmt,
                          const int32_t *fmtlen, char *field, const int32_t *flen, int32_t *status);
int32_t hostref_dtime_in(const char *text, const int32_t *length, struct dtime_t *record);
int32_t hostref_intv_in(const char *text, const int32_t *length, struct intrvl_t *record);
int32_t hostref_dtime_out(const struct dtime_t *record, char *field, const int32_t *length);
int32_t hostref_intv_out(const struct intrvl_t *record, char *field, const int32_t *length);

/* Copies n bytes of src into dst and adds a NUL (dst has n + 1 bytes). */
void hostref_text_nul(char *dst, const char *src, int32_t n);

/* ---- statement interface ---- */

/* The characters of a blank-padded field without its trailing blanks; 0
** when the first byte is NUL or the length is negative. */
int32_t field_text_length(const char *field, const int32_t *length);
/* The last component of a path (after the last '/' or '\\', a leading drive
** letter and colon skipped). Declared also in asf/ns/ns_calls.h. */
char *path_base_name(char *path);
/* Writes the fatal runtime-error banner and the message to standard error
** and ends the process with exit code 1. */
[[noreturn]] void rt_fatal_exit(const char *message);

#endif
