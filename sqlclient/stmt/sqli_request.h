/*
** Request messages of the SQLI protocol that need neither text conversion
** nor a statement object: the lengths whose width depends on the server,
** the messages that are only their code, the statement id, ROLLBACK WORK,
** the two FETCH requests, the savepoint messages, the handle release, the
** two list encoders and the name-list request; after them, the messages
** that carry text in the database code set.
**
** Every encoder writes into the stream of the current connection of the
** given thread SQL state and answers 0, or -1 when there is no such
** connection or the stream refuses the bytes (a send failed before; the
** stream has recorded why). A request is ended with sqli_send_end.
*/
#ifndef SQLCLIENT_STMT_SQLI_REQUEST_H
#define SQLCLIENT_STMT_SQLI_REQUEST_H

#include <cstdint>

struct rt_sql_state_t;
struct sqli_stream_t;

/* Capability byte 7 bit 0x02: lengths are 32-bit, texts may pass 65,535. */
#define SQLI_CAP7_LONG_LENGTH 0x02

/* The stream of state's current connection; null without one. */
sqli_stream_t *sqli_state_stream(rt_sql_state_t *state);

/* Writes length as i32 when caps (16 capability bytes) have byte 7 bit
** 0x02, else as i16. -1 without writing for a negative length, or one above
** 65,535 in the 16-bit form. */
int32_t sqli_put_length(rt_sql_state_t *state, const uint8_t *caps, int32_t length);

/* Reads a length written the same way: 0..65535 in the 16-bit form; the
** 32-bit form as received, so a negative value (also what a lost
** connection reads as) is for the caller to refuse. -1 without a stream. */
int32_t sqli_get_length(rt_sql_state_t *state, const uint8_t *caps);

/* A message that is only its code (6, 7, 10, 11, 16, 19, 22, 24, 26, 35,
** 37, 43, 49, 59, 87, 108, 111, 115, 124, and 40, 53, 56, 84, 109, 128). */
int32_t sqli_put_code(int32_t code, rt_sql_state_t *state);

/* Message 4: the statement id that the next message acts on. */
int32_t sqli_put_stmt_id(int32_t id, rt_sql_state_t *state);

/* Message 20 and an i16 0: ROLLBACK WORK. */
int32_t sqli_put_rollback(rt_sql_state_t *state);

/* Messages 137 (name and option), 138 and 139; the name goes as it is (a
** counted string, so at most 65,535 bytes: -1 without writing beyond). */
int32_t sqli_put_savepoint(const char *name, int32_t option, rt_sql_state_t *state);
int32_t sqli_put_release_savepoint(const char *name, rt_sql_state_t *state);
int32_t sqli_put_rollback_to(const char *name, rt_sql_state_t *state);

/* Message 9, FETCH NEXT: the fetch buffer size as i32 when the connection
** has capability byte 2 bit 0x20 or byte 7 bit 0x01, else as i16 (-1
** without writing for a size outside 0..65535 then, or a negative size);
** then, when the connection has capability byte 1 bit 0x40 or 0x80, the
** array size as i16: array_size when 0 or more (the value the FETCH read
** once), else the process-wide rt_fetch_array_size. */
int32_t sqli_put_fetch(int32_t size, rt_sql_state_t *state, int32_t array_size = -1);

/* Message 23, scroll FETCH: i16 direction, i32 position and the fetch
** buffer size as i32 when the connection has capability byte 2 bit 0x20 or
** byte 7 bit 0x01, else as i16 (-1 without writing for a size outside
** 0..65535 then, or a negative size). */
int32_t sqli_put_scroll_fetch(int32_t direction, int32_t position, int32_t size, rt_sql_state_t *state);

/* Message 105: release of a server-side handle. */
int32_t sqli_put_free_handle(int32_t handle, rt_sql_state_t *state);

/* Each string of the null-terminated list as a counted string, then i16 0.
** A null list writes the i16 0 alone. */
int32_t sqli_put_string_list(const char *const *list, rt_sql_state_t *state);

/* i16 total (the word lengths and one blank between each two words), the
** words separated by single blanks, the pad when the total is odd; a null
** or empty list writes i16 0. -1 without writing when the total passes
** 65,535. */
int32_t sqli_put_word_list(const char *const *list, rt_sql_state_t *state);

/* Message 32: code, the caller's i16 value (passed through as it is) and
** the string list as sqli_put_string_list writes it. -1, nothing written,
** when a string passes 65,535 bytes; -1 when the stream refuses the bytes. */
int32_t sqli_put_name_list_request(int32_t value, const char *const *list, rt_sql_state_t *state);

/* ---- texts that travel in the database code set ----
** Each text is converted with the client-to-database converter of the
** thread's locale state; when the process-wide DBAPICODE translation is
** switched on, statement texts go through its outgoing hook instead (same
** length). Errors are also set as the thread's sqlcode. */

/* The process-wide DBAPICODE switch (0 off) and its two translation hooks
** (dst gets len bytes and a terminator). Until the translation tables are
** loaded by connect both hooks are a plain copy and the switch is off. */
extern int32_t sqli_dbapicode_active;
extern void (*sqli_dbapicode_to_db)(const char *src, char *dst, int32_t len);
extern void (*sqli_dbapicode_from_db)(const char *src, char *dst, int32_t len);

/* Message 1 from the null-terminated array of pieces, with the caller's
** marker count: the pieces are sent one after the other and padded once.
** 0; -460 (nothing written) for a total above 65,535 without capability
** byte 7 bit 0x02; the locale error when a piece cannot be converted (what
** was written stays: the caller abandons the request); -1 without a
** connection or when the stream refuses the bytes. */
int32_t sqli_put_command_text(const char *const *pieces, int32_t markers, rt_sql_state_t *state);

/* Message 2: the text's marker count and the text without its trailing
** blanks (an all-blank text has length 0). 0, or -1 with sqlcode -202 (a
** byte sequence that is no character of the client locale), the locale
** error (conversion failed) or -460 (too long for the connection); nothing
** is written on those failures. */
int32_t sqli_put_prepare_text(const char *text, rt_sql_state_t *state);

/* Message 3 with the cursor name (at most 128 bytes once converted; a name
** that cannot be converted goes as it is). 0 or -1. */
int32_t sqli_put_cursor_name(const char *name, rt_sql_state_t *state);

/* Message 36: the database name and the caller's mode. 0; the locale error
** (nothing written) when the name cannot be converted; -1 without a
** connection or when the stream refuses the bytes. */
int32_t sqli_put_database(const char *name, int32_t mode, rt_sql_state_t *state);

/* Message 1 with the text of the named file (read in text mode, converted,
** never translated) and no markers. 0, or: -461 name above 260 bytes, file
** missing or unreadable, or more than 65,535 bytes to send without
** capability byte 7 bit 0x02; -406 no memory; -463 a read or conversion
** failed (message 40 written after a failed conversion); -462 the close
** failed (message 40 follows the message). -1 without a connection. */
int32_t sqli_put_file_text(const char *filename, rt_sql_state_t *state);

#endif
