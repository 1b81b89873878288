/*
** The connect loop of the connection layer and the small bodies around it:
** a connect target becomes a server list whose entries are tried in order
** under a time budget, with back-off and failover; the client identity of
** the process; the redirection of an entry; the disconnect and inquire
** bodies. Only asf/al and its tests include this.
*/
#ifndef ASF_AL_AL_CONNECT_H
#define ASF_AL_AL_CONNECT_H

#include <cstdint>

#include "asf/al/asfapi.h"

/* Outcome classes of one attempt. */
#define AL_CLASS_CONNECTED 0
#define AL_CLASS_FINAL 1
#define AL_CLASS_RETRY 2
#define AL_CLASS_NEXT 3

#define AL_E_CLOCK (-25566)     /* the clock failed or ran back */
#define AL_E_NOPASSWORD (-952)  /* a user name without a password */
#define AL_E_NOENTRY (-329)     /* the server list is empty */
#define AL_E_NOREPLYDATA (-25590)

/* The budget in seconds of a connect whose time-out is timeout_ms (80
** without one); never overflows and never exceeds INT32_MAX. */
int64_t al_connect_budget(int32_t timeout_ms);
/* The failover time-out in milliseconds from the VIZURURIFAILOVERTIME
** text value (null: unset), raised to 10000 for connection kind 1 and to
** 3000 otherwise; a text that is not a plain decimal number counts as
** unset; a value too large is capped at INT32_MAX. */
int32_t al_failover_timeout(const char *value, int32_t conn_kind);

/* The current time in seconds, also into *out when given; negative on
** failure. */
int64_t al_now(int64_t *out);
/* Doubles *interval (1 when it is not above 0), reads the clock into *now
** and, with a budget, a retry count and entries left above 0, caps the
** interval at the share of the time left per entry divided by the retry
** count; with a budget but no retries or entries the interval is capped at
** the time left, so that no pause runs past the budget. *share gets the
** time left per entry (0 without). 0; -25557 for a missing out-argument;
** -25566 when the clock fails or reads before start. */
int32_t al_retry_schedule(int64_t start, int64_t budget, int32_t retry, int32_t entries_left, int64_t *now,
                          int64_t *share, int64_t *interval);
/* The class of the attempt whose outcome status holds; last is the time of
** the last schedule and share the time of the current entry. 0, or -25566
** (class 1) when the clock fails or runs back. */
int32_t al_connect_classify(const AsfStatus *status, int64_t last, int64_t share, int32_t *cls);

/* The body of a connect request: resolves area->target and tries the
** entries (synchronously with flag 1, asynchronously with flag 2). */
int32_t al_do_connect(AsfStatus *status, AsfConnectParams *area);
/* Tries the entries of list (always freed) from start within budget
** seconds. */
int32_t al_connect_loop(AsfStatus *status, AsfConnectParams *area, ServerList *list, int64_t start,
                        int64_t budget);
/* Starts the first attempt of an asynchronous connect (list always freed
** in the end); status->asyncfunc is called when the connect is over. */
int32_t al_connect_async(AsfStatus *status, AsfConnectParams *area, ServerList *list, int64_t start,
                         int64_t budget);
/* The completion of each asynchronous attempt. */
void al_connect_callback(AsfStatus *status, AsfRequest *req);

/* Fills the process's identity record. 0, -25557 (no record), -406, -922. */
int32_t al_client_identity(ClientIdentity *identity);
/* The running program's full path into buf; its length, or -1. */
int32_t asf_program_path(char *buf, int32_t size);
int32_t al_identity_init(AsfStatus *status, uint32_t flags);
int32_t al_exec_hook(AsfStatus *status, void *arg);

/* Redirects entry to the "name=host|service" of option: address becomes
** host|service|protocol, the server name the name, group and alternate
** name cleared. 0, or -1 for a text without '=' or value, or no memory. */
int32_t al_option_append(ServerEntry *entry, const char *option, const char *protocol);
/* The connection's display name into errstr. */
void al_assoc_name(AsfStatus *status, const char *user, const char *server, const char *host);
/* Inquiries that the association layer answers itself. */
int32_t al_do_inquire(AsfStatus *status, AsfInquireParams *inq);
/* Clears the asynchronous connect state and the peer identity. */
void al_assoc_reset(AsfAssocBody *body);

#endif
