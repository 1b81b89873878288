/* Tests of the registry stand-in and of regtool, each case on a state root
** of its own. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using trvtest::EnvVar;

// Fixture shared by the registry cases and, through Regtool, by the tool's cases. A fresh fixture
// object is built for each test, so a test starts with an empty registry and must create the keys
// it reads. The helpers go through the public registry calls rather than the files. They record a
// failure and let the test go on, so one broken call may show up as several failed checks.
class Registry : public ::testing::Test {
  protected:
    trvtest::TempDir dir;
    // Members are initialised in order of declaration, so dir has to stay above this line: the
    // initialiser reads its path. Destruction runs in reverse, which ends the override before the
    // directory object goes away.
    EnvVar root{"TRV_PLATFORM_ROOT", dir.path().c_str()};

    // Hands the open handle to the caller, who has to close it. It checks with EXPECT because
    // ASSERT needs a function returning void; k starts as null so that a failed call does not
    // return an indeterminate handle.
    HKEY create(HKEY base, const char *sub, DWORD options = REG_OPTION_NON_VOLATILE,
                DWORD *disp = nullptr)
    {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(base, sub, 0, nullptr, options, KEY_ALL_ACCESS,
                                                 nullptr, &k, disp));
        return k;
    }
    // The size passed is text.size() + 1, so the terminating NUL is stored too: "one" goes in as 4
    // bytes. An ASSERT that fails here leaves this helper but not the test that called it.
    void set_sz(HKEY k, const char *name, const std::string &text)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, REG_SZ, (const BYTE *)text.data(),
                                                (DWORD)text.size() + 1));
    }
    // Reads in two steps: a call without a buffer yields the size, then a second call fills a
    // string of exactly that size. The result keeps stored NULs, so a REG_SZ has to be compared
    // with a literal built with its length, such as std::string("one", 4).
    std::string query(HKEY k, const char *name, DWORD *type = nullptr)
    {
        DWORD cb = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name, nullptr, type, nullptr, &cb));
        std::string d(cb, '\0');
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name, nullptr, type, (LPBYTE)d.data(), &cb));
        d.resize(cb);
        return d;
    }
    // Walks the indexes from 0 until the call reports that no items are left. Any other error is
    // recorded and ends the loop as well; otherwise a lasting failure would make it run forever.
    std::vector<std::string> subkeys(HKEY k)
    {
        std::vector<std::string> out;
        for (DWORD i = 0;; i++) {
            char n[256];
            // cch is both input and output: the capacity of n going in, the name's length coming
            // out. It must be set again on each pass, or a short name would shrink the room
            // offered for the next one.
            DWORD cch = sizeof n;
            LONG rc = RegEnumKeyExA(k, i, n, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(ERROR_SUCCESS, rc);
            if (rc != ERROR_SUCCESS) break;
            // The returned length leaves out the NUL, unlike the sizes reported for string data.
            EXPECT_EQ(strlen(n), cch);
            out.push_back(n);
        }
        return out;
    }
    std::vector<std::string> value_names(HKEY k)
    {
        std::vector<std::string> out;
        for (DWORD i = 0;; i++) {
            char n[256];
            DWORD cch = sizeof n;
            LONG rc = RegEnumValueA(k, i, n, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(ERROR_SUCCESS, rc);
            if (rc != ERROR_SUCCESS) break;
            // Built from the reported length instead of the NUL, so a wrong cch shows up as a
            // wrong name in the caller's comparison.
            out.emplace_back(n, cch);
        }
        return out;
    }
};

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase)
{
    DWORD disp = 0;
    // The state root is empty here, so this one call also has to make the missing parent keys.
    // Options 0 is the same as REG_OPTION_NON_VOLATILE.
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vizururi\\MixedCase", 0, &disp);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
    set_sz(k, "UIDSeed", "one");
    RegCloseKey(k);

    k = create(HKEY_LOCAL_MACHINE, "software\\VIZURURI\\mixedcase", 0, &disp);
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
    EXPECT_EQ(std::string("one", 4), query(k, "uidseed"));
    set_sz(k, "UIDSEED", "two"); /* replaces the value, keeps its name */
    // A single entry proves that the second write found the first value in spite of the different
    // case; a case-sensitive store would list two names.
    EXPECT_EQ(std::vector<std::string>{"UIDSeed"}, value_names(k));
    EXPECT_EQ(std::string("two", 4), query(k, "UidSeed"));
    RegCloseKey(k);

    HKEY sw;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\vizururi", 0, KEY_READ, &sw));
    // The key was opened again above under another spelling, yet it is listed as it was first
    // created.
    EXPECT_EQ(std::vector<std::string>{"MixedCase"}, subkeys(sw));
    RegCloseKey(sw);

    // Starts as a non-null dummy, so the null check below proves that the failed open itself
    // cleared the output.
    HKEY missing = (HKEY)1;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &missing));
    EXPECT_EQ(nullptr, missing);
    EXPECT_EQ(ERROR_BAD_PATHNAME,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &missing));
    /* The two roots are separate trees. */
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &missing));
}

TEST_F(Registry, SizesAndMoreData)
{
    HKEY k = create(HKEY_CURRENT_USER, "Control Panel\\International");
    /* A string stored without its NUL in cb is kept with it. */
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "sDate", 0, REG_SZ, (const BYTE *)"/", 1));
    DWORD type = 0, cb = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "sDate", nullptr, &type, nullptr, &cb));
    EXPECT_EQ((DWORD)REG_SZ, type);
    // One byte went in and two come back: the slash and the NUL that was added.
    EXPECT_EQ(2u, cb);

    set_sz(k, "sShortDate", "dd.MM.yyyy");
    char buf[16];
    // The value needs 11 bytes, 10 characters and a NUL, so 5 is too small. The call must then
    // report 11 in cb and write no part of the data; the 'x' filling makes a partial copy visible.
    cb = 5;
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExA(k, "sShortDate", nullptr, nullptr, (LPBYTE)buf, &cb));
    EXPECT_EQ(11u, cb);
    EXPECT_EQ('x', buf[0]);
    cb = 11;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "sShortDate", nullptr, nullptr, (LPBYTE)buf, &cb));
    EXPECT_STREQ("dd.MM.yyyy", buf);

    DWORD v = 0x12345678;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "n", 0, REG_DWORD, (const BYTE *)&v, 4));
    // A REG_DWORD must be exactly 4 bytes. The query that follows still finds the full earlier
    // value, so the refused write changed nothing.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(k, "n", 0, REG_DWORD, (const BYTE *)&v, 3));
    // The bytes are in little-endian order: 0x12345678 is stored as 78 56 34 12.
    EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), query(k, "N", &type));
    EXPECT_EQ((DWORD)REG_DWORD, type);

    /* A multi-string list gets its final empty string. */
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "list", 0, REG_MULTI_SZ, (const BYTE *)"a\0bc", 4));
    // The 4 bytes given are a, NUL, b, c. One NUL is added to end "bc" and another for the empty
    // string that closes the list, which makes 6.
    EXPECT_EQ(std::string("a\0bc\0\0", 6), query(k, "list"));

    /* The enumeration reports the same sizes. */
    char name[3];
    // Index 3 follows from the sorted order list, n, sDate, sShortDate. The name has 10 characters
    // and cannot fit in 3 bytes. Adding a value to this key earlier in the test may shift the
    // index.
    DWORD cch = sizeof name;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumValueA(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr)); /* sShortDate */
    char big[32];
    cch = sizeof big;
    // This time the name fits and the data does not: 2 bytes are offered where 11 are needed, so
    // the error comes from the data size.
    cb = 2;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(k, 3, big, &cch, nullptr, &type, (LPBYTE)buf, &cb));
    EXPECT_EQ(11u, cb);

    // nsub starts at 9 so that the expected 0 has to be written by the call. The two maxima count
    // differently: the longest name is 10 without its NUL, the largest data 11 with it.
    DWORD nvals = 0, maxname = 0, maxdata = 0, nsub = 9;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &nsub, nullptr, nullptr,
                                              &nvals, &maxname, &maxdata, nullptr, nullptr));
    EXPECT_EQ(0u, nsub);
    EXPECT_EQ(4u, nvals);
    EXPECT_EQ(10u, maxname); /* sShortDate */
    EXPECT_EQ(11u, maxdata);

    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "absent", nullptr, nullptr, nullptr, &cb));
    // Deleting ignores case as well; the second attempt, in the original spelling, shows that the
    // value is really gone.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "SDATE"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "sDate"));
    RegCloseKey(k);
}

TEST_F(Registry, EnumerationIsSortedWithoutCase)
{
    HKEY k = create(HKEY_LOCAL_MACHINE, "Order");
    // The names are added out of order, as subkeys and as values, so one expected list can check
    // both enumerations and creation order cannot pass for sorting.
    for (const char *n : {"b", "C", "a", "B2", "_x"}) {
        HKEY c = create(k, n);
        RegCloseKey(c);
        set_sz(k, n, n);
    }
    /* Names are compared upper-cased, so '_' (0x5F) sorts after the letters. */
    std::vector<std::string> want{"a", "b", "B2", "C", "_x"};
    EXPECT_EQ(want, subkeys(k));
    EXPECT_EQ(want, value_names(k));
    char n[8];
    DWORD cch = sizeof n;
    // Five entries take indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(k, 5, n, &cch, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(k);

    /* Another process sees the same order. */
    auto r = trvtest::run_in_child([&] {
        HKEY c;
        // The child opens the key itself, so it depends on what the parent has stored and not on
        // the parent's handle.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "order", 0, KEY_READ, &c) != ERROR_SUCCESS) return 1;
        for (DWORD i = 0;; i++) {
            char nm[8];
            DWORD cc = sizeof nm;
            // Any error ends the loop, not just the end of the list. The parent's comparison of
            // the full output catches an early stop.
            if (RegEnumKeyExA(c, i, nm, &cc, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            printf("%s,", nm);
        }
        return 0;
    });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("a,b,B2,C,_x,", r.out);
}

TEST_F(Registry, AnyBytesInNamesAndDataSurviveTheFile)
{
    std::string name, data;
    // Names start at 1 because a NUL would end the C string; the data has all 256 values. The name
    // thus includes quotes, backslashes and line breaks, which a text file has to escape.
    for (int c = 1; c < 256; c++) name.push_back((char)c);
    for (int c = 0; c < 256; c++) data.push_back((char)c);
    HKEY k = create(HKEY_LOCAL_MACHINE, "Bytes\\\"quoted\" key");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name.c_str(), 0, REG_BINARY,
                                            (const BYTE *)data.data(), (DWORD)data.size()));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "odd", 0, 11, (const BYTE *)"\1\2", 2));
    RegCloseKey(k);
    auto r = trvtest::run_in_child([&] {
        HKEY c;
        // ERROR_SUCCESS is 0, so a bare nonzero result means failure. The child returns a
        // different number for each step, so the status tells which one failed.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "BYTES\\\"QUOTED\" KEY", 0, KEY_READ, &c)) return 1;
        std::string got(300, '\0');
        DWORD type = 0, cb = 300;
        if (RegQueryValueExA(c, name.c_str(), nullptr, &type, (LPBYTE)got.data(), &cb)) return 2;
        got.resize(cb);
        if (type != REG_BINARY || got != data) return 3;
        cb = 300;
        if (RegQueryValueExA(c, "odd", nullptr, &type, (LPBYTE)got.data(), &cb)) return 4;
        // The type number and the two-byte length must both come back as given; the data is not
        // padded or converted to suit the type.
        return type == 11 && cb == 2 && got[0] == 1 && got[1] == 2 ? 0 : 5;
    });
    EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(Registry, DeletedKeysAndStaleHandles)
{
    HKEY parent = create(HKEY_LOCAL_MACHINE, "Del");
    HKEY child = create(parent, "Child");
    HKEY grand = create(child, "Grand");
    // Deletion is not recursive: a key that still has a subkey is refused, so Grand must go before
    // Child can.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(parent, "child")); /* has a subkey */
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(child, "GRAND"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(child, "Grand"));
    set_sz(child, "v", "x");
    // Child still holds a value at this point. Values, unlike subkeys, do not block deletion.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "Child"));

    /* An open handle to a deleted key stays dead, even when a key of the
    ** same name is made again. */
    DWORD cb = 0;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &cb));
    HKEY again = create(parent, "Child");
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &cb));
    // The error differs from the one above on purpose: the new key is alive but did not inherit
    // the value of the deleted one.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(grand, "v", 0, REG_SZ, (const BYTE *)"", 1));
    // Handles to deleted keys still have to be closed, and closing them succeeds.
    for (HKEY k : {parent, child, grand, again}) EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
}

TEST_F(Registry, KeyHandlesAreNotHandlesAndAccessIsChecked)
{
    HKEY k = create(HKEY_LOCAL_MACHINE, "Access");
    RegCloseKey(k);
    // Access rights belong to the handle, not to the key: the same key was created with full
    // access a moment ago, but this handle can only read.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Access", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(k, "v", 0, REG_SZ, (const BYTE *)"", 1));
    HKEY sub;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(k, "sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &sub, nullptr));
    // Cleared first, so that the code checked below must come from CloseHandle.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle((HANDLE)k));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    // Success here also shows that the refused CloseHandle left the key handle open. The second
    // close then fails because the handle has been given up.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(k));
    DWORD cb;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA((HKEY)(uintptr_t)8, "v", nullptr, nullptr,
                                                     nullptr, &cb));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
}

TEST_F(Registry, VolatileKeysLiveInTheRunDirectoryOfThisBoot)
{
    HKEY base = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Security\\Users");
    DWORD disp = 0;
    HKEY lock = create(base, "Lock", REG_OPTION_VOLATILE, &disp);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
    HKEY sub;
    // A persistent key below a volatile one would outlive its parent, so the request is refused.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, RegCreateKeyExA(lock, "Durable", 0, nullptr, 0,
                                                            KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    HKEY vsub = create(lock, "Inner", REG_OPTION_VOLATILE);
    set_sz(vsub, "owner", "me");
    /* Opening it again with no options keeps it volatile. */
    HKEY again = create(base, "LOCK", 0, &disp);
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
    for (HKEY k : {lock, vsub, again}) RegCloseKey(k);

    std::string regdir = dir.path() + "/registry";
    // Looks at the files directly, since the API does not show where a key is stored. Users has to
    // be in the persistent file and Lock must not be.
    std::string persistent = trvtest::read_file(regdir + "/HKEY_LOCAL_MACHINE.reg");
    EXPECT_NE(std::string::npos, persistent.find("\"Users\""));
    EXPECT_EQ(std::string::npos, persistent.find("\"Lock\""));
    std::string voldir;
    // The directory's name depends on the current boot, so it is found by its prefix.
    DIR *d = opendir(regdir.c_str());
    ASSERT_NE(nullptr, d);
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "volatile-", 9) == 0) voldir = regdir + "/" + e->d_name;
    closedir(d);
    ASSERT_FALSE(voldir.empty());
    EXPECT_NE(std::string::npos,
              trvtest::read_file(voldir + "/HKEY_LOCAL_MACHINE.reg").find("\"Inner\""));

    /* After a reboot (another boot id) the volatile keys are gone and the
    ** persistent ones stay; the first writer removes the old directory. */
    ASSERT_EQ(0, rename(voldir.c_str(), (regdir + "/volatile-earlierboot").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(base, "Lock", 0, KEY_READ, &sub));
    // base was opened before the directory was renamed, so an open handle must notice the change
    // too and not list subkeys it saw earlier.
    EXPECT_EQ(std::vector<std::string>{}, subkeys(base));
    set_sz(base, "UIDSeed", "x");
    EXPECT_FALSE(trvtest::file_exists(regdir + "/volatile-earlierboot"));
    RegCloseKey(base);
}

TEST_F(Registry, TwoProcessesUpdatingAtOnceLoseNothing)
{
    // Made before the fork so that both children open an existing key and race on its contents
    // alone.
    HKEY k = create(HKEY_LOCAL_MACHINE, "Busy");
    RegCloseKey(k);
    const int per_child = 60;
    std::vector<pid_t> kids;
    for (int c = 0; c < 2; c++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY ck;
            // Children leave through _exit, with a code per failing step. A normal return would
            // run the rest of the test and the fixture's destructors in the child, on the
            // directory the other processes still use.
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Busy", 0, KEY_ALL_ACCESS, &ck)) _exit(10);
            for (int i = 0; i < per_child; i++) {
                // The first child writes a0 to a59 and the second b0 to b59. The names never
                // collide, so a missing one means that one process overwrote the other's update.
                std::string n = std::string(1, (char)('a' + c)) + std::to_string(i);
                DWORD v = (DWORD)i;
                if (RegSetValueExA(ck, n.c_str(), 0, REG_DWORD, (const BYTE *)&v, 4)) _exit(11);
                /* a second key per value, so that creation races too */
                HKEY sk;
                if (RegCreateKeyExA(ck, n.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sk,
                                    nullptr))
                    _exit(12);
                RegCloseKey(sk);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    // Both children must have ended before the counts below are taken. A raw wait status is
    // printed on failure.
    for (pid_t p : kids) {
        int st = 0;
        ASSERT_EQ(p, waitpid(p, &st, 0));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Busy", 0, KEY_READ, &k));
    // Two children with 60 names each give 120 values, and as many subkeys.
    EXPECT_EQ((size_t)2 * per_child, value_names(k).size());
    EXPECT_EQ((size_t)2 * per_child, subkeys(k).size());
    RegCloseKey(k);
}

TEST_F(Registry, ConnectingReachesOnlyThisMachine)
{
    // The last byte is kept out of the call and stays zero, because gethostname need not terminate
    // a name it cuts short.
    char host[256] = {0};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    std::string unc = std::string("\\\\") + host;
    // Four ways to name the local machine: null, empty, the bare host name and the host name after
    // two backslashes.
    for (const char *m : {(const char *)nullptr, "", (const char *)host, unc.c_str()}) {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegConnectRegistryA(m, HKEY_LOCAL_MACHINE, &k)) << (m ? m : "null");
        HKEY sub;
        // The first pass creates the key and the later ones open it; both count as success, so the
        // disposition is not asked for.
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, "Remote", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &sub, nullptr));
        RegCloseKey(sub);
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    }
    HKEY k = (HKEY)1;
    EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistryA("\\\\no-such-host.invalid", HKEY_LOCAL_MACHINE, &k));
    EXPECT_EQ(nullptr, k);
}

TEST_F(Registry, DamagedFileIsRefusedAndKept)
{
    HKEY k = create(HKEY_LOCAL_MACHINE, "Fine");
    RegCloseKey(k);
    std::string file = dir.path() + "/registry/HKEY_LOCAL_MACHINE.reg";
    // Replaces the whole file, so the key just created no longer has a valid record behind it.
    trvtest::write_file(file, "trvreg 1\nkey \"Fine\" id=zz\n");
    // The damage must be reported as such. An answer of "not found" would let a caller take the
    // registry for empty and start over.
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Fine", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The failed create must not have rewritten the file: its bytes stay as they were, and
    // whatever can be recovered from them is not lost.
    EXPECT_EQ("trvreg 1\nkey \"Fine\" id=zz\n", trvtest::read_file(file));
}

TEST_F(Registry, RootComesFromTheProductDirectoryOtherwise)
{
    trvtest::TempDir product;
    // Hides the fixture's own setting for the rest of this test, so that the fallback is used.
    EnvVar no_root("TRV_PLATFORM_ROOT", nullptr);
    {
        // The inner block ends this override before the next one begins. With neither variable set
        // there is no place for the state, and opening fails with ERROR_CANTOPEN.
        EnvVar no_product("DIZUROZAVOR", nullptr);
        HKEY k;
        EXPECT_EQ(ERROR_CANTOPEN, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "X", 0, KEY_READ, &k));
    }
    EnvVar prod("DIZUROZAVOR", product.path().c_str());
    HKEY k = create(HKEY_LOCAL_MACHINE, "X");
    RegCloseKey(k);
    // The fallback puts the registry below etc/platform in the product directory, whereas
    // TRV_PLATFORM_ROOT has it directly below the root.
    EXPECT_TRUE(trvtest::file_exists(product.path() + "/etc/platform/registry/HKEY_LOCAL_MACHINE.reg"));
}

/* ---------- regtool ---------- */

class Regtool : public Registry {
  protected:
    // Takes the arguments by value because it puts the program's path in front of them. The tool
    // gets the fixture's root, so it and the library calls in a test work on the same registry.
    trvtest::ChildResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(TRV_BIN_DIR) + "/regtool");
        return trvtest::run_program(args, {{"TRV_PLATFORM_ROOT", dir.path()}});
    }
};

TEST_F(Regtool, SeedsAndShows)
{
    EXPECT_EQ(0, run({"set", "HKLM\\SOFTWARE\\Vizururi\\Tarrow\\srv\\Security\\Users", "UIDSeed",
                      "dword", "1000"})
                     .status);
    EXPECT_EQ(0, run({"set", "HKCU\\Control Panel\\International", "sShortDate", "sz", "M/d/yyyy"})
                     .status);
    // Each argument after the type becomes one string of the list, so "a b" stays a single entry.
    EXPECT_EQ(0, run({"set", "HKLM\\SOFTWARE\\Vizururi", "Groups", "multi_sz", "a b", "c"}).status);
    EXPECT_EQ(0, run({"set", "HKLM\\SOFTWARE\\Vizururi", "Blob", "binary", "00ff10"}).status);
    auto mk = run({"mkkey", "HKLM\\SOFTWARE\\Vizururi\\Tarrow\\srv\\Security\\Users\\Lock",
                   "--volatile"});
    EXPECT_EQ(0, mk.status);
    EXPECT_EQ("created\n", mk.out);

    /* What regtool wrote, the library reads. */
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "control panel\\international", 0,
                                           KEY_READ, &k));
    EXPECT_EQ(std::string("M/d/yyyy", 9), query(k, "SSHORTDATE"));
    RegCloseKey(k);

    auto show = run({"show"});
    EXPECT_EQ(0, show.status) << show.err;
    // The expected text fixes the order: local machine before current user, a key's values before
    // its subkeys, and values sorted by name. 1000 is shown as 0x3e8 and in decimal. The volatile
    // Lock key is listed like the others.
    EXPECT_EQ("HKEY_LOCAL_MACHINE\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\n"
              "    \"Blob\" REG_BINARY 00 ff 10\n"
              "    \"Groups\" REG_MULTI_SZ \"a b\" \"c\"\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\\Tarrow\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\\Tarrow\\srv\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\\Tarrow\\srv\\Security\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\\Tarrow\\srv\\Security\\Users\n"
              "    \"UIDSeed\" REG_DWORD 0x000003e8 (1000)\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vizururi\\Tarrow\\srv\\Security\\Users\\Lock\n"
              "HKEY_CURRENT_USER\n"
              "HKEY_CURRENT_USER\\Control Panel\n"
              "HKEY_CURRENT_USER\\Control Panel\\International\n"
              "    \"sShortDate\" REG_SZ \"M/d/yyyy\"\n",
              show.out);

    auto get = run({"get", "hkcu\\CONTROL PANEL\\International", "sshortdate"});
    EXPECT_EQ(0, get.status);
    EXPECT_EQ("\"M/d/yyyy\"\n", get.out);

    // With -r the whole tree goes, including the volatile Lock key, and the root's own line is all
    // that is left to show.
    EXPECT_EQ(0, run({"delkey", "HKLM\\SOFTWARE", "-r"}).status);
    EXPECT_EQ("HKEY_LOCAL_MACHINE\n", run({"show", "HKLM"}).out);
}

TEST_F(Regtool, ReportsErrorsAndUsage)
{
    auto help = run({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("usage: regtool"));
    // Exit status 2 stands for wrong usage, which includes a number with trailing characters such
    // as 12x; status 1 stands for a registry call that failed.
    EXPECT_EQ(2, run({"frobnicate"}).status);
    EXPECT_EQ(2, run({"set", "HKLM\\A", "v", "dword", "12x"}).status);
    auto missing = run({"get", "HKLM\\Nope", "v"});
    EXPECT_EQ(1, missing.status);
    // The message carries the Windows error number: 2 is ERROR_FILE_NOT_FOUND, and 53 below is
    // ERROR_BAD_NETPATH.
    EXPECT_NE(std::string::npos, missing.err.find("error 2"));
    auto remote = run({"connect", "no-such-host.invalid"});
    EXPECT_EQ(1, remote.status);
    EXPECT_NE(std::string::npos, remote.err.find("error 53"));
}

} // namespace
