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
** there already, and forgets it. 0, or -1 when the slot holds another. */
int32_t park_receive_buffer(asf_assoc *a, SlChannel *ch);
/* One transport read of status->ascid into the channel's buffer, which
** leaves the slot while it holds the bytes. On failure the buffer is back
** in the slot, empty, and the channel still points at it; the transport's
** code is in status (-25567 when the slot could not be filled). */
int32_t receive_more(AsfStatus *status, asf_assoc *a, SlChannel *ch);

/* Moves n bytes from from->p to the end of to's data (to->buff +
** to->size), zeroes them where they were and advances from past them. */
void move_bytes(rscbufctl *from, rscbufctl *to, int32_t n);
/* A new multiplexing record for the session s of a, with a in slot 0 as
** the receive channel's holder and s as session 0; null (nothing
** attached) when memory or a lock cannot be had. */
SlMux *attach_new_mux(asf_assoc *a, SlSession *s);

} // namespace sl_impl

#endif
