/*
** What a server can do, worked out right after a connection is made: the
** protocol negotiation that fills the connection's capability bytes (an
** exchange of capability bytes at level 316, a fixed table for levels 301
** to 315, the server's version text for a server that gives no level), the
** settings that follow from the bits (long identifiers, the float data
** mode, varchar padding), the two connect-time exchanges the bits may ask
** for (files named by the server, prompts answered by the application's
** callback), the server information query and the accessors of what the
** negotiation stored.
**
** Every count and length the server sends is read unsigned and bounded by
** the room it goes into before a byte is stored; what does not fit is read
** and dropped so that the stream stays in step. Like every field group of
** the stream, a run of bytes of odd length is followed by a pad byte.
*/
#ifndef SQLCLIENT_STMT_SQLI_NEGOTIATE_H
#define SQLCLIENT_STMT_SQLI_NEGOTIATE_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"

/* Message codes of the negotiation and the exchanges. */
enum {
    SQLI_MSG_VERSION = 53,        /* client asks for the version text; server answers */
    SQLI_MSG_BYE = 56,
    SQLI_MSG_SERVER_INFO = 81,
    SQLI_MSG_TRACE_LEVEL = 110,   /* only in the protocol trace, never sent */
    SQLI_MSG_CAPS = 126,          /* capability bytes, both ways */
    SQLI_MSG_EXCHANGE_DONE = 127,
    SQLI_MSG_EXCHANGE_OPEN = 128,
    SQLI_MSG_EXCHANGE_REQUEST = 129,
    SQLI_MSG_EXCHANGE_ANSWER = 130
};

/* The level at which the two sides exchange capability bytes. */
#define SQLI_LEVEL_CAPS_EXCHANGE 316
/* Room of a connection's version text: 8 characters and a NUL. */
#define SQLI_VERSION_SIZE 9
/* The longest file name and prompt of the exchanges, and the answer buffer
** handed to the application's callback. */
#define SQLI_EXCHANGE_NAME_MAX 1024
#define SQLI_EXCHANGE_PROMPT_MAX 512
#define SQLI_EXCHANGE_ANSWER_SIZE 512
/* Text kept of the server information (83 characters and a NUL). */
#define SQLI_SERVER_INFO_TEXT 84

/* The application's answer to a prompt of the callback exchange: prompt
** text (NUL-terminated), an answer buffer of SQLI_EXCHANGE_ANSWER_SIZE
** bytes (zeroed before the call) and the prompt's kind. 0 to go on,
** non-zero to give up. It is the callback stored in the thread's SQL state
** (state_callback). */
typedef int32_t (*sqli_auth_callback_t)(const char *prompt, char *answer, int32_t kind);

/* The result of the server information query. */
typedef struct rt_server_info_t {
    int32_t value;                    /* item 2 */
    uint32_t flags_a;                 /* OR of the words of items 3 */
    uint32_t flags_b;                 /* OR of the words of items 4 */
    uint32_t reserved[4];
    char text[SQLI_SERVER_INFO_TEXT]; /* item 2's text, NUL-terminated */
} rt_server_info_t;

/* Negotiates the protocol of state's current connection (just made) whose
** server gave protocol level level; caps are that connection's 16
** capability bytes, filled here. Also stores the version text (levels
** other than 316), sets the thread's long-identifier flag, the data mode of
** the stream and the thread, and the connection's varchar-padding flag.
** 0 (also for a version text below "6.00", which ends the negotiation
** before the settings); -1 without a current connection, or after a reply
** the client did not expect (given to sqli_protocol_error). */
int32_t sqli_negotiate_version(rt_sql_state_t *state, uint8_t *caps, uint32_t level);

/* The exchange in which the server names a file of two lines: the name of
** a file to write and what to write into it. 0, or -1 for any deviation
** (a wrong code, a name over 1024 bytes, a file that cannot be read,
** created or written); both files are closed on every path. */
int32_t sqli_auth_file_exchange(rt_sql_state_t *state);

/* The exchange in which the server sends prompts that the thread's
** callback answers (kinds 1 and 2 are answered on the wire). 0 when the
** server ends it with success; -1 without a callback, when the callback
** gives up, for a prompt over 512 bytes or for a code other than 127 and
** 129 (the client then says good-bye with message 56). */
int32_t sqli_auth_callback_exchange(rt_sql_state_t *state);

/* The server information of the calling thread's current connection into
** *out (cleared first). 0; -1 with sqlcode -1803 without a current
** connection; -1 when the connection lacks capability byte 0 bit 0x80
** (nothing is sent), after a wrong reply code or a malformed item (given to
** sqli_protocol_error) or when the connection fails while the items are
** read. */
int32_t sqli_server_info(rt_server_info_t *out);
/* The same without the check for a current connection. */
int32_t sqli_server_info_unchecked(rt_server_info_t *out);
/* The same on state's current connection. */
int32_t sqli_server_info_st(rt_server_info_t *out, rt_sql_state_t *state);

/* Message 81 ({1, 0} as its one item when with_item is non-zero, then the
** end item) and a flush: 0, or -1 without a connection or when the stream
** refuses the bytes. */
int32_t sqli_put_server_info_request(int32_t with_item, rt_sql_state_t *state);

/* With the protocol trace on: the pseudo message {0, 110, level (at most
** 316)} is traced as a client message and the level remembered for trace
** files opened later. Nothing with the trace off. */
void sqli_trace_level(uint32_t level, rt_sql_state_t *state);

/* Cuts a server's version text in place: unless it begins with '.' or has
** '.' as its second or third character, its first two characters (no more
** than it has) are dropped; then it ends before its second '.'. Null does
** nothing. */
void sqli_version_trim(char *text);

/* The version text of a server that gave a level: "9." and the level in
** four digits or more, cut to fit buffer (SQLI_VERSION_SIZE bytes). */
void sqli_level_version_text(uint32_t level, char *buffer);

/* The calling thread's current connection's version text, or null. */
const char *rt_current_version_text(void);
/* 9 when the current connection has capability byte 0 bit 0x20, else 0;
** -1 without client state or current connection. */
int32_t rt_conn_caps_code(void);

#endif
