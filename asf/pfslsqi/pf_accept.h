/*
** The accept side of the connect-request layer: a listening association
** accepts transports, reads the connect requests that arrive on them and
** answers each with an accept or a reject. The request handlers of the
** association layer call these for request types 4, 5, 20, 21 and 22.
**
** Every operation takes the caller's AsfStatus first and returns 0 or -1
** with asfcode set; a failed operation leaves the association's connect
** record in state 100 and the caller releases the association.
*/
#ifndef ASF_PFSLSQI_PF_ACCEPT_H
#define ASF_PFSLSQI_PF_ACCEPT_H

#include <cstdint>

#include "asf/al/asfapi.h"
#include "asf/net/drv_iface.h"
#include "asf/pfslsqi/pf_request.h"

/* The host name of a peer whose transport names none. */
#define PF_UNKNOWN_HOST "<UNKNOWN-HOST>"

/* status->ascid is the listener: accepts a transport into newassoc and
** takes its first packet without decoding it (state 12; the request is
** read later with pf_receive_request). A raw listener (version -1) reads
** nothing: state 17, a zeroed ServiceBlock of user kind 0 in req. The
** peer's host name goes into identity. -25546 (listener without a connect
** record), -25557 (newassoc without one after attaching), or the session
** layer's code. */
int32_t pf_accept_transport(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *req,
                            ClientIdentity *identity);
/* Reads and decodes the next connect request on assoc (accepted with
** pf_accept_transport): 'u' records naming the client's host are kept,
** then a binary (100, 101) or text ("no") request is decoded into req and
** identity; state 13 (peer version 61 or more) or 17. A raw association
** answers 0 at once. -408 for a packet that is none of these, a 'u'
** record whose length runs past its packet or leaves no byte after it, or
** more than PF_HOST_RECORDS_MAX 'u' records. With ASF_ACCEPT_FIRST_FORM in
** req->flags the read is pf_accept_request's: a type-1 packet only, and a
** 'u' record is -408. */
int32_t pf_receive_request(AsfStatus *status, asf_assoc *assoc, AsfAcceptParams *req, ClientIdentity *identity);
/* pf_accept_transport and the decode of its connect packet in one step
** ('u' records are refused here, -408): state 13 or 17. req receives new
** service, payload and environment records (the caller frees them) and
** the association's area, whose version is the peer's session protocol
** version; identity (may be null) the client's identity, the host the
** transport names (the client's own name moving to reported_host when they
** differ) and, as node, the accepted association's transport record.
** status->ascid names the listener again on return. */
int32_t pf_accept_request(AsfStatus *status, asf_assoc *newassoc, AsfAcceptParams *req,
                          ClientIdentity *identity);
/* Answers the request of status->ascid (state 13) for a named accept
** service with an accept reply (envelope 110) carrying reply->service and
** identity: state 15, the final reply follows as data. -25564 for a peer
** below version 61 (state 17), -25546 for another state. A raw
** association goes to state 20 and sends nothing. */
int32_t pf_accept(AsfStatus *status, AsfReplyParams *reply, ClientIdentity *identity);
/* The final reply to the request of status->ascid (states 12, 13, 15 and
** 17): reply->kind 0 accepts, 7 rejects. A peer below version 60 gets the
** legacy reply record (payload of kind 2, else -25569); others the binary
** reply, or after pf_accept the reply as data (111, the reject flag). 0
** when the reply went out, a reject too; state 20 after an accept, else
** 100. A rejected legacy open of kind 7, and a reject sent as data, are
** followed by a 3-second pause and an abort of the session. reply->env is
** cleared. */
int32_t pf_reply(AsfStatus *status, AsfReplyParams *reply, ClientIdentity *identity);

/* What one connect packet read on the accept side turned out to be. */
#define PF_PACKET_HOST 1    /* a 'u' record naming the client's host */
#define PF_PACKET_REQUEST 2 /* a binary or text connect request, decoded */
/* pf_receive_request takes at most this many 'u' records before a request. */
#define PF_HOST_RECORDS_MAX 16

/* Decides what the packet body at buf (p, size) is and decodes it: 117
** ('u', only with allow_host; *host receives its text, null for a length of
** 0 or less), 100 followed by 101 (a binary request, pf_binary_request),
** "no" (a text request, pf_text_request: the byte at p + size must be a
** NUL inside the buffer). The request outputs are pf_binary_request's.
** PF_PACKET_HOST, PF_PACKET_REQUEST, or -1: -408 for anything else, for a
** 'u' record whose length runs past the packet or leaves no byte after its
** text, and for 100 without 101; the decoders' codes otherwise. Never
** reads outside the size bytes at p (a text request also reads the NUL). */
int32_t pf_accept_packet(AsfStatus *status, rscbufctl *buf, bool allow_host, char **host, int32_t *version,
                         ServiceBlock **service, ConnectPayload **payload, rt_connenv_t **env,
                         ClientIdentity *identity, PeerFormats *formats);

/* Derives the peer's host name from the accepted transport's peer record
** (kind and '|'-separated text) into identity->host; a different host
** already there moves to identity->reported_host. -406 without memory. */
int32_t pf_peer_host(AsfStatus *status, const DrvPeerAddress *peer, ClientIdentity *identity);

/* Consulted while a connect request is decoded on the accept side: false,
** so the request's own host text is used when it has one. */
bool al_accept_hook(asf_assoc *a);

#endif
