/* Tests of the physical restore's refusals: a run with no archive device
** ends with 3 before anything is read or extracted, so a caller never takes
** it for a restore that was done. The engine runs for real in a temp
** working directory. */
#include <gtest/gtest.h>
#include <string>

#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/tests/arc_test_engine.h"
#include "testsupport/trv_test.h"

namespace {

TEST(PhysicalRestore, NoDeviceEndsWith3)
{
    trvtest::TempDir t;
    ASSERT_TRUE(arc_test_engine(t, 1));
    /* No tape, storage manager or pipe bit: no device was chosen. */
    arc_flags = 0;
    EXPECT_EQ(arc_physical_restore(), 3);
    std::string log = trvtest::read_file(t.file("log"));
    EXPECT_NE(log.find("ERROR: Device type not set properly\n"), std::string::npos) << log;
    /* Refused before the table extraction was started. */
    EXPECT_EQ(log.find("The table extraction is not available."), std::string::npos) << log;
    msg_log_close();
}

} // namespace
