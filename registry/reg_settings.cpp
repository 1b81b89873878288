/*
** The size-stamp check of login settings records that the SQL runtime
** makes before it takes a user and password from one, and the check that a
** legacy record's fields fit the widths other programs expect.
*/
#include "registry/reg_internal.h"

#include <cstring>

extern "C" int32_t reg_settings_stamp_ok(const void *record)
{
    if (record == nullptr) return ERROR_INVALID_PARAMETER;
    int32_t stamp;
    memcpy(&stamp, record, sizeof stamp);
    return stamp == LOGIN_SETTINGS_STAMP ? 1 : ERROR_INVALID_PARAMETER;
}

extern "C" int32_t reg_settings_fit(LoginSettingsLegacy *legacy)
{
    if (legacy == nullptr) return ERROR_INVALID_PARAMETER;
    LoginSettings rec;
    memset(&rec, 0, sizeof rec);
    rec.stamp = LOGIN_SETTINGS_STAMP;
    struct Pair {
        char *wide;
        size_t wide_width;
        char *narrow;
        size_t narrow_width;
    };
    const Pair fields[] = {
        {rec.server, sizeof rec.server, legacy->server, sizeof legacy->server},
        {rec.host, sizeof rec.host, legacy->host, sizeof legacy->host},
        {rec.user, sizeof rec.user, legacy->user, sizeof legacy->user},
        {rec.password, sizeof rec.password, legacy->password, sizeof legacy->password},
        {rec.ask_password, sizeof rec.ask_password, legacy->ask_password,
         sizeof legacy->ask_password},
        {rec.service, sizeof rec.service, legacy->service, sizeof legacy->service},
        {rec.protocol, sizeof rec.protocol, legacy->protocol, sizeof legacy->protocol},
        {rec.options, sizeof rec.options, legacy->options, sizeof legacy->options},
    };
    int32_t rc = 0;
    for (const Pair &f : fields) {
        reg_field_set(f.wide, f.wide_width, f.narrow, reg_field_len(f.narrow, f.narrow_width));
        /* A legacy field filled to its end has lost its terminator. */
        if (reg_field_len(f.narrow, f.narrow_width) >= f.narrow_width) rc = ERROR_OUTOFMEMORY;
    }
    int32_t stamp = reg_settings_stamp_ok(&rec);
    if (rc == 0) {
        for (const Pair &f : fields)
            reg_field_copy(f.narrow, f.narrow_width, f.wide, f.wide_width);
        rc = stamp;
    }
    reg_wipe(rec.password, sizeof rec.password);
    return rc;
}
