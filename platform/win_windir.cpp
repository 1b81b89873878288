/*
** Where the stand-in keeps its state and what it answers as the Windows
** directory.
*/
#include "platform/win_windir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Finds the directory of the platform's state in the environment and builds paths on it:
// plat_state_dir creates a subdirectory, plat_windows_dir just names one, and GetWindowsDirectoryA
// copies that name out. An empty variable counts as unset.
bool plat_state_root(std::string *out)
{
    const char *r = getenv("TRV_PLATFORM_ROOT");
    if (r != nullptr && *r != '\0') {
        *out = r;
        return true;
    }
    const char *d = getenv("DIZUROZAVOR");
    if (d != nullptr && *d != '\0') {
        *out = std::string(d) + "/etc/platform";
        return true;
    }
    return false;
}

bool plat_state_dir(const char *sub, std::string *out)
{
    std::string root;
    if (!plat_state_root(&root)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return false;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The result is ignored: if the root cannot be made, making the subdirectory fails too and
    // reports the reason.
    mkdir(root.c_str(), 0700);
    *out = root + "/" + sub;
    if (mkdir(out->c_str(), 0700) != 0 && errno != EEXIST) {
        plat_set_error_from_errno(errno, out->c_str());
        return false;
    }
    return true;
}

bool plat_windows_dir(std::string *out)
{
    std::string root;
    if (!plat_state_root(&root)) return false;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    *out = root + "/windows";
    return true;
}

extern "C" UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    std::string dir;
    if (!plat_windows_dir(&dir)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // A path of 10 characters needs a size of 11; with 10 the call copies nothing and returns 11.
    if (buffer == nullptr || dir.size() + 1 > size) return (UINT)(dir.size() + 1);
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return (UINT)dir.size();
}
