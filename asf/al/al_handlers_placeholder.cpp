/*
** Placeholder for the request handlers and completions not built yet, and
** for the disconnect body. It does the least the dispatcher needs:
** al_init makes the layer record with its "asf_global" mutex and fills it
** from the request (no debug settings, client identity or protocols);
** al_do_disconnect answers 0 without disconnecting anything; the interrupt
** and service-accept completions answer 0 as they always do; every other
** handler fails with -1, asfcode -25592 (not supported) and its own name
** in errstr; every other completion fails with -1 as well, recording the
** same unless the status block already holds a failure.
*/
#include "asf/al/al_internal.h"

#include <cstdio>
#include <cstring>

#include "oslib/os_const.h"
#include "oslib/os_thread.h"

static int32_t not_built(AsfStatus *status, const char *name)
{
    if (status != nullptr) {
        asf_set_error(status, ASF_E_NOTSUPP, 0, ASF_SRC, __LINE__);
        snprintf(status->errstr, sizeof status->errstr, "%s", name);
    }
    return -1;
}

int32_t al_init(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    (void)body;
    status->ascid = nullptr;
    int32_t rc = 0;
    if ((req->p.init.flags & 0x10) != 0 && asf_global_get(0) == nullptr) {
        auto *g = (asf_global *)asf_calloc(nullptr, sizeof(asf_global));
        if (g == nullptr) {
            asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
            return -1;
        }
        if (asf_mutex_create(&g->mutex, "asf_global", 0) != 0) {
            asf_free(nullptr, g);
            asf_set_error(status, ASF_E_NOMEM, OS_ENOMEM, ASF_SRC, __LINE__);
            return -1;
        }
        al_global_publish(g);
        if (al_global_init(&req->p.init, status) != 0) rc = -1;
    }
    status->ascid = nullptr;
    return rc;
}

int32_t al_do_disconnect(AsfStatus *status, AsfAssocBody *body, int32_t type, AsfRequestArea *p)
{
    (void)status;
    (void)body;
    (void)type;
    (void)p;
    return 0;
}

#define NOT_BUILT_HANDLER(name)                                          \
    int32_t name(AsfStatus *status, AsfAssocBody *body, AsfRequest *req) \
    {                                                                    \
        (void)body;                                                      \
        (void)req;                                                       \
        return not_built(status, #name);                                 \
    }

#define NOT_BUILT_COMPLETION(name)                         \
    int32_t name(AsfStatus *status, AsfAssocBody *body)    \
    {                                                      \
        (void)body;                                        \
        if (status != nullptr && status->asfcode != 0)     \
            return -1; /* keep the handler's failure */    \
        return not_built(status, #name);                   \
    }

NOT_BUILT_HANDLER(al_listen)
NOT_BUILT_HANDLER(al_lookup)
NOT_BUILT_HANDLER(al_connect)
NOT_BUILT_HANDLER(al_accept_request)
NOT_BUILT_HANDLER(al_reply)
NOT_BUILT_HANDLER(al_send)
NOT_BUILT_HANDLER(al_receive)
NOT_BUILT_HANDLER(al_interrupt)
NOT_BUILT_HANDLER(al_disconnect)
NOT_BUILT_HANDLER(al_abort)
NOT_BUILT_HANDLER(al_release)
NOT_BUILT_HANDLER(al_inquire)
NOT_BUILT_HANDLER(al_exec_prepare)
NOT_BUILT_HANDLER(al_get_send_buffer)
NOT_BUILT_HANDLER(al_release_buffer)
NOT_BUILT_HANDLER(al_service_accept)
NOT_BUILT_HANDLER(al_receive_request)
NOT_BUILT_HANDLER(al_accept_transport)

NOT_BUILT_COMPLETION(al_connect_done)
NOT_BUILT_COMPLETION(al_accept_done)
NOT_BUILT_COMPLETION(al_reply_done)
NOT_BUILT_COMPLETION(al_disconnect_done)

int32_t al_interrupt_done(AsfStatus *status, AsfAssocBody *body)
{
    (void)status;
    (void)body;
    return 0;
}

int32_t al_service_accept_done(AsfStatus *status, AsfAssocBody *body)
{
    (void)status;
    (void)body;
    return 0;
}
