/*
** Test helper of the value types: DATETIME and INTERVAL values as their
** text, or "rc N" when the writer refuses, so a table can hold either.
*/
#ifndef SQLCLIENT_TYPES_TESTS_DTIME_TEXT_H
#define SQLCLIENT_TYPES_TESTS_DTIME_TEXT_H

#include <cstring>
#include <string>

#include "sqlclient/types/rt_dtime.h"

namespace typestest {

inline std::string dt_text(const dec_t &d, int32_t q)
{
    char buf[DTIME_TEXT_SIZE];
    memset(buf, 'Z', sizeof buf);
    int32_t rc = rt_dtime_to_text(&d, q, buf);
    return rc == 0 ? std::string(buf) : "rc " + std::to_string(rc);
}

inline std::string iv_text(const dec_t &d, int32_t q)
{
    char buf[INTV_TEXT_SIZE];
    int32_t rc = rt_interval_to_text(&d, q, buf);
    return rc == 0 ? std::string(buf) : "rc " + std::to_string(rc);
}

} // namespace typestest

#endif
