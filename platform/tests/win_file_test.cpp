/* Tests of the stand-in's file handles on real files, directories and pipes. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using trvtest::read_file;
using trvtest::TempDir;
using trvtest::write_file;

namespace {

// Tests that are not about sharing pass this mode, so a refusal they see cannot be a sharing
// violation.
const DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The caller owns the returned handle and reads GetLastError right after the call, before another
// call can change it.
HANDLE open_file(const std::string &path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Runs the five dispositions against both a missing and a present file. Each row sets the file up
// afresh, so the rows do not depend on their order.
TEST(CreateFile, DispositionsAndTheirErrors)
{
    TempDir d;
    std::string f = d.file("f");
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    struct Step {
        DWORD disposition;
        bool exists_before;
        bool ok;
        DWORD error; /* last error after the call */
        // nullptr means the file must not exist afterwards, while "" means it exists and is empty.
        const char *content_after;
    } steps[] = {
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "data"},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "data"},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "data"},
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
    };
    for (auto &s : steps) {
        // The result is ignored because the file may not be there, as on the first pass.
        unlink(f.c_str());
        if (s.exists_before) write_file(f, "data");
        // A nonzero start value makes the ERROR_SUCCESS rows meaningful: a successful open has to
        // reset the last error to 0, not merely leave it alone.
        SetLastError(1234);
        HANDLE h = open_file(f, rw, kShareRW, s.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, s.ok) << "disposition " << s.disposition;
        EXPECT_EQ(GetLastError(), s.error) << "disposition " << s.disposition;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (s.content_after) {
            EXPECT_EQ(read_file(f), s.content_after) << "disposition " << s.disposition;
        } else {
            EXPECT_FALSE(trvtest::file_exists(f));
        }
    }
    SetLastError(0);
    // A missing directory in the path gives ERROR_PATH_NOT_FOUND, unlike a missing last component,
    // which gave ERROR_FILE_NOT_FOUND in the table.
    EXPECT_EQ(open_file(d.path() + "\\missing\\f", GENERIC_READ, kShareRW, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // The last row left f in place, so only the unknown disposition 9 can cause this failure.
    EXPECT_EQ(open_file(f, GENERIC_READ, kShareRW, 9), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(CreateFile, ReadOnlyAttributeRefusesWritingAndDeleting)
{
    TempDir d;
    std::string f = d.file("ro");
    write_file(f, "keep");
    ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY));
    // The table in the test above shows that all three dispositions succeed on an ordinary
    // existing file, so the refusal here comes from the attribute.
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SetLastError(0);
        EXPECT_EQ(open_file(f, GENERIC_WRITE, kShareRW, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(DeleteFileA(f.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // CREATE_ALWAYS and TRUNCATE_EXISTING would have emptied the file, so the kept text shows that
    // the refusal comes before any truncation.
    EXPECT_EQ(read_file(f), "keep");

    HANDLE h = open_file(f, GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    // An exact comparison: the read-only bit is reported alone, without FILE_ATTRIBUTE_NORMAL
    // beside it.
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    CloseHandle(h);

    // The attribute has to be cleared first, since DeleteFileA refuses the file while it is set.
    ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA(f.c_str()));
    EXPECT_FALSE(trvtest::file_exists(f));
    EXPECT_FALSE(DeleteFileA(f.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(CreateFile, DirectoriesNeedBackupSemantics)
{
    TempDir d;
    SetLastError(0);
    EXPECT_EQ(open_file(d.path(), GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // Zero is cast so that the braced list has a single element type. Even write access opens a
    // directory once the flag is given.
    for (DWORD access : {(DWORD)0, GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
        HANDLE h = open_file(d.path(), access, kShareRW, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "access " << access;
        BY_HANDLE_FILE_INFORMATION info;
        ASSERT_TRUE(GetFileInformationByHandle(h, &info));
        EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(h);
    }
    // The flag permits opening a directory, not replacing one, so CREATE_ALWAYS is still refused.
    EXPECT_EQ(open_file(d.path(), GENERIC_WRITE, kShareRW, CREATE_ALWAYS,
                        FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileA(d.path().c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

// Names under the device prefix fail whichever separator or case they use. The physical drives and
// the bare drive letter are denied, and the other two names are reported as not found.
TEST(CreateFile, DeviceNamespaceNeverReachesTheHost)
{
    struct {
        const char *name;
        DWORD error;
    } table[] = {
        {"\\\\.\\PhysicalDrive0", ERROR_ACCESS_DENIED},
        {"//./physicaldrive1", ERROR_ACCESS_DENIED},
        {"\\\\.\\E:", ERROR_ACCESS_DENIED},
        {"//./C:/windows", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\nul", ERROR_FILE_NOT_FOUND},
    };
    for (auto &row : table) {
        SetLastError(0);
        // OPEN_ALWAYS creates what is missing, so a name that slipped through to the host's file
        // system would leave a file behind. The checks after the loop look for such files.
        EXPECT_EQ(CreateFileA(row.name, GENERIC_READ | GENERIC_WRITE, kShareRW, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE)
            << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
    }
    EXPECT_FALSE(trvtest::file_exists("/C:"));
    EXPECT_FALSE(trvtest::file_exists("/E:"));
}

TEST(ShareMode, HandleWithoutSharingExcludesOthersUntilClosed)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, "x");
    HANDLE excl = open_file(f, GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(excl, INVALID_HANDLE_VALUE);
    SetLastError(0);
    // The new handle offers full sharing, but the share mode of 0 on the handle already open
    // decides.
    EXPECT_EQ(open_file(f, GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    /* Naming the file without data access is no use of it. */
    HANDLE query = open_file(f, 0, kShareRW, OPEN_EXISTING);
    EXPECT_NE(query, INVALID_HANDLE_VALUE);
    CloseHandle(query);
    ASSERT_TRUE(CloseHandle(excl));

    // These two coexist because each one's access is allowed by the other's share mode.
    HANDLE shared1 = open_file(f, GENERIC_READ, kShareRW, OPEN_EXISTING);
    HANDLE shared2 = open_file(f, GENERIC_WRITE, kShareRW, OPEN_EXISTING);
    EXPECT_NE(shared1, INVALID_HANDLE_VALUE);
    EXPECT_NE(shared2, INVALID_HANDLE_VALUE);
    /* A sharing violation stops CREATE_ALWAYS before it truncates. */
    write_file(f, "still here");
    // Both open handles allow writing, so the access asked for is fine. The conflict is the other
    // way round: this call shares reading only, while shared2 already holds write access.
    EXPECT_EQ(open_file(f, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_file(f), "still here");
    CloseHandle(shared1);
    CloseHandle(shared2);

    /* Another process meets the handle too. */
    HANDLE held = open_file(f, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The child reports 0 only when the open fails with exactly the sharing error. The parent
    // keeps its handle open until the child has finished.
    auto r = trvtest::run_in_child([&] {
        HANDLE h = open_file(f, GENERIC_READ, kShareRW, OPEN_EXISTING);
        return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    CloseHandle(held);
}

// The steps build on one file pointer, so their order matters: each read starts where the previous
// call left off unless an offset is given.
TEST(ReadWrite, SynchronousAndAtAnOffset)
{
    TempDir d;
    std::string f = d.file("f");
    HANDLE h = open_file(f, GENERIC_READ | GENERIC_WRITE, kShareRW, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    /* A handle without FILE_FLAG_OVERLAPPED given an offset: the pointer follows. */
    OVERLAPPED ov = {};
    ov.Offset = 2;
    char buf[16] = {};
    // Three bytes from offset 2 are "234", which leaves the pointer at 5. The plain read that
    // follows therefore starts there and returns "56".
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "234");
    // On completion Internal holds the status, 0 for success, and InternalHigh the number of bytes
    // moved.
    EXPECT_EQ(ov.Internal, 0u);
    EXPECT_EQ(ov.InternalHigh, 3u);
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "56");
    /* End of file: TRUE with 0 without OVERLAPPED, ERROR_HANDLE_EOF with one. */
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 10u);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Offset 10 is exactly the file's size, the first position with nothing to read.
    ov.Offset = 10;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
    /* Truncate at the pointer. */
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(read_file(f), "0123");
    // No handle was opened since the close, so the old value cannot have been given to another
    // object.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(SetFilePointer, HalvesLimitsAndErrors)
{
    TempDir d;
    HANDLE h = open_file(d.file("f"), GENERIC_READ | GENERIC_WRITE, kShareRW, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 2;
    SetLastError(77);
    // Low and high halves join to position 0x2FFFFFFFF. The returned low half equals
    // INVALID_SET_FILE_POINTER although the call succeeded, so a caller has to consult the last
    // error to tell the two apart.
    EXPECT_EQ(SetFilePointer(h, (LONG)0xFFFFFFFF, &high, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(high, 2);
    EXPECT_EQ(GetLastError(), 77u); /* success leaves the error alone */
    high = -1;
    // With both halves -1 the distance is a 64-bit -1, so the position goes from 0x2FFFFFFFF to
    // 0x2FFFFFFFE and the high half stays 2.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_CURRENT), 0xFFFFFFFEu);
    EXPECT_EQ(high, 2);
    /* Without the high half the position must stay below 4 GiB. */
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Without a high half the distance is taken as signed, so this asks for position -5 and not
    // for one just below 4 GiB.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    // Move method 3 is none of FILE_BEGIN, FILE_CURRENT and FILE_END.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST(NoBuffering, UsesDirectIoWhereTheFileSystemAllows)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, std::string(8192, 'a'));
    HANDLE h = open_file(f, GENERIC_READ, kShareRW, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PlatRef<PlatFdObject> o(plat_fd_acquire(h));
    ASSERT_TRUE(o);
    // Some file systems do not accept O_DIRECT. The descriptor's own flags tell whether it is in
    // force, and the alignment check below runs only then.
    bool direct = (fcntl(o->fd, F_GETFL) & O_DIRECT) != 0;
    void *raw = nullptr;
    // Twice the read size, because the misaligned read of 4096 bytes starts at byte 1 and would
    // end past a 4096-byte block.
    ASSERT_EQ(posix_memalign(&raw, 4096, 8192), 0);
    // Memory from posix_memalign is released with free, also when an assertion below leaves the
    // test early.
    std::unique_ptr<void, decltype(&free)> buf(raw, free);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf.get(), 4096, &n, nullptr));
    EXPECT_EQ(n, 4096u);
    if (direct) {
        /* Unbuffered I/O needs aligned buffers, as on the platform. */
        EXPECT_FALSE(ReadFile(h, static_cast<char *>(buf.get()) + 1, 4096, &n, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
    CloseHandle(h);
}

TEST(Overlapped, PipeReadGoesPendingAndCompletes)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    HANDLE rd = plat_fd_handle_new(p[0], PLAT_H_PIPE, FILE_FLAG_OVERLAPPED, true);
    ASSERT_NE(rd, nullptr);
    char buf[8] = {};
    // Starts nonzero so that the 0 stored by the pending read can be seen.
    DWORD n = 5;
    OVERLAPPED ov = {};
    // The pipe is empty but its writer is open, so this is neither data nor an end. buf and ov
    // must stay alive until the read completes, because the result arrives in them later.
    EXPECT_FALSE(ReadFile(rd, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ov.Internal, (ULONG_PTR)STATUS_PENDING);
    // FALSE asks without waiting, so an unfinished read is reported as ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(rd, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
    ASSERT_EQ(write(p[1], "hi", 2), 2);
    ASSERT_TRUE(GetOverlappedResult(rd, &ov, &n, FALSE));
    EXPECT_EQ(n, 2u);
    // buf was zeroed, so the two bytes read are already terminated.
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(ov.Internal, 0u);
    ASSERT_TRUE(GetOverlappedResult(rd, &ov, &n, FALSE)); /* asked again: same answer */
    EXPECT_EQ(n, 2u);
    /* The writer gone: the pipe is broken rather than at a quiet end. */
    close(p[1]);
    EXPECT_FALSE(ReadFile(rd, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    CloseHandle(rd);
}

/* One WriteFile to a pipe whose reader is gone: it fails with
** ERROR_NO_DATA and writes nothing. */
void write_to_a_broken_pipe()
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The reader has to be closed before the write, otherwise the byte would simply be buffered
    // and the write would succeed.
    close(p[0]);
    HANDLE wr = plat_fd_handle_new(p[1], PLAT_H_PIPE, 0, true);
    ASSERT_NE(wr, nullptr);
    DWORD n = 9;
    EXPECT_FALSE(WriteFile(wr, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
    EXPECT_EQ(n, 0u);
    CloseHandle(wr);
}

TEST(Overlapped, WriteToAPipeWithoutReaderFailsWithoutKillingTheProcess)
{
    // A failed ASSERT inside the helper returns from the helper only. This wrapper ends the
    // calling test as well.
    ASSERT_NO_FATAL_FAILURE(write_to_a_broken_pipe());
    sigset_t pending;
    sigpending(&pending);
    // SIGPIPE ends a process by default, so getting here shows it was not delivered. It must not
    // be left pending either, where a later unblocking would deliver it.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

/* A thread that blocks SIGPIPE itself keeps its mask, and a SIGPIPE that was
** pending before the write stays pending: only the one the write raised is
** taken off. */
TEST(Overlapped, WriteToABrokenPipeKeepsTheCallersBlockedSignal)
{
    sigset_t pipe_set, before, after, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // Blocking the signal keeps a raised SIGPIPE pending where it can be inspected. The old mask
    // is saved for the end of the test.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_set, &before), 0);
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a SIGPIPE pending before" : "none pending before");
        if (earlier) {
            // Directed at this thread, so the signal is pending on the same thread that does the
            // write.
            ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
        }
        ASSERT_NO_FATAL_FAILURE(write_to_a_broken_pipe());
        // With a null set the call changes nothing and only reports the current mask.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
        EXPECT_EQ(sigismember(&after, SIGPIPE), 1) << "the caller's mask stays";
        sigpending(&pending);
        // Ordinary signals do not queue: one pending before and one raised by the write still show
        // as one. The write must therefore notice the earlier one and leave it.
        EXPECT_EQ(sigismember(&pending, SIGPIPE), earlier ? 1 : 0);
        if (earlier) {
            struct timespec zero = {0, 0};
            // Takes the pending signal off without waiting. This must happen before the old mask
            // returns, or the unblocked SIGPIPE would end the process.
            EXPECT_EQ(sigtimedwait(&pipe_set, nullptr, &zero), SIGPIPE);
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(FileInformation, SizeTimesLinksAndIndex)
{
    TempDir d;
    std::string f = d.file("f");
    write_file(f, std::string(100, 'x'));
    // The second name makes the link count 2.
    ASSERT_EQ(link(f.c_str(), d.file("g").c_str()), 0);
    // The first entry is the access time, with half a second added, and the second the
    // modification time.
    struct timespec times[2] = {{1700000000, 500000000}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    HANDLE h = open_file(f, 0, kShareRW, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(info.nFileSizeLow, 100u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    // Only the low 32 bits of the inode number fit in this half.
    EXPECT_EQ(info.nFileIndexLow, (DWORD)st.st_ino);
    auto ft = [](const FILETIME &t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; };
    // FILETIME counts 100 ns ticks from 1601, and the first constant is the distance to 1970. The
    // access time of 1700000000.5 s becomes 17000000005000000 ticks.
    EXPECT_EQ(ft(info.ftLastAccessTime), 116444736000000000ull + 17000000005000000ull);
    EXPECT_EQ(ft(info.ftLastWriteTime), 116444736000000000ull + 16000000000000000ull);
    /* Created now (birth or change time), not at the back-dated times. */
    uint64_t created_sec = (ft(info.ftCreationTime) - 116444736000000000ull) / 10000000;
    // Allows 120 seconds between creation and check. Adding on the left avoids an unsigned
    // subtraction that could wrap.
    EXPECT_GE(created_sec + 120, (uint64_t)time(nullptr));
}

TEST(StdHandles, StableWorkingAndRemadeAfterClose)
{
    // Runs in a child because it closes and uses the standard streams. Each nonzero return value
    // marks the step that failed, and the child's input is the single byte "i".
    auto r = trvtest::run_in_child([] {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out == INVALID_HANDLE_VALUE || out == nullptr) return 1;
        if (GetStdHandle(STD_OUTPUT_HANDLE) != out) return 2;
        DWORD n = 0;
        if (!WriteFile(out, "one\n", 4, &n, nullptr) || n != 4) return 3;
        if (!CloseHandle(out)) return 4;
        /* Closing the handle leaves the stream; a new handle serves it. */
        HANDLE again = GetStdHandle(STD_OUTPUT_HANDLE);
        if (again == INVALID_HANDLE_VALUE || again == nullptr) return 5;
        if (!WriteFile(again, "two\n", 4, &n, nullptr)) return 6;
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (!WriteFile(err, "err\n", 4, &n, nullptr)) return 7;
        char c;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (!ReadFile(in, &c, 1, &n, nullptr) || n != 1 || c != 'i') return 8;
        // 5 is not one of the three standard stream identifiers.
        if (GetStdHandle(5) != INVALID_HANDLE_VALUE) return 9;
        return 0;
    }, "i");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "one\ntwo\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(ExitProcessCall, EndsWithTheCodeAtOnce)
{
    // ExitProcess does not return, so the lambda has no return statement and needs its int result
    // type spelled out.
    auto r = trvtest::run_in_child([]() -> int {
        DWORD n;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "written", 7, &n, nullptr);
        ExitProcess(42);
    });
    EXPECT_EQ(r.status, 42);
    // The bytes arrive although the process ends straight after the write.
    EXPECT_EQ(r.out, "written");
}

} // namespace
