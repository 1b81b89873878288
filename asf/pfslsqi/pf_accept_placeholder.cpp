/*
** Placeholder of the accept side of the connect-request layer, which is
** not built: every operation refuses with -1, asfcode -25592 (not
** supported) and its own name in errstr.
*/
#include "asf/pfslsqi/pf_accept.h"
#include "asf/pfslsqi/pf_connect.h"

#include <cstdio>

static int32_t not_built(AsfStatus *status, const char *name)
{
    if (status != nullptr) {
        asf_set_error(status, ASF_E_NOTSUPP, 0, PF_SRC, __LINE__);
        snprintf(status->errstr, sizeof status->errstr, "%s", name);
    }
    return -1;
}

int32_t pf_accept_transport(AsfStatus *status, asf_assoc *, AsfAcceptParams *, ClientIdentity *)
{
    return not_built(status, "pf_accept_transport");
}

int32_t pf_receive_request(AsfStatus *status, asf_assoc *, AsfAcceptParams *, ClientIdentity *)
{
    return not_built(status, "pf_receive_request");
}

int32_t pf_accept_request(AsfStatus *status, asf_assoc *, AsfAcceptParams *, ClientIdentity *)
{
    return not_built(status, "pf_accept_request");
}

int32_t pf_accept(AsfStatus *status, AsfReplyParams *, ClientIdentity *)
{
    return not_built(status, "pf_accept");
}

int32_t pf_reply(AsfStatus *status, AsfReplyParams *, ClientIdentity *)
{
    return not_built(status, "pf_reply");
}

int32_t pf_peer_host(AsfStatus *status, const DrvPeerAddress *, ClientIdentity *)
{
    return not_built(status, "pf_peer_host");
}

bool al_accept_hook(asf_assoc *)
{
    return false;
}
