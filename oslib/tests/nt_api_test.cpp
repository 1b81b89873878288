/* Tests of the Win32 error mapping, the diagnostic line and the process exit. */
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Rows that expect 0 are samples of codes without an errno, 0 itself among them, so a caller has
// to treat a result of 0 as "no mapping". Several Win32 codes share one errno, such as the sharing
// and lock violations under OS_EACCES, so the mapping cannot be run backwards.
TEST(W32ErrToErrno, MapsEveryListedCodeAndNothingElse)
{
    struct {
        uint32_t w32;
        int err;
    } table[] = {
        {ERROR_FILE_NOT_FOUND, OS_ENOENT},       {ERROR_PATH_NOT_FOUND, OS_ENOENT},
        {ERROR_BAD_UNIT, OS_ENOENT},             {ERROR_DEV_NOT_EXIST, OS_ENOENT},
        {ERROR_BAD_PATHNAME, OS_ENOENT},         {ERROR_DIRECTORY, OS_ENOENT},
        {ERROR_ACCESS_DENIED, OS_EACCES},        {ERROR_SHARING_VIOLATION, OS_EACCES},
        {ERROR_LOCK_VIOLATION, OS_EACCES},       {ERROR_NETWORK_ACCESS_DENIED, OS_EACCES},
        {ERROR_INVALID_HANDLE, OS_EBADF},        {ERROR_NOT_ENOUGH_MEMORY, OS_ENOMEM},
        {ERROR_OUTOFMEMORY, OS_ENOMEM},          {ERROR_WORKING_SET_QUOTA, OS_ENOMEM},
        {ERROR_PAGEFILE_QUOTA, OS_ENOMEM},       {ERROR_HANDLE_EOF, OS_ENXIO},
        {ERROR_NETWORK_BUSY, OS_EBUSY},          {ERROR_PATH_BUSY, OS_EBUSY},
        {ERROR_FILE_EXISTS, OS_EEXIST},          {ERROR_ALREADY_EXISTS, 17},
        {ERROR_INVALID_PARAMETER, OS_EINVAL},    {ERROR_OPEN_FAILED, OS_EIO},
        {ERROR_OPERATION_ABORTED, OS_EIO},       {ERROR_IO_INCOMPLETE, OS_EIO},
        {ERROR_IO_DEVICE, OS_EIO},               {ERROR_BUFFER_OVERFLOW, 38},
        {ERROR_IO_PENDING, 36},                  {ERROR_COMMITMENT_LIMIT, 7},
        {ERROR_INVALID_USER_BUFFER, OS_EFAULT},
        {ERROR_DISK_FULL, OS_ENOSPC},            {ERROR_HANDLE_DISK_FULL, OS_ENOSPC},
        /* no equivalent */
        {0, 0},
        {4, 0},
        {1000, 0},
        {ERROR_BROKEN_PIPE, 0},
        {ERROR_NEGATIVE_SEEK, 0},
        {0xFFFFFFFFu, 0},
    };
    for (auto &row : table) EXPECT_EQ(w32err_to_errno(row.w32), row.err) << "code " << row.w32;
}

// The line goes to standard output, so the calls run in a child whose output is captured. The
// child's exit status reports whether errno survived both calls.
TEST(DiagnosticLine, PrintsCallErrorSourceAndLineAndKeepsErrno)
{
    auto r = trvtest::run_in_child([] {
        SetLastError(ERROR_SHARING_VIOLATION);
        errno = OS_EACCES;
        os_w32_diag("CreateFile()", "nt_filio", 353);
        // The message is printed unchanged, so its own newline splits the report and ": w32ec=32"
        // starts the next line. The code is still 32 because the first call left the last error
        // alone.
        os_w32_diag("Could not set control handler\n", "nt_sig", 7);
        return errno == OS_EACCES ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CreateFile(): w32ec=32 at nt_filio:353\n"
                     "Could not set control handler\n: w32ec=32 at nt_sig:7\n");
}

// None of the three texts ends in a newline and the file is never closed, so they arrive only if
// the exit flushes every open stdio stream first.
TEST(ExitProcess, BufferedOutputReachesThePipeAndTheCodeIsKept)
{
    trvtest::TempDir d;
    std::string other = d.file("other");
    auto r = trvtest::run_in_child([&]() -> int {
        printf("no newline yet");
        fputs("err side", stderr);
        FILE *f = fopen(other.c_str(), "w");
        if (f != nullptr) fputs("another stream", f);
        // The lambda has to return an int but has no return after this call, so os_exit_process
        // must never come back.
        os_exit_process(3);
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "no newline yet");
    EXPECT_EQ(r.err, "err side");
    EXPECT_EQ(trvtest::read_file(other), "another stream");
}

TEST(ExitProcess, EndsTheWholeProcessFromAnotherThread)
{
    auto r = trvtest::run_in_child([] {
        printf("from main");
        // If only the calling thread ended, the join would return and the child would hang in
        // pause(). Status 5 therefore proves that the whole process went.
        std::thread t([] { os_exit_process(5); });
        t.join();
        pause(); /* never reached: the exit ends this thread too */
        return 0;
    });
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "from main");
}

} // namespace
