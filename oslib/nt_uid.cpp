/*
** The client side's user record. The record and its buffers are
** process-wide and rewritten by every fill, as the client expects; the
** lookups fill it on first use.
*/
#include "oslib/nt_uid.h"

#include <cstring>
#include <cstdio>

#include "oslib/os_string.h"
#include "platform/windows.h"
#include "sqlclient/core/rt_env.h"

namespace {

char g_name[260];
char g_dir[256];
char g_empty[1];
char g_gecos[] = "Vizururi User";
nt_passwd_t g_pw;
bool g_filled;

/* The value of name when it is set and shorter than max characters; else
** null, with the warning when it was too long. */
const char *bounded_env(const char *name, int32_t max)
{
    const char *v = rt_getenv_name(name);
    if (v == nullptr) return nullptr;
    if ((int32_t)strlen(v) >= max) {
        env_too_long_warning_stderr(name, -1, max, "nt_uid", __LINE__, 0);
        return nullptr;
    }
    return v;
}

} // namespace

int nt_passwd_init(void)
{
    DWORD size = sizeof g_name;
    if (!GetUserNameA(g_name, &size)) snprintf(g_name, sizeof g_name, "%s", "Vizururi");

    /* A drive of 255 characters leaves no room for the "/" after it: it
    ** counts as too long. */
    const char *drive = bounded_env("HOMEDRIVE", 255);
    snprintf(g_dir, sizeof g_dir, "%s", drive != nullptr ? drive : "c:\\");
    size_t len = strlen(g_dir);
    if (len > 0 && g_dir[len - 1] != '/') {
        g_dir[len++] = '/';
        g_dir[len] = '\0';
    }
    const char *path = rt_getenv_name("HOMEPATH");
    if (path != nullptr) {
        if (*path == '\\' || *path == '/') path++;
        if (len + strlen(path) < sizeof g_dir) {
            memcpy(g_dir + len, path, strlen(path) + 1);
        } else {
            env_too_long_warning_stderr("HOMEPATH", -1, (int32_t)(255 - len), "nt_uid", __LINE__, 0);
        }
    }

    g_pw.pw_name = g_name;
    g_pw.pw_passwd = g_empty;
    g_pw.pw_uid = NT_CLIENT_UID;
    g_pw.pw_gid = 0;
    g_pw.pw_spare = 0;
    g_pw.pw_comment = g_empty;
    g_pw.pw_gecos = g_gecos;
    g_pw.pw_dir = g_dir;
    g_pw.pw_shell = g_empty;
    g_filled = true;
    return 1;
}

nt_passwd_t *nt_getpwnam_static(const char *name)
{
    if (!g_filled) nt_passwd_init();
    if (name == nullptr || str_compare_nocase(name, g_name) != 0) return nullptr;
    return &g_pw;
}

nt_passwd_t *nt_getpwuid_static(uint32_t uid)
{
    if (!g_filled) nt_passwd_init();
    return uid == NT_CLIENT_UID ? &g_pw : nullptr;
}

uint16_t nt_getuid_static(void) { return NT_CLIENT_UID; }

int nt_chown_static(const char *, int, int) { return 0; }

int nt_stub4_static(void *, void *, void *, void *) { return 0; }

void nt_noop_static_a(void) {}

void nt_noop_static_b(void) {}

int nt_stub0_static(void) { return 0; }
