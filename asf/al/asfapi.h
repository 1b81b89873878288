/*
** The connection layer's entry and association layer: the status and
** request blocks that callers hand to asf_request, the association record
** and its buffer slots, the process-wide layer record, the client identity
** and the flat pool that packs records for a child process. Every layer of
** the connection stack records its failures through asf_set_error.
*/
#ifndef ASF_AL_ASFAPI_H
#define ASF_AL_ASFAPI_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>

#include "platform/windows.h"

struct asf_assoc;
struct AsfAssocBody;
struct AsfRequest;
struct AsfStatus;
/* Records of other layers that an association or a request points at. */
struct ServerList;
struct ServerEntry;
struct EntryOptions;
struct ServiceBlock;
struct ConnectPayload;
struct ClientIdentity;
struct PfConnectState;
struct SlSession;
struct TlTransport;
struct DriverConn;
typedef struct rt_connenv rt_connenv_t;

/* ---- codes the dispatcher and the association layer record ---- */

#define ASF_E_NOMEM (-406)         /* out of memory (oserr 12) */
#define ASF_E_BADASSOC (-25546)    /* missing handle, wrong magic, no pending record */
#define ASF_E_NOTINIT (-25547)     /* no layer state: initialise first */
#define ASF_E_MANYASSOC (-25548)   /* more than one association to hand over */
#define ASF_E_BADTYPE (-25551)     /* request type outside 0..22 */
#define ASF_E_BUSY (-25552)        /* a request of the same pending record runs */
#define ASF_E_NOTOWNER (-25557)    /* no layer state, or not the owner thread */
#define ASF_E_BADARG (-25563)      /* missing block or field, foreign send buffer */
#define ASF_E_LISTENKIND (-25564)  /* unknown listen kind */
#define ASF_E_DEBUG (-25568)       /* debug settings could not be applied */
#define ASF_E_NOTSUPP (-25592)     /* operation not supported */
#define ASF_E_HANDOVER (-25597)    /* hand-over pipe failure */
#define ASF_E_STATE (-25598)       /* request not allowed in the association's state */
#define ASF_E_MUTEX (-27003)       /* association mutex, or pending record not in use */

/* Positive outcomes in asfcode. */
#define ASF_ABORTED 2              /* the association was aborted meanwhile */
#define ASF_TIMEOUT 6
#define ASF_REJECTED 7
#define ASF_LISTEN_FAILED 8
#define ASF_MUX_REJECT 10
#define ASF_REDIRECTED 128

/* Request types. */
#define ASF_REQ_INIT 0
#define ASF_REQ_LISTEN 1
#define ASF_REQ_LOOKUP 2
#define ASF_REQ_CONNECT 3
#define ASF_REQ_ACCEPT 4
#define ASF_REQ_REPLY 5
#define ASF_REQ_SEND 6
#define ASF_REQ_RECEIVE 7
#define ASF_REQ_INTERRUPT 8
#define ASF_REQ_DISCONNECT 9
#define ASF_REQ_ABORT 10
#define ASF_REQ_RELEASE 11
#define ASF_REQ_INQUIRE 12
#define ASF_REQ_EXEC 13
#define ASF_REQ_NOP14 14
#define ASF_REQ_NOP15 15
#define ASF_REQ_GETBUF 16
#define ASF_REQ_RELBUF 17
#define ASF_REQ_SERVICE_ACCEPT 20
#define ASF_REQ_RECV_REQUEST 21
#define ASF_REQ_ACCEPT_TRANSPORT 22
#define ASF_REQ_MAX 22

/* Status block flags. */
#define ASF_SYNC 1
#define ASF_ASYNC 2

/* Association kinds. */
#define ASF_KIND_CLIENT 1
#define ASF_KIND_SERVER 2
#define ASF_KIND_LISTENER 3
#define ASF_KIND_RAW 4

/* Association flag: take the association's mutex around request checks. */
#define ASF_ASSOC_LOCK 0x10

/* Accept area flag of request 21: the request is read as request 4 reads
** it after its accept (one packet of type 1, no records naming the
** client's host before it), and a failed read names the refused peer as
** request 4's does. A server that accepts transports on one thread (22)
** and reads their requests on others (21) keeps what the wire takes. */
#define ASF_ACCEPT_FIRST_FORM 0x20

/* Abort modes. */
#define ASF_ABORT_NOW 0x18000
#define ASF_ABORT_USUAL 0x8000

/* Buffer slot flags. */
#define ASF_BUF_SEND 1
#define ASF_BUF_RECV 2
#define ASF_BUF_OOB 4
#define ASF_BUF_PEEK 0x10

/* ---- status block ---- */

typedef void (*AsfAsyncFunc)(AsfStatus *status, AsfRequest *req);

typedef struct AsfStatus {
    int32_t asfcode;        /* 0, a negative code, or a positive reply code */
    int32_t oserr;          /* errno or Win32 error of a failed call */
    char errstr[432];       /* cleared at the start of every request */
    asf_assoc *ascid;       /* the association the request concerns */
    uint32_t flags;         /* ASF_SYNC, ASF_ASYNC (0 counts as synchronous) */
    int32_t timeout;        /* milliseconds, -1 none */
    AsfAsyncFunc asyncfunc; /* completion of an asynchronous request */
    intptr_t asyncid;       /* the caller's tag; never read */
    uint32_t pending_request; /* a second connect packet is buffered */
    char file[16];          /* source of the last error, 15 characters and NUL */
    int16_t line;           /* source line of the last error */
} AsfStatus;

static_assert(offsetof(AsfStatus, errstr) == 8, "AsfStatus.errstr");
static_assert(offsetof(AsfStatus, ascid) == 440, "AsfStatus.ascid");

/* A status block for a synchronous request on a (null for none) without a
** time limit: what a caller outside the request layer starts from. */
inline AsfStatus asf_sync_status(asf_assoc *a)
{
    AsfStatus st;
    memset(&st, 0, sizeof st);
    st.flags = ASF_SYNC;
    st.timeout = -1;
    st.ascid = a;
    return st;
}
static_assert(offsetof(AsfStatus, asyncfunc) == 456, "AsfStatus.asyncfunc");
static_assert(offsetof(AsfStatus, file) == 476, "AsfStatus.file");
static_assert(offsetof(AsfStatus, line) == 492, "AsfStatus.line");
static_assert(sizeof(AsfStatus) == 496, "AsfStatus size");

/* At most this many characters of errstr are copied back to the caller. */
#define ASF_ERRSTR_COPY 428

/* ---- buffers and link bytes ---- */

typedef struct rscbufctl {
    uint8_t *p;             /* start of the data */
    int32_t size;           /* bytes at p (received) or room at p (to send) */
    int32_t type;           /* -1 while lent to the caller */
    struct rscbufctl *next;
    uint8_t *buff;          /* start of the memory */
    int32_t lbuff;          /* capacity */
    int32_t p_offset;       /* header room in front of the data */
} rscbufctl;

static_assert(sizeof(rscbufctl) == 40, "rscbufctl size");
static_assert(offsetof(rscbufctl, buff) == 24, "rscbufctl.buff");

/* Byte 0: 1 while there is no usable connection; byte 1: out-of-band byte. */
typedef struct asf_link_status {
    uint8_t down;
    uint8_t oob;
} asf_link_status;

static_assert(sizeof(asf_link_status) == 2, "asf_link_status size");

/* ---- request block ---- */

/* A connect or listen target: kind 1 ready address, 3 text to split, 7 none. */
typedef struct AsfTarget {
    int32_t kind;
    char *text;
} AsfTarget;

/* Family prefix, protocol version, protocol type and word 3, with room to
** the end of the area, as the service block and the connect area hold them. */
typedef struct AsfFamilyArea {
    char prefix[8];
    int32_t version;
    char type[8];
    int32_t word3;
    uint8_t reserved[8];
} AsfFamilyArea;

static_assert(sizeof(AsfFamilyArea) == 32, "AsfFamilyArea size");
static_assert(offsetof(AsfFamilyArea, type) == 12, "AsfFamilyArea.type");

/* One protocol choice of an initialise request. */
typedef struct AsfProtocolSelect {
    char family[8];
    int32_t family_number;  /* -1 any */
    char type[8];           /* empty: every protocol of the table */
    int32_t type_number;    /* -1 any */
    int32_t enable;
} AsfProtocolSelect;

typedef struct AsfInheritPair {
    asf_link_status *link;
    asf_assoc *handle;      /* written with the inherited association */
} AsfInheritPair;

typedef struct AsfInitParams {        /* type 0 */
    uint32_t flags;         /* 0x10 layer state, 0x10000 inherit */
    int32_t conn_value;
    int32_t value_a;
    int32_t value_b;
    int32_t value_c;
    int32_t nselect;
    AsfProtocolSelect *select;
    intptr_t unread1;
    int32_t init_value;
    intptr_t init_ptr;
    intptr_t unread2;
    AsfInheritPair inherit[3];        /* listener, server, client */
} AsfInitParams;

typedef struct AsfListenParams {      /* type 1 */
    uint32_t flags;         /* listen kind, 0x10 lock */
    asf_assoc *handle;      /* written */
    asf_link_status *link;
    uint32_t accept_kind;
    AsfTarget target;
    char family[8];
    int32_t value;
    char protocol[8];
    uint8_t reserved[16];
} AsfListenParams;

typedef struct AsfLookupParams {      /* type 2 */
    int32_t mode;
    AsfTarget target;
    ServerList *list;       /* written */
    rt_connenv_t *env;
    uint8_t reserved[16];
} AsfLookupParams;

typedef struct AsfConnectParams {     /* type 3 */
    uint32_t flags;         /* 0x10 lock */
    AsfTarget target;
    int32_t retry;
    asf_link_status *link;
    asf_assoc *parent;
    ServiceBlock *service;
    rt_connenv_t *env;
    ConnectPayload *options;
    ServiceBlock *reply_service;      /* written */
    int32_t result;                   /* written */
    ConnectPayload *reply_payload;    /* written */
    asf_assoc *handle;                /* written */
    AsfFamilyArea family;             /* written */
    uint8_t reserved[8];
} AsfConnectParams;

/* The accept side fills service, env and payload with records it allocates
** (the association keeps them: they are freed with it) and family with the
** association's area, whose version is the peer's session protocol
** version. The peer's identity stays in the association (inquire code 3
** answers it); identity is not read by the accept requests. */
typedef struct AsfAcceptParams {      /* types 4, 21, 22 */
    uint32_t flags;         /* 0x10 lock, 0x20 (21) first form; low bits 3: 1 sync, 2 async (taken from the status) */
    asf_link_status *link;
    asf_assoc *newassoc;    /* 4, 22: written; 21: the association the request arrives on */
    ServiceBlock *service;  /* written: the request's ServiceBlock (login included) */
    rt_connenv_t *env;      /* written: the environment pairs */
    ConnectPayload *payload; /* written: the request's payload (kind 1: OpenParams) */
    struct ClientIdentity *identity; /* not read: the association holds the peer's identity */
    AsfFamilyArea family;   /* written */
} AsfAcceptParams;

/* The final reply (type 5) and the reply of a named accept service. A
** version or word3 of -1 takes the association's. */
typedef struct AsfReplyParams {       /* type 5 */
    int32_t kind;           /* 0 accepts, 7 rejects */
    int32_t version;
    int32_t word3;
    ServiceBlock *service;  /* sent; its family area is filled from the association */
    ConnectPayload *payload; /* kind 2 (ReplyStatus or TextList), or null */
    rt_connenv_t *env;      /* cleared by the final reply */
    struct ClientIdentity *identity; /* the server's identity sent with the reply, or null */
    uint8_t reserved[24];
} AsfReplyParams;

typedef struct AsfDataParams {        /* types 6, 7 (14, 15 are the same size) */
    int32_t value;
    int16_t value16;
    rscbufctl *buf;
    uint8_t reserved[8];
} AsfDataParams;

/* value16 of a receive (type 7) whose buf describes the caller's own
** memory (buff and lbuff, type -2): the bytes that arrive are read
** straight into it, at most lbuff of them, and p and size tell what came
** (size above 0). Only on an association whose bytes arrive as the peer
** sent them over a socket: no security module, no session framing or
** multiplexing, and nothing held back in the layer's receive buffer;
** anywhere else it is refused with ASF_E_BADARG before anything is read,
** and the caller receives through the layer's buffer as usual. */
#define ASF_DATA_CALLERS (-2)

/* *b made to describe n bytes of the caller's memory at to, for a receive
** with ASF_DATA_CALLERS. */
inline void asf_callers_buffer(rscbufctl *b, void *to, int32_t n)
{
    memset(b, 0, sizeof *b);
    b->p = b->buff = static_cast<uint8_t *>(to);
    b->lbuff = n;
    b->type = -2;
}

typedef struct AsfDisconnectParams {  /* type 9 */
    int32_t code;
    int16_t value16;
    void *ptr;
    uint8_t reserved[8];
} AsfDisconnectParams;

typedef struct AsfIntParams {         /* types 8, 10, 11, 13 */
    int32_t value;          /* interrupt value, abort mode, exec flags */
    uint8_t reserved[12];
} AsfIntParams;

typedef struct AsfInquireParams {     /* type 12 */
    int32_t code;
    void *value;
} AsfInquireParams;

typedef struct AsfBufferParams {      /* types 16, 17 */
    int32_t value;
    rscbufctl *buf;
} AsfBufferParams;

/* A named accept service answers the received request (type 20): its
** login is checked and the accept reply (envelope 110) sent. */
typedef struct AsfServiceParams {     /* type 20 */
    int32_t version;        /* -1 takes the association's */
    int32_t word3;          /* -1 takes the association's */
    ServiceBlock *service;  /* the service's own block: name and login; password wiped on success */
    struct ClientIdentity *identity; /* the server's identity sent with the reply, or null */
    uint8_t reserved[32];
} AsfServiceParams;

static_assert(sizeof(AsfInitParams) == 112, "init area");
static_assert(offsetof(AsfInitParams, inherit) == 64, "init inherit pairs");
static_assert(sizeof(AsfListenParams) == 88, "listen area");
static_assert(sizeof(AsfAcceptParams) == 88, "accept area");
static_assert(sizeof(AsfLookupParams) == 56, "look-up area");
static_assert(sizeof(AsfServiceParams) == 56, "service accept area");
static_assert(sizeof(AsfConnectParams) == 144, "connect area");
static_assert(offsetof(AsfConnectParams, handle) == 96, "connect handle");
static_assert(sizeof(AsfReplyParams) == 72, "reply area");
static_assert(sizeof(AsfDataParams) == 24, "data area");
static_assert(sizeof(AsfDisconnectParams) == 24, "disconnect area");
static_assert(sizeof(AsfIntParams) == 16, "small area");
static_assert(sizeof(AsfInquireParams) == 16, "inquire area");
static_assert(sizeof(AsfBufferParams) == 16, "buffer area");

typedef union AsfRequestArea {
    AsfInitParams init;
    AsfListenParams listen;
    AsfLookupParams lookup;
    AsfConnectParams connect;
    AsfAcceptParams accept;
    AsfReplyParams reply;
    AsfDataParams data;
    AsfIntParams value;
    AsfDisconnectParams disconnect;
    AsfInquireParams inquire;
    AsfBufferParams buffer;
    AsfServiceParams service;
    uint8_t bytes[144];
} AsfRequestArea;

typedef struct AsfRequest {
    int32_t type;
    AsfRequestArea p;
} AsfRequest;

static_assert(sizeof(AsfRequestArea) == 144, "parameter area");
static_assert(offsetof(AsfRequest, p) == 8, "AsfRequest.p");

/* ---- associations ---- */

/* One pending request of an association: send, receive, abort, interrupt. */
typedef struct AsfPending {
    AsfStatus *caller_status;
    AsfRequest *caller_req;
    AsfStatus work;         /* work.flags != 0: the record is in use */
    int32_t busy;           /* 1 while a request of this record runs */
} AsfPending;

#define ASF_PEND_SEND 0
#define ASF_PEND_RECV 1
#define ASF_PEND_ABORT 2
#define ASF_PEND_INTR 3

/* The identity of a process as a connect request carries it. */
typedef struct ClientIdentity {
    uint64_t ident;
    int32_t pid;
    int32_t word;
    char *host;
    char *computer;
    char *cwd;
    int32_t uid;
    int32_t gid;
    char *text_a;
    uint32_t umask;
    char *program;
    char *text_b;
    /* Server side: the host name the client reported when the accept side
    ** named another host, and a node reference of the transport (the
    ** accepted connection's peer record). Owned: reported_host is freed
    ** with the record; node is not. */
    char *reported_host;
    void *node;
} ClientIdentity;

/* The asynchronous connect state of a client association. */
typedef struct AlConnectState {
    ServerList *list;
    int32_t index;
    int64_t start;
    int64_t budget;
    int32_t retry;
    int64_t last_schedule;
    int64_t interval;
    int64_t share;
    AsfAsyncFunc saved_func;
} AlConnectState;

typedef struct AsfAssocBody {
    int32_t kind;
    int32_t state;          /* 0 .. 8 */
    char text_a[8];
    char text_b[8];
    asf_assoc *prev;
    asf_assoc *next;
    asf_assoc *parent;
    asf_assoc *children;
    int32_t nchildren;
    asf_link_status *link;
    ServiceBlock *service;  /* decoded records */
    ConnectPayload *payload;
    rt_connenv_t *env;
    ServerEntry *entry;     /* deep copy of the entry that connected */
    AlConnectState connect;
    int32_t accept_kind;
    int32_t listen_value;
    ClientIdentity peer;
    AsfPending pending[4];
    AsfRequest saved_abort_req;
    AsfStatus saved_abort_status;
    int32_t handover_fd;
    int32_t handover_valid;
    /* Server side (accept): the highest protocol version the association
    ** may use, lowered by replies and accepted requests; the peer's login
    ** answer (two ints, -1 until answered, and a name); the caller's
    ** completion while an asynchronous accept runs. */
    int32_t version;
    int32_t login_ids[2];
    char *login_name;
    AsfAsyncFunc saved_accept_func;
} AsfAssocBody;

/* Association states. */
#define ASF_ST_NEW 0
#define ASF_ST_OPEN 1
#define ASF_ST_OPENING 2
#define ASF_ST_ABORTING 4
#define ASF_ST_RELEASING 5
#define ASF_ST_RELEASED 6
#define ASF_ST_DROPPED 7
#define ASF_ST_FAILED 8

/* "RFSA" and "FSAR" as 32-bit values with those bytes in memory order. */
#define ASF_MAGIC_START ((uint32_t)'R' | (uint32_t)'F' << 8 | (uint32_t)'S' << 16 | (uint32_t)'A' << 24)
#define ASF_MAGIC_END ((uint32_t)'F' | (uint32_t)'S' << 8 | (uint32_t)'A' << 16 | (uint32_t)'R' << 24)

typedef struct asf_assoc {
    uint32_t magic;
    int32_t kind;
    int32_t creq_mark;      /* 16 while a connect record is attached */
    uint32_t flags;         /* ASF_ASSOC_LOCK */
    asf_link_status own_link;
    asf_link_status *link;
    AsfAssocBody *body;
    int32_t body_size;
    PfConnectState *creq;   /* connect record: connect-request part ... */
    int32_t creq_size;
    SlSession *session;     /* ... followed by the session part */
    int32_t session_size;
    TlTransport *transport;
    int32_t transport_size;
    HANDLE mutex;           /* "asf_assoc" */
    char family[8];
    char protocol[8];
    int32_t header_room;    /* 6 */
    rscbufctl *recvbuf;
    rscbufctl *sendbuf;
    rscbufctl *oob_recvbuf;
    rscbufctl *oob_sendbuf;
    int32_t held;           /* integer of a kind-4 association */
    uint32_t end_magic;
} asf_assoc;

/* ---- layer state ---- */

typedef struct asf_global {
    int32_t handed_over;
    asf_assoc *clients;
    asf_assoc *listeners;
    asf_assoc *servers;
    uint32_t init_flags;
    int32_t value_b;
    int32_t value_c;
    int32_t value_d;
    int32_t init_value;
    intptr_t init_ptr;
    HANDLE mutex;           /* "asf_global" */
    int32_t nclients;
    int32_t nservers;
    int32_t nlisteners;
    void *mux_listeners;    /* the session layer's multiplexing listeners */
    void *tl_record;        /* the transport layer's initialisation record */
    void *further[4];
    int32_t dbg_categories;
    uint32_t dbg_flags;
    FILE *dbg_stream;
    int32_t value_a;
    int32_t value_a_init;
    ClientIdentity identity;
    int32_t nselect;
    AsfProtocolSelect *select;
    int32_t spare1;
    void *csm_config;
    int32_t spare2;
    uint32_t owner;         /* owner thread id, 0 none */
} asf_global;

/* ---- pool ---- */

#define ASF_POOL_UNALIGNED 1

typedef struct asf_pool {
    uint32_t flags;
    void *ctx;
    uint8_t *base;
    int32_t size;
    int32_t used;
} asf_pool;

/* ================= dispatcher ================= */

/* The connection layer's entry. status and req belong to the caller.
** Returns 0 or -1; the outcome (asfcode, oserr, errstr, file, line) is in
** status, and status->ascid names the association the request made or used
** (null after a request that destroyed it). */
int32_t asf_request(AsfStatus *status, AsfRequest *req);

/* Stores type into req and clears exactly that type's parameter area;
** 0, or -1 (nothing written) for types 18, 19 and outside 0..22. */
int32_t req_init(int32_t type, AsfRequest *req);

/* Records asfcode and oserr in status and, when file is given, its first
** 15 characters (NUL-terminated) and line. Returns asfcode; a null status
** only returns it. */
int32_t asf_set_error(AsfStatus *status, int32_t asfcode, int32_t oserr, const char *file, int32_t line);

/* The session layer's time-out setting: always -1 (no setting); *seconds
** is left alone. */
int32_t sl_timeout_setting(int32_t *seconds);

/* ================= associations ================= */

/* A new association of kind with link as its link area (its own link bytes
** when null); null with -406 and oserr 12 in status when memory or its
** mutex cannot be had. */
asf_assoc *asf_assoc_new(AsfStatus *status, int32_t kind, asf_link_status *link);
/* Frees the association (connect record included, not the transport);
** -1 when the handle does not name a live association. */
int32_t asf_assoc_destroy(asf_assoc *a);
/* 1 when a names a live association with both magics, else 0. Never
** reads through a stale handle. */
int32_t asf_assoc_valid(const asf_assoc *a);
/* The kind, and the link area into *link when link is given; -1 for a bad
** handle. */
int32_t asf_assoc_kind(asf_assoc *a, asf_link_status **link);
/* Attaches a connect record to status->ascid for the family prefix and
** protocol type (8 bytes each). With one attached: -1 without replace;
** with replace it is kept when both names are equal, else made anew.
** -25546 bad handle, -406 no memory; asfcode 0 on success. */
int32_t asf_assoc_set_request(AsfStatus *status, int32_t replace, const char *family, const char *protocol);
/* Frees the connect record; -1 when none is attached or the handle is bad. */
int32_t asf_assoc_free_request(asf_assoc *a);
/* A zeroed transport record for status->ascid; -25546 bad handle, -406. */
int32_t asf_assoc_new_transport(AsfStatus *status);
/* Frees the transport record; -1 for a bad handle. */
int32_t asf_assoc_free_transport(asf_assoc *a);
/* second uses first's transport; -1 when first has none or either is bad. */
int32_t asf_assoc_share_transport(asf_assoc *first, asf_assoc *second);
/* Parks buf in the slot flags choose (send buffers are reset first);
** -1 for a bad handle, no buffer, a taken slot or no direction. */
int32_t asf_assoc_put_buffer(asf_assoc *a, int32_t flags, rscbufctl *buf);
/* Takes the buffer of the chosen slot into *buf (0x10 leaves it there);
** -1 for a bad handle, no direction or an empty slot. */
int32_t asf_assoc_take_buffer(asf_assoc *a, int32_t flags, rscbufctl **buf);
/* 2056 for a valid handle, else -1. */
int32_t asf_assoc_pack_size(asf_assoc *a);
EntryOptions *asf_assoc_entry_options(asf_assoc *a); /* the chosen entry's options; null: bad handle, none */

/* A kind-4 association holding value; null when none can be made. */
asf_assoc *asf_raw_assoc_new(int32_t value);
/* The integer of a kind-4 association, 0 for any other handle. */
int32_t asf_raw_assoc_value(asf_assoc *a);
/* Destroys a kind-4 association; -1 for any other handle. */
int32_t asf_raw_assoc_destroy(asf_assoc *a);

/* Resets a peer identity before it is decoded: zeros, with the process id,
** the 32-bit word, uid and gid -1. */
void asf_identity_reset(ClientIdentity *id);
/* Frees and nulls the host name, computer name, working directory, further
** text A and program path of id (allocated through ctx); the record stays. */
void asf_identity_clear(void *ctx, ClientIdentity *id);

/* ================= layer state ================= */

/* The layer record, or null before an initialise. */
asf_global *asf_global_get(int32_t ignored);
/* Fills a freshly made layer record from the initialise request; -406 when
** the protocol selection cannot be copied. */
int32_t al_global_init(const AsfInitParams *init, AsfStatus *status);
/* Frees the layer record, its mutex and protocol selection, and forgets
** it; -406 when a step fails, -1 when there is none. */
int32_t al_global_free(AsfStatus *status);
/* Inserts a at the head of the list under mutex; next_link is a's next
** field. 0, the lock's failure, or -1 (bad head or handle, unlock failed). */
int32_t al_list_insert(asf_assoc *a, asf_assoc **next_link, HANDLE mutex, asf_assoc **head, int32_t *count);
/* Unlinks a from the list under mutex; a server association's children
** move to the front of the client list with their parent links cleared.
** -1 for a bad handle, an association not on this list, or a lock failure. */
int32_t al_list_remove(HANDLE mutex, asf_assoc **head, asf_assoc *a, int32_t *count);
/* Aborts and drops every association of the list, in list order; -1 with
** -25546 at the first whose body is not valid. */
int32_t al_abort_list(asf_assoc *head, AsfStatus *status);
/* 0 when the calling thread is or becomes the owner; -1 when another
** thread owns the layer or there is no layer record. */
int32_t asf_owner_set(void);
/* 0 when the calling thread is the owner, else -1. */
int32_t asf_owner_check(void);
/* A heap copy of text (null for null or no memory). */
char *asf_strdup(void *ctx, const char *text);

/* ================= pool ================= */

/* A pool over size bytes at base; null when flag 1 is clear and base is not
** 4-byte aligned, for a null base or negative size, or without memory. */
asf_pool *asf_pool_new(uint32_t flags, void *ctx, void *base, int32_t size);
/* Frees the record, not the buffer; -1 for null. */
int32_t asf_pool_free(asf_pool *pool);
/* n bytes at the used mark and their offset; null with offset -1 for n <= 0
** or a null pool, and with errno 12 when fewer than n bytes are left. */
void *asf_pool_alloc(asf_pool *pool, int32_t n, int32_t *offset);
/* The next free byte and the used mark; null when the pool is full. */
void *asf_pool_next(asf_pool *pool, int32_t *used);
/* Packs text (length with NUL, text, NUL); returns the packed copy (null for
** a null text or a full pool), its record offset (-1 full) and its length
** (-1 null text, -2 full). */
char *asf_pool_put_string(asf_pool *pool, const char *text, int32_t *offset, int32_t *length);
/* A heap copy of the text packed at offset and its length: null with -1 for
** a packed null text or no memory, null with -2 when the record does not lie
** inside the pool. With mode 1 and offset at the used mark the pool passes
** the record. */
char *asf_pool_get_string(asf_pool *pool, int32_t offset, int32_t *length, int32_t mode);

#endif
