/*
** Placeholder of the hand-over of associations to a child process, which
** is not built. Handing over succeeds only when there is nothing to hand
** over (the list of that kind is empty; the layer values go along only
** with an association); inheriting succeeds only when the parent handed
** nothing over (ASF_G, ASF_S, ASF_L or ASF_C unset). Otherwise -1 with
** asfcode -25597 and "hand-over not built" in errstr.
*/
#include "asf/al/al_internal.h"

#include <cstdio>
#include <cstdlib>

static int32_t not_built(AsfStatus *status)
{
    if (status != nullptr) {
        asf_set_error(status, ASF_E_HANDOVER, 0, ASF_SRC, __LINE__);
        snprintf(status->errstr, sizeof status->errstr, "%s", "hand-over not built");
    }
    return -1;
}

int32_t al_handover_out(AsfStatus *status, char which)
{
    asf_global *g = asf_global_get(0);
    if (g == nullptr) return 0;
    bool some = false;
    switch (which) {
    case 'G':
        some = g->clients != nullptr || g->servers != nullptr || g->listeners != nullptr;
        break;
    case 'S':
        some = g->servers != nullptr;
        break;
    case 'C':
        some = g->clients != nullptr;
        break;
    default:
        some = g->listeners != nullptr;
        break;
    }
    return some ? not_built(status) : 0;
}

int32_t al_handover_in(AsfStatus *status, char which, AsfInitParams *)
{
    const char *name = which == 'G' ? "ASF_G" : which == 'S' ? "ASF_S" : which == 'C' ? "ASF_C" : "ASF_L";
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' ? not_built(status) : 0;
}
