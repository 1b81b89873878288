/*
** Support routines the network drivers call back: the four buffers of a
** driver connection parked in its association's I/O slots, the bounded
** select wait on one socket, the switch between blocking and non-blocking
** mode, and the refusal of an operation a driver does not offer. Failures
** are recorded with the source name "driver".
*/
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "asf/net/drv_iface.h"
#include "asf/net/wsk_shim.h"
#include "locale/core/gl_ctype.h"
#include "oslib/os_const.h"
#include "oslib/os_thread.h"

#define DRV_SRC "driver"

namespace
{

/* A descriptor with a buffer of size bytes (zeroed) or, when area is given,
** over that area; null when memory is short. */
rscbufctl *buffer_new(int32_t size, int32_t header, uint8_t *area)
{
    auto *b = (rscbufctl *)asf_calloc(nullptr, sizeof(rscbufctl));
    if (b == nullptr) return nullptr;
    if (area == nullptr) {
        area = (uint8_t *)asf_calloc(nullptr, (size_t)size);
        if (area == nullptr) {
            asf_free(nullptr, b);
            return nullptr;
        }
    }
    b->buff = area;
    b->lbuff = size;
    b->p_offset = header;
    b->p = area + header;
    b->size = size - header;
    return b;
}

void buffer_free(rscbufctl *b, bool with_area)
{
    if (b == nullptr) return;
    if (with_area) asf_free(nullptr, b->buff);
    asf_free(nullptr, b);
}

/* Takes the buffer of one slot out (null when the slot is empty). */
rscbufctl *slot_take(asf_assoc *a, int32_t flags)
{
    rscbufctl *b = nullptr;
    if (asf_assoc_take_buffer(a, flags, &b) != 0) return nullptr;
    return b;
}

int32_t set_mode(DriverConn *dc, int32_t fd, int on, AsfStatus *st)
{
    if (wsk_set_fionbio((SOCKET)fd, on) != 0)
        return asf_set_error(st, DRV_E_OS, errno, DRV_SRC, __LINE__);
    if (dc != nullptr) {
        if (on)
            dc->flags |= DRV_NONBLOCKING;
        else
            dc->flags &= ~(uint32_t)DRV_NONBLOCKING;
    }
    return 0;
}

} // namespace

int32_t drv_alloc_buffers(DriverConn *dc, asf_assoc *a, AsfStatus *st)
{
    if (dc == nullptr || !asf_assoc_valid(a))
        return asf_set_error(st, ASF_E_BADASSOC, 0, DRV_SRC, __LINE__);
    int32_t size = dc->bufsize > 0 ? dc->bufsize : DRV_BUFSIZE_DEFAULT;
    int32_t header = a->header_room >= 0 && a->header_room < size ? a->header_room : 0;
    rscbufctl *send = buffer_new(size, header, nullptr);
    rscbufctl *recv = buffer_new(size, header, nullptr);
    rscbufctl *oob_recv = buffer_new(1, 0, &a->own_link.oob);
    rscbufctl *oob_send = buffer_new(1, 0, nullptr);
    int err = errno;
    bool ok = send != nullptr && recv != nullptr && oob_recv != nullptr && oob_send != nullptr;
    /* A slot already holding a buffer would lose ours: refuse rather than
    ** leak it or replace a buffer someone else parked. */
    if (ok && (a->sendbuf != nullptr || a->recvbuf != nullptr || a->oob_recvbuf != nullptr ||
               a->oob_sendbuf != nullptr)) {
        ok = false;
        err = OS_EBUSY;
    }
    if (!ok) {
        buffer_free(send, true);
        buffer_free(recv, true);
        buffer_free(oob_recv, false);
        buffer_free(oob_send, true);
        return asf_set_error(st, ASF_E_NOMEM, err != 0 ? err : OS_ENOMEM, DRV_SRC, __LINE__);
    }
    asf_assoc_put_buffer(a, DRV_SLOT_SEND, send);
    asf_assoc_put_buffer(a, DRV_SLOT_RECV, recv);
    asf_assoc_put_buffer(a, DRV_SLOT_OOB_RECV, oob_recv);
    asf_assoc_put_buffer(a, DRV_SLOT_OOB_SEND, oob_send);
    return 0;
}

int32_t drv_free_buffers(DriverConn *dc, asf_assoc *a, AsfStatus *)
{
    if (asf_assoc_valid(a)) {
        buffer_free(slot_take(a, DRV_SLOT_SEND), true);
        buffer_free(slot_take(a, DRV_SLOT_RECV), true);
        buffer_free(slot_take(a, DRV_SLOT_OOB_SEND), true);
        buffer_free(slot_take(a, DRV_SLOT_OOB_RECV), false);
    }
    if (dc != nullptr) {
        asf_free(nullptr, dc->priv);
        dc->priv = nullptr;
    }
    return 0;
}

int32_t drv_wait(int32_t fd, int32_t seconds, int32_t millis, int32_t mode)
{
    bool whole = false;
    int32_t secs = 0, usecs = 0;
    if (seconds > 0) {
        whole = true;
        secs = seconds;
    } else if (millis >= 1000) {
        whole = true;
        secs = millis / 1000;
    } else {
        usecs = (millis > 0 ? millis : 0) * 1000;
    }
    time_t start = 0;
    if (whole) {
        start = time(nullptr);
        if (start == (time_t)-1) return -1;
    }
    int32_t left = secs;
    for (;;) {
        fd_set rset, wset, eset;
        FD_ZERO(&rset);
        FD_ZERO(&wset);
        FD_ZERO(&eset);
        bool r = mode == 1 || mode == 3 || mode == 4;
        bool w = mode == 2 || mode == 3 || mode == 5;
        bool e = mode == 3 || mode == 4 || mode == 5;
        if (r) FD_SET((SOCKET)fd, &rset);
        if (w) FD_SET((SOCKET)fd, &wset);
        if (e) FD_SET((SOCKET)fd, &eset);
        struct timeval tv;
        tv.tv_sec = whole ? left : 0;
        tv.tv_usec = whole ? 0 : usecs;
        /* errno from an earlier call must not pass for an interruption. */
        errno = 0;
        int32_t n =
            wsk_select(fd + 1, r ? &rset : nullptr, w ? &wset : nullptr, e ? &eset : nullptr, &tv);
        if (n >= 0 || errno != OS_EINTR) return n;
        if (whole) {
            time_t now = time(nullptr);
            if (now == (time_t)-1) return n;
            int64_t elapsed = (int64_t)(now - start);
            if (elapsed > secs) return n;
            left = secs - (int32_t)elapsed;
        }
    }
}

int32_t drv_set_nonblocking(DriverConn *dc, int32_t fd, AsfStatus *st)
{
    return set_mode(dc, fd, 1, st);
}

int32_t drv_set_blocking(DriverConn *dc, int32_t fd, AsfStatus *st)
{
    return set_mode(dc, fd, 0, st);
}

int32_t drv_global_init(int32_t)
{
    return 0;
}

int32_t drv_not_supported(AsfStatus *st, const char *what, const char *file, int32_t line)
{
    if (st != nullptr) snprintf(st->errstr, sizeof st->errstr, "%s", what != nullptr ? what : "");
    asf_set_error(st, ASF_E_NOTSUPP, 0, file, line);
    return -1;
}

int32_t asf_all_digits(const char *text)
{
    if (text == nullptr) return 1;
    for (const char *c = text; *c != '\0'; c++)
        if ((ascii_class_table[1 + (uint8_t)*c] & ASCII_DIGIT) == 0) return 0;
    return 1;
}
