/*
** The session layer: the 6-byte frame in front of the packet that opens a
** session, of the server's answer and of data on a framed session; the
** client open of a session over a new transport with its reply state
** machine; data, interrupt, inquiry and release of an open session; and the
** session's part of a hand-over to a child process.
**
** Every session of a transport shares the transport's multiplexing record
** (SlMux). A transport carries up to 64 sessions: the one that opened or
** accepted it in slot 0, and sessions that joined it with an open packet
** in slots 1 to 63 (sl_mux.cpp holds the channels, the listeners and the
** queue of open packets).
**
** Functions return 0 or -1; failures are recorded in the caller's AsfStatus
** with the source "asf/pfslsqi/asfslsqi".
*/
#ifndef ASF_PFSLSQI_ASFSLSQI_H
#define ASF_PFSLSQI_ASFSLSQI_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/net/drv_iface.h"
#include "asf/pfslsqi/pf_connrec.h"

#define SL_SRC "asf/pfslsqi/asfslsqi"

/* Packet types of the session header. */
#define SL_T_CONNECT 1
#define SL_T_ACCEPT 2
#define SL_T_REJECT 3
#define SL_T_DATA 6
#define SL_T_LEGACY_ACCEPT 8
#define SL_T_LEGACY_REJECT 9
#define SL_T_OPEN 10
#define SL_T_SESSION_ACCEPT 11
#define SL_T_SESSION_REJECT 12
#define SL_T_REDIRECT 13
#define SL_T_CONNECT2 14

#define SL_HEADER_SIZE 6
#define SL_TEXT_HEADER_SIZE 10
/* A connect request body: 1 to this many bytes. */
#define SL_REQUEST_MAX 2050
/* A connect packet or framed reply, header included. */
#define SL_PACKET_MAX 2056
/* Any packet, header included: its length is read back as signed 16 bits. */
#define SL_FRAME_MAX 32767
#define SL_MAX_SESSIONS 64

/* Session states. */
#define SL_ST_LISTENING 1
#define SL_ST_SEND_CONNECT 10
#define SL_ST_SEND_REST 11
#define SL_ST_READ_REPLY 12
#define SL_ST_REFUSED 13
#define SL_ST_ACCEPTED 15
#define SL_ST_READING_REQUEST 16
#define SL_ST_REQUEST_RECEIVED 17
#define SL_ST_REPLYING 18
#define SL_ST_ESTABLISHED 20
#define SL_ST_RELEASING 40
#define SL_ST_RELEASED 50
#define SL_ST_PACKED 60
#define SL_ST_UNPACKING 61
#define SL_ST_FAILED 100

/* Open flags of sl_connect: the request form ORed with the reply kind. */
#define SL_FORM_TEXT 256
#define SL_FORM_BINARY 512
#define SL_REPLY_KIND_MASK 7

/* Codes of the session layer. */
#define SL_E_FRAME (-25595)    /* header room, malformed or oversized packet */
#define SL_E_SLOT (-25567)     /* a buffer slot could not be emptied or filled */
#define SL_E_NOREPLY (-27001)  /* the reply could not be read */

/* The header state: the input of encoding and the incremental state of
** decoding; all zero starts a new packet. */
typedef struct SlHeader {
    int32_t count;          /* header bytes decoded so far, 6 = complete */
    uint8_t raw[6];         /* the header bytes as they arrived */
    int32_t length;         /* packet length, header included */
    uint8_t type;
    uint8_t flags;
    int32_t field;
} SlHeader;

/* The right to write (send channel) or read (receive channel) the
** transport, with the receive channel's partial buffer and header. */
typedef struct SlChannel {
    HANDLE lock;
    SlHeader header;
    rscbufctl *buf;
    asf_assoc *holder;
    asf_assoc *parked;      /* whose receive slot holds buf between reads */
    int32_t skip;           /* bytes of a refused open packet still to drop */
} SlChannel;

/* A whole packet a client session read for another session of its
** transport, waiting in that session's inbox (oldest first). */
typedef struct SlInboxPacket {
    struct SlInboxPacket *next;
    uint8_t type;
    uint8_t flags;
    int32_t size;           /* body bytes */
    int32_t filled;         /* of them arrived */
    int32_t taken;          /* of them handed out */
    uint8_t *body;
} SlInboxPacket;

/* One per transport, shared by its sessions. */
struct SlMux {
    uint32_t version;       /* negotiated; 0 for an unframed exchange */
    uint32_t peer_version;
    int32_t count;          /* sessions using the transport */
    HANDLE ctl;             /* "slcommon_ctl" */
    asf_assoc *slots[SL_MAX_SESSIONS];
    int32_t wait[SL_MAX_SESSIONS];
    char *address;
    int32_t address_kind;
    void *peer;             /* server: the accepted connection's DrvPeerAddress */
    SlChannel send;         /* "slcommon_send" */
    SlChannel recv;         /* "slcommon_recv" */
    SlChannel xsend;        /* "slcommon_xsend", not otherwise used */
    SlChannel xrecv;        /* "slcommon_xrecv", not otherwise used */
    SlHeader send_header;   /* the header prepared for the next packet */
    int32_t broken;         /* the transport failed: no session waits any more */
    SlInboxPacket *inbox[SL_MAX_SESSIONS];    /* client: packets read for a slot */
    SlInboxPacket *delivered[SL_MAX_SESSIONS]; /* client: handed out, freed next */
};

/* A type-10 open packet met by a server session, waiting for the
** multiplexing listener's accept. */
typedef struct SlQueuedOpen {
    SlHeader header;        /* the open packet's header */
    rscbufctl *buf;         /* the receive buffer at the packet's body */
    asf_assoc *from;        /* the association that read it */
    struct SlQueuedOpen *next;
} SlQueuedOpen;

/* A node of the process's list of multiplexing listeners (head in
** asf_global, changed and walked under its lock). */
typedef struct SlMuxListener {
    HANDLE lock;            /* "slglobal_lock" */
    void *cond;             /* "muxcon_available" */
    SlQueuedOpen *head;
    SlQueuedOpen *tail;
    asf_assoc *listener;    /* null once the listener was released */
    struct SlMuxListener *next;
} SlMuxListener;

/* The session's part of a hand-over record, in the machine's byte order. */
typedef struct SlPackRecord {
    int32_t state;
    int32_t version;
    int32_t peer_version;
} SlPackRecord;

static_assert(sizeof(SlPackRecord) == 12, "SlPackRecord size");

/* Answer of sl_inquire code 9: where the transport's session count and the
** session flags live. */
typedef struct SlSessionAnswer {
    int32_t *count;
    uint8_t *flags;
} SlSessionAnswer;

#define SL_INQ_SESSIONS 9

/* Encodes (mode 1) or decodes (mode 2) one header at buf->p.
** Mode 1 writes h in the 6 bytes in front of p (p moves back, size grows);
** -1 when fewer than 6 bytes lie between buff and p. Mode 2 takes up to
** 6 - h->count bytes from p (p and size advance) and answers -1 until the
** header is complete; a whole header read at once from a buffer holding
** more than one type-14 packet sets status->pending_request. Other modes:
** -1. Nothing is recorded in status. */
int32_t sl_header(AsfStatus *status, int32_t mode, rscbufctl *buf, SlHeader *h);

/* Creates the record's locks and empties its slots, wait states and
** channels; the session count becomes 1. 0, or -1 when a lock cannot be
** made (those made are freed again). */
int32_t sl_mux_new(SlMux *mux);
/* Frees the locks, the address copy, the peer record, the inboxes and the
** record; null is ignored. */
void sl_mux_free(SlMux *mux);
/* Creates the channel's lock with name and clears the rest; 0 or -1. */
int32_t sl_channel_init(SlChannel *ch, const char *name);
/* Frees the channel's lock. */
void sl_channel_free(SlChannel *ch);
/* Creates the listener node's lock and condition, empties its queue and
** records the listener association; 0 or -1. */
int32_t sl_global_init(SlMuxListener *node, asf_assoc *listener);
/* The lowest empty slot 1..63 of a's multiplexing record, or -1. */
int32_t sl_mux_free_slot(asf_assoc *a);
/* Takes and gives back the send channel around one packet write; -25595
** when the lock fails or the channel already has a holder. */
int32_t sl_send_acquire(AsfStatus *status);
int32_t sl_send_release(AsfStatus *status);

/* ---- the receive channel of a multiplexed transport (server sessions) ---- */

/* Takes the receive channel for status->ascid, waiting on the session's
** receive condition while another session holds it. -25595 when the
** transport failed (the session was woken as broken) or a lock or wait
** failed. */
int32_t sl_recv_acquire(AsfStatus *status);
/* Hands the channel held by status->ascid to other (or nobody); -27003
** when status->ascid does not hold it. */
int32_t sl_recv_handover(AsfStatus *status, asf_assoc *other);
/* A leaving session passes the channel to the lowest waiting session (or
** nobody) and signals it; -27003 when it does not hold the channel. */
int32_t sl_recv_pass_on(AsfStatus *status);
/* Signals other's receive condition; with null, the lowest waiting slot's. */
int32_t sl_session_signal(AsfStatus *status, asf_assoc *other);
/* After a transport failure: the transport is marked broken and every
** waiting session is woken to fail with -25595. */
int32_t sl_mux_wake_all(AsfStatus *status);
/* Test hook: fn (null: none) is called on the thread concerned, with no
** lock held but where said: SL_HOOK_TAKEN when session id has taken the
** receive channel (sl_recv_acquire); SL_HOOK_WAKE_LOCKING when
** sl_mux_wake_all is about to take the receive lock, SL_HOOK_WAKE_SENT once
** it has sent the wake-ups and let every lock go (id: its session's). A
** test orders a waiting session against the reader's wake-up with it. */
enum { SL_HOOK_TAKEN = 1, SL_HOOK_WAKE_LOCKING = 2, SL_HOOK_WAKE_SENT = 3 };
void sl_mux_hook_set(void (*fn)(SlMux *mux, int32_t event, int32_t id));

/* ---- opening a secondary session on the server ---- */

/* Queues the type-10 packet in the receive channel of status->ascid for the
** first live multiplexing listener and hands the channel to it. -25595
** when there is none (nothing queued) or a lock fails, -406 without memory. */
int32_t sl_mux_queue_open(AsfStatus *status);
/* The oldest open packet queued for listener, waiting while there is none;
** 0, or -1 when listener has no node or a wait fails. */
int32_t sl_mux_listener_take(asf_assoc *listener, SlQueuedOpen **packet);
/* Signals the node's condition. */
int32_t sl_mux_listener_signal(AsfStatus *status, SlMuxListener *node);
/* newassoc joins the transport of the association that read packet: same
** transport and record, the count grows by one and newassoc holds the
** receive channel. 0 or -1. */
int32_t sl_mux_attach(SlQueuedOpen *packet, asf_assoc *newassoc);
/* 1 when a live multiplexing listener is registered. */
int32_t sl_mux_listening(void);
/* Frees a list of listener nodes with what is queued in them: the end of
** the connection layer's record (no listener is waiting any more). */
void sl_mux_listeners_free(void *head);

/* Opens a client session for status->ascid over a new transport to the
** entry of params: sends request (1 to 2050 bytes) as a connect packet of
** the given protocol version and reads the reply, whose body comes back in
** *reply (one block: free it with asf_free). flags is the request form
** (256 text, 512 binary) ORed with the reply kind (1, 2, 4). The entry's
** multiplexing option offers multiplexing. shared, an established
** multiplexed client association, lets the session join its transport in
** the lowest free slot with an open packet (a session reject there opens
** once more on a new transport; no free slot: a new transport). 0 when
** established; -1 with
** asfcode 7 (rejected), 10 (session rejected), 128 (redirected, the
** transport closed in these three cases) or a failure code (state 100;
** -25595 for a request of the wrong size, before any transport is made;
** -27001 when no reply could be read). A status without flag 1 runs the
** open asynchronously: 0 once started, the state machine then runs from
** calls of sl_connect_state and the caller's completion is called once at
** the end. A join sends its open packet before returning; a session reject
** met in a later step opens the new transport from there. params, request
** and reply must last until the caller's completion has run. */
int32_t sl_connect(AsfStatus *status, int32_t flags, DrvParams *params, int32_t version,
                   rscbufctl *request, rscbufctl **reply, asf_assoc *shared);
/* Runs the open's state machine of status->ascid from its current state;
** 0 or -1 as sl_connect. */
int32_t sl_connect_state(AsfStatus *status);

/* Sends buf (p, size) as one data packet: with a type-6 header in front
** on a framed session (the 6 bytes before p must be free; a packet above
** 32767 bytes is refused with -25595 and nothing written). The result of
** the transport write. */
int32_t sl_send_data(AsfStatus *status, rscbufctl *buf);
/* The next piece of data for status->ascid into *data (a view into the
** transport's receive buffer, valid until the next receive). */
int32_t sl_receive_data(AsfStatus *status, rscbufctl **data);
/* The next bytes of status->ascid read straight into the caller's memory
** (into: buff, lbuff, type -2) by the transport. Only on a session without
** framing or multiplexing whose channel holds no byte not yet delivered;
** otherwise -1 with ASF_E_BADARG, nothing read. 0 or the transport's -1. */
int32_t sl_receive_into(AsfStatus *status, rscbufctl *into);
/* Sends the interrupt byte 'B' as out-of-band data on an established
** first session of a client; 0 on a secondary session. -25546 when the
** session is not established; -1 without a code when the association is
** not a client or has no out-of-band buffer. */
int32_t sl_interrupt(AsfStatus *status, void *ignored);
/* Code 9: answer points at an SlSessionAnswer that receives where the
** session count and the session flags are. Codes 2 and 258: nothing.
** Others go to the transport. */
int32_t sl_inquire(AsfStatus *status, DrvInquiry *inq);
/* Ends the session: code 10 (0x800A keeps its bit for the transport
** close) aborts; any other code releases in order, sending last first when
** given. The last session of a transport closes it. A second release does
** nothing. -25598 during the open (an abort of a server session whose
** request is being read, was read or is being answered is allowed),
** -25563 orderly release of a session that is not established. */
int32_t sl_release(AsfStatus *status, int32_t code, rscbufctl *last);
/* Stores the session into the hand-over pool (then the transport); state
** 60 on success. -25557 when the pool has no room. */
int32_t sl_pack(AsfStatus *status, asf_pool *pool);
/* Rebuilds the session of a child from the pool: -25557 when the pool has
** no 12 bytes, -25563 for a record no session can hold (nothing made),
** -406 without memory. The session is unframed and not multiplexed. */
int32_t sl_unpack(AsfStatus *status, asf_pool *pool);

/* ---- server side ---- */

/* The listen parameters of sl_listen: flags 0 or 0x10, and the protocol
** version of the listener (61 by default). */
typedef struct SlListenParams {
    uint32_t flags;
    int32_t version;
} SlListenParams;

/* The session time-out of reading a connect request, in milliseconds,
** when no setting names one. */
#define SL_REQUEST_TIMEOUT_MS 10000

/* Opens a listening session for status->ascid on the entry of params
** (address text host|service|protocol). 0, or -1 with -25546 (no session
** record), -406, -25557 (flags other than 0 and 0x10), or the transport's
** code; state 1 on success, 100 on failure. The multiplexing protocol
** "sqlmux" opens no transport: the association is registered as a
** multiplexing listener, and its accepts take queued open packets. */
int32_t sl_listen(AsfStatus *status, DrvParams *params, SlListenParams *listen);
/* status->ascid names the listener: accepts one transport into newassoc,
** whose connect record must be attached (else -25546), as a session of its
** own (state 15, unframed) with the listener's version. *request is cleared; *peer
** (when given) receives the accepted connection's peer record, which the
** session keeps (SlMux.peer) and frees when it is released: do not free it.
** 0, or -1 with -406 or the transport's code (state 100). */
int32_t sl_accept_transport(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request, DrvPeerAddress **peer);
/* status->ascid names the listener: reads the connect packet (types 1 and
** 14: framed, with the header as "sq" and 8 characters, or an unframed
** request beginning "norv") on newassoc, accepted by sl_accept_transport,
** and answers its body in *request (one block, NUL-terminated, size = body
** length; free it with asf_free). Bytes that arrived behind an earlier
** packet are taken before the transport is read; status->pending_request
** is cleared. Each read waits at most the session time-out with newassoc
** in the status block; the caller's association and time-out are put back.
** The negotiated version is the smaller of the client's and the
** listener's. 0 (state 17) or -1 (state 100): -408 malformed, -27001 the
** read timed out, -25595 a continuation read bringing more than the body
** lacks, -25567, -406, or the transport's code of a failed read. */
int32_t sl_receive_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request);
/* sl_receive_request taking only a type-1 packet, as sl_accept_request
** reads it: the read of a request on a thread other than the accept's. */
int32_t sl_receive_first_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request);
/* sl_accept_transport and sl_receive_request in one call; only a type-1
** packet is accepted. -25546 when either association has no session. */
int32_t sl_accept_request(AsfStatus *status, asf_assoc *newassoc, rscbufctl **request, DrvPeerAddress **peer);
/* Answers the connect request of status->ascid (state 15 or 17, else
** -25598) with body (p, size, at most 2050 bytes, else -25595; none:
** -25563): code 0 accepts (state 20), 128 redirects, any other code
** rejects. From version 60 on the reply is framed (types 2, 13, 3; the
** field is the send buffer's size); below it an accept of form 1 or 2
** starts with the prefix 0x00 0x0F 0x00 0x0F or 0x00 0x0F and nothing else
** has a header. A refusal on the first session then waits for the client
** to read it and go: one read with the caller's time-out, 1000 ms when
** that is -1; the session ends in state 100 with asfcode 0 and result 0.
** A failed write: -1, state 100. */
int32_t sl_send_reply(AsfStatus *status, int32_t form, int32_t code, rscbufctl *body);

/* The association layer's release hook: -1, not read by the release. */
int32_t al_release_hook(asf_assoc *a);

#endif
