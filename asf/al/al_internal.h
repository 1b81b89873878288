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

/* Dispatcher steps. asf_request_begin returns the body to run on and the
** working status block in *work, or null with asfcode set in status (an
** association it created is destroyed and status->ascid cleared). The
** association's mutex is held only inside the call. */
AsfAssocBody *asf_request_begin(AsfStatus *status, AsfRequest *req, AsfAsyncFunc fn, AsfStatus **work);
/* Copies the outcome back to the caller's block, completes a deferred
** abort and destroys the associations the request ended. work lies in the
** association and must not be touched afterwards. */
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

/* ---- server-side bodies (asf/al/al_accept_placeholder.cpp) ---- */
int32_t al_do_listen(AsfStatus *status, AsfAssocBody *body, AsfListenParams *p);
int32_t al_do_accept_request(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p);
int32_t al_do_reply(AsfStatus *status, AsfAssocBody *body, AsfReplyParams *p);
int32_t al_do_service_accept(AsfStatus *status, AsfAssocBody *body, AsfServiceParams *p);
int32_t al_do_receive_request(AsfStatus *status, asf_assoc *named, AsfAcceptParams *p);
int32_t al_do_accept_transport(AsfStatus *status, AsfAssocBody *body, AsfAcceptParams *p);

/* ---- hand-over to a child (asf/al/al_handover_placeholder.cpp) ----
** which: 'G' layer values, 'S' server, 'C' client, 'L' listener. */
int32_t al_handover_out(AsfStatus *status, char which);
int32_t al_handover_in(AsfStatus *status, char which, AsfInitParams *init);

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
