/*
** The fixture of the recovery-statement and row read-back tests: the test
** server with a database "plain", the statement numbers restarted, and the
** targets and recovery states a test makes, released at its end.
*/
#ifndef KESPRIT_MORVIST_LOGRESTORE_TESTS_LL_TABLE_FIXTURE_H
#define KESPRIT_MORVIST_LOGRESTORE_TESTS_LL_TABLE_FIXTURE_H

#include "kesprit/morvist/tablerestore/tests/mvu_target_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"

namespace mvusql
{

class LlTables : public MvuSql
{
  public:
    ll_conn_t *slot = nullptr;
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::unique_ptr<ll_table_t>> tables;

    void SetUp() override
    {
        MvuSql::SetUp();
        if (HasFatalFailure()) return;
        ll_stmt_counters_reset();
        ASSERT_NO_FATAL_FAILURE(create_db("plain", ""));
    }
    void TearDown() override
    {
        for (auto &t : tables) ll_table_release(t.get());
        MvuSql::TearDown();
    }
    /* The server's statement log holds texts without their trailing
    ** blanks. */
    bool sent_as(std::string text)
    {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return sent(text);
    }
    std::string dump()
    {
        std::string all;
        for (auto &t : statements()) all += t + "\n";
        return all;
    }
};

} // namespace mvusql

#endif
