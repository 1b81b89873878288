/*
** A failed connection-layer request reaches the thread's sqlca as a
** negative code with the layer's oserr and text, whatever asfcode the layer
** left.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/sqli_stream.h"

namespace {

TEST(SqliStatus, LayerFailureNeverNonNegative)
{
    struct Case {
        int32_t asfcode;
        int32_t expect;
    } cases[] = {
        {-908, -908}, {-25582, -25582}, {-1, -1}, {0, -27001}, {1, -27001},  {2, -27001},
        {6, -27001},  {7, -27001},      {8, -27001}, {10, -27001}, {128, -27001},
    };
    rt_sql_state_t *st = rt_sql_state();
    ASSERT_NE(st, nullptr);
    for (const Case &c : cases) {
        rt_clear_sqlca(st);
        AsfStatus status;
        memset(&status, 0, sizeof status);
        status.asfcode = c.asfcode;
        status.oserr = 104;
        strcpy(status.errstr, "peer reset");
        EXPECT_EQ(sqli_status_to_sqlca(&status), c.expect) << c.asfcode;
        EXPECT_EQ(rt_sqlca()->sqlcode, c.expect) << c.asfcode;
        EXPECT_EQ(*rt_sqlcode(), c.expect) << c.asfcode;
        EXPECT_EQ(rt_sqlca()->sqlerrd[1], 104) << c.asfcode;
        EXPECT_STREQ(rt_sqlca()->sqlerrm, "peer reset") << c.asfcode;
    }
    /* An unended text is cut at its buffer, and a null block still fails. */
    rt_clear_sqlca(st);
    AsfStatus status;
    memset(&status, 'x', sizeof status);
    status.asfcode = 2;
    status.oserr = 0;
    EXPECT_EQ(sqli_status_to_sqlca(&status), -27001);
    EXPECT_EQ(rt_sqlca()->sqlcode, -27001);
    rt_clear_sqlca(st);
    EXPECT_EQ(sqli_status_to_sqlca(nullptr), -27001);
    EXPECT_EQ(*rt_sqlcode(), -27001);
}

} // namespace
