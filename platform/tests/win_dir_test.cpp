/* Tests of the directory stand-in: search, create, remove, move and the
** engine's stream opener. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One match, copied out of the find buffer because each FindNextFileA overwrites that buffer; the
// copies stay usable after the search handle is closed.
struct Entry {
    std::string name;
    DWORD attrs;
    uint64_t size;
};

// Runs a whole search, from first match to FindClose, and returns the matches in the order the
// calls gave them. An empty result does not say why, so error takes the code that ended the
// search: that of FindFirstFileA if it failed, else that of the last FindNextFileA. A listing that
// ran to its end thus yields ERROR_NO_MORE_FILES, not 0.
std::vector<Entry> search(const std::string &pattern, DWORD *error = nullptr)
{
    std::vector<Entry> out;
    WIN32_FIND_DATAA fd;
    SetLastError(0);
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return out;
    }
    do {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        out.push_back({fd.cFileName, fd.dwFileAttributes,
                       ((uint64_t)fd.nFileSizeHigh << 32) | fd.nFileSizeLow});
    } while (FindNextFileA(h, &fd));
    // Read before FindClose, so that nothing the close does to the last error can hide why the
    // loop ended.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return out;
}

TEST(FindFile, ListsEveryEntryInStableOrderWithAttributes)
{
    trvtest::TempDir t;
    // The link's target lives in a directory of its own, so it adds no entry to the listing under
    // test.
    trvtest::TempDir outside;
    trvtest::write_file(t.file("b"), "12345");
    trvtest::write_file(t.file("A"), "");
    trvtest::write_file(t.file("c.txt"), "x");
    ASSERT_EQ(mkdir(t.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), t.file("e").c_str()), 0);

    DWORD end = 0;
    std::vector<Entry> got = search(t.path() + "\\*", &end);
    EXPECT_EQ(end, (DWORD)ERROR_NO_MORE_FILES);
    std::vector<std::string> names;
    for (auto &e : got) names.push_back(e.name);
    // The files were made as b, A, c.txt, so plain creation order would not pass. The indexes
    // below rely on this order: 3 is b, 5 is d, 6 is the link e.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A", "b", "c.txt", "d", "e"}));
    // Fatal on a mismatch, because the checks below index up to got[6].
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].attrs, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(got[3].attrs, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(got[3].size, 5u);
    EXPECT_EQ(got[5].attrs, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    /* A link is reported as a reparse point, never as a plain directory. */
    EXPECT_EQ(got[6].attrs, (DWORD)(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

TEST(FindFile, PatternsAndFailures)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("c.txt"), "x");
    trvtest::write_file(t.file("c.dat"), "x");
    // The upper-case pattern has to find the lower-case name: matching ignores case.
    std::vector<Entry> got = search(t.path() + "/*.TXT");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "c.txt");
    // Each ? stands for one character, so c.?a? takes c.dat but not c.txt, whose extension has x
    // where the a must be.
    EXPECT_EQ(search(t.path() + "/c.?a?").size(), 1u);

    DWORD err = 0;
    // The two failures differ by what is absent: here the directory exists but holds no match,
    // below the directory itself is missing.
    EXPECT_TRUE(search(t.path() + "/x*", &err).empty());
    EXPECT_EQ(err, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(search(t.path() + "/missing/*", &err).empty());
    EXPECT_EQ(err, (DWORD)ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAA fd;
    EXPECT_FALSE(FindNextFileA((HANDLE)(uintptr_t)4000, &fd));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose((HANDLE)(uintptr_t)4000));
}

TEST(Directories, CreateRemoveAndMove)
{
    trvtest::TempDir t;
    std::string d = t.file("d");
    EXPECT_TRUE(CreateDirectoryA(d.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(d.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // Only the last component is created; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryA(t.file("no/such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    trvtest::write_file(d + "/f", "data");
    // Both refusals must leave f in place, since it is moved out further down. Only that move
    // empties d, so that the final RemoveDirectoryA can succeed.
    EXPECT_FALSE(RemoveDirectoryA(d.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryA((d + "\\f").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);

    /* Moving onto an existing name fails and leaves both alone. */
    trvtest::write_file(t.file("g"), "other");
    EXPECT_FALSE(MoveFileA((d + "/f").c_str(), t.file("g").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(trvtest::read_file(t.file("g")), "other");
    EXPECT_TRUE(MoveFileA((d + "\\f").c_str(), t.file("h").c_str()));
    EXPECT_EQ(trvtest::read_file(t.file("h")), "data");
    EXPECT_TRUE(RemoveDirectoryA(d.c_str()));
    EXPECT_FALSE(trvtest::file_exists(d));

    /* A link to a directory goes; what it points to stays. */
    trvtest::TempDir target;
    trvtest::write_file(target.file("keep"), "k");
    ASSERT_EQ(symlink(target.path().c_str(), t.file("link").c_str()), 0);
    EXPECT_TRUE(RemoveDirectoryA(t.file("link").c_str()));
    EXPECT_FALSE(trvtest::file_exists(t.file("link")));
    EXPECT_TRUE(trvtest::file_exists(target.file("keep")));
}

// Permission bits of p itself: lstat does not follow a link, and the mask drops the file type but
// keeps setuid, setgid and sticky.
mode_t mode_of(const std::string &p)
{
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(StreamOpen, CreationPermissionIsExactAndExistingFilesKeepTheirs)
{
    trvtest::TempDir t;
    // Under this umask an ordinary open would cut 0664 to 0600, so finding 0664 shows that the
    // requested mode is applied in full. The umask belongs to the whole process and is put back
    // before the first assertion that could leave the test.
    mode_t old = umask(077);
    FILE *f = plat_fopen_ex((t.path() + "\\new.txt").c_str(), "w", 0, 0664);
    umask(old);
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(mode_of(t.file("new.txt")), 0664u);

    // The mode argument is 0 here, so the 0600 found below comes from PLAT_FOPEN_PRIVATE.
    f = plat_fopen_ex(t.file("log").c_str(), "a", FILE_FLAG_OPEN_REPARSE_POINT | PLAT_FOPEN_PRIVATE, 0);
    ASSERT_NE(f, nullptr);
    fputs("one\n", f);
    fclose(f);
    EXPECT_EQ(mode_of(t.file("log")), 0600u);
    // A mode unlike 0600, so that a second open which reset the permissions would show.
    ASSERT_EQ(chmod(t.file("log").c_str(), 0640), 0);
    f = plat_fopen_ex(t.file("log").c_str(), "a", FILE_FLAG_OPEN_REPARSE_POINT | PLAT_FOPEN_PRIVATE, 0);
    ASSERT_NE(f, nullptr);
    fputs("two\n", f);
    fclose(f);
    EXPECT_EQ(mode_of(t.file("log")), 0640u);
    EXPECT_EQ(trvtest::read_file(t.file("log")), "one\ntwo\n");

    SetLastError(0);
    EXPECT_EQ(plat_fopen_ex(t.file("missing").c_str(), "r", 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(StreamOpen, NoFollowRefusesLinksAndSpecialFiles)
{
    trvtest::TempDir t;
    trvtest::write_file(t.file("target"), "secret");
    ASSERT_EQ(symlink(t.file("target").c_str(), t.file("log").c_str()), 0);
    SetLastError(0);
    // The target must stay unchanged as well: a refused open may not have written through the
    // link.
    EXPECT_EQ(plat_fopen_ex(t.file("log").c_str(), "a", FILE_FLAG_OPEN_REPARSE_POINT, 0600), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(trvtest::read_file(t.file("target")), "secret");

    /* Without the flag the link is followed, as an ordinary open does. */
    FILE *f = plat_fopen_ex(t.file("log").c_str(), "a", 0, 0600);
    ASSERT_NE(f, nullptr);
    fputs("+", f);
    fclose(f);
    EXPECT_EQ(trvtest::read_file(t.file("target")), "secret+");

    /* A FIFO would block an appender forever; it is refused at once. */
    ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0600), 0);
    SetLastError(0);
    EXPECT_EQ(plat_fopen_ex(t.file("fifo").c_str(), "a", FILE_FLAG_OPEN_REPARSE_POINT, 0600), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

} // namespace
