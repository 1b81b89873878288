/*
** Placeholder of the CSM glue until the chains exist: no association has a
** chain, so asf_csm_active and asf_csm_writes answer 0 and the session
** layer never routes through one. The chain operations refuse with -28083
** (no context), as they would for an association without a chain;
** asf_csm_return_buffer parks the buffer in the send slot as the real one
** does. The CSM configuration is never loaded: asf_csm_load_once fails
** with -25592, so a connect to an entry naming CSMs ends after its first
** attempt; asf_csm_unload has nothing to unload (0). The server side's
** open refuses with -25592 (a listen on an entry naming CSMs already fails
** at the load). asf_entry_has_csm is the real test of an entry's csm option.
*/
#include "asf/csm/asf_csm.h"

#include <cstdio>

#include "asf/net/drv_iface.h"
#include "asf/ns/ns_server.h"

int32_t asf_csm_active(AsfStatus *)
{
    return 0;
}

int32_t asf_csm_writes(AsfStatus *)
{
    return 0;
}

int32_t asf_csm_write(AsfStatus *status, rscbufctl *)
{
    return asf_set_error(status, CSM_E_NOCONTEXT, 0, "asf_csm", __LINE__), -1;
}

int32_t asf_csm_return_buffer(AsfStatus *status, rscbufctl *buf)
{
    if (buf == nullptr) return asf_set_error(status, ASF_E_BADARG, 0, "asf_csm", __LINE__), -1;
    return asf_assoc_put_buffer(status != nullptr ? status->ascid : nullptr, DRV_SLOT_SEND, buf);
}

int32_t asf_csm_close(AsfStatus *status)
{
    return asf_set_error(status, CSM_E_NOCONTEXT, 0, "asf_csm", __LINE__), -1;
}

int32_t asf_csm_abort(AsfStatus *status)
{
    return asf_set_error(status, CSM_E_NOCONTEXT, 0, "asf_csm", __LINE__), -1;
}

int32_t asf_csm_read(AsfStatus *status, rscbufctl **)
{
    return asf_set_error(status, CSM_E_NOCONTEXT, 0, "asf_csm", __LINE__), -1;
}

int32_t asf_csm_load_once(AsfStatus *status)
{
    if (status != nullptr) snprintf(status->errstr, sizeof status->errstr, "%s", "CSM configuration not built");
    return asf_set_error(status, ASF_E_NOTSUPP, 0, "asf_csm", __LINE__), -1;
}

int32_t asf_csm_unload(AsfStatus *)
{
    return 0;
}

int32_t asf_csm_server_open(AsfStatus *status, ServiceBlock *, ClientIdentity *, ClientIdentity *, ServerEntry *,
                            const char *, AsfCsmAnswer *answer)
{
    if (answer != nullptr) answer->authenticated = 0;
    if (status != nullptr) snprintf(status->errstr, sizeof status->errstr, "%s", "CSM server side not built");
    return asf_set_error(status, ASF_E_NOTSUPP, 0, "asf_csm", __LINE__), -1;
}
