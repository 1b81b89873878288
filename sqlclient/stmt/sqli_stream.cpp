/*
** The SQLI message stream. For now only the report of a failed
** connection-layer request: the layer fails requests with negative codes,
** but also with positive ones (association aborted, time-out, ...) or with
** whatever 0/1 a handler left behind, and none of these may reach the
** program as a non-negative sqlcode, which would read as success.
*/
#include "sqlclient/stmt/sqli_stream.h"

#include <cstring>

#include "sqlclient/core/rt_sqlca.h"

int32_t sqli_status_code(const AsfStatus *status)
{
    if (status == nullptr || status->asfcode >= 0) return SQLI_E_LAYER_FAILED;
    return status->asfcode;
}

int32_t sqli_status_to_sqlca(const AsfStatus *status)
{
    int32_t code = sqli_status_code(status);
    if (status == nullptr) {
        rt_set_error_text_api(code, 0, nullptr);
        return code;
    }
    /* The text is bounded by its buffer even if a handler left it unended. */
    char text[sizeof status->errstr];
    size_t n = strnlen(status->errstr, sizeof status->errstr - 1);
    memcpy(text, status->errstr, n);
    text[n] = '\0';
    rt_set_error_text_api(code, status->oserr, n > 0 ? text : nullptr);
    return code;
}
