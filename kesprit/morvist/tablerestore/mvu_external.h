/*
** External output files of the table-level restore: a command whose
** target is a file gets the file opened at set-up, one record per restored
** row (raw column images, or delimited text), and the file closed at the
** end. Records collect in the handle's output buffer.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_MVU_EXTERNAL_H
#define KESPRIT_MORVIST_TABLERESTORE_MVU_EXTERNAL_H

#include <cstdint>

#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"

/* Opens the external output of handle for command (the temporary table of
** the target, the delimiter, the file): 0 / -1. */
int MVU_ExternalOpen(mvu_handle_t *handle, mvu_command_t *command);
/* Appends one record for row: 0, or -1 with the row taken back out of the
** buffer (nothing of it is written). */
int mvu_external_write(mvu_handle_t *handle, mvu_tuple_t *row);
/* Writes out the rest and closes the output: 0; 1 when the last write or
** the close failed; -1 for a handle without an external format. */
int MVU_ExternalClose(mvu_handle_t *handle);

/* Opens the command's data file (created 0664, truncated), the handle's
** output fd: 0, or -1 with fd -1. */
int RawOpen(mvu_handle_t *handle, mvu_command_t *command);
/* Writes out the buffer and closes the fd (taken as open from 0 on): 0, or
** 1 when either failed. The buffer is freed. */
int RawClose(mvu_handle_t *handle);
/* One raw record: the selected columns in source order (RawWrite) or in
** target order (RawWrite2), then the row's BYTE/TEXT data; one delimited
** line (DelimWrite). 0 / -1. */
int RawWrite(mvu_handle_t *handle, mvu_tuple_t *row);
int RawWrite2(mvu_handle_t *handle, mvu_tuple_t *row);
int DelimWrite(mvu_handle_t *handle, mvu_tuple_t *row);
/* Opens path as RawOpen does; *fd the descriptor or -1. 0 / -1. */
int DebugOpen(int32_t *fd, const char *path);
/* The delimiter: the first character of DBDELIMITER, else '|'; also
** whether the client's decimal point is "." (mvu_decimal_text). */
void mvu_set_delimiter(void);

/* Appends (each makes room first; -1 when no room can be made). The text
** and byte forms put a backslash before the delimiter, a backslash and a
** newline, then the delimiter. */
int move_string_to_buffer(mvu_handle_t *handle, const char *text, int32_t n, char delimiter, int trim);
int move_text_to_buffer(mvu_handle_t *handle, const char *bytes, char delimiter, int32_t n);
int move_hex_to_buffer(mvu_handle_t *handle, const char *bytes, char delimiter, int32_t n);
int move_char_to_buffer(mvu_handle_t *handle, char c);
int move_newline_to_buffer(mvu_handle_t *handle);
int move_bytes_to_buffer(mvu_handle_t *handle, const void *bytes, int32_t n);
int move_zeros_to_buffer(mvu_handle_t *handle, int32_t n);
/* Writes out the complete records of the buffer: 0, or -1 ("Failed to
** write data error %d") keeping the bytes not written. */
int flush_buffer(mvu_handle_t *handle);
/* Room for more than n bytes (writing out, then growing): 0 / -1. */
int size_buffer(mvu_handle_t *handle, int32_t n);
/* Bytes the column of the given type takes at bytes (left bytes of the row
** from there), advancing *nominal by its nominal width; -1 when its length
** word lies past the row. */
int32_t raw_column_length(int16_t type, int16_t length, const uint8_t *bytes, int32_t left, uint32_t *nominal);
/* The delimited text of a DECIMAL or MONEY value (its own places, as the
** client library's fixed-point formatter writes it) into buf (at least 200
** bytes), NUL-ended, without the formatter: its length, or -1 for a value
** the formatter is left to write (NULL, zero, not in normal form) or while
** the client locale's decimal point is not ".". The point is looked at
** again by every mvu_set_delimiter (each open of an external output). */
int32_t mvu_decimal_text(const struct dec_t *value, char *buf);

#endif
