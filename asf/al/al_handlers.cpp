/*
** The request handlers that the dispatcher itself relies on: the handler
** of the no-operation requests and the drop of an association, which
** disconnects it, takes it off its list and marks it dropped before the
** dispatcher destroys it.
*/
#include "asf/al/al_internal.h"

#include <cerrno>

#include "oslib/os_const.h"
#include "oslib/os_thread.h"

int32_t al_nop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    (void)status;
    (void)body;
    (void)req;
    return 0;
}

int32_t al_assoc_drop(AsfStatus *status, AsfAssocBody *body, AsfRequest *req)
{
    if (body == nullptr || req == nullptr) return asf_set_error(status, ASF_E_BADARG, 0, ASF_SRC, __LINE__), -1;
    asf_assoc *a = al_body_assoc(body);
    int32_t rc_disc = al_do_disconnect(status, body, req->type, &req->p);
    body->state = ASF_ST_ABORTING;

    int32_t rc_unlink = 0;
    asf_global *g = asf_global_get(0);
    asf_assoc *parent = body->parent;
    if (body->kind == ASF_KIND_CLIENT && asf_assoc_valid(parent) && parent->body->kind == ASF_KIND_SERVER) {
        rc_unlink = al_list_remove(parent->mutex, &parent->body->children, a, &parent->body->nchildren);
    } else if (body->kind == ASF_KIND_CLIENT || body->kind == ASF_KIND_LISTENER || body->kind == ASF_KIND_SERVER) {
        if (g == nullptr) {
            rc_unlink = -1;
        } else if (body->kind == ASF_KIND_CLIENT) {
            rc_unlink = al_list_remove(g->mutex, &g->clients, a, &g->nclients);
        } else if (body->kind == ASF_KIND_LISTENER) {
            rc_unlink = al_list_remove(g->mutex, &g->listeners, a, &g->nlisteners);
        } else {
            rc_unlink = al_list_remove(g->mutex, &g->servers, a, &g->nservers);
        }
    }

    body->state = ASF_ST_DROPPED;
    if (body->handover_valid == 1) {
        int32_t rc;
        do {
            errno = 0;
            rc = os_file_close(body->handover_fd);
        } while (rc != 0 && errno == OS_EINTR);
        body->handover_valid = 0;
    }
    return rc_disc != 0 ? rc_disc : rc_unlink;
}
