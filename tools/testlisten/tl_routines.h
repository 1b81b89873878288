/*
** The test server's routines by handle: message 101 looks a signature up
** among the fifteen large-object routines it serves (handles 1 to 15),
** message 102 calls one by handle with the values of the message 5 that
** follows (and the identity of a 104), run when the request ends; reply
** 103 carries the results. The routines work on tl_sblob's objects; the
** file routines use a file of the client through reply 98 (flag 0x2) or
** one of DIR/lofiles.
**
** Distrusts every count, length and value of these messages: a value count
** other than the routine's arguments is -254, a value of another kind, a
** handle that does not check, a descriptor not open, a file name that
** could leave DIR/lofiles are -9810 with the ISAM code of the reason.
*/
#ifndef TOOLS_TESTLISTEN_TL_ROUTINES_H
#define TOOLS_TESTLISTEN_TL_ROUTINES_H

#include <cstdint>

#include "tools/testlisten/tl_errors.h"

namespace testlisten
{

class Stream;
struct TlSession;

/* The signature of routine handle (1 to 15), or null. */
const char *tl_routine_signature(int32_t handle);

/* Messages 101, 102, 104, and 5 while a call is pending, after their code:
** read, and (run) answered or kept for the call. *err an error to answer
** (-674 for an unknown signature). false when the message cannot be read
** in step. */
bool tl_routine_message(Stream &s, TlSession &ss, int32_t code, bool run, TlError *err);

/* At the request's end: runs the pending call, if any (run: no error
** reply went before), its reply 103 gathered or *err set. A call that
** uses a file of the client exchanges replies 98 with it first. */
void tl_routine_finish(Stream &s, TlSession &ss, bool run, TlError *err);

} // namespace testlisten

#endif
