/*
** The stand-in's run-time libraries: Windows library handles over the host's
** dlopen handles, with the platform's error codes for each way a load or a
** lookup fails, and the system message texts of those codes.
*/
#include "platform/win_module.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "oslib/os_const.h"
#include "platform/win_module_path.h"
#include "platform/win_windir.h"

namespace {

/* Every library handed out and how many loads it holds, so that a handle
** that is no loaded library is refused instead of reaching dlclose. */
struct LoadedModule {
    void *dl;
    int loads;
};

std::mutex modules_lock;
std::vector<LoadedModule> modules;

LoadedModule *find_module(void *dl)
{
    for (auto &m : modules)
        if (m.dl == dl) return &m;
    return nullptr;
}

bool ends_with_nocase(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

/* The platform's code for a dlopen failure of the host file. */
DWORD load_error(const char *host_path, const char *why)
{
    bool searched = strchr(host_path, '/') == nullptr;
    if (!searched && access(host_path, F_OK) != 0) return ERROR_MOD_NOT_FOUND;
    if (!searched && access(host_path, R_OK) != 0) return ERROR_ACCESS_DENIED;
    if (why != nullptr) {
        if (strstr(why, "undefined symbol") != nullptr) return ERROR_PROC_NOT_FOUND;
        if (strstr(why, "cannot open shared object file") != nullptr) return ERROR_MOD_NOT_FOUND;
    }
    return searched ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
}

struct SystemMessage {
    DWORD code;
    const char *text;
};

/* The texts of the codes the stand-in reports, as the system words them. */
const SystemMessage system_messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
};

/* The host file for a name without a directory, found as the platform
** finds it: the program's directory, the system directory, the Windows
** directory, the current directory, then each PATH entry (separated by
** ':' as on the host). Empty when no such file exists: the host loader's
** own search then takes the name. */
std::string search_module(const std::string &file)
{
    std::vector<std::string> dirs;
    char exe[4096];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n > 0 && n < sizeof exe) {
        std::string e(exe, n);
        size_t slash = e.rfind('/');
        if (slash != std::string::npos) dirs.push_back(e.substr(0, slash));
    }
    std::string windows;
    if (plat_windows_dir(&windows)) {
        dirs.push_back(windows + "/system32");
        dirs.push_back(windows);
    }
    dirs.push_back(".");
    if (const char *path = getenv("PATH")) {
        std::string p(path);
        size_t start = 0;
        for (;;) {
            size_t colon = p.find(':', start);
            std::string d = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!d.empty()) dirs.push_back(d);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const auto &d : dirs) {
        std::string candidate = d + "/" + file;
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    return std::string();
}

} // namespace

bool plat_module_path(const char *name, char *out, size_t outsz)
{
    if (name == nullptr || out == nullptr) return false;
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    size_t base = path.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    if (ends_with_nocase(path, ".dll")) {
        path.replace(path.size() - 4, 4, ".so");
    } else if (!path.empty() && path.back() == '.') {
        /* A final dot says "no extension" and is not part of the name. */
        path.pop_back();
    } else if (path.find('.', base) == std::string::npos) {
        path += ".so";
    }
    if (path.size() + 1 > outsz) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

extern "C" {

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    if (name == nullptr || name[0] == '\0' || file != nullptr ||
        (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<char> host(strlen(name) + 8);
    if (!plat_module_path(name, host.data(), host.size())) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }

    std::string found;
    if (strchr(host.data(), '/') == nullptr) {
        found = search_module(host.data());
        if (!found.empty()) {
            host.assign(found.begin(), found.end());
            host.push_back('\0');
        }
    }

    std::lock_guard<std::mutex> guard(modules_lock);
    dlerror();
    void *dl = dlopen(host.data(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        SetLastError(load_error(host.data(), dlerror()));
        return nullptr;
    }
    if (LoadedModule *m = find_module(dl)) {
        m->loads++;
    } else {
        modules.push_back({dl, 1});
    }
    return static_cast<HMODULE>(dl);
}

HMODULE LoadLibraryA(LPCSTR name)
{
    return LoadLibraryExA(name, nullptr, 0);
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    std::lock_guard<std::mutex> guard(modules_lock);
    if (name == nullptr) {
        /* The program stays loaded for the life of the process: its entry
        ** holds one load that no FreeLibrary of a caller's may take. */
        static void *program = nullptr;
        if (program == nullptr) {
            program = dlopen(nullptr, RTLD_NOW);
            if (program != nullptr && find_module(program) == nullptr) modules.push_back({program, 1});
        }
        if (program == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
        return static_cast<HMODULE>(program);
    }
    std::vector<char> host(strlen(name) + 8);
    void *dl = nullptr;
    if (plat_module_path(name, host.data(), host.size())) {
        dl = dlopen(host.data(), RTLD_NOW | RTLD_NOLOAD);
        if (dl != nullptr) dlclose(dl); /* the look-up counted a load */
    }
    if (dl == nullptr || find_module(dl) == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(dl);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void *dl = static_cast<void *>(module);
    /* Held throughout, so that no FreeLibrary unloads the library meanwhile. */
    std::lock_guard<std::mutex> guard(modules_lock);
    if (dl == nullptr || find_module(dl) == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    /* A "name" below 64K is an ordinal; no library of ours exports any. */
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    dlerror();
    void *sym = dlsym(dl, name);
    if (sym == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    /* dlsym also finds what the library's own dependencies export; the
    ** platform answers only with the library's own exports. */
    struct link_map *own = nullptr;
    struct link_map *found = nullptr;
    Dl_info info;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(sym, &info, reinterpret_cast<void **>(&found), RTLD_DL_LINKMAP) == 0 || found != own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module)
{
    void *dl = static_cast<void *>(module);
    std::lock_guard<std::mutex> guard(modules_lock);
    LoadedModule *m = dl == nullptr ? nullptr : find_module(dl);
    if (m == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (--m->loads == 0) modules.erase(modules.begin() + (m - modules.data()));
    if (dlclose(dl) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list *arguments)
{
    (void)source;
    (void)language_id;
    (void)arguments;
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING |
                  FORMAT_MESSAGE_FROM_HMODULE)) != 0 ||
        buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *text = nullptr;
    for (const auto &m : system_messages)
        if (m.code == message_id) text = m.text;
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && strchr(text, '%') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = strlen(text);
    if (len + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, text, len + 1);
    return static_cast<DWORD>(len);
}

} /* extern "C" */
