/*
** The connect-request layer: for one server entry it builds the connect
** request (binary or text form), opens a session with it and decodes the
** server's reply; afterwards it routes an association's data, interrupts,
** inquiries and close to the CSM chain, the session layer or the transport.
** It also keeps stored password copies scrambled.
**
** Every operation takes the caller's AsfStatus first, works on the
** association status->ascid and returns 0 or -1 with asfcode set.
*/
#ifndef ASF_PFSLSQI_PF_CONNECT_H
#define ASF_PFSLSQI_PF_CONNECT_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/net/drv_iface.h"
#include "asf/pfslsqi/pf_request.h"

#define PF_SRC "pf"
/* The request buffer of one connect: the request itself is at most
** SL_REQUEST_MAX bytes of it. */
#define PF_REQUEST_AREA 2056

/* Connects status->ascid to entry with the request the connect area
** describes (its ServiceBlock and options; gaps of the service's family
** area are filled from the entry). Reply records go into the connect area
** and peer. 0 when established; -1 with asfcode 7 or 128 (oserr the
** server's error number when the reply carries one), -25563 (no
** ServiceBlock, bad options kind), -25546, -406, or the session layer's
** code (-908 puts the entry's server name into errstr). The connect area
** and the ServiceBlock are handed back as they came, apart from the
** results. shared is not used: sessions are not multiplexed. */
int32_t pf_connect(AsfStatus *status, ServerEntry *entry, AsfConnectParams *area, ClientIdentity *identity,
                   ClientIdentity *peer, asf_assoc *shared);

/* 1 when the request must go in the binary form: a blank in the login's
** user name or password, a blank or '=' in an environment name or value,
** or anything else the text form would not carry back exactly. */
int32_t pf_binary_allowed(const AsfConnectParams *area);

/* The reply that follows a CSM exchange (connect state 11): tag 111, the
** reject flag and a binary body. 0 when accepted; -1 with 7 (oserr from
** the reply), -25546 (wrong state) or -408 (short or untagged). */
int32_t pf_receive_reply(AsfStatus *status, ConnectPayload **reply_payload, int32_t *result,
                         ClientIdentity *peer, AsfConnectParams *area);

/* Closes the connection: code 10 aborts, any other code releases in order
** (the last buffer of info is sent first when info->value16 is -1). info
** may be null. The connect record is freed except after a failed orderly
** close. Without a connect record: 0 for code 10, else -27003. */
int32_t pf_close(AsfStatus *status, int32_t code, AsfDisconnectParams *info);

/* Data: p->buf is the buffer (p->value16 -1 says one is attached). */
int32_t pf_send(AsfStatus *status, AsfDataParams *p);
int32_t pf_receive(AsfStatus *status, AsfDataParams *p);
/* The out-of-band interrupt of an established connection. */
int32_t pf_interrupt(AsfStatus *status, void *arg);
/* Code 2 answers the family area in p->value, 258 nothing; others go to
** the session layer with p->value as the answer. */
int32_t pf_inquire(AsfStatus *status, AsfInquireParams *p);

/* Listens on entry's address (the server side of the session layer is not
** built: only families "raw", "dr" and "ux" listen). */
int32_t pf_listen(AsfStatus *status, ServerEntry *entry, AsfListenParams *area);

/* Store the connect state into the hand-over pool and back. */
int32_t pf_pack(AsfStatus *status, asf_pool *pool);
int32_t pf_unpack(AsfStatus *status, asf_pool *pool);

/* Layer initialisation and exec preparation: nothing to do; 0. */
int32_t pf_init_hook(AsfStatus *status, uint32_t flags);
int32_t pf_exec_hook(AsfStatus *status, void *arg);

/* Mode 0 scrambles text into out over length bytes (bytes after the text's
** terminator become 'x'; an empty text becomes zero bytes ending in 0xFE);
** mode 1 unscrambles the length bytes of text into out and clears
** everything after the terminator. out and text may be the same buffer,
** which holds length + 1 bytes (a terminator is written at out[length]).
** 0, or -1 for a null argument, a negative length or another mode. */
int32_t asf_scramble_password(char *out, const char *text, int32_t length, int32_t mode);

#endif
