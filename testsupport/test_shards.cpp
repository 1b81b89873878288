/*
** Sharded test runs: the environment of a shard is not handed on.
**
** A sharded build (TRV_TEST_SHARDS) runs a test program once per shard,
** each process told by GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX which
** n-th of the tests it runs. Tests start this same program again for one
** test alone (trvtest::run_in_new_process, the children of the death and
** signal tests, by --gtest_filter): such a child, inheriting the shard
** variables, would count its one test as shard 0's and run nothing in any
** other shard. GoogleTest reads the variables once, when it picks the
** tests, before the program's first test starts; this listener removes
** them from the environment at that moment, so no child sees them.
*/
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ShardEnvironmentDropper : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest &) override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

/* Registered before main: GoogleTest's listener list exists from the
** first call to UnitTest::GetInstance and takes listeners at any time
** before the tests run. */
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShardEnvironmentDropper);
    return true;
}();

} // namespace
