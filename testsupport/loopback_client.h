/*
** Tests only: a plain TCP client socket on 127.0.0.1, for a peer that a
** test drives byte by byte (one that connects and says nothing, or sends
** half a packet) against a server it started. Kept in a file of its own:
** test files that include the platform's socket stand-ins cannot include
** the host's socket headers.
*/
#ifndef TESTSUPPORT_LOOPBACK_CLIENT_H
#define TESTSUPPORT_LOOPBACK_CLIENT_H

#include <string>

namespace trvtest
{

/* A socket connected to 127.0.0.1:port that has written bytes (none for a
** silent peer), or -1 with errno set. */
int loopback_client_connect(int port, const std::string &bytes);
/* Ends both directions of fd's connection (the descriptor stays open):
** the server reads end of stream. Safe from another thread. */
void loopback_client_shutdown(int fd);
/* Closes fd (a negative fd is ignored). */
void loopback_client_close(int fd);

} // namespace trvtest

#endif
