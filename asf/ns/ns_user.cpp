/*
** Small services of the name service: user records from the OS layer's
** user lookup, a tokenizer that keeps its position between calls, the test
** whether an address names this machine, and the layer hooks.
*/
#include <cstring>

#include "asf/ns/ns_server.h"
#include "oslib/nt_security.h"
#include "oslib/os_net.h"

namespace {

void copy_cut(char *dst, size_t max, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, max) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

int32_t fill_user(const nt_pwent_t *pw, UserRecord *user)
{
    // A failed lookup arrives here as a null record, gives -1 and leaves user unchanged.
    if (pw == nullptr || user == nullptr) return -1;
    copy_cut(user->name, sizeof user->name - 1, pw->pw_name);
    copy_cut(user->password, sizeof user->password - 1, pw->pw_passwd);
    user->uid = pw->pw_uid;
    user->gid = pw->pw_gid;
    copy_cut(user->home, sizeof user->home - 1, pw->pw_dir);
    copy_cut(user->shell, sizeof user->shell - 1, pw->pw_shell);
    return 0;
}

// Each thread has its own position, for one text at a time. It points into the caller's text,
// which must stay alive and writable until the last token is taken.
thread_local char *t_strtok_next = nullptr;

} // namespace

extern "C" int32_t ns_user_by_uid(int32_t uid, UserRecord *user)
{
    // The test comes before the cast to 16 bits, which would otherwise turn 65536 into uid 0.
    if (uid < 0 || uid > 65535) return -1;
    return fill_user(nt_getpwuid((uint16_t)uid), user);
}

extern "C" int32_t ns_user_by_uid_r(int32_t uid, UserRecord *user) { return ns_user_by_uid(uid, user); }

extern "C" int32_t ns_user_by_name(const char *name, UserRecord *user)
{
    if (name == nullptr) return -1;
    return fill_user(nt_getpwnam(name), user);
}

extern "C" int32_t ns_user_refresh(UserRecord *user)
{
    if (user == nullptr) return -1;
    // The lookup gets a copy of the name because fill_user overwrites user->name.
    char name[sizeof user->name];
    memcpy(name, user->name, sizeof name);
    return ns_user_by_name(name, user);
}

extern "C" int32_t ns_user_exists(const char *name, UserRecord *user) { return ns_user_by_name(name, user); }

extern "C" char *asf_strtok(char *text, const char *separators)
{
    char *p = text != nullptr ? text : t_strtok_next;
    if (p == nullptr || separators == nullptr) return nullptr;
    p += strspn(p, separators);
    // Runs of separators count as one: "a,,b" with "," gives "a", then "b", then null. Null stays
    // the answer until a new text is passed.
    if (*p == '\0') {
        t_strtok_next = nullptr;
        return nullptr;
    }
    char *end = p + strcspn(p, separators);
    if (*end != '\0') {
        *end = '\0';
        t_strtok_next = end + 1;
    } else {
        t_strtok_next = nullptr;
    }
    return p;
}

extern "C" int32_t asf_host_is_local(const char *address, int32_t *code)
{
    if (address == nullptr || code == nullptr) return -1;
    *code = 0;
    if (address[0] == '&') return 0;
    char host[257];
    if (os_gethostname(host, sizeof host) != 0) {
        *code = -406;
        return -1;
    }
    // The part before '|' is compared with regard to case, and the lengths must agree: "box1|x"
    // names machine "box1", but "box|x" does not.
    size_t n = strcspn(address, "|");
    if (strlen(host) == n && strncmp(address, host, n) == 0) return 0;
    *code = -25591;
    return -1;
}
