/*
** Placeholder for the message catalogs, until they exist. msg_find_file
** looks for a data file below the product directory (DIZUROZAVOR, else
** "/usr/vizururi") in msg/<DBLANG>, <DBLANG>, msg/en_us/04E4,
** msg/en_US.1252, msg and msg/english, without the locale library's
** message-directory names, and keeps the path in a per-thread buffer.
** No catalog is read: msg_get_for_state and msg_text_cached give the
** missing-number text ("Unknown error message number '<n>'") for every
** number, and msg_get_for_state returns -1228. msg_error_text finds no
** text for any number: it gives the missing-number text and -1228.
*/
#include "sqlclient/core/rt_core_calls.h"

#include "oslib/os_thread.h"

#include <cstdio>
#include <cstring>
#include <string>

char *msg_find_file(const char *name)
{
    thread_local char path[260];
    path[0] = '\0';
    if (name == nullptr) return nullptr;
    const char *env = rt_getenv("DIZUROZAVOR", 211);
    std::string dir = env != nullptr ? env : "/usr/vizururi";
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    if (260 - (int)(dir.size() + strlen("/msg//") + strlen(name)) <= 20) return nullptr;
    const char *lang = rt_getenv("DBLANG", 98);
    std::string l = lang != nullptr && strlen(lang) < 260 ? lang : "";
    std::string parts[6] = {l.empty() ? "" : "msg/" + l, l, "msg/en_us/04E4", "msg/en_US.1252", "msg",
                            "msg/english"};
    for (const std::string &part : parts) {
        if (part.empty()) continue;
        std::string p = dir;
        if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
        p += part + "/" + name;
        if (p.size() >= sizeof path) continue;
        int32_t fd = os_file_open(p.c_str(), OS_O_RDONLY | OS_O_BINARY, 0);
        if (fd < 0) continue;
        os_file_close(fd);
        memcpy(path, p.c_str(), p.size() + 1);
        return path;
    }
    return path;
}

int32_t msg_get_for_state(int32_t number, char *buf, int32_t size, int32_t *length, rt_thread_block_t *block)
{
    (void)block;
    if (buf != nullptr && size > 0) {
        int n = snprintf(buf, (size_t)size, "Unknown error message number '%d'\n", number);
        if (length != nullptr) *length = n < size ? n : size - 1;
    }
    return -1228;
}

char *msg_text_cached(int32_t number)
{
    thread_local char cache[160];
    msg_get_for_state(number, cache, sizeof cache, nullptr, nullptr);
    return cache;
}

int32_t msg_error_text(int32_t number, char *buf, int32_t size, int32_t *length)
{
    return msg_get_for_state(number, buf, size, length, nullptr);
}
