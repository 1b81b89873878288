/*
** The change check of the sqlhosts file: when the file's modification time
** differs from the one last seen, the synchronisation program is run on it.
** The program is started directly (no command interpreter), its path and
** the file's path quoted, so that paths holding blanks work.
*/
#include <cstdio>
#include <cstring>

#include "asf/ns/ns_sqlhosts.h"
#include "oslib/nt_filio.h"
#include "platform/win_spawn.h"
#include "platform/win_sync.h"
#include "sqlclient/core/rt_env.h"

extern "C" int64_t sqlhosts_sync_check(int64_t *last_seen)
{
    if (last_seen == nullptr) return -1;
    char file[1024];
    const char *named = rt_getenv("VIZURURISQLHOSTS", -1);
    if (named != nullptr)
        snprintf(file, sizeof file, "%s", named);
    else
        snprintf(file, sizeof file, "%s\\etc\\sqlhosts", asf_install_dir());
    nt_stat_t st;
    if (NT_stat(file, &st) != 0) return -1;
    if (st.st_mtime_ == *last_seen) return *last_seen;
    *last_seen = st.st_mtime_;

    char program[1024], cmdline[2200];
    snprintf(program, sizeof program, "%s\\bin\\pellwick.exe", asf_install_dir());
    snprintf(cmdline, sizeof cmdline, "\"%s\" -source \"%s\"", program, file);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(program, cmdline, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    DWORD code = (DWORD)-1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = (DWORD)-1;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return (int32_t)code;
}
