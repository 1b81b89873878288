/*
** Placeholder of the server side of the session layer, which is not
** built: listening, accepting and answering refuse with -25592 (not
** supported) and name themselves in errstr, so a listen of a family with
** sessions fails.
*/
#include "asf/pfslsqi/asfslsqi.h"

#include <cstdio>

static int32_t not_built(AsfStatus *status, const char *name, int32_t line)
{
    if (status != nullptr) snprintf(status->errstr, sizeof status->errstr, "%s", name);
    return asf_set_error(status, ASF_E_NOTSUPP, 0, SL_SRC, line), -1;
}

int32_t sl_listen(AsfStatus *status, DrvParams *, SlListenParams *)
{
    return not_built(status, "sl_listen", __LINE__);
}

int32_t sl_accept_transport(AsfStatus *status, asf_assoc *, rscbufctl **request, DrvPeerAddress **)
{
    if (request != nullptr) *request = nullptr;
    return not_built(status, "sl_accept_transport", __LINE__);
}

int32_t sl_receive_request(AsfStatus *status, asf_assoc *, rscbufctl **request)
{
    if (request != nullptr) *request = nullptr;
    return not_built(status, "sl_receive_request", __LINE__);
}

int32_t sl_accept_request(AsfStatus *status, asf_assoc *, rscbufctl **request, DrvPeerAddress **)
{
    if (request != nullptr) *request = nullptr;
    return not_built(status, "sl_accept_request", __LINE__);
}

int32_t sl_send_reply(AsfStatus *status, int32_t, int32_t, rscbufctl *)
{
    return not_built(status, "sl_send_reply", __LINE__);
}
