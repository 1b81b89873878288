/*
** Server routines called by handle: the lookup of a routine's handle by its
** signature text (request 101, reply 101 and, with a description, reply
** 104), the per-thread table of handles, the execution by handle (requests
** 102, 5 and 104, reply 103 with the return values) and the readers of the
** three routine replies, which the reply dispatcher calls. The large-object
** operations are built on this.
**
** A routine handle is the server's number for its routine on one
** connection, so a cached handle is used only while the thread's current
** connection has the name and server name recorded with it.
*/
#ifndef SQLCLIENT_COMPLEX_RT_UDR_H
#define SQLCLIENT_COMPLEX_RT_UDR_H

#include <cstdint>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"

/* Codes recorded here. */
#define RT_UDR_E_NOCONN (-1803)
#define RT_UDR_E_COUNT (-254)
#define RT_UDR_E_NOBUF (-402)
#define RT_UDR_E_COLLTYPE (-1818)
#define RT_UDR_E_TOOLONG (-460)
#define RT_UDR_E_NOMEM (-406)
#define RT_UDR_E_PROTOCOL (-408)

/* The stamp every decode of reply 104 writes into a description. */
#define RT_UDR_INFO_STAMP 22523

/* One entry of a description's lists. */
typedef struct rt_udr_param_t {
    int32_t p_short;   /* a 16-bit wire value, sign-extended */
    int32_t p_word;
    int32_t p_word2;   /* this and the two below: capability byte 0 bit 0x10 */
    int16_t p_short2;
    int16_t p_short3;
} rt_udr_param_t;

/* A routine's description (reply 104). The lists are owned. */
typedef struct rt_udr_info_t {
    int32_t stamp;
    int64_t ident;
    int32_t ident_word;
    uint16_t list2_count;
    rt_udr_param_t *list2;
    uint8_t *list2_bytes;
    uint16_t list1_count;
    rt_udr_param_t *list1;
    uint8_t *list1_bytes;
    int8_t ident_byte;
    int32_t word2;
    int64_t ident2;
    int32_t word3;
} rt_udr_info_t;

/* One lookup or execution in flight. */
typedef struct rt_udr_pending_t {
    rt_udr_info_t *info;
    int32_t handle;
    int16_t short_form;
} rt_udr_pending_t;

/* An entry of the thread's routine table; the signature is the key (first
** field, as the hash table wants). */
typedef struct rt_udr_cache_entry_t {
    char *signature;
    int32_t handle;
    char connection_name[256];
    char server_name[256];
} rt_udr_cache_entry_t;

/* The 15 large-object routines, in the order they are also dropped. */
#define RT_LO_ROUTINE_COUNT 15
extern const char *const rt_lo_signatures[RT_LO_ROUTINE_COUNT];
enum {
    RT_LO_SIG_COL_SBINFO = 0,
    RT_LO_SIG_CREATE,
    RT_LO_SIG_RELEASE,
    RT_LO_SIG_OPEN,
    RT_LO_SIG_CLOSE,
    RT_LO_SIG_SEEK,
    RT_LO_SIG_LOCK,
    RT_LO_SIG_UNLOCK,
    RT_LO_SIG_TELL,
    RT_LO_SIG_TRUNCATE,
    RT_LO_SIG_FROM_FILE,
    RT_LO_SIG_TO_FILE,
    RT_LO_SIG_FILENAME,
    RT_LO_SIG_ALTER,
    RT_LO_SIG_STAT
};

/* The handle of signature for the thread's current connection: 0 when the
** table had it (nothing sent), 1 after a lookup that was entered, or the
** negative code of a failure (the lookup's SQLCODE, -406). *handle is
** written only on success. */
int32_t rt_udr_lookup(const char *signature, int32_t *handle, rt_sql_state_t *state);
/* One lookup exchange (101, with describe flag 1 when info is given: the
** description is then copied into *info, whose lists the caller owns).
** The thread's SQLCODE; *handle written only when it is 0. */
int32_t rt_udr_get_handle(const char *signature, rt_udr_info_t *info, int32_t *handle, rt_sql_state_t *state);
/* One execution exchange: 102, 5 with in's values, 104 when info is given;
** the return values into out's entries. The thread's SQLCODE. */
int32_t rt_udr_execute(int32_t handle, sqlda *in, sqlda *out, rt_udr_info_t *info, rt_sql_state_t *state);

/* The table: the cached handle of signature (0 none); an entry added (1,
** or -406); one entry removed and freed. */
int32_t rt_udr_cache_find(const char *signature, rt_sql_state_t *state);
int32_t rt_udr_cache_add(const char *signature, const char *connection_name, const char *server_name,
                         int32_t handle, rt_sql_state_t *state);
void rt_udr_cache_drop(const char *signature, rt_sql_state_t *state);

/* Encoders: request 101 (0, or -460 / the locale error, recorded, nothing
** sent), request 102 (0), request 104 (0, or the INT8 conversion error). */
int32_t rt_udr_send_lookup(const char *signature, int32_t describe, rt_sql_state_t *state);
int32_t rt_udr_send_execute(int32_t handle, int32_t count, int32_t describe, rt_sql_state_t *state);
int32_t rt_udr_send_info(const rt_udr_info_t *info, rt_sql_state_t *state);

/* Reply readers (code already read); stmt is the reply context of the
** exchange. 0, or -1 after a protocol error. */
int32_t rt_udr_read_handle(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t rt_udr_read_values(rt_statement_t *stmt, rt_sql_state_t *state);
int32_t rt_udr_read_info(rt_statement_t *stmt, rt_sql_state_t *state);
/* One value of reply 103 into var (null: read and dropped). 0, or -1 when
** the stream cannot be read in step any more (protocol error recorded). */
int32_t rt_udr_read_value(sqlvar *var, rt_sql_state_t *state);

/* Reads the replies of an exchange whose request went already, code by
** code until 12, with ctx and pending as the exchange's reply context
** (the reply loop without its sending; for harnesses). 0, or -1 after a
** protocol error. */
int32_t rt_udr_read_exchange(rt_statement_t *ctx, rt_udr_pending_t *pending, rt_sql_state_t *state);

/* Releases the lists a description holds and clears it. */
void rt_udr_info_release(rt_udr_info_t *info);

/* A zeroed array of count entries for area (sqld = count): 0, or -1. */
int32_t rt_udr_value_list_init(sqlda *area, int32_t count);

#endif
