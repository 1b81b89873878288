/*
** Services over the registry stand-in and real child processes. A started
** service's process id and start time are kept in a volatile key, so that a
** process id reused after the service ended is never taken for it.
*/
#include "platform/win_service.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <signal.h>
#include <string>

#include "platform/windows.h"

namespace {

// The trailing backslash lets a service name be appended directly; the volatile record sits one
// level deeper, so "abc" has its state in Services\abc\State.
const char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";

// Shared by both handle kinds: a manager has an empty name, a service carries the registry key
// name that every later call looks up again.
struct ServiceObject : PlatObject {
    bool manager;
    std::string name;
};
// Doubles as the type tag: service_of compares an object's destroy pointer with this function.
void destroy_service(PlatObject *o) { delete static_cast<ServiceObject *>(o); }

/* A reference to the manager or service behind h; empty with
** ERROR_INVALID_HANDLE for any other handle. */
PlatRef<ServiceObject> service_of(SC_HANDLE h)
{
    PlatObject *o = plat_handle_acquire(h, PLAT_H_OTHER);
    // The kind PLAT_H_OTHER does not prove the type, so the destroy pointer must match before the
    // downcast below; a mismatch gives back the reference just acquired.
    if (o != nullptr && o->destroy != destroy_service) {
        plat_handle_release(o);
        o = nullptr;
    }
    if (o == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return PlatRef<ServiceObject>(static_cast<ServiceObject *>(o));
}

SC_HANDLE new_handle(bool manager, const std::string &name)
{
    auto *s = new (std::nothrow) ServiceObject;
    if (s == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    s->kind = PLAT_H_OTHER;
    s->destroy = destroy_service;
    s->manager = manager;
    s->name = name;
    SC_HANDLE h = plat_handle_new(s);
    // Without a handle nothing else owns the object, so it is freed here.
    if (h == nullptr) delete s;
    return h;
}

/* The start time of a live process (clock ticks after boot), or empty. */
std::string start_time(DWORD pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)pid);
    FILE *f = fopen(path, "r");
    if (f == nullptr) return "";
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last ')'.
    const char *p = strrchr(buf, ')');
    if (p == nullptr) return "";
    char state = 0;
    unsigned long long start = 0;
    // Reads field 3 (state) and field 22 (start time), skipping the 18 between; skipped fields do
    // not count, hence 2. A zombie still has its entry and its old start time, so its state must
    // rule it out.
    if (sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
               &start) != 2 ||
        state == 'Z' || state == 'X')
        return "";
    return std::to_string(start);
}

bool read_text(HKEY key, const char *value, std::string *out)
{
    char buf[2048];
    DWORD type = 0, len = sizeof buf;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &len) != ERROR_SUCCESS ||
        type != REG_SZ || len == 0)
        return false;
    // A zero length was refused above, so the index cannot wrap. The last byte is taken to be the
    // terminator: "abc" stored as 4 bytes has buf[3] rewritten and loses nothing.
    buf[len - 1] = '\0';
    *out = buf;
    return true;
}

/* True while the process recorded for the service lives. */
bool running(const std::string &name)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + name + "\\State").c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD pid = 0, type = 0, len = sizeof pid;
    std::string when;
    bool ok = RegQueryValueExA(k, "Pid", nullptr, &type, reinterpret_cast<LPBYTE>(&pid), &len) == ERROR_SUCCESS &&
              type == REG_DWORD && read_text(k, "Started", &when);
    RegCloseKey(k);
    // The empty check matters: a child that ended before its start time was read is recorded with
    // "", which would equal the "" that start_time gives for a dead process.
    return ok && !when.empty() && start_time(pid) == when;
}

} // namespace

extern "C" SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD)
{
    if (machine != nullptr && *machine != '\0') {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return new_handle(true, "");
}

extern "C" SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD)
{
    PlatRef<ServiceObject> m = service_of(manager);
    if (!m) return nullptr;
    // Separators are refused so that the name stays a single key below Services; "abc\State" would
    // otherwise reach a subkey.
    if (!m->manager || name == nullptr || *name == '\0' || strpbrk(name, "\\/") != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HKEY k;
    std::string image;
    bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + std::string(name)).c_str(), 0, KEY_READ, &k) ==
                 ERROR_SUCCESS;
    if (found) {
        // A key without a readable ImagePath string does not count as a service.
        found = read_text(k, "ImagePath", &image);
        RegCloseKey(k);
    }
    if (!found) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return new_handle(false, name);
}

extern "C" BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    PlatRef<ServiceObject> s = service_of(service);
    if (!s) return FALSE;
    if (s->manager || status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(status, 0, sizeof *status);
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    // Worked out afresh on each query, so a service that exits by itself shows as stopped; no
    // pending states are reported.
    status->dwCurrentState = running(s->name) ? SERVICE_RUNNING : SERVICE_STOPPED;
    return TRUE;
}

extern "C" BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR *argv)
{
    PlatRef<ServiceObject> s = service_of(service);
    if (!s) return FALSE;
    if (s->manager) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (running(s->name)) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    HKEY k;
    std::string line;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + s->name).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    bool have = read_text(k, "ImagePath", &line);
    RegCloseKey(k);
    if (!have) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    // Each argument is appended in quotes: ImagePath svc with the argument a b gives svc "a b".
    // Null entries are skipped.
    for (DWORD i = 0; i < argc && argv != nullptr; i++) {
        if (argv[i] == nullptr) continue;
        line += " \"";
        line += argv[i];
        line += '"';
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &si, &pi))
        return FALSE;
    // Closing these handles does not end the child; from here on it is known only by its process
    // id and start time.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::string when = start_time(pi.dwProcessId);
    HKEY state;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kServices + s->name + "\\State").c_str(), 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &state, nullptr) == ERROR_SUCCESS) {
        DWORD pid = pi.dwProcessId;
        RegSetValueExA(state, "Pid", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&pid), sizeof pid);
        // The length includes the NUL, as read_text overwrites the last byte: "12345" is stored as
        // 6 bytes.
        RegSetValueExA(state, "Started", 0, REG_SZ, reinterpret_cast<const BYTE *>(when.c_str()),
                       (DWORD)when.size() + 1);
        RegCloseKey(state);
    }
    return TRUE;
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Refuses handles of other kinds before anything is closed; the temporary reference is gone by
    // the time plat_handle_close runs.
    if (!service_of(handle)) return FALSE;
    return plat_handle_close(handle);
}
