/*
** Smart large objects: the create-spec and status handles with their
** compact forms and accessors, their binding as routine arguments, the
** operations that each run one server routine of the qrv_lo_ family
** (create, open, close, seek, stat, the files ...), and the data transfer
** of request 97 (read, write, whole objects to and from memory and files).
**
** Both handles are held in memory in the byte layout sent to a server with
** the long-identifier capability (capability byte 1 bit 0x20); numbers are
** in this machine's byte order (they travel as the raw bytes of an opaque
** value).
*/
#ifndef SQLCLIENT_COMPLEX_RT_LO_H
#define SQLCLIENT_COMPLEX_RT_LO_H

#include <cstddef>
#include <cstdint>

#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_int8.h"

#define QRV_LO_SPEC_MAGIC 0xdadafeedu
#define QRV_LO_SPEC_FREED 0x25250112u
#define QRV_LO_STAT_MAGIC 0xfedababeu
#define QRV_LO_STAT_FREED 0x01254541u

#define QRV_LO_SPEC_SIZE 596
#define QRV_LO_SPEC_COMPACT_SIZE 164
#define QRV_LO_STAT_SIZE 644
#define QRV_LO_STAT_COMPACT_SIZE 212
#define QRV_LO_HANDLE_SIZE 72
/* Characters of each name that the compact form carries. */
#define QRV_LO_SHORT_NAME 18

/* Codes recorded by the large-object calls. */
#define QRV_LO_E_ARG (-1822)
#define QRV_LO_E_NONAME (-1823)
#define QRV_LO_E_REFUSED (-9810)
#define QRV_LO_E_NOFILE (-461)
#define QRV_LO_E_FILEREAD (-463)

/* The create-spec handle, full form. */
typedef struct qrv_lo_create_spec_t {
    uint32_t magic;
    int32_t flags;
    int32_t spec_word2;
    qrv_int8_t estbytes;
    qrv_int8_t spec_size2;
    int32_t spec_word3;
    char spec_name1[128];
    int32_t spec_value1;
    char spec_name2[128];
    int32_t spec_value2;
    char spec_name3[128];
    int32_t spec_value3;
    char spec_name4[128];
    uint8_t spec_value64[8];
    int32_t spec_tail[6];
} qrv_lo_create_spec_t;

static_assert(sizeof(qrv_int8_t) == 12, "qrv_int8_t size");
static_assert(sizeof(qrv_lo_create_spec_t) == QRV_LO_SPEC_SIZE, "create-spec size");
static_assert(offsetof(qrv_lo_create_spec_t, estbytes) == 12, "estbytes");
static_assert(offsetof(qrv_lo_create_spec_t, spec_size2) == 24, "spec_size2");
static_assert(offsetof(qrv_lo_create_spec_t, spec_word3) == 36, "spec_word3");
static_assert(offsetof(qrv_lo_create_spec_t, spec_name1) == 40, "spec_name1");
static_assert(offsetof(qrv_lo_create_spec_t, spec_value1) == 168, "spec_value1");
static_assert(offsetof(qrv_lo_create_spec_t, spec_name2) == 172, "spec_name2");
static_assert(offsetof(qrv_lo_create_spec_t, spec_value2) == 300, "spec_value2");
static_assert(offsetof(qrv_lo_create_spec_t, spec_name3) == 304, "spec_name3");
static_assert(offsetof(qrv_lo_create_spec_t, spec_value3) == 432, "spec_value3");
static_assert(offsetof(qrv_lo_create_spec_t, spec_name4) == 436, "spec_name4");
static_assert(offsetof(qrv_lo_create_spec_t, spec_value64) == 564, "spec_value64");
static_assert(offsetof(qrv_lo_create_spec_t, spec_tail) == 572, "spec_tail");

/* The status handle, full form. */
typedef struct qrv_lo_stat_t {
    uint32_t magic;
    qrv_int8_t stat_int8;
    int32_t stat_word[6];
    qrv_lo_create_spec_t stat_cspec;
    uint8_t stat_value64[8];
} qrv_lo_stat_t;

static_assert(sizeof(qrv_lo_stat_t) == QRV_LO_STAT_SIZE, "status size");
static_assert(offsetof(qrv_lo_stat_t, stat_word) == 16, "stat_word");
static_assert(offsetof(qrv_lo_stat_t, stat_cspec) == 40, "stat_cspec");
static_assert(offsetof(qrv_lo_stat_t, stat_value64) == 636, "stat_value64");

extern "C" {
/* ---- create-spec accessors: -1 for a null handle or one without the
** create-spec magic (nothing changed) ---- */

/* A default create-spec for the calling thread: SQLCODE; -1 without client
** state. */
int32_t qrv_lo_def_create_spec(qrv_lo_create_spec_t **spec);
/* Poisons the magic and frees: 0, or -1 for null. */
int32_t qrv_lo_spec_free(qrv_lo_create_spec_t *spec);
int32_t qrv_lo_specset_flags(qrv_lo_create_spec_t *spec, int32_t flags);
int32_t qrv_lo_specget_flags(qrv_lo_create_spec_t *spec);
int32_t qrv_lo_specset_word2(qrv_lo_create_spec_t *spec, int32_t value);
int32_t qrv_lo_specget_word2(qrv_lo_create_spec_t *spec);
int32_t qrv_lo_specset_word3(qrv_lo_create_spec_t *spec, int32_t value);
int32_t qrv_lo_specget_word3(qrv_lo_create_spec_t *spec);
int32_t qrv_lo_specset_estbytes(qrv_lo_create_spec_t *spec, const qrv_int8_t *value);
int32_t qrv_lo_specget_estbytes(qrv_lo_create_spec_t *spec, qrv_int8_t *value);
int32_t qrv_lo_specset_size2(qrv_lo_create_spec_t *spec, const qrv_int8_t *value);
int32_t qrv_lo_specget_size2(qrv_lo_create_spec_t *spec, qrv_int8_t *value);
/* At most 128 characters, the rest of the 128 bytes blanks. */
int32_t qrv_lo_specset_name(qrv_lo_create_spec_t *spec, const char *name);
/* min(length, 128) bytes of the name, the last of them a zero byte;
** length below 1: -1, checked first. */
int32_t qrv_lo_specget_name(qrv_lo_create_spec_t *spec, char *buf, int32_t length);

/* ---- status accessors: -1 (null for the create-spec address) for a null
** handle or one without the status magic ---- */
int32_t qrv_lo_stat_free(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_int8(qrv_lo_stat_t *stat, qrv_int8_t *out);
int32_t qrv_lo_stat_word1(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_word2(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_word3(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_word4(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_word5(qrv_lo_stat_t *stat);
int32_t qrv_lo_stat_word6(qrv_lo_stat_t *stat);
qrv_lo_create_spec_t *qrv_lo_stat_cspec(qrv_lo_stat_t *stat);

/* ---- operations through server routines (each returns SQLCODE unless
** said otherwise; -1 without client state) ---- */
int32_t qrv_lo_col_info(const char *column, qrv_lo_create_spec_t *spec);
/* The descriptor, or -1 (*error the execution's result); SQLCODE after a
** failed check or lookup. */
int32_t qrv_lo_create(qrv_lo_create_spec_t *spec, int32_t mode, void *handle, int32_t *error);
int32_t qrv_lo_release(void *handle);
int32_t qrv_lo_open(void *handle, int32_t mode, int32_t *error);
int32_t qrv_lo_close(int32_t fd);
int32_t qrv_lo_seek(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *position);
int32_t qrv_lo_lock(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *range, int32_t mode);
int32_t qrv_lo_unlock(int32_t fd, qrv_int8_t *offset, int32_t whence, qrv_int8_t *range);
int32_t qrv_lo_tell(int32_t fd, qrv_int8_t *position);
int32_t qrv_lo_truncate(int32_t fd, qrv_int8_t *offset);
int32_t qrv_lo_filename(void *handle, const char *text, char *buf, int32_t length);
int32_t qrv_lo_alter(void *handle, qrv_lo_create_spec_t *spec);
int32_t qrv_lo_stat(int32_t fd, qrv_lo_stat_t **stat);
/* A new copy of the file name the routine returned (the caller frees it),
** or null. */
char *qrv_lo_to_file(void *handle, const char *name, int32_t flags, int32_t *result);
int32_t qrv_lo_from_file(int32_t fd, const char *name, int32_t flags, int32_t offset, int32_t amount);
int32_t qrv_lo_copy_to_file(void *handle, const char *name, int32_t flags, char *out);

/* ---- data transfer (request 97) ---- */

/* Bytes read or written, or -1; *error receives SQLCODE. */
int32_t qrv_lo_read(int32_t fd, char *buf, int32_t length, int32_t *error);
int32_t qrv_lo_readwithseek(int32_t fd, char *buf, int32_t length, qrv_int8_t *offset, int32_t whence,
                            int32_t *error);
int32_t qrv_lo_write(int32_t fd, const char *buf, int32_t length, int32_t *error);
int32_t qrv_lo_writewithseek(int32_t fd, const char *buf, int32_t length, qrv_int8_t *offset, int32_t whence,
                             int32_t *error);
/* The thread's last write count; -1 without client state. */
int32_t qrv_lo_write_count(void);
/* The whole object into a new buffer that replaces *buf (the old one
** freed) only on success; 0, or -1 with SQLCODE in *error (*buf as it was). */
int32_t qrv_lo_to_buffer(void *handle, int32_t length, char **buf, int32_t *error);
/* A new object made from length bytes of data into the 72-byte handle
** buffer: 0, or -1 with SQLCODE in *error. */
int32_t qrv_lo_from_buffer(void *handle, int32_t length, const char *data, int32_t *error);
/* Fills the open object from a file (of the client; through the server
** with flag bit 0x10000000): SQLCODE. */
int32_t qrv_lo_load_file(int32_t fd, const char *name, int32_t flags);
}

/* ---- runtime bodies and binding ---- */

int32_t rt_lo_def_create_spec(qrv_lo_create_spec_t **spec, rt_thread_block_t *block);
/* Fill var and desc for a routine argument or result: 0, or -1 with -406
** recorded (compact copy not made). */
int32_t rt_lo_bind_spec(sqlvar *var, var_desc_t *desc, qrv_lo_create_spec_t *spec, rt_sql_state_t *state);
int32_t rt_lo_bind_stat(sqlvar *var, var_desc_t *desc, qrv_lo_stat_t *stat, rt_sql_state_t *state);
void rt_lo_bind_handle(sqlvar *var, var_desc_t *desc, void *handle);
/* Without the long-identifier capability: the compact copy desc points at
** expanded into the caller's handle, freed, desc's data cleared. */
void rt_lo_unbind_spec(rt_sql_state_t *state, var_desc_t *desc, qrv_lo_create_spec_t *spec);
void rt_lo_unbind_stat(rt_sql_state_t *state, var_desc_t *desc, qrv_lo_stat_t *stat);
/* The two conversions of a create-spec (compact: 164 bytes). */
void rt_lo_spec_compact(const qrv_lo_create_spec_t *full, uint8_t *compact);
void rt_lo_spec_expand(qrv_lo_create_spec_t *full, const uint8_t *compact);
/* A zeroed full-size create-spec without magic: 0, or -406. */
int32_t rt_lo_spec_alloc_zeroed(qrv_lo_create_spec_t **spec);
/* 1 when state's current connection has the long-identifier capability. */
int32_t rt_lo_long_idents(const rt_sql_state_t *state);

int32_t rt_lo_create(qrv_lo_create_spec_t *spec, int32_t mode, void *handle, int32_t *error, rt_thread_block_t *block);
int32_t rt_lo_open(void *handle, int32_t mode, int32_t *error, rt_thread_block_t *block);
int32_t rt_lo_close(int32_t fd, rt_thread_block_t *block);
char *rt_lo_to_file(void *handle, const char *name, int32_t flags, int32_t *result, rt_thread_block_t *block);
int32_t rt_lo_from_file(int32_t fd, const char *name, int32_t flags, int32_t offset, int32_t amount,
                        rt_thread_block_t *block);

int32_t rt_lo_readwithseek(int32_t fd, char *buf, int32_t length, qrv_int8_t *offset, int32_t whence, int32_t *error,
                           rt_thread_block_t *block);
int32_t rt_lo_write(int32_t fd, const char *buf, int32_t length, int32_t *error, rt_thread_block_t *block);
/* Puts code 97. */
int32_t rt_lo_put_transfer(rt_sql_state_t *state);
/* Ends and sends the request and reads a read reply into buf (length
** bytes of room): bytes read, or -1. */
int32_t rt_lo_read_reply(rt_sql_state_t *state, char *buf, int32_t length);
/* Sends length bytes as pieces, ends the request and reads the write
** reply: bytes written, or -1; *error receives SQLCODE. */
int32_t rt_lo_write_data(rt_sql_state_t *state, const char *data, int32_t length, int32_t *error);

/* Whether the thread runs an operation that names a client file (reply 98
** is served only then); set and cleared around those operations. */
int32_t rt_lo_file_operation_active(void);
/* Marks the start and the end of such an operation (nested marks count);
** the end of the outermost closes a file the exchange left open. */
void rt_lo_file_operation_enter(void);
void rt_lo_file_operation_leave(void);

#endif
