/*
** Window stations and desktops of the stand-in: handles of the one window
** station and its one desktop, the process's station and each thread's
** desktop, and the objects' access lists kept in files below the platform
** root (read on every query, replaced by rename on every change).
*/
#include "platform/win_desktop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/win_sync.h"
#include "platform/win_windir.h"

namespace {

// Each open call makes a fresh handle object that carries one flag, station or desktop, and the
// calls taking a handle resolve it through user_object, which checks that flag. The current
// station, the initial desktop and the threads' choices are kept as plain handle values under
// g_lock, and the two close calls compare against them to refuse a handle still in use. Access
// lists belong to the flag, not the handle, so handles of the same kind share one list, which goes
// through read_acl and write_acl without g_lock.
const char kStation[] = "WinSta0";
const char kDesktop[] = "Default";

struct UserObject : PlatObject {
    bool desktop; /* else a window station */
};

// The address of this function also serves as the type mark: user_object accepts an object only if
// its destroy pointer is this one.
void destroy_user_object(PlatObject *o) { delete static_cast<UserObject *>(o); }

/* A reference to the station (want_desktop 0), desktop (1) or either (-1)
** behind h; empty with ERROR_INVALID_HANDLE otherwise. */
PlatRef<UserObject> user_object(HANDLE h, int want_desktop)
{
    PlatObject *o = plat_handle_acquire(h, PLAT_H_OTHER);
    // The kind PLAT_H_OTHER alone does not prove a UserObject, so the destroy pointer is tested
    // first; only then is the static_cast to read the desktop flag valid.
    if (o != nullptr && (o->destroy != destroy_user_object ||
                         (want_desktop >= 0 && static_cast<UserObject *>(o)->desktop != (want_desktop != 0)))) {
        // The acquire took a reference, which must be given back before an object of the wrong
        // type is turned away.
        plat_handle_release(o);
        o = nullptr;
    }
    if (o == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return PlatRef<UserObject>(static_cast<UserObject *>(o));
}

HANDLE new_user_object(bool desktop)
{
    auto *u = new (std::nothrow) UserObject;
    if (u == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    u->kind = PLAT_H_OTHER;
    u->destroy = destroy_user_object;
    u->desktop = desktop;
    HANDLE h = plat_handle_new(u);
    // Without a handle nothing else owns the object, so it is freed here.
    if (h == nullptr) delete u;
    return h;
}

/* Process-wide: the process's station, the desktop it started with, and the
** desktops threads chose. */
std::mutex g_lock;
HANDLE g_station = nullptr;
HANDLE g_initial_desktop = nullptr;
std::map<DWORD, HANDLE> g_thread_desktops;

// The caller must hold g_lock. Locking it here would deadlock, since std::mutex is not recursive.
HANDLE initial_desktop_locked()
{
    if (g_initial_desktop == nullptr) g_initial_desktop = new_user_object(true);
    return g_initial_desktop;
}

/* The file that keeps the object's access list. */
bool acl_file(bool desktop, std::string *out)
{
    std::string dir;
    if (!plat_state_dir("desktop", &dir)) return false;
    *out = dir + (desktop ? "/winsta0!default.acl" : "/winsta0.acl");
    return true;
}

/* The list nobody changed: LocalSystem and the administrators, all rights. */
std::vector<BYTE> default_acl(bool desktop)
{
    ACCESS_MASK all = STANDARD_RIGHTS_REQUIRED | (desktop ? DESKTOP_ALL_ACCESS : WINSTA_ALL_ACCESS);
    std::vector<BYTE> sys = plat_user_sid(0), adm = plat_group_sid(0);
    // An access-allowed entry is 8 bytes of header and mask followed by its SID. With SIDs of 12
    // and 16 bytes the list takes 8 + 16 + 28 = 52 bytes.
    std::vector<BYTE> acl(sizeof(ACL) + 2 * 8 + sys.size() + adm.size());
    InitializeAcl(reinterpret_cast<PACL>(acl.data()), (DWORD)acl.size(), ACL_REVISION);
    AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, all, sys.data());
    AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, all, adm.data());
    return acl;
}

/* The kept list, or the default when none is kept. */
bool read_acl(bool desktop, std::vector<BYTE> *out)
{
    std::string path;
    if (!acl_file(desktop, &path)) return false;
    FILE *f = fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        // Only a missing file means the default list. Another failure is reported, so a list that
        // cannot be read is not mistaken for one nobody changed.
        if (errno != ENOENT) {
            plat_set_error_from_errno(errno, path.c_str());
            return false;
        }
        *out = default_acl(desktop);
        return true;
    }
    // AclSize is a 16-bit field, so a list has at most 0xFFFF bytes. The buffer is larger than
    // that, so an oversized file shows up as too long instead of being cut to a plausible length.
    std::vector<BYTE> buf(0x10000 + 1);
    size_t got = fread(buf.data(), 1, buf.size(), f);
    fclose(f);
    /* The file holds the list and nothing else. */
    ACL hdr;
    if (got < sizeof hdr || got > 0xFFFF) {
        SetLastError(ERROR_INVALID_ACL);
        return false;
    }
    memcpy(&hdr, buf.data(), sizeof hdr);
    buf.resize(got);
    // The list's own size must match the file's length: a 60-byte file whose header says 52 is
    // refused, as is a truncated one.
    if (hdr.AclSize != got || !IsValidAcl(reinterpret_cast<PACL>(buf.data()))) {
        SetLastError(ERROR_INVALID_ACL);
        return false;
    }
    *out = std::move(buf);
    return true;
}

bool write_acl(bool desktop, const BYTE *acl, size_t len)
{
    std::string path;
    if (!acl_file(desktop, &path)) return false;
    // Process and thread id in the name keep concurrent writers off each other's temporary file.
    // It lies beside the target because rename cannot cross file systems.
    std::string tmp = path + ".new." + std::to_string(getpid()) + "." + std::to_string(GetCurrentThreadId());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        plat_set_error_from_errno(errno, tmp.c_str());
        return false;
    }
    bool ok = write(fd, acl, len) == (ssize_t)len;
    int saved = errno;
    // A close error counts only if the write succeeded, so the first failure is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The rename swaps the file in one step, so a reader gets the old list or the new one, never a
    // mixture.
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // The unlink may change errno, hence the saved value in the next line.
        unlink(tmp.c_str());
        plat_set_error_from_errno(saved, path.c_str());
    }
    return ok;
}

// The proc directory has an entry only for living threads of this process, so ended threads and
// those of other processes both give false.
bool thread_of_process(DWORD tid)
{
    std::string task = "/proc/self/task/" + std::to_string(tid);
    struct stat st;
    return stat(task.c_str(), &st) == 0;
}

} // namespace

extern "C" HWINSTA GetProcessWindowStation(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Made on first use and kept. If creation fails the variable stays null and the next call
    // tries again.
    if (g_station == nullptr) g_station = new_user_object(false);
    return g_station;
}

extern "C" BOOL SetProcessWindowStation(HWINSTA station)
{
    if (!user_object(station, 0)) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    // The handle itself is kept, not a duplicate. The previous station's handle is not closed, but
    // CloseWindowStation will now accept it.
    g_station = station;
    return TRUE;
}

extern "C" HWINSTA OpenWindowStationA(LPCSTR name, BOOL inherit, ACCESS_MASK access)
{
    (void)inherit;
    (void)access;
    if (name == nullptr || strcasecmp(name, kStation) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return new_user_object(false);
}

extern "C" BOOL CloseWindowStation(HWINSTA station)
{
    if (!user_object(station, 0)) return FALSE;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The test is by handle value: a second handle from OpenWindowStationA can be closed while
        // the process's own is refused.
        if (station == g_station) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    return plat_handle_close(station);
}

extern "C" HDESK GetThreadDesktop(DWORD thread_id)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_thread_desktops.find(thread_id);
    // An entry left by an ended thread is not honoured; such an id falls through to the error
    // below.
    if (it != g_thread_desktops.end() && thread_of_process(thread_id)) return it->second;
    if (!thread_of_process(thread_id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return initial_desktop_locked();
}

extern "C" BOOL SetThreadDesktop(HDESK desk)
{
    if (!user_object(desk, 1)) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    g_thread_desktops[GetCurrentThreadId()] = desk;
    return TRUE;
}

extern "C" HDESK OpenDesktopA(LPCSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access)
{
    (void)flags;
    (void)inherit;
    (void)access;
    if (name == nullptr || strcasecmp(name, kDesktop) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return new_user_object(true);
}

extern "C" BOOL CloseDesktop(HDESK desk)
{
    if (!user_object(desk, 1)) return FALSE;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The initial desktop's handle stays busy even when every thread has chosen another.
        bool busy = desk == g_initial_desktop;
        for (auto it = g_thread_desktops.begin(); it != g_thread_desktops.end();) {
            /* Threads that ended no longer use theirs. */
            if (!thread_of_process(it->first)) {
                it = g_thread_desktops.erase(it);
                continue;
            }
            if (it->second == desk) busy = true;
            ++it;
        }
        if (busy) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    return plat_handle_close(desk);
}

extern "C" BOOL GetUserObjectSecurity(HANDLE obj, SECURITY_INFORMATION *info, PSECURITY_DESCRIPTOR sd, DWORD len,
                                      LPDWORD needed)
{
    PlatRef<UserObject> u = user_object(obj, -1);
    if (!u) return FALSE;
    if (info == nullptr || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (*info & SACL_SECURITY_INFORMATION) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    std::vector<BYTE> owner, group, dacl;
    if (*info & OWNER_SECURITY_INFORMATION) owner = plat_user_sid(0);
    if (*info & GROUP_SECURITY_INFORMATION) group = plat_group_sid(0);
    // Parts not asked for stay empty vectors. On failure read_acl or its helpers have dealt with
    // the error code.
    if ((*info & DACL_SECURITY_INFORMATION) && !read_acl(u->desktop, &dacl)) return FALSE;
    return plat_give_descriptor(owner, group, dacl, sd, len, needed);
}

extern "C" BOOL SetUserObjectSecurity(HANDLE obj, SECURITY_INFORMATION *info, PSECURITY_DESCRIPTOR sd)
{
    PlatRef<UserObject> u = user_object(obj, -1);
    if (!u) return FALSE;
    // The value must be exactly the DACL flag; combined with the owner flag, for example, the
    // whole call is refused and nothing is written.
    if (info == nullptr || *info != DACL_SECURITY_INFORMATION) {
        SetLastError(info == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) return FALSE;
    if (!present || acl == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (!IsValidAcl(acl)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    // IsValidAcl has passed, so AclSize can serve as the length, and the file gets exactly the
    // size read_acl later demands.
    return write_acl(u->desktop, reinterpret_cast<const BYTE *>(acl), acl->AclSize) ? TRUE : FALSE;
}

extern "C" BOOL GetUserObjectInformationA(HANDLE obj, int index, PVOID info, DWORD len, LPDWORD needed)
{
    PlatRef<UserObject> u = user_object(obj, -1);
    if (!u) return FALSE;
    const char *text;
    if (index == UOI_NAME)
        text = u->desktop ? kDesktop : kStation;
    else if (index == UOI_TYPE)
        text = u->desktop ? "Desktop" : "WindowStation";
    else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = (DWORD)strlen(text) + 1;
    // Stored before the buffer check, so a call with a null buffer fails but still learns the
    // size, terminator included: 8 for "WinSta0", 14 for "WindowStation".
    if (needed != nullptr) *needed = size;
    if (info == nullptr || len < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(info, text, size);
    return TRUE;
}
