/*
** Helpers the client and server halves of the session layer share: error
** recording, the session of a status block, the reset of its operation
** records, and the receive channel's buffer, which sits in the
** association's receive slot between reads.
*/
#ifndef ASF_PFSLSQI_SL_INTERNAL_H
#define ASF_PFSLSQI_SL_INTERNAL_H

#include <cstdint>

#include "asf/pfslsqi/asfslsqi.h"

/* A connect packet that is none of the forms a server reads. */
#define SL_E_PACKET (-408)
/* The receive channel has no buffer or is not the caller's to give; no
** queued open packet could be taken. */
#define SL_E_NOCHANNEL (-27003)

namespace sl_impl
{

/* Records code with the session layer's source and line; -1. */
int32_t fail(AsfStatus *status, int32_t code, int32_t line);
/* The session record of status->ascid, or null (no status, bad handle,
** no connect record). */
SlSession *session_of(AsfStatus *status);
/* Clears both operation records except the receive condition. */
void reset_ops(SlSession *s);
/* Puts the channel's buffer (type -1) into a's receive slot unless it is
** there already (taking it out of another session's slot first), and
** forgets it; the channel remembers a as where it is. 0, or -1 when the
** slot holds another. */
int32_t park_receive_buffer(asf_assoc *a, SlChannel *ch);
/* As park_receive_buffer, but the channel keeps pointing at the buffer:
** the state between two receives. */
int32_t rest_receive_buffer(asf_assoc *a, SlChannel *ch);
/* Takes the channel's buffer out of the receive slot it rests in, so that
** the caller (the channel's holder) may use it; ch->buf is then the
** buffer (null when there is none). */
void claim_receive_buffer(SlChannel *ch);
/* Registers listener as a multiplexing listener (asf_global's list): 0, or
** -1 with -27003 (lock, node) or -406. */
int32_t register_listener(AsfStatus *status, asf_assoc *listener);
/* A released listener takes no more open packets: its node forgets it and
** drops what was queued for it. */
void unregister_listener(asf_assoc *listener);
/* Gives a secondary session (its transport shared already) its own send
** buffer as large as the transport's (with a's header room), its one-byte
** out-of-band send buffer and its out-of-band receive descriptor; 0 or -1
** (nothing kept; the driver's code in status). */
int32_t own_buffers(AsfStatus *status, asf_assoc *a);
/* Frees what own_buffers gave (or what the driver gave slot 0): send and
** out-of-band buffers with their storage, the out-of-band descriptor. */
void free_own_buffers(asf_assoc *a);
/* a leaves a transport its other sessions keep: its own buffers go, the
** channel's buffer leaves a's slot, a forgets the transport. */
void leave_transport(asf_assoc *a, SlMux *mux);
/* Frees slot's inbox and the packet handed out of it last. */
void free_inbox(SlMux *mux, int32_t slot);
/* Writes a 22-byte session reject (type 12, flags, field, 16 zero bytes)
** from a's send buffer, holding the send channel on a multiplexed session,
** with no time-out for the write. The write's result. */
int32_t send_session_reject(AsfStatus *status, asf_assoc *a, uint8_t flags, int32_t field);
/* Drops the body of the packet in ch->header: what the buffer holds now,
** and the rest from the following reads (ch->skip); the header is clear. */
void skip_body(SlChannel *ch);
/* One transport read of status->ascid into the channel's buffer, which
** leaves the slot while it holds the bytes. On failure the buffer is back
** in the slot, empty, and the channel still points at it; the transport's
** code is in status (-25567 when the slot could not be filled). */
int32_t receive_more(AsfStatus *status, asf_assoc *a, SlChannel *ch);

/* Creates the session's receive condition "sl_mux_recv", freeing one it
** still had; 0 or -1. */
int32_t new_receive_condition(SlSession *s);

/* Moves n bytes from from->p to the end of to's data (to->buff +
** to->size), zeroes them where they were and advances from past them. */
void move_bytes(rscbufctl *from, rscbufctl *to, int32_t n);
/* A new multiplexing record for the session s of a, with a in slot 0 as
** the receive channel's holder and s as session 0; null (nothing
** attached) when memory or a lock cannot be had. */
SlMux *attach_new_mux(asf_assoc *a, SlSession *s);

} // namespace sl_impl

#endif
