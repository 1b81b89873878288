/*
** NT_fsync: what was written through a handle is flushed and stays; a handle
** that is not open fails with EBADF, as every other call of the layer does.
*/
#include <gtest/gtest.h>

#include <cerrno>

#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "testsupport/trv_test.h"

TEST(NtFsync, FlushesAnOpenFileAndRefusesAClosedHandle)
{
    trvtest::TempDir t;
    std::string path = t.file("chunk");
    trvtest::write_file(path, std::string(8192, 'a'));
    int64_t fd = NT_open(path.c_str(), OS_O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(NT_lseek(fd, 4096, OS_SEEK_SET), 4096);
    ASSERT_EQ(NT_write(fd, "bbbb", 4), 4);
    EXPECT_EQ(NT_fsync(fd), 0);
    ASSERT_EQ(NT_close(fd), 0);
    EXPECT_EQ(trvtest::read_file(path), std::string(4096, 'a') + "bbbb" + std::string(4092, 'a'));

    errno = 0;
    EXPECT_EQ(NT_fsync(fd), -1);
    EXPECT_EQ(errno, OS_EBADF);
    errno = 0;
    EXPECT_EQ(NT_fsync(-1), -1);
    EXPECT_EQ(errno, OS_EBADF);
}
