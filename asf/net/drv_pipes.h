/*
** Entry points of the local pipe driver ("ipcpip", asf/net/pipe.cpp) and
** the named pipe driver ("ipcnmp", asf/net_mt/nt_pipe.cpp) that their
** operation vectors and protocol rows name, with the address forms their
** resolves write into a driver connection's address area.
*/
#ifndef ASF_NET_DRV_PIPES_H
#define ASF_NET_DRV_PIPES_H

#include "asf/net/drv_iface.h"

/* Codes of the two drivers. */
#define DRV_E_START (-1250)     /* pipes cannot be made, the program not started */
#define DRV_E_NOSERVER (-25584) /* the server program is not readable */
#define DRV_E_NOBUF (-25567)    /* a read has no buffer */

/* ---- local pipe ---- */

/* The program path <DIZUROZAVOR>/lib/norvald.exe with its terminator, and
** the host part of an address text with its terminator: a longer
** DIZUROZAVOR or address text is refused, never cut. */
#define PIPE_PATH_MAX 404
#define PIPE_HOST_MAX 400

/* The local pipe address form: two words left alone, the program path,
** and the argument list {program, server name, host part, null}. The
** texts live in the connection's private record. */
typedef struct PipeAddrForm {
    void *word[2];
    char *program;
    char *argv[4];
} PipeAddrForm;

/* The local pipe private record: the two handles (client: the ends of the
** pipes from and to the child; server: standard input and output), the
** started program (-1 on the server side), and the texts its resolve made. */
typedef struct PipePriv {
    HANDLE read_handle;
    HANDLE write_handle;
    int32_t pid;
    char path[PIPE_PATH_MAX];
    char host[PIPE_HOST_MAX];
} PipePriv;

int32_t pipe_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                  const char *protocol_name);
int32_t pipe_term(AsfStatus *st, void *arg);
/* Starts <DIZUROZAVOR>/lib/norvald.exe SERVER HOST on two anonymous pipes.
** -908 for an address of another computer (nothing started), -25591 for a
** missing DIZUROZAVOR or a text too long, -25584 (the path in errstr) for a
** program that is not readable, -1250 when the pipes or the program fail,
** -406 for memory. */
int32_t pipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st);
/* Binds the vector; nothing to open. */
int32_t pipe_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
/* Takes this process's standard input and output as the one connection of
** the process; a second accept is -25573. */
int32_t pipe_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
/* Writes the whole buffer; a reader gone is -25582, another failure
** -25586, both handles closed either way. */
int32_t pipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
/* One read; a writer gone is -25582, another failure -25587, both handles
** closed either way. */
int32_t pipe_read(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
/* Closes both handles (kept with code bit 0x100) and frees the buffers. */
int32_t pipe_close(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t pipe_import(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t pipe_unsupported(DriverConn *dc, int32_t code, AsfStatus *st);
/* Fills the local pipe address form from an address text (host|...): the
** texts go to dc's private record when dc has one, else to the calling
** thread's own buffers. -25591 in asfcode for no text, a text of 400
** characters or more, no DIZUROZAVOR or one too long. */
int32_t pipe_server_path(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                         int32_t retry);
/* The peer address record "HOST||ipcpip" of this computer. */
int32_t pipe_address_text(DrvAddrArea *addr, DrvPeerAddress **peer, DriverConn *dc, AsfStatus *st);
int32_t pipe_interrupt_setup(asf_assoc *a, DriverConn *dc);
/* 1 when the host part of text (before its first '|') names this computer
** (its host name up to the first '.', case ignored, or a host name that
** cannot be read), else 0. */
int32_t pipe_is_local_host(const char *text);
/* Starts the command line detached, with the three standard handles and
** no other handle of this process; 0 with *pid, or -1 (last error set). */
int32_t pipe_run_program(char *command_line, int32_t *pid, HANDLE std_in, HANDLE std_out, HANDLE std_err);
/* The first read after an accept: -1 with -932 and errstr "read". */
int32_t pipe_read_first(DriverConn *dc, rscbufctl *b, AsfStatus *st);

/* ---- named pipe ---- */

/* The host (15 characters) and pipe name (279) of an address, and the
** path \\HOST\PIPE\NAME (287 characters) built from them. */
#define NPIPE_HOST_MAX 16
#define NPIPE_NAME_MAX 280
#define NPIPE_PATH_MAX 288

/* The named pipe address form. */
typedef struct NpipeAddrForm {
    uint8_t left_alone[16];
    char host[NPIPE_HOST_MAX];
    char name[NPIPE_NAME_MAX];
} NpipeAddrForm;

static_assert(sizeof(NpipeAddrForm) == 312, "named pipe form fills an address area");

int32_t npipe_init(AsfStatus *st, AsfInitParams *init, int32_t protocol_id,
                   const char *protocol_name);
int32_t npipe_term(AsfStatus *st, void *arg);
/* Resolves, builds the path and opens it, waiting out busy pipes
** (QRVN_NPIPE_CONN_TIMEOUT seconds apart, QRVN_NPIPE_CONN_RETRY times).
** -908 unresolved or busy to the end, -25580 another failure, -25591 a path
** too long. */
int32_t npipe_connect(DriverConn *dc, DrvParams *params, AsfStatus *st);
int32_t npipe_listen(DriverConn *dc, DrvParams *params, int32_t mode, AsfStatus *st);
/* Creates one pipe instance and waits for its client. */
int32_t npipe_accept(DriverConn *dc, asf_assoc *newassoc, DrvPeerAddress **peer, AsfStatus *st);
int32_t npipe_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
/* Up to 4096 bytes; nothing read (the peer's end) or a failure is -25580. */
int32_t npipe_read(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t npipe_close(DriverConn *dc, int32_t code, AsfStatus *st);
int32_t npipe_import(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t npipe_unsupported(DriverConn *dc, int32_t code, AsfStatus *st);
/* Urgent write, urgent take, export and query: -25592 stored directly. */
int32_t npipe_refuse_write(DriverConn *dc, rscbufctl *buf, AsfStatus *st);
int32_t npipe_refuse_take(DriverConn *dc, rscbufctl **buf, AsfStatus *st);
int32_t npipe_refuse_export(DriverConn *dc, asf_pool *pool, AsfStatus *st);
int32_t npipe_refuse_query(DriverConn *dc, DrvInquiry *inq, AsfStatus *st);
/* host|name|... into the named pipe form: -25591 in asfcode for no text,
** fewer than two '|', a host over 15 or a name over 279 characters. */
int32_t npipe_resolve(const char *text, DrvAddrArea *out, AsfStatus *st, DriverConn *dc,
                      int32_t retry);
/* \\HOST\PIPE\NAME into endpoint (NPIPE_PATH_MAX bytes), "." for this
** computer's name; -1 when it would not fit. */
int32_t npipe_build_name(DrvAddrArea *addr, void *endpoint);
/* Opens path while it is busy: 0 with *handle, or -1 (-25580 recorded when
** an error other than busy ended it). */
int32_t npipe_open_retry(const char *path, void *priv, AsfStatus *st, HANDLE *handle);
/* One pipe instance of dc's buffer size in *handle; 0, or -1 with errno. */
int32_t npipe_create(DriverConn *dc, HANDLE *handle, const char *path);

#endif
