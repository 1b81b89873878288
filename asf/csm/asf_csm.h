/*
** The connection layer's side of the communication support modules: the
** one load of the CSM configuration, the opening of an association's chain
** after the connect request (client) or while an accepted connection is
** authenticated (server), and the routing of its sends and receives through
** the chain. CSM failures reach the caller's status block as the
** framework's code and message.
*/
#ifndef ASF_CSM_ASF_CSM_H
#define ASF_CSM_ASF_CSM_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/csm/csm.h"

struct ServerEntry;
struct CsmContext;

#define CSM_E_NOTEXT (-28081)
#define CSM_E_HASCONTEXT (-28082)
#define CSM_E_NOCONTEXT (-28083)
#define CSM_E_OTHERBUF (-28084)
#define CSM_E_RESULT (-28086)
#define CSM_E_CTXSTATE (-28087)

/* The user record of the transport callbacks. */
typedef struct CsmIoRecord {
    int32_t state;          /* 0, 1 last write failed, 2 complete, 3 cut short */
    int32_t remaining;      /* of a cut-short write, from position */
    uint8_t *position;
    AsfStatus *status;      /* the current call's */
    /* One session packet at a time goes out of this staging buffer: module
    ** output has no header room in front of it, and a chain output longer
    ** than a packet goes out in pieces. */
    uint8_t *stage_mem;
    rscbufctl stage;        /* the packet being sent; size > 0 while cut short */
    int32_t stage_piece;    /* payload bytes of that packet */
} CsmIoRecord;

/* One per association with a chain; the chain stays its first field. */
struct CsmContext {
    CsmChain *chain;
    int32_t flags;          /* connection flags from the open */
    int32_t pending;        /* 0, 1 more wire input, 2 more output follows */
    int32_t state;          /* 1 opening .. 10 broken */
    uint32_t flags2;        /* bit 0: reply pending */
    uint8_t *caller_buff;   /* identity of the buffer a write began with */
    int32_t caller_lbuff;
    CsmBuffer *saved;       /* output of a send cut short */
    rscbufctl *received;    /* the last wire buffer read */
    CsmBuffer *delivered;   /* the output last handed to the reader */
    rscbufctl reply;        /* descriptor handed to the reader */
    CsmIoOps io;
    CsmIoRecord rec;
    CsmErrorBlock eb;
};

/* A zeroed context, or null without memory. */
CsmContext *csm_context_new(void);
void csm_context_free(CsmContext *ctx);
/* The transport callbacks of a chain (user = the context's CsmIoRecord). */
int32_t csm_io_write(void *record, CsmBuffer *buf);
int32_t csm_io_read(void *record, CsmBuffer **buf);
int32_t csm_io_release(void *user, CsmBuffer *buf);

/* 1 when status->ascid has a chain, else 0. */
int32_t asf_csm_active(AsfStatus *status);
/* Bit 0 / bit 1 of the context flags (writes / reads go through the
** chain); 0 without association or context. */
int32_t asf_csm_writes(AsfStatus *status);
int32_t asf_csm_reads(AsfStatus *status);
/* Reads the CSM configuration (VIZURURICONCSMCFG, else
** $DIZUROZAVOR/etc/concsm.cfg) into the layer; 0 or -1 (-14589 with the
** path for a file that cannot be opened). */
int32_t asf_csm_load_config(AsfStatus *status);
/* 1 when a configuration is loaded. */
int32_t asf_csm_loaded(void);
/* Opens the client chain of status->ascid after its connect request: the
** entry (its login), this process's identity, the request's service
** record, the reply login and record (may be null), the peer's identity,
** the entry's server name and address, the CSM text; reserved 0; params
** receives the connection parameters the modules see. 0 or -1. */
int32_t asf_csm_client_open(AsfStatus *status, ServerEntry *entry_login, ClientIdentity *client, void *service,
                            void *reply_login, ClientIdentity *peer, void *reply, const char *server,
                            const char *address, ServerEntry *entry, const char *csm, int32_t reserved,
                            CsmConnParams *params);
/* Gives a chain output back (which 0 read side, 1 write side). */
int32_t asf_csm_release(AsfStatus *status, CsmBuffer *buf, int32_t which);
int32_t asf_csm_release_if_any(AsfStatus *status, CsmBuffer *buf);
/* 0 when flag is 0 or the association has a context. */
int32_t asf_csm_check(AsfStatus *status, int32_t flag);
/* Installs the transport callbacks and points the I/O record at status. */
int32_t asf_csm_bind_io(AsfStatus *status);
/* Fills params: zeroed, the nine records, the host callbacks. */
int32_t asf_csm_params(void *login, void *service, ClientIdentity *client, void *reply_login, void *reply,
                       ClientIdentity *peer, const char *server, const char *address, ServerEntry *entry,
                       CsmConnParams *params);
/* The framework's error block into the status; -1. */
int32_t asf_csm_error(AsfStatus *status, const CsmErrorBlock *eb, int32_t line);
/* Sends one buffer through the chain; 0 or -1. */
int32_t asf_csm_write(AsfStatus *status, rscbufctl *buf);
/* Parks the caller's buffer back in the association's send slot; -25563
** without a buffer. */
int32_t asf_csm_return_buffer(AsfStatus *status, rscbufctl *buf);
/* Closes the chain with its closing exchanges, or aborts it; 0 or -1. */
int32_t asf_csm_close(AsfStatus *status);
int32_t asf_csm_abort(AsfStatus *status);
/* Reads the next buffer through the chain into *buf; 0 or -1. */
int32_t asf_csm_read(AsfStatus *status, rscbufctl **buf);

/* 1 when the entry names communication support modules (its csm option
** is not empty), else 0. */
int32_t asf_entry_has_csm(const ServerEntry *entry);
/* Loads the CSM configuration once per layer; 0 or -1. */
int32_t asf_csm_load_once(AsfStatus *status);
/* Unloads the CSM configuration; 0 or -1. */
int32_t asf_csm_unload(AsfStatus *status);

/* What the server side of a chain answers about the connecting user. */
typedef struct AsfCsmAnswer {
    int32_t authenticated;  /* 1: the chain authenticated the user */
    int32_t ids[2];
    const char *name;       /* the chain's; copied by the caller */
} AsfCsmAnswer;

/* Opens the server side of status->ascid's chain for an accepted request:
** the received request (its login included), this process's identity, the
** peer's identity, the listen entry and its CSM list. 0 with answer
** filled (authenticated, with the request's user, only when the chain
** reports capability bit 16), or -1 with asfcode set. */
int32_t asf_csm_server_open(AsfStatus *status, ServiceBlock *request, ClientIdentity *client,
                            ClientIdentity *peer, ServerEntry *entry, const char *csm, AsfCsmAnswer *answer);

#endif
