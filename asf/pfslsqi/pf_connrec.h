/*
** The connect record an association carries: its connect-request part
** (the state of the connect or listen of one server entry) followed by its
** session part. The association layer allocates both as one block; the
** connect-request and session layers fill them.
*/
#ifndef ASF_PFSLSQI_PF_CONNREC_H
#define ASF_PFSLSQI_PF_CONNREC_H

#include <cstdint>

#include "asf/al/asfapi.h"

struct CsmContext;
struct DrvParams;
struct SlMux;
struct SlQueuedOpen;

/* The peer's number formats, filled by every connect-request decoder. */
typedef struct PeerFormats {
    int32_t int_format[3];  /* 16 each */
    int32_t float_format;   /* 0 "IEEEI", 16 another format, 1 none named */
    int32_t float_format2;
    int32_t last;           /* 0 */
} PeerFormats;

static_assert(sizeof(PeerFormats) == 24, "PeerFormats size");

/* States of the connect-request part. */
#define PF_ST_LISTENING 1
#define PF_ST_SENDING 10
#define PF_ST_CSM_REPLY 11
#define PF_ST_ACCEPTING 12
#define PF_ST_RECEIVED 13       /* request read, peer of version 61 or more */
#define PF_ST_SERVICE_SENDING 14 /* accept-service reply being sent */
#define PF_ST_SERVICE_SENT 15   /* accept-service reply sent, final reply due as data */
#define PF_ST_FINAL_DATA 16     /* final reply being sent as data */
#define PF_ST_RECEIVED_OLD 17   /* request read, peer below 61, or a raw association */
#define PF_ST_REPLYING 18       /* reply being sent in a session reply packet */
#define PF_ST_ESTABLISHED 20
#define PF_ST_CLOSED 50
#define PF_ST_PACKED 60
#define PF_ST_FAILED 100

/* The connect-request part. The CSM context must stay its last field: the
** association layer clears it when it attaches the record. */
typedef struct PfConnectState {
    int32_t state;
    int32_t version;        /* -1 for a transport without a session */
    int32_t kind;           /* connection kind of the OpenParams */
    AsfFamilyArea family;
    PeerFormats formats;    /* encoder state */
    CsmContext *csm;
} PfConnectState;

/* The completion a session operation saves from its caller (the status
** block's asynchronous completion). */
typedef AsfAsyncFunc SlCompletion;

typedef struct SlSendOp {
    SlCompletion func;
    rscbufctl *buf;         /* connect request or reply body being sent */
    int32_t sent;           /* bytes of it sent so far */
    int32_t form;           /* 256 text, 512 binary */
} SlSendOp;

typedef struct SlReceiveOp {
    SlCompletion func;
    rscbufctl **out;        /* where the received reply or data goes */
    void *cond;             /* "sl_mux_recv"; kept when the record is reset */
    rscbufctl view;         /* the data view of the last receive */
    int32_t reply_kind;     /* 1, 2 or 4 */
} SlReceiveOp;

/* The arguments of a client open under way, kept for the reopen on a new
** transport after a session reject (which an asynchronous open meets in a
** later completion); cleared when the open ends. */
typedef struct SlOpenArgs {
    struct DrvParams *params;
    rscbufctl *request;
    rscbufctl **reply;
    int32_t version;
    int32_t flags;          /* open flags: request form | reply kind */
    SlCompletion caller;    /* the caller's completion of an asynchronous open */
} SlOpenArgs;

/* Session flags. */
#define SL_FRAMED 1
#define SL_MUX 2
#define SL_CLIENT 4

/* The session part. */
typedef struct SlSession {
    int32_t state;
    SlSendOp send;
    SlReceiveOp recv;
    SlMux *mux;             /* shared by all sessions of a transport */
    int32_t id;             /* slot in the mux; 0 for the opening session */
    uint8_t flags;
    SlQueuedOpen *queued;   /* server side: the open packet it came from */
    SlOpenArgs open;        /* client side, while an open is under way */
} SlSession;

#endif
