/*
** Placeholder of the server-side request bodies (listen, accept, reply,
** service accept, receive request, accept transport), which are not built:
** each refuses with -1, asfcode -25592 (not supported) and its own name in
** errstr, so a listen or an accept fails and its handler aborts and drops
** the association as for any failed open.
*/
#include "asf/al/al_internal.h"

#include <cstdio>

static int32_t not_built(AsfStatus *status, const char *name)
{
    if (status != nullptr) {
        asf_set_error(status, ASF_E_NOTSUPP, 0, ASF_SRC, __LINE__);
        snprintf(status->errstr, sizeof status->errstr, "%s", name);
    }
    return -1;
}

int32_t al_do_listen(AsfStatus *status, AsfAssocBody *, AsfListenParams *)
{
    return not_built(status, "al_do_listen");
}

int32_t al_do_accept_request(AsfStatus *status, AsfAssocBody *, AsfAcceptParams *)
{
    return not_built(status, "al_do_accept_request");
}

int32_t al_do_reply(AsfStatus *status, AsfAssocBody *, AsfReplyParams *)
{
    return not_built(status, "al_do_reply");
}

int32_t al_do_service_accept(AsfStatus *status, AsfAssocBody *, AsfServiceParams *)
{
    return not_built(status, "al_do_service_accept");
}

int32_t al_do_receive_request(AsfStatus *status, asf_assoc *, AsfAcceptParams *)
{
    return not_built(status, "al_do_receive_request");
}

int32_t al_do_accept_transport(AsfStatus *status, AsfAssocBody *, AsfAcceptParams *)
{
    return not_built(status, "al_do_accept_transport");
}
