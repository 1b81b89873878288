/*
** The test server's reading of a client's requests: the messages up to 12,
** read in order, each by its layout, run against the connection's session
** and answered once per request. One reader per served code.
*/
#ifndef TOOLS_TESTLISTEN_TL_MESSAGES_H
#define TOOLS_TESTLISTEN_TL_MESSAGES_H

#include <cstdint>

#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_stream.h"

namespace testlisten
{

/* SQLI message codes the server reads and writes. */
constexpr int32_t MSG_DESCRIBE = 8;
constexpr int32_t MSG_END = 12;
constexpr int32_t MSG_ERROR = 13;
constexpr int32_t MSG_ROW = 14;
constexpr int32_t MSG_DONE = 15;
constexpr int32_t MSG_ERROR_ROWS = 18;
constexpr int32_t MSG_BYE = 56;
constexpr int32_t MSG_ENV = 81;
constexpr int32_t MSG_LEAVE_CHECK = 84;
constexpr int32_t MSG_CAPS = 126;

/* Serves requests of one connection until the client's 56 or the end of
** its stream. true when the client ended with 56 and its answer went out
** (the connection is then released in order), false when the stream ended
** or a send failed (the session's transaction is rolled back by its end). */
bool tl_serve(TlLink &link, TlSession &session);

} // namespace testlisten

#endif
