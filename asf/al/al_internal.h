/*
** Inside the connection layer's entry: the request and state tables, the
** dispatcher's begin and complete steps, the pending records, and the
** request handlers the table names. Only asf/al and its tests include it.
*/
#ifndef ASF_AL_AL_INTERNAL_H
#define ASF_AL_AL_INTERNAL_H

#include "asf/al/asfapi.h"

typedef int32_t (*AsfHandler)(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
typedef int32_t (*AsfCompletion)(AsfStatus *status, AsfAssocBody *body);

/* One row of the request table. The category (2 "C", 4 "O") and direction
** (0 "I", 1 "O", 2 "N/A") are for the debug dump only. */
typedef struct AsfRequestRow {
    AsfHandler handler;
    AsfCompletion completion;
    int32_t category;
    int32_t direction;
} AsfRequestRow;

extern const AsfRequestRow asf_request_table[ASF_REQ_MAX + 1];

/* A state-table cell: the next state, and the allowed mark (0, -1 refused). */
typedef struct AsfStateCell {
    int8_t next;
    int8_t allowed;
} AsfStateCell;

/* Rows for request types 3 .. 22, columns for states 0 .. 8. */
extern const AsfStateCell asf_state_table[20][9];

/* The name the dispatcher and the association layer record with errors. */
#define ASF_SRC "asf/al/asfapi"

/* The pending record of body that request type uses, or null. */
AsfPending *al_pending_slot(AsfAssocBody *body, int32_t type);
/* Index (ASF_PEND_*) of the pending record a request type uses, or -1. */
int32_t al_pending_index(int32_t type);

/* Fills pend for a request of the caller's status block and request: the
** working copy gets asfcode 0, oserr 0, an empty errstr, the caller's
** ascid, flags and timeout, and fn as its completion. */
void al_pending_fill(AsfPending *pend, AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn);

/* The busy mark is read by other threads (a deferred abort looks at the
** other records), so it is always read and written whole. */
int32_t al_pending_busy(const AsfPending *pend);
void al_pending_set_busy(AsfPending *pend, int32_t busy);
/* Busy marks: 0 free; AL_BUSY_QUIET a send, receive or buffer request whose
** completion may let go of its record without the association's mutex;
** AL_BUSY_LOCKED any other running request, or a quiet one that an abort or
** a drop has marked since, whose completion takes the mutex. */
#define AL_BUSY_QUIET 1
#define AL_BUSY_LOCKED 2
/* Turns every AL_BUSY_QUIET mark of body into AL_BUSY_LOCKED (one atomic
** step each, so that a completing request either let go of its record
** before or completes under the mutex after): called as an abort begins and
** before any drop. */
void al_pending_mark_abort(AsfAssocBody *body);
/* The association's state, read and written whole: a send or receive
** reads it without the association's mutex as it begins. */
int32_t al_state_get(const AsfAssocBody *body);
void al_state_set(AsfAssocBody *body, int32_t state);

/* Dispatcher steps. asf_request_begin returns the body to run on and the
** working status block in *work, or null with asfcode set in status (an
** association it created is destroyed and status->ascid cleared). The
** association's mutex is held only inside the call, and not taken at all
** for a send, receive or buffer request on an association without the lock
** flag (see begin_quiet). */
AsfAssocBody *asf_request_begin(AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn, AsfStatus **work);
/* Copies the outcome back to the caller's block, completes a deferred
** abort and destroys the associations the request ended; a record marked
** AL_BUSY_QUIET is let go without the mutex. work lies in the association
** and must not be touched afterwards. */
void asf_request_complete(int32_t type, AsfStatus *work);
/* Creates the association of a listen (kind 3) or connect (kind 1) into
** status->ascid (and the request's handle field); 0, or -1 with -25546 for
** any other type, -406 without memory. */
int32_t asf_assoc_first(AsfStatus *status, AsfRequest *req);

/* Makes g the layer record that asf_global_get answers (null forgets it). */
void al_global_publish(asf_global *g);

/* The association whose body this is (the handle part lies in front of it
** in the same allocation). */
asf_assoc *al_body_assoc(AsfAssocBody *body);

/* ---- handlers ---- */

int32_t al_init(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_listen(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_lookup(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_connect(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_accept_request(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_reply(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_send(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_receive(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_interrupt(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_disconnect(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_abort(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_release(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_inquire(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_exec_prepare(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_nop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_get_send_buffer(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_release_buffer(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_service_accept(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_receive_request(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
int32_t al_accept_transport(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);

int32_t al_connect_done(AsfStatus *status, AsfAssocBody *body);
int32_t al_accept_done(AsfStatus *status, AsfAssocBody *body);
int32_t al_reply_done(AsfStatus *status, AsfAssocBody *body);
int32_t al_interrupt_done(AsfStatus *status, AsfAssocBody *body);
int32_t al_disconnect_done(AsfStatus *status, AsfAssocBody *body);
int32_t al_service_accept_done(AsfStatus *status, AsfAssocBody *body);

/* Disconnects, unlinks and marks dropped (state 7) the association
** status->ascid whose body this is; req is the disconnect or abort request.
** Returns the disconnect's failure, else the unlink's. */
int32_t al_assoc_drop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req);
/* The disconnect body: request type and its parameter area. */
int32_t al_do_disconnect(AsfStatus *status, AsfAssocBody *body, int32_t type, AsfRequestArea *p);

/* Does nothing; 0. Called with the association whose abort is kept. */
int32_t al_abort_hook(asf_assoc *a);
/* The calendar time in seconds. */
int64_t al_time_now(void);

/* ---- server-side bodies (asf/al/al_accept.cpp) ----
** Each returns 0 or -1 with asfcode set. For the accept bodies (4, 21, 22)
** status->ascid is the listening association the request was made on and
** body (or named) the association that receives the connection; status
** flags 1 runs the accept to its end, 2 calls status->asyncfunc when it is
** over (see al_accept_callback), anything else is -25563. The accept area
** p is the parameter area of its request block (the completion is called
** with that block). */

/* Listen (request 1) on the entry p->target resolves to: p->accept_kind 0
** (no authentication), 1 (trusted host or password) or 0x1000000 (chosen
** per connection). -25563 bad kind or empty target, -25546 bad
** association, the entry's preset error, 8 with oserr when the CSM
** configuration cannot be loaded, -406, or the listen's own code. */
int32_t al_do_listen(AsfStatus *status, AsfAssocBody *body, AsfListenParams *p);
/* Accept a transport and its connect request into body's association
** (request 4), then authenticate the peer (al_accept_finish). */
int32_t al_do_accept_request(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p);
/* The final reply (request 5): a lower p->version lowers the association's,
** a higher one fails with -25549; -25557 without layer state. */
int32_t al_do_reply(AsfStatus *status, AsfAssocBody *body, AsfReplyParams *p);
/* A named accept service (request 20) answers the received request: the
** service check of option s=6 (8 / -25539), the CSM accept reply (mode 16)
** and the authentication (8 with the check's code in oserr). */
int32_t al_do_service_accept(AsfStatus *status, AsfAssocBody *body, AsfServiceParams *p);
/* Read the next connect request on named (request 21), then authenticate;
** fails at once when status->asfcode already holds -25546. */
int32_t al_do_receive_request(AsfStatus *status, asf_assoc *named, AsfAcceptParams *p);
/* Accept a transport only (request 22); its request is read with 21. */
int32_t al_do_accept_transport(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p);

/* The received connect request's login as the authentication sees it:
** user kind, user name and password live in the request's ServiceBlock. */
#define AL_LOGIN_AUTHENTICATED 0x2u
typedef struct AlLogin {
    ServiceBlock *service;
    uint32_t flags;         /* AL_LOGIN_AUTHENTICATED */
} AlLogin;

/* After an accepted request: caps the association's version by the
** listener's, keeps the received records, shares the listener's entry and
** accept mode and authenticates. -25557 without a received login; 8 with
** the check's code in oserr (and the display name in errstr for -951,
** -26702, -952 and -956). */
int32_t al_accept_finish(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *p);
/* Authenticates login from peer_host by mode (0 none, 1 trusted host or
** password, 16 CSM chain, else oserr -25561): ids and *name receive the
** peer's login answer. Failures of the check leave asfcode 0 and the
** check's code in oserr; -25563 (mode 16 without area or inner record),
** -25590 (left unauthenticated), -406 carry asfcode. 9 in asfcode: the
** check asks for more (success). */
int32_t al_authenticate(AsfStatus *status, AlLogin *login, const char *peer_host, int32_t mode,
                        ClientIdentity *peer, uint8_t options, int32_t ids[2], char **name, const char *service,
                        AsfAcceptParams *area, AsfAssocBody *inner);
/* The completion installed while an asynchronous accept runs. */
void al_accept_callback(AsfStatus *status, AsfRequest *req);
/* The trusted-host and password check of login from peer_host: 0, 9, -406
** or the check's code (-951, -954, -956). */
int32_t al_trust_check(AlLogin *login, const char *peer_host, ClientIdentity *peer, uint8_t options,
                       const char *service, int32_t ids[2], char **name);
/* Overwrites the login's password with zero bytes (at most 512) and frees it. */
void al_wipe_password(AlLogin *login);
/* A password kept for the login outside the request: none (null). */
char *asf_stored_password(AlLogin *login);

/* ---- hand-over to a child (asf/al/al_handover.cpp) ---- */

/* A packed association is one pool of this many bytes at most. */
#define AL_PACK_SIZE 2056
#define AL_INHERITED_SIZE 28
/* The variable slots hold five digits: a larger descriptor cannot go. */
#define AL_FD_MAX 99999
/* The text asf_assoc_export_child hands back. */
#define AL_FD_TEXT 12
/* Slots of al_handover_write. */
#define AL_SLOT_G 0
#define AL_SLOT_C 1
#define AL_SLOT_S 2
#define AL_SLOT_L 3
#define AL_SLOT_NONE 4

/* The 28-byte record that starts every hand-over, in native byte order:
** the layer values (ASF_G), or the header of a packed association. */
typedef struct AsfInherited {
    int32_t size;           /* 28 */
    int32_t value;          /* layer value A; the association's state */
    union {
        struct {
            int32_t value_a_init;
            int32_t handed_over;
            int32_t value_b;
            int32_t value_c;
            int32_t value_d;
        } g;
        struct {
            char text_a[8]; /* empty from the parent */
            char text_b[8];
            uint8_t link[2]; /* the association's link bytes */
            uint8_t zero[2];
        } a;
    } u;
} AsfInherited;

/* Exec prepare with flag 1, all or nothing: every list is checked (-25546,
** -25548) and every association packed before any pipe is written or
** variable set; then ASF_G, ASF_S, ASF_C and ASF_L are published and the
** parent's copies dropped. A failure drops nothing, sets no variable and
** leaves each association working. 0 or -1 with asfcode. */
int32_t al_handover_prepare(AsfStatus *status);
/* The layer values as ASF_G. 0 or -1 (-25547, -25597). */
int32_t al_handover_global(AsfStatus *status);
/* Packs, publishes (ASF_C, ASF_S or ASF_L) and drops the one association of
** kind's list (1 client, 2 server, 3 listener); an empty list: 0. */
int32_t al_handover_assocs(int32_t kind, AsfStatus *status);
/* Writes length bytes into a new pipe and publishes its read end: slots
** 0..3 as the variable of the slot, slot 4 into status->ascid's body (and
** its number into text, AL_FD_TEXT bytes). -25597 pipe, write, close,
** descriptor above AL_FD_MAX or environment failure. */
int32_t al_handover_write(int32_t slot, const uint8_t *bytes, int32_t length, char *text, AsfStatus *status);
/* Packs status->ascid like al_handover_assocs but hands back a new heap
** text (AL_FD_TEXT bytes) with the read descriptor's number; the
** descriptor is closed when the association is dropped. */
int32_t asf_assoc_export_child(AsfStatus *status, char **text);
/* Child: ASF_G back into the layer record; unset or empty: 0. The
** variable is removed. -25597 for anything but one 28-byte record. */
int32_t al_inherit_global(AsfStatus *status);
/* Child: rebuilds the association of kind named by its variable (removed
** once read) and lists it; its handle goes into init's pair for the kind.
** Without the pair's link area or variable: 0. Damaged bytes: -25597 (or
** -406 for a piece not where the previous one ended), nothing listed and
** nothing kept. */
int32_t al_inherit_assocs(int32_t kind, AsfStatus *status, AsfInitParams *init);
/* Child, after a failed inherit: removes every hand-over variable still set
** and closes the pipe each names, so that none stays open unread and no
** grandchild reads a number that something else may take. */
void al_inherit_abandon(void);
/* The status block's association into / out of pool: records, identity,
** then the connect-request, session and transport parts. */
int32_t al_pack_assoc(AsfStatus *status, asf_pool *pool);
int32_t al_unpack_assoc(AsfStatus *status, asf_pool *pool);

/* Record packing: each returns 0 or a code (-406 pool or memory, -25563
** null pool or malformed record) and the record's pool offset in *off (-1
** for a null record). Unpacking returns 0 or a code (-25597 an offset,
** length or count outside the pool, a text without its NUL; -406 a piece
** not at the used mark, a payload of the wrong kind, no memory) and a new
** heap record (null for a packed null) that the record's free operation
** releases; nothing is kept on failure. */
int32_t asf_pack_service(asf_pool *pool, const ServiceBlock *s, int64_t *off);
int32_t asf_pack_reply(asf_pool *pool, const ConnectPayload *p, int64_t *off);
int32_t asf_pack_peer(asf_pool *pool, const ConnectPayload *p, int64_t *off);
int32_t asf_pack_env(asf_pool *pool, const rt_connenv_t *env, int64_t *off);
int32_t asf_pack_identity(asf_pool *pool, const ClientIdentity *id, int64_t *off);
int32_t asf_unpack_service(asf_pool *pool, int64_t offset, ServiceBlock **out);
int32_t asf_unpack_reply(asf_pool *pool, int64_t offset, ConnectPayload **out);
int32_t asf_unpack_peer(asf_pool *pool, int64_t offset, ConnectPayload **out);
int32_t asf_unpack_env(asf_pool *pool, int64_t offset, rt_connenv_t **out);
int32_t asf_unpack_identity(asf_pool *pool, int64_t offset, ClientIdentity **out);
/* The record table of kind (1: service, reply; 2, 3: service, peer
** payload, environment) and its records. */
int32_t asf_pack_assoc(asf_pool *pool, int32_t kind, void *const *table);
int32_t asf_unpack_assoc(asf_pool *pool, int32_t kind, void **table);
/* One text field: its offset, -1 only when the pool is full. */
int64_t asf_pool_put_text(asf_pool *pool, const char *text);
/* The text at offset (null for a packed null) into *text; 0 or a code as
** the unpacking above. */
int32_t asf_pool_get_text(asf_pool *pool, int64_t offset, char **text);

/* ---- debug dump ---- */
#define ASF_DBG_E 1
#define ASF_DBG_C 2
#define ASF_DBG_O 4
#define ASF_DBG_S 0x10
/* Reads VIZURURIASFDBG into the layer record; 0, or -1 after a bad setting
** (reported on standard error, dump off) or without a layer record. */
int32_t asf_debug_init(void);
/* Writes the dump header for the variable's value to stream. */
void asf_debug_header(FILE *stream, const char *value);
/* Writes one event (type 0 comment text, 1 rscbufctl, 2 AsfStatus, 3
** AsfStatus code pair) when one of cats is selected. 0; -1 without a
** layer record. A buffer's bytes are printed only where they lie inside
** buff .. buff + lbuff. */
int32_t asf_debug_event(int32_t cats, const asf_assoc *a, int32_t direction, int32_t type, const void *payload,
                        const char *file, int32_t line);
/* 1 when a layer record exists and one of cats is selected. */
int32_t asf_debug_enabled(int32_t cats);

#endif
