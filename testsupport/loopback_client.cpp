/*
** The plain loopback TCP client of testsupport/loopback_client.h. It
** trusts nothing it is given beyond the port: a short write fails the
** connect.
*/
#include "testsupport/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trvtest
{

int loopback_client_connect(int port, const std::string &bytes)
{
    if (port <= 0 || port > 65535) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&sa, sizeof sa) == 0;
    if (ok && !bytes.empty()) ok = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    if (!ok) {
        int err = errno != 0 ? errno : EIO;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void loopback_client_shutdown(int fd)
{
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void loopback_client_close(int fd)
{
    if (fd >= 0) close(fd);
}

} // namespace trvtest
