/*
** The statement object's first initialisation and the marker count over
** the pieces of a statement text.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace
{

/* A zeroed object is made fresh (type and server id -1, everything else
** cleared); one initialised before, or in use, is left alone. */
TEST(StmtBlock, InitOnlyAFreshObject)
{
    rt_statement_t st;
    memset(&st, 0, sizeof st);
    char piece[] = "x";
    char *text[] = {piece, nullptr};
    st.stmt_text = text;
    st.stmt_rows = 5;
    st.stmt_flags = RT_STMT_OPEN;
    st.stmt_rows_accum = 3;
    ASSERT_EQ(rt_stmt_block_init_api(&st), 0);
    EXPECT_EQ(st.stmt_type, -1);
    EXPECT_EQ(st.stmt_id, -1);
    EXPECT_EQ(st.stmt_text, nullptr);
    EXPECT_EQ(st.stmt_rows, 0);
    EXPECT_EQ(st.stmt_flags, 0);
    EXPECT_EQ(st.stmt_rows_accum, 0);

    st.stmt_rows = 7;
    st.stmt_type = 2;
    EXPECT_EQ(rt_stmt_block_init(&st, rt_thread_state()), 0);
    EXPECT_EQ(st.stmt_rows, 7) << "an object in use is left alone";
    EXPECT_EQ(st.stmt_type, 2);
    EXPECT_EQ(rt_stmt_block_init(nullptr, rt_thread_state()), 0);
}

TEST(StmtBlock, MarkerCountOverPieces)
{
    const char *const pieces[] = {"select ? from t where a = ", "? and b = '?'", " -- ?\n and c = ?", nullptr};
    EXPECT_EQ(rt_stmt_marker_count(pieces), 3);
    const char *const none[] = {nullptr};
    EXPECT_EQ(rt_stmt_marker_count(none), 0);
    EXPECT_EQ(rt_stmt_marker_count(nullptr), 0);
}

} // namespace
