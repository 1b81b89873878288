/* Tests of the stand-in's run-time libraries: loading by Windows names,
** the error codes of each failure, lookups, releases and message texts. */
#include "platform/windows.h"
#include "testsupport/trv_test.h"

#include <dlfcn.h>
#include <unistd.h>
#include <vector>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

/* A real shared library of the host (the math library), copied into dir
** under the given file name. */
std::string copy_host_library(const trvtest::TempDir &dir, const std::string &name)
{
    // The library is found by resolving cos in the running process and asking the loader which
    // file holds it, so no host path is fixed here.
    Dl_info info{};
    void *cos_fn = dlsym(RTLD_DEFAULT, "cos");
    EXPECT_NE(cos_fn, nullptr);
    EXPECT_NE(dladdr(cos_fn, &info), 0);
    std::string dst = dir.file(name);
    // copy_file throws when the target exists, so each name can be used once per directory.
    std::filesystem::copy_file(info.dli_fname, dst);
    return dst;
}

TEST(WinModule, WindowsNamesMapToHostFiles)
{
    // Backslashes become slashes, and .dll in either case becomes .so. A last component without a
    // dot gains .so, and the dot in dir.d does not count. A trailing dot is dropped and nothing is
    // added, while another ending such as libm.so.6 stays.
    struct Case {
        const char *name;
        const char *host;
    } cases[] = {
        {"a\\b\\glu.dll", "a/b/glu.so"}, {"C:/x/Glu.DLL", "C:/x/Glu.so"}, {"dir\\lib", "dir/lib.so"},
        {"dir.d/lib", "dir.d/lib.so"},   {"lib.", "lib"},                 {"libm.so.6", "libm.so.6"},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_TRUE(plat_module_path(c.name, out, sizeof out)) << c.name;
        EXPECT_STREQ(out, c.host) << c.name;
    }
    // "abc.so" needs 7 bytes with its terminator, so a 4-byte buffer must be refused.
    char tiny[4];
    EXPECT_FALSE(plat_module_path("abc.dll", tiny, sizeof tiny));
}

TEST(WinModule, LoadsByDllNameAndFindsOwnExportsOnly)
{
    trvtest::TempDir dir;
    copy_host_library(dir, "mathcopy.so");
    // The file on disk ends in .so while the name asked for ends in .dll, so the load succeeds
    // only through the name mapping.
    std::string win = dir.path() + "\\mathcopy.dll";

    HMODULE h = LoadLibraryExA(win.c_str(), nullptr, 0);
    ASSERT_NE(h, nullptr) << GetLastError();
    // The cast goes through a plain function pointer type, the usual way to convert between
    // unrelated function signatures without a compiler warning.
    auto cos_fn = reinterpret_cast<double (*)(double)>(reinterpret_cast<void (*)(void)>(GetProcAddress(h, "cos")));
    ASSERT_NE(cos_fn, nullptr);
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, "trv_no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    /* The C library's malloc is reachable from the math library, but it is
    ** not the math library's export. */
    SetLastError(0);
    // dlsym on a library handle also searches that library's dependencies, so a bare dlsym result
    // is not enough to reject this name.
    EXPECT_EQ(GetProcAddress(h, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    SetLastError(0);
    // A small number in place of the name pointer is an ordinal. It has to be recognised before
    // the pointer is read as a string.
    EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(12))), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);

    /* A second load gives the same handle and needs its own release. */
    HMODULE again = LoadLibraryA((dir.path() + "/mathcopy").c_str());
    EXPECT_EQ(again, h);
    EXPECT_TRUE(FreeLibrary(again));
    // Two loads and one release leave the library in place, so lookups still work.
    EXPECT_NE(GetProcAddress(h, "cos"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));

    SetLastError(0);
    // The second release dropped the last reference. The old handle value must now be recognised
    // as unknown by both the lookup and the release.
    EXPECT_EQ(GetProcAddress(h, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST(WinModule, LoadFailuresGiveThePlatformsCodes)
{
    trvtest::TempDir dir;
    trvtest::write_file(dir.file("junk.so"), "this is no library\n");
    copy_host_library(dir, "ok.so");

    // Each row has one cause. ok.dll is a loadable library, as the end of the test shows, so its
    // row fails for the datafile flag alone, and junk.dll maps to a file that exists but is no
    // library.
    struct Case {
        std::string name;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {dir.path() + "\\missing.dll", 0, ERROR_MOD_NOT_FOUND},
        {"trv_no_such_library_anywhere.dll", 0, ERROR_MOD_NOT_FOUND},
        {dir.path() + "\\junk.dll", 0, ERROR_BAD_EXE_FORMAT},
        {dir.path() + "\\ok.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER},
        {"", 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(c.name.c_str(), nullptr, c.flags), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    SetLastError(0);
    // The second parameter has to be null, even when the library itself could be loaded.
    EXPECT_EQ(LoadLibraryExA((dir.path() + "/ok.dll").c_str(), INVALID_HANDLE_VALUE, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    HMODULE h = LoadLibraryExA((dir.path() + "/ok.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(FreeLibrary(h));
}

TEST(WinModule, SystemMessageTexts)
{
    const DWORD sys = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    char buf[256];

    DWORD n = FormatMessageA(sys, nullptr, ERROR_MOD_NOT_FOUND, neutral, buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "The specified module could not be found.\r\n");
    // The returned length leaves out the terminator.
    EXPECT_EQ(n, strlen(buf));
    FormatMessageA(sys, nullptr, ERROR_PROC_NOT_FOUND, 1024, buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "The specified procedure could not be found.\r\n");

    // In order: an unknown code, a buffer too small for the text, no message source, a
    // caller-allocated buffer combined with the allocate flag, and a text with an insert when
    // inserts are not ignored.
    struct Case {
        DWORD flags;
        DWORD code;
        DWORD size;
        DWORD error;
    } cases[] = {
        {sys, 99999, sizeof buf, ERROR_MR_MID_NOT_FOUND},
        {sys, ERROR_MOD_NOT_FOUND, 10, ERROR_INSUFFICIENT_BUFFER},
        {FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_MOD_NOT_FOUND, sizeof buf, ERROR_INVALID_PARAMETER},
        {sys | FORMAT_MESSAGE_ALLOCATE_BUFFER, ERROR_MOD_NOT_FOUND, sizeof buf, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_BAD_EXE_FORMAT, sizeof buf, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, neutral, buf, c.size, nullptr), 0u) << c.code;
        EXPECT_EQ(GetLastError(), c.error) << c.code;
    }
    /* With inserts ignored the text keeps its placeholder. */
    EXPECT_GT(FormatMessageA(sys, nullptr, ERROR_BAD_EXE_FORMAT, neutral, buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "%1 is not a valid Win32 application.\r\n");
}

} // namespace

/* A name without a directory is looked for as the platform does: the
** system directory, the Windows directory, the current directory, then each
** PATH entry, before the host loader's own search. (The program's own
** directory comes first; the test does not write into it.) */
TEST(WinModule, BareNamesAreSearchedInThePlatformsOrder)
{
    trvtest::TempDir root, cwd, p1, p2;
    std::string windows = root.path() + "/windows";
    std::filesystem::create_directories(windows + "/system32");
    // The Windows and system directories are looked for under this root, so the test can fill them
    // without touching the host.
    trvtest::EnvVar r("TRV_PLATFORM_ROOT", root.path().c_str());
    std::string path = p1.path() + ":" + p2.path();
    trvtest::EnvVar pv("PATH", path.c_str());
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The current directory belongs to the whole process, so the old one is kept and restored at
    // the end.
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);

    // p1 is on PATH but gets no copy, so the search has to go past it to reach p2.
    std::vector<std::string> order = {windows + "/system32", windows, cwd.path(), p2.path()};
    for (const auto &d : order) std::filesystem::copy_file(
        [] {
            Dl_info info{};
            dladdr(dlsym(RTLD_DEFAULT, "cos"), &info);
            return std::string(info.dli_fname);
        }(),
        d + "/trvsearch.so");
    // Each round removes the copy that was found, so the next directory in the order becomes the
    // first match: system32, then windows, then the current directory, then p2.
    for (const auto &d : order) {
        SCOPED_TRACE(d);
        HMODULE h = LoadLibraryA("trvsearch.dll");
        ASSERT_NE(h, nullptr) << GetLastError();
        Dl_info info{};
        // The address of cos tells which of the identical copies was really loaded.
        ASSERT_NE(dladdr(reinterpret_cast<void *>(GetProcAddress(h, "cos")), &info), 0);
        // Both paths are resolved, since either may contain symbolic links or be relative.
        EXPECT_EQ(std::filesystem::canonical(info.dli_fname).string(),
                  std::filesystem::canonical(d + "/trvsearch.so").string());
        // Released before the next round, so that the next load has to search again.
        EXPECT_TRUE(FreeLibrary(h));
        std::filesystem::remove(d + "/trvsearch.so");
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("trvsearch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    ASSERT_EQ(chdir(old), 0);
}
