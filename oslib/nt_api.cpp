/*
** The OS layer's shared error handling and process end: Win32 error codes
** turned into the system's errno values, the one-line report of a failed
** Win32 call, and the orderly exit that flushes every stream first.
*/
#include "oslib/nt_api.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oslib/os_const.h"
#include "oslib/sec_groups.h"
#include "sqlclient/core/rt_core_calls.h"
#include "platform/windows.h"

// Codes without a counterpart in the table give 0, and so does ERROR_SUCCESS, so a zero result
// does not prove that the Win32 call succeeded.
extern "C" int w32err_to_errno(uint32_t w32err)
{
    switch (w32err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return OS_ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED: return OS_EACCES;
    case ERROR_INVALID_HANDLE: return OS_EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA: return OS_ENOMEM;
    case ERROR_HANDLE_EOF: return OS_ENXIO;
    case ERROR_NETWORK_BUSY:
    case ERROR_PATH_BUSY: return OS_EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OS_EEXIST;
    case ERROR_INVALID_PARAMETER: return OS_EINVAL;
    case ERROR_OPEN_FAILED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_IO_INCOMPLETE:
    case ERROR_IO_DEVICE: return OS_EIO;
    case ERROR_BUFFER_OVERFLOW: return OS_ENAMETOOLONG;
    case ERROR_IO_PENDING: return OS_EPENDING;
    case ERROR_COMMITMENT_LIMIT: return OS_E2BIG;
    case ERROR_INVALID_USER_BUFFER: return OS_EFAULT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return OS_ENOSPC;
    default: return 0;
    }
}

void os_w32_diag(const char *call, const char *src, int line)
{
    /* The report is information only; it must not disturb the errno that the
    ** failing call has just set, whatever printing does to it. */
    int saved = errno;
    // The error code is read while the arguments are built, before printf makes system calls of
    // its own that could replace it.
    printf("%s: w32ec=%d at %s:%d\n", call ? call : "", (int)GetLastError(), src ? src : "",
           line);
    errno = saved;
}

void os_exit_process(int32_t code)
{
    // ExitProcess does not return, and it is not the C library's exit(), so both the group release
    // and the stream flush have to come before it.
    sec_release_thread_groups();
    /* Every output stream is written, each through its own lock, for as long
    ** as its reader takes. The lock of the standard input stream is not
    ** waited for: the main thread holds it while it waits for the operator's
    ** answer when an interrupt at the prompt ends the process from the
    ** console thread. */
    _flushall();
    ExitProcess((UINT)code);
}

/* ---------------- client half: loading, settings, files ---------------- */

namespace {

/* The server name of this installation, or null. */
const char *server_name() { return rt_getenv("VIZURURISERVER", 218); }

/* Reads a REG_SZ value of HKEY_LOCAL_MACHINE into buf (size bytes); false
** when the key or value is missing or of another type. */
bool read_hklm_text(const std::string &key, const char *value, char *buf, DWORD size)
{
    HKEY k = nullptr;
    // False can leave bytes in buf, for example when the value exists with another type, so
    // callers use buf only after true.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, len = size;
    LSTATUS rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &len);
    RegCloseKey(k);
    // A value larger than buf makes the query itself fail, so a cut text is never passed off as
    // the setting.
    if (rc != ERROR_SUCCESS || type != REG_SZ || len == 0 || len > size) return false;
    // The registry does not promise a terminator, so the last stored byte is made one: "High"
    // stored with its null is 5 bytes, and buf[4] is written.
    buf[len - 1] = '\0';
    return true;
}

} // namespace

// The flags go to LoadLibraryExA unchanged, so they are its LOAD_ values and not the modes of a
// Unix dlopen.
void *os_dlopen(const char *path, uint32_t flags) { return LoadLibraryExA(path, nullptr, flags); }

void *os_dlsym(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// Answers 1 for success and 0 for failure, the reverse of the Unix dlclose.
int os_dlclose(void *module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 1 : 0; }

// Describes the thread's last Win32 error, so it must be called before another Win32 call replaces
// that. Reading does not clear the error: a second call gives the same text. With no error, or no
// text for it, buf is empty.
char *os_dlerror(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0) return buf;
    buf[0] = '\0';
    DWORD err = GetLastError();
    if (err == 0) return buf;
    // Inserts are ignored because no arguments are passed for placeholders such as %1 in a system
    // text.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 1024, buf, size,
                       nullptr) == 0)
        buf[0] = '\0';
    return buf;
}

// Answers 0 when the class was changed, -1 when the change failed, and 1 when nothing was done: no
// server name, no registry value, or the class already in force. text works both ways: a non-empty
// one is the setting, an empty one receives the registry's. It needs room for 129 bytes when
// passed empty, and at least 7 otherwise, because "Normal" may be written back.
int os_set_priority_from_registry(char *text)
{
    char setting[129] = "";
    if (text != nullptr && text[0] != '\0') {
        snprintf(setting, sizeof setting, "%s", text);
    } else {
        const char *server = server_name();
        if (server == nullptr) return 1;
        std::string key = std::string("SOFTWARE\\Vizururi\\Tarrow\\") + server + "\\Setup\\Services";
        if (!read_hklm_text(key, "Priority", setting, sizeof setting)) return 1;
        if (text != nullptr) memcpy(text, setting, strlen(setting) + 1);
    }
    // Only the private copy is lowered; the caller's text keeps its case.
    for (char *p = setting; *p != '\0'; p++) *p = (char)tolower((unsigned char)*p);
    DWORD cls;
    // The words are searched anywhere in the setting, so order matters: "belownormal" contains
    // "low" and would become the idle class if "low" were tested first.
    if (strstr(setting, "realtime") != nullptr) cls = REALTIME_PRIORITY_CLASS;
    else if (strstr(setting, "high") != nullptr) cls = HIGH_PRIORITY_CLASS;
    else if (strstr(setting, "abovenormal") != nullptr) cls = ABOVE_NORMAL_PRIORITY_CLASS;
    else if (strstr(setting, "belownormal") != nullptr) cls = BELOW_NORMAL_PRIORITY_CLASS;
    else if (strstr(setting, "low") != nullptr) cls = IDLE_PRIORITY_CLASS;
    else {
        // Both "normal" and an unknown word end here, and text then tells the caller which setting
        // was really used. The fallback for old systems further down does not update text.
        cls = NORMAL_PRIORITY_CLASS;
        if (text != nullptr) memcpy(text, "Normal", 7);
    }
    /* Above and below normal need an NT system of version 5 or later. */
    if (cls == ABOVE_NORMAL_PRIORITY_CLASS || cls == BELOW_NORMAL_PRIORITY_CLASS) {
        OSVERSIONINFOA v{};
        // GetVersionExA fails unless the size is filled in first, and a failure counts as an old
        // system.
        v.dwOSVersionInfoSize = sizeof v;
        if (!GetVersionExA(&v) || v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion < 5)
            cls = NORMAL_PRIORITY_CLASS;
    }
    if (GetPriorityClass(GetCurrentProcess()) == cls) return 1;
    return SetPriorityClass(GetCurrentProcess(), cls) ? 0 : -1;
}

// Asks for a minimum of extra plus 10 MB and a maximum of extra plus 12 MB, so an extra of 1 MB
// gives 11 and 13 MB. Widening extra before the addition keeps a large value from wrapping in a
// 64-bit build. Answers 1 or 0.
int nt_set_working_set(uint32_t extra)
{
    /* The process's own pseudo handle serves where a real one was made. */
    BOOL ok = SetProcessWorkingSetSize(GetCurrentProcess(), (SIZE_T)extra + 0xA00000, (SIZE_T)extra + 0xC00000);
    if (!ok) os_w32_diag("SetWorkingSize", "nt_api", 1895);
    return ok ? 1 : 0;
}

// The answer is 1 whether or not the query works. A failure shows only in the printed report and
// in *min keeping its former value.
int nt_get_working_set(uint32_t *min)
{
    SIZE_T lo = 0, hi = 0;
    if (!GetProcessWorkingSetSize(GetCurrentProcess(), &lo, &hi)) {
        os_w32_diag("SetWorkingSize", "nt_api", 1937);
        return 1;
    }
    if (min != nullptr) *min = (uint32_t)lo;
    return 1;
}

// Gives the user time, then the kernel time, in sixtieths of a second; 0, or -1 on failure. The
// times belong to the thread that made the first successful call, whichever thread asks later.
int nt_times(int32_t times[2])
{
    static HANDLE s_thread = nullptr;
    if (times == nullptr) return -1;
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating it
    // gives a real handle bound to this thread, which is kept for the life of the process.
    if (s_thread == nullptr && !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                                &s_thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        s_thread = nullptr;
        os_w32_diag("DuplicateHandle", "nt_api", 923);
        return -1;
    }
    FILETIME c, e, k, u;
    if (!GetThreadTimes(s_thread, &c, &e, &k, &u)) {
        os_w32_diag("GetThreadTimes", "nt_api", 936);
        return -1;
    }
    /* Bits 16 to 47 of each time, times 65536 x 60 / 10^7. */
    auto sixtieths = [](const FILETIME &ft) {
        uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
        // Dropping the low 16 bits leaves steps of about 6.55 ms, and the 32 bits kept wrap only
        // after some 325 days of processor time.
        uint32_t mid = (uint32_t)(v >> 16);
        // One second is 10,000,000 units: shifted it is 152, and 152 x 0.3932 cut to a whole
        // number gives 59. The largest mid still fits an int32_t after the multiplication.
        return (int32_t)((double)mid * 0.3932159264285);
    };
    times[0] = sixtieths(u);
    times[1] = sixtieths(k);
    return 0;
}

// The copy has the same access, is not inherited by child processes and belongs to the caller, who
// closes it; the original stays open.
void *nt_dup_handle(void *handle)
{
    HANDLE out = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(handle), GetCurrentProcess(), &out, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        os_w32_diag("DuplicateHandle", "nt_api", 2672);
        return nullptr;
    }
    return out;
}

/* ---------------- child processes, window stations and desktops ---------------- */

void *nt_saved_child_winsta = nullptr;

// Finds the group that marks the token's logon session and hands out a copy of its SID; 1, or 0
// with *sid null. The copy lives on the process heap and is released with HeapFree, as
// nt_child_done does.
int nt_logon_sid(void *token, void **sid)
{
    if (sid == nullptr) return 0;
    *sid = nullptr;
    DWORD need = 0;
    // This call is expected to fail; it is made only to learn the buffer size.
    GetTokenInformation(static_cast<HANDLE>(token), TokenGroups, nullptr, 0, &need);
    if (need == 0) return 0;
    std::vector<BYTE> buf(need);
    if (!GetTokenInformation(static_cast<HANDLE>(token), TokenGroups, buf.data(), need, &need)) return 0;
    const auto *groups = reinterpret_cast<const TOKEN_GROUPS *>(buf.data());
    for (DWORD i = 0; i < groups->GroupCount; i++) {
        // SE_GROUP_LOGON_ID is more than one bit, so the whole mask is compared; a mere non-zero
        // test could match another attribute.
        if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) != SE_GROUP_LOGON_ID) continue;
        DWORD len = GetLengthSid(groups->Groups[i].Sid);
        // The SID found lies inside buf, which is gone on return, hence the copy.
        void *copy = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, len);
        if (copy == nullptr) return 0;
        if (!CopySid(len, copy, groups->Groups[i].Sid)) {
            HeapFree(GetProcessHeap(), 0, copy);
            return 0;
        }
        *sid = copy;
        return 1;
    }
    return 0;
}

namespace {

// The kind of change fixes the number of entries: a grant on a window station adds two and its
// removal drops two, while a desktop has one each. The two halves must stay in step.
enum DaclChange { WINSTA_ALLOW, DESKTOP_ALLOW, WINSTA_REMOVE, DESKTOP_REMOVE };

/* Rebuilds the access list of a window station or desktop: its entries (less
** the first one or two of the SID, for a removal) and, for a grant, the
** SID's new entries after them. 1, or 0 when a step fails. */
int change_dacl(HANDLE obj, PSID sid, DaclChange change)
{
    if (obj == nullptr || sid == nullptr || !IsValidSid(sid)) return 0;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    GetUserObjectSecurity(obj, &info, nullptr, 0, &need);
    if (need == 0) return 0;
    std::vector<BYTE> sd(need);
    if (!GetUserObjectSecurity(obj, &info, sd.data(), need, &need)) return 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL old = nullptr;
    if (!GetSecurityDescriptorDacl(sd.data(), &present, &old, &defaulted)) return 0;
    // These starting values describe an empty list, so an object without one still counts the ACL
    // header in the new size.
    ACL_SIZE_INFORMATION size{0, sizeof(ACL), 0};
    if (present && old != nullptr && !GetAclInformation(old, &size, sizeof size, AclSizeInformation)) return 0;

    DWORD sid_len = GetLengthSid(sid);
    // An entry is a 4-byte header, a 4-byte access mask and the SID. With a 20-byte SID a desktop
    // grant adds 28 bytes and a window station grant 2 x 28 = 56.
    DWORD added = change == WINSTA_ALLOW ? 2 * (8 + sid_len) : change == DESKTOP_ALLOW ? 8 + sid_len : 0;
    DWORD new_len = size.AclBytesInUse + added;
    // The size field of an ACL has 16 bits and the size is a multiple of four, so 0xFFFC is the
    // largest possible.
    if (new_len > 0xFFFC) return 0;
    std::vector<BYTE> acl_buf(new_len);
    PACL acl = reinterpret_cast<PACL>(acl_buf.data());
    if (!InitializeAcl(acl, new_len, ACL_REVISION)) return 0;

    int to_drop = change == WINSTA_REMOVE ? 2 : change == DESKTOP_REMOVE ? 1 : 0;
    for (DWORD i = 0; i < size.AceCount; i++) {
        void *ace = nullptr;
        if (!GetAce(old, i, &ace)) return 0;
        const auto *hdr = static_cast<const ACE_HEADER *>(ace);
        // Allow and deny entries share one layout with the SID right after the mask, so one cast
        // serves both. Other types may place it elsewhere and are copied without looking for a
        // SID.
        if (to_drop > 0 && (hdr->AceType == ACCESS_ALLOWED_ACE_TYPE || hdr->AceType == ACCESS_DENIED_ACE_TYPE) &&
            EqualSid(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart, sid)) {
            to_drop--;
            continue;
        }
        // MAXDWORD appends, which keeps the old order. Windows evaluates entries in sequence, so
        // shuffling them could change who gets access.
        if (!AddAce(acl, ACL_REVISION, MAXDWORD, ace, hdr->AceSize)) return 0;
    }
    if (change == WINSTA_ALLOW) {
        // The first entry is inherit-only: it does not apply to the station itself but passes to
        // objects created in it. The second carries the rights on the station itself.
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE,
                                   GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL, sid) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, NO_PROPAGATE_INHERIT_ACE, 0xF037Fu, sid))
            return 0;
    } else if (change == DESKTOP_ALLOW) {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, 0xF01FFu, sid)) return 0;
    }
    // This descriptor only points to acl, so acl_buf has to live until SetUserObjectSecurity
    // returns.
    SECURITY_DESCRIPTOR abs;
    if (!InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&abs, TRUE, acl, FALSE))
        return 0;
    // info names the access list alone, so the object's owner and group stay as they are.
    return SetUserObjectSecurity(obj, &info, &abs) ? 1 : 0;
}

/* The process's window station and the thread's desktop as they were before
** nt_use_interactive_desktop, and the ones it opened. */
HWINSTA g_saved_station = nullptr;
HDESK g_saved_desktop = nullptr;
HWINSTA g_open_station = nullptr;
// Non-null while a switch is in force; nt_restore_desktop tests it to know whether there is
// anything to undo.
HDESK g_open_desktop = nullptr;

} // namespace

// These four answer 1, or 0 when a step fails. The handle must have been opened with the right to
// read and to write the object's access list.
int nt_winsta_allow(void *winsta, void *sid) { return change_dacl(static_cast<HANDLE>(winsta), sid, WINSTA_ALLOW); }
int nt_desktop_allow(void *desktop, void *sid) { return change_dacl(static_cast<HANDLE>(desktop), sid, DESKTOP_ALLOW); }
int nt_winsta_remove(void *winsta, void *sid) { return change_dacl(static_cast<HANDLE>(winsta), sid, WINSTA_REMOVE); }
int nt_desktop_remove(void *desktop, void *sid) { return change_dacl(static_cast<HANDLE>(desktop), sid, DESKTOP_REMOVE); }

// Polls a child process: 1 while it runs, with nothing released, so the call can be repeated. Once
// it has ended, or when a process or thread handle is invalid, the answer is 0. At the end it
// closes all the handles passed and frees the SID, so the caller must not use them again.
int nt_child_done(void *process, void *thread, void *desktop, void *winsta, void **logon_sid, uint32_t *exit_code)
{
    if (exit_code != nullptr) *exit_code = 0;
    if (process == nullptr || process == INVALID_HANDLE_VALUE || thread == nullptr || thread == INVALID_HANDLE_VALUE)
        return 0;
    if (WaitForSingleObject(static_cast<HANDLE>(process), 1) == WAIT_TIMEOUT) return 1;
    DWORD code = 0;
    if (GetExitCodeProcess(static_cast<HANDLE>(process), &code) && exit_code != nullptr) *exit_code = code;
    CloseHandle(static_cast<HANDLE>(process));
    CloseHandle(static_cast<HANDLE>(thread));
    void *sid = logon_sid != nullptr ? *logon_sid : nullptr;
    if (winsta != nullptr) {
        // The SID's entries are taken out while the handle is still open, since the change is made
        // through it.
        if (sid != nullptr) nt_winsta_remove(winsta, sid);
        // Windows refuses to close the station that the process is using, so the saved one is put
        // back first.
        if (nt_saved_child_winsta != nullptr) SetProcessWindowStation(static_cast<HWINSTA>(nt_saved_child_winsta));
        CloseWindowStation(static_cast<HWINSTA>(winsta));
    }
    if (desktop != nullptr) {
        if (sid != nullptr) nt_desktop_remove(desktop, sid);
        CloseDesktop(static_cast<HDESK>(desktop));
    }
    if (sid != nullptr) {
        // Freed last, because both removals compare entries with this SID.
        HeapFree(GetProcessHeap(), 0, sid);
        *logon_sid = nullptr;
    }
    return 0;
}

// Moves the process to "winsta0" and the calling thread to its "default" desktop; 0, or -1 with
// the old station put back. nt_restore_desktop is the counterpart.
int nt_use_interactive_desktop(void)
{
    // Recorded only once, so a later call does not mistake the interactive station for the
    // original one.
    if (g_saved_station == nullptr) {
        g_saved_station = GetProcessWindowStation();
        g_saved_desktop = GetThreadDesktop(GetCurrentThreadId());
    }
    const char *failed = nullptr;
    int line = 0;
    HWINSTA station = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
    HDESK desk = nullptr;
    // The steps depend on each other: a desktop name is looked up in the process's current
    // station, so the station is switched before the desktop is opened. The first failure ends the
    // chain, and its name and line go into the report.
    if (station == nullptr) {
        failed = "OpenWindowStation", line = 4685;
    } else if (!SetProcessWindowStation(station)) {
        failed = "SetProcessWindowStation", line = 4695;
    } else if ((desk = OpenDesktopA("default", 0, FALSE, MAXIMUM_ALLOWED)) == nullptr) {
        failed = "OpenDesktop", line = 4709;
    } else if (!SetThreadDesktop(desk)) {
        failed = "SetThreadDesktop", line = 4718;
    }
    if (failed != nullptr) {
        os_w32_diag(failed, "nt_api", line);
        DWORD err = GetLastError();
        // The process leaves the new station before that is closed. A desktop opened here can be
        // closed too, as the thread never moved to it.
        SetProcessWindowStation(g_saved_station);
        if (station != nullptr) CloseWindowStation(station);
        if (desk != nullptr) CloseDesktop(desk);
        // The cleanup calls may replace the last error, so it is set again for the caller.
        SetLastError(err);
        return -1;
    }
    g_open_station = station;
    g_open_desktop = desk;
    return 0;
}

// Must run on the thread that called nt_use_interactive_desktop, because SetThreadDesktop acts on
// the calling thread. Answers -1 when no switch is in force or the desktop cannot be closed; a
// station that cannot be closed is only reported.
int nt_restore_desktop(void)
{
    if (g_open_desktop == nullptr) return -1;
    // Both the station and the desktop are switched away from before they are closed, since
    // Windows will not close one that is in use.
    SetProcessWindowStation(g_saved_station);
    if (!CloseWindowStation(g_open_station)) os_w32_diag("CloseWindowStation", "nt_api", 4749);
    g_open_station = nullptr;
    SetThreadDesktop(g_saved_desktop);
    BOOL closed = CloseDesktop(g_open_desktop);
    if (!closed) os_w32_diag("CloseDesktop", "nt_api", 4764);
    g_open_desktop = nullptr;
    return closed ? 0 : -1;
}

int nt_server_window_exists(void)
{
    const char *server = server_name();
    // The first argument of FindWindowA is the window class, so the window is found by a class
    // named after the server, whatever its title.
    return server != nullptr && FindWindowA(server, nullptr) != nullptr ? 1 : 0;
}

// Answers 1 when out holds the full text or the fallback. Answers 0 with out untouched for a
// missing user or buffer, and with out emptied when the system has no text for msgid.
int nt_format_logon_error(const char *user, uint32_t msgid, char *out, const char *command, uint32_t size,
                          const char *prefix, const char *fallback, const char *suffix)
{
    if (user == nullptr || *user == '\0' || out == nullptr || size == 0) return 0;
    memset(out, 0, size);
    char sys[1024];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, msgid, 0, sys,
                       sizeof sys, nullptr) == 0)
        return 0;
    // With user "bob", command "dir" and no prefix or suffix this gives "User:bob,Command:dir. "
    // followed by the system text.
    std::string text = std::string(prefix ? prefix : "") + "User:" + user + ",Command:" + (command ? command : "") +
                       ". " + (suffix ? suffix : "") + sys;
    /* The fallback is bounded by the buffer too. */
    const std::string &chosen = text.size() + 20 <= size ? text : std::string(fallback ? fallback : "");
    // The full text is used only with 20 bytes to spare: for a size of 256 it may have up to 236
    // characters. The fallback has no such margin and is cut to fit.
    snprintf(out, size, "%s", chosen.c_str());
    return 1;
}

int nt_copy_infos(void)
{
    const char *dir = rt_getenv("DIZUROZAVOR", 211);
    const char *server = server_name();
    if (dir == nullptr || server == nullptr) return 0;
    std::string from = std::string(dir) + "\\etc\\.infos." + server;
    std::string to = std::string(dir) + "\\etc\\.conf." + server;
    // FALSE lets the copy replace an existing .conf file.
    return CopyFileA(from.c_str(), to.c_str(), FALSE) ? 1 : 0;
}

// Reads the link time stamp of an executable image, or answers -1. The file must be such an image,
// as its signatures are not compared. The stamp is widened from an unsigned 32-bit value, so it
// can never look like -1.
int64_t os_image_timestamp(const char *path)
{
    if (path == nullptr) return -1;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    int64_t result = -1;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE map = nullptr;
    const unsigned char *base = nullptr;
    // The loop runs once; each break leads to the one cleanup after it, which releases whatever
    // was obtained so far.
    do {
        if (!GetFileInformationByHandle(f, &info)) break;
        uint64_t size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
        // Ensures that the bytes at 0x3C to 0x3F exist; it also keeps out empty files, which
        // cannot be mapped.
        if (size < 0x40) break;
        map = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (map == nullptr) break;
        base = static_cast<const unsigned char *>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
        if (base == nullptr) break;
        /* The header's offset at 0x3C, then the signature (4 bytes) and the
        ** file header whose time stamp is at its offset 4: all inside. */
        uint64_t at = (uint64_t)base[0x3C] | (uint64_t)base[0x3D] << 8 | (uint64_t)base[0x3E] << 16 |
                      (uint64_t)base[0x3F] << 24;
        // With a header at 0x80 the stamp is at 0x88 and the file must have at least 0x8C bytes.
        // The sum is done in 64 bits, so a huge offset cannot wrap past the size check.
        uint64_t stamp = at + 4 + 4;
        if (stamp + 4 > size) break;
        result = (int64_t)((uint32_t)base[stamp] | (uint32_t)base[stamp + 1] << 8 |
                           (uint32_t)base[stamp + 2] << 16 | (uint32_t)base[stamp + 3] << 24);
    } while (false);
    if (base != nullptr) UnmapViewOfFile(base);
    if (map != nullptr) CloseHandle(map);
    CloseHandle(f);
    return result;
}

// Converts in place, with size the whole buffer including the terminator; what no longer fits is
// dropped from the end. "a\nb" needs a size of 5 to become "a\r\nb"; with 4 it ends after the line
// feed.
void os_lf_to_crlf(char *text, int32_t size)
{
    if (text == nullptr || size < 1) return;
    size_t limit = (size_t)size - 1;
    size_t len = strnlen(text, limit);
    std::string out;
    out.reserve(len * 2 + 1);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') {
            if (out.size() + 2 > limit) break; /* never a lone carriage return */
            out += "\r\n";
        } else {
            if (out.size() + 1 > limit) break;
            out += text[i];
        }
    }
    // out never grows beyond size - 1 characters, so the terminator copied with it still fits.
    memcpy(text, out.c_str(), out.size() + 1);
}

// A buffer too small for the stored name gives 0, not a cut name.
int os_optical_dll_name(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0) return 0;
    return read_hklm_text("SOFTWARE\\Vizururi\\OpticalLibrary", "LIBOPDLL", buf, size) ? 1 : 0;
}

// Seconds go to tv[0] and microseconds to tv[1], in whole milliseconds: 1234567 ms gives 1234 and
// 567000. The answer is 1 even for a null tv.
int os_gettimeofday_ms(int32_t tv[2])
{
    if (tv == nullptr) return 1;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    tv[0] = (int32_t)(ms / 1000);
    tv[1] = (int32_t)(ms % 1000) * 1000;
    return 1;
}

// The second argument is ignored; os_dlopen is the call that takes load flags.
void *os_load_library(const char *path, int) { return LoadLibraryA(path); }
void *os_get_proc_address(void *module, const char *name) { return os_dlsym(module, name); }
int os_FreeLibrary(void *module) { return FreeLibrary(static_cast<HMODULE>(module)); }
uint32_t os_SetErrorMode(uint32_t mode) { return SetErrorMode(mode); }
int os_close_handle(void *handle) { return CloseHandle(static_cast<HANDLE>(handle)); }

void *os_CreateEventA(void *sa, int manual, int initial, const char *name)
{
    HANDLE h = CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(sa), manual, initial, name);
    // For a name already in use, Windows returns a handle to the existing event and flags it only
    // through the last error. Here that becomes null, so a non-null result for a named event means
    // this call created it.
    if (h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h); /* never left open behind a null */
        return nullptr;
    }
    return h;
}

void *os_OpenEventA(uint32_t access, int inherit, const char *name)
{
    HANDLE h = OpenEventA(access, inherit, name);
    if (h == nullptr) os_w32_diag("OpenEventA", "nt_api", 408);
    return h;
}

int os_SetEvent(void *event) { return SetEvent(static_cast<HANDLE>(event)); }
// Unlike os_CreateEventA, a name already in use gives a handle to the existing semaphore, and
// initial and max are then ignored.
void *os_CreateSemaphoreA(void *sa, int32_t initial, int32_t max, const char *name)
{
    return CreateSemaphoreA(static_cast<LPSECURITY_ATTRIBUTES>(sa), initial, max, name);
}
int os_ReleaseSemaphore(void *semaphore, int32_t n, int32_t *prev)
{
    return ReleaseSemaphore(static_cast<HANDLE>(semaphore), n, prev);
}
void *os_GetModuleHandleA(const char *name) { return GetModuleHandleA(name); }
uint32_t os_windows_dir(char *buf, uint32_t size) { return GetWindowsDirectoryA(buf, size < MAX_PATH ? size : MAX_PATH); }
int os_WaitMessage(void) { return WaitMessage(); }
void *os_FindFirstFileA(const char *pattern, void *data)
{
    return FindFirstFileA(pattern, static_cast<LPWIN32_FIND_DATAA>(data));
}
int os_FindNextFileA(void *search, void *data)
{
    return FindNextFileA(static_cast<HANDLE>(search), static_cast<LPWIN32_FIND_DATAA>(data));
}
int os_FindClose(void *search) { return FindClose(static_cast<HANDLE>(search)); }
uint32_t os_GetCurrentDirectoryA(uint32_t size, char *buf) { return GetCurrentDirectoryA(size, buf); }
FILE *os_popen(const char *command, const char *mode) { return _popen(command, mode); }
int os_pclose(FILE *stream) { return _pclose(stream); }
uint32_t os_last_error(void) { return GetLastError(); }
uint32_t os_WaitForSingleObject(void *handle, uint32_t ms) { return WaitForSingleObject(static_cast<HANDLE>(handle), ms); }
uint32_t os_GetCurrentThreadId(void) { return GetCurrentThreadId(); }
int32_t os_InterlockedIncrement(volatile int32_t *cell) { return InterlockedIncrement(cell); }
int32_t os_InterlockedDecrement(volatile int32_t *cell) { return InterlockedDecrement(cell); }
void os_sleep_ms(uint32_t ms) { Sleep(ms); }
void *os_malloc(size_t size) { return malloc(size); }
void os_free(void *p) { free(p); }
int os_GetUserNameA(char *buf, uint32_t *size) { return GetUserNameA(buf, reinterpret_cast<LPDWORD>(size)); }
uint32_t os_GetTempPathA(uint32_t size, char *buf) { return GetTempPathA(size, buf); }
// If the named mutex already exists its handle is returned and owner has no effect, so the caller
// does not hold it yet.
void *os_CreateMutexA(void *sa, int owner, const char *name)
{
    return CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(sa), owner, name);
}
int os_ReleaseMutex(void *mutex) { return ReleaseMutex(static_cast<HANDLE>(mutex)); }
int os_FlushFileBuffers(void *handle) { return FlushFileBuffers(static_cast<HANDLE>(handle)); }

// Compares at most n characters without regard to case: "abc" and "ABD" are equal for n = 2 and
// give -1 for n = 3. The unsigned char casts keep bytes above 127 valid for tolower.
int os_strnicmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int x = tolower((unsigned char)a[i]), y = tolower((unsigned char)b[i]);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    return 0;
}

int os_api_stub_a(void) { return 0; }
int os_api_stub_b(void) { return 0; }

// Failure is INVALID_HANDLE_VALUE, not null. The pipe is a blocking byte stream with default
// security, and its handle is not inherited.
void *nt_create_pipe_server(const char *name)
{
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1, &sa);
}

// OPEN_EXISTING needs the server's end to exist already; failure is INVALID_HANDLE_VALUE here too.
void *os_open_pipe_file(const char *name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* ---------------- the message server and services ---------------- */

namespace {

const char kMsgPipe[] = "\\\\.\\pipe\\TarrowMsgServ";
const size_t kMsgMax = 4096;

// State of the one connection to the message server, shared by the whole process. No lock guards
// it, so callers on several threads have to take turns.
struct MsgChannel {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Set at the first send, before the connection is tried, and never cleared.
    bool set_up = false;
    // Makes the next send connect again; cleared once a new pipe is open and in message mode.
    bool down = false;
    // Set by the first accepted request, which is answered with 2 where later ones get 1.
    bool first_sent = false;
};
MsgChannel g_msg;

void channel_close()
{
    if (g_msg.pipe != INVALID_HANDLE_VALUE) CloseHandle(g_msg.pipe);
    g_msg.pipe = INVALID_HANDLE_VALUE;
}

/* One request and its reply; true when the reply starts with 'S'. false
** with *failed set when the transaction itself failed. */
bool transact(const void *req, DWORD len, bool *failed)
{
    char reply[32];
    DWORD got = 0;
    *failed = false;
    // ERROR_MORE_DATA means only that the reply was longer than 32 bytes; its first byte, the one
    // that counts, has arrived.
    if (!TransactNamedPipe(g_msg.pipe, const_cast<void *>(req), len, reply, sizeof reply, &got, nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        *failed = true;
        return false;
    }
    return got > 0 && reply[0] == 'S';
}

// The markers are found anywhere in the text and in capitals only; a text holding both counts as
// an error.
char class_of(const char *text)
{
    if (strstr(text, "ERROR:") != nullptr) return 'E';
    if (strstr(text, "WARNING:") != nullptr) return 'W';
    return 'I';
}

/* Sends a whole request built by the caller; the msgserv_send results. */
int send_request(const std::string &req)
{
    if (!g_msg.set_up || g_msg.down) {
        g_msg.set_up = true;
        if (!msgserv_connect()) return -2;
    }
    bool failed;
    if (!transact(req.data(), (DWORD)req.size(), &failed)) {
        // A failed transaction marks the connection down, so the next send reconnects, but this
        // request is not repeated. A mere refusal leaves the connection up.
        if (failed) g_msg.down = true;
        return -1;
    }
    if (!g_msg.first_sent) {
        g_msg.first_sent = true;
        return 2;
    }
    return 1;
}

} // namespace

// Answers 1 when the service was already running or its start was accepted, else 0 with the Win32
// error in *err. err may be null.
int nt_start_service(const char *name, int32_t argc, const char **argv, uint32_t *err)
{
    uint32_t dummy;
    if (err == nullptr) err = &dummy;
    *err = 0;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm != nullptr ? OpenServiceA(scm, name, SERVICE_ALL_ACCESS) : nullptr;
    int rc = 0;
    SERVICE_STATUS st;
    // OpenServiceA is skipped when the manager cannot be opened, so the last error still belongs
    // to the step that failed.
    if (svc == nullptr || !QueryServiceStatus(svc, &st)) {
        *err = GetLastError();
    } else if (st.dwCurrentState == SERVICE_RUNNING) {
        rc = 1;
    } else if (!StartServiceA(svc, (DWORD)(argc < 0 ? 0 : argc), argv)) {
        *err = GetLastError();
    } else {
        /* Give it up to 5 seconds to come up; the stand-in's services run
        ** from their start, so this normally returns at once. */
        for (int i = 0; i < 50 && QueryServiceStatus(svc, &st) && st.dwCurrentState != SERVICE_RUNNING; i++)
            Sleep(100);
        // The start was accepted, so this is 1 even if the service is not yet running after the 50
        // waits of 100 ms.
        rc = 1;
    }
    if (svc != nullptr) CloseServiceHandle(svc);
    if (scm != nullptr) CloseServiceHandle(scm);
    return rc;
}

// Starts the service if need be, opens its pipe and registers the server name; 1 only when all of
// this worked. It calls transact directly, because send_request would call back into it.
int msgserv_connect(void)
{
    // Once the connection is marked down, the service manager is no longer asked, which keeps each
    // later attempt short.
    if (!g_msg.down) {
        uint32_t err;
        if (!nt_start_service("MsgServ", 0, nullptr, &err)) {
            g_msg.down = true;
            return 0;
        }
    }
    // A first connection may take 10 tries with a one-second pause between them, giving a fresh
    // service time to create its pipe. A connection marked down gets a single try.
    int tries = g_msg.down ? 1 : 10;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < tries; i++) {
        h = CreateFileA(kMsgPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD err = GetLastError();
        /* Wait only when another try follows: a down server fails at once. */
        if (i + 1 < tries) {
            Sleep(1000);
            if (err == ERROR_PIPE_BUSY) WaitNamedPipeA(kMsgPipe, NMPWAIT_USE_DEFAULT_WAIT);
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        g_msg.down = true;
        return 0;
    }
    // A client's pipe handle starts in byte mode, and TransactNamedPipe works only in message
    // mode.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        CloseHandle(h);
        return 0;
    }
    // The old pipe is given up only when its replacement is open and in the right mode.
    channel_close();
    g_msg.pipe = h;
    g_msg.down = false;
    /* Registration: usable only when the server accepts the name. */
    const char *server = server_name();
    std::string name = server != nullptr ? server : "";
    bool failed;
    if (!transact(name.data(), (DWORD)name.size(), &failed)) {
        channel_close();
        g_msg.down = true;
        return 0;
    }
    return 1;
}

// Answers 2 for the first accepted request of the process and 1 for later ones, -1 when the text
// is too long, refused or not delivered, and -2 when there is no connection.
int msgserv_send(char cls, const char *text)
{
    if (text == nullptr) text = "";
    // "S|", the class and "|" take 4 bytes; with 4091 characters of text and the terminator that
    // makes 4096, which is kMsgMax.
    if (strlen(text) >= 4092) return -1;
    std::string req = std::string("S|") + cls + "|" + text;
    req.push_back('\0');
    return send_request(req);
}

int msgserv_send_ex(char cls, const char *add, const char *fmt, const char *arg, const char *see_also)
{
    if (fmt == nullptr) return -1;
    char body[kMsgMax];
    // fmt is used as a printf format with one string argument, so it may hold at most one
    // conversion, and that must be %s.
    int n = snprintf(body, sizeof body, fmt, arg != nullptr ? arg : "");
    if (n < 0 || (size_t)n >= sizeof body) return -1;
    std::string text = body;
    if (add != nullptr && !text.empty() && strncmp(text.c_str(), add, text.size() - 1) != 0)
        text += std::string(" ") + add;
    if (see_also != nullptr) text += std::string(" See Also:") + see_also;
    std::string req = std::string("S|") + cls + "|" + text;
    if (req.size() + 1 > 4095) return -1;
    req.push_back('\0');
    int rc = send_request(req);
    // The finer results of send_request are folded: 2 becomes 1, and -2 becomes -1.
    return rc > 0 ? 1 : -1;
}

// Sends the text to the message server and writes it to the console when stream is stdout or
// stderr. The result is non-zero when the console write worked, not a character count, and 0 for
// other streams.
int os_message_printf(FILE *stream, const char *fmt, ...)
{
    if (fmt == nullptr) return 0;
    char text[kMsgMax] = {};
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first formatting uses up ap, so a second pass for a long text needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::string whole;
    // vsnprintf returns the full length even when it cuts the text, which both reveals the
    // overflow and gives the size for the second pass.
    bool too_long = n >= (int)sizeof text;
    if (too_long) {
        /* Too long for a message: written whole to the console, not sent. */
        whole.resize((size_t)n + 1);
        vsnprintf(whole.data(), whole.size(), fmt, again);
        whole.resize((size_t)n);
    }
    va_end(again);
    if (n <= 0) return 0;
    const char *out = too_long ? whole.c_str() : text;
    // The result is ignored, so the console gets its text even without a message server. Texts of
    // 4092 to 4095 characters are refused by msgserv_send and reach only the console.
    if (!too_long && strcmp(fmt, "\n") != 0) msgserv_send(class_of(text), text);
    HANDLE h = stream == stdout ? GetStdHandle(STD_OUTPUT_HANDLE)
               : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                  : nullptr;
    if (h == nullptr) return 0;
    // WriteFile goes around the stream's buffer, so text printed earlier must be flushed first or
    // it would appear after this one.
    fflush(stream);
    DWORD written = 0;
    return WriteFile(h, out, (DWORD)strlen(out), &written, nullptr);
}

// Sends one command to the service of this server over its own pipe; 1 when it was delivered, -1
// otherwise. The reply is not examined.
int nt_service_call(const char *text)
{
    const char *server = server_name();
    if (text == nullptr || server == nullptr) return -1;
    size_t len = strlen(text);
    // The leading command byte counts too, so the text may have up to 1022 characters.
    if (1 + len > 1023) return -1; /* never a cut command */
    std::string req(1, '\2');
    req += text;
    std::string pipe = std::string("\\\\.\\pipe\\TarrowService_") + server;
    char reply[4];
    DWORD got = 0;
    // CallNamedPipeA opens, exchanges and closes in one call. A reply longer than 4 bytes raises
    // ERROR_MORE_DATA, which still means the command arrived.
    if (!CallNamedPipeA(pipe.c_str(), req.data(), (DWORD)req.size(), reply, sizeof reply, &got, 1) &&
        GetLastError() != ERROR_MORE_DATA)
        return -1;
    return 1;
}
