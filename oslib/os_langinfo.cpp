/*
** The date order and language of the user's regional settings, read from
** the current user's "Control Panel\International" key.
*/
#include "oslib/os_file.h"

#include <cstring>

#include "platform/windows.h"

static char g_langinfo[OS_NL_BUFSIZE];

/* Reads a string value into buf (size bytes, the last kept for the
** terminator); false when it cannot be read or holds no character. */
static bool read_text(HKEY key, const char *name, char *buf, DWORD size)
{
    DWORD cb = size - 1;
    if (RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)buf, &cb) != ERROR_SUCCESS) return false;
    buf[cb] = '\0';
    return buf[0] != '\0';
}

/* The separator, then D, M and Y in the order of the short-date pattern,
** the first two followed by the pattern's separator: "/M/D/Y". */
static bool date_order(HKEY key, char *out)
{
    char date[OS_NL_BUFSIZE + 1], pattern[OS_NL_BUFSIZE + 1];
    if (!read_text(key, "sDate", date, sizeof date)) return false;
    if (!read_text(key, "sShortdate", pattern, sizeof pattern)) return false;
    char res[7] = {date[0], 0, 0, 0, 0, 0, 0};
    bool seen_m = false, seen_d = false, seen_y = false;
    char sep = 0;
    int pos = 1;
    for (const char *p = pattern; *p; p++) {
        bool *seen;
        char letter;
        switch (*p) {
        case 'M': case 'm': seen = &seen_m; letter = 'M'; break;
        case 'D': case 'd': seen = &seen_d; letter = 'D'; break;
        case 'Y': case 'y': seen = &seen_y; letter = 'Y'; break;
        default:
            if (sep == 0) {
                sep = *p;
                res[2] = res[4] = sep;
            } else if (*p != sep) {
                return false;
            }
            continue;
        }
        if (*seen) continue;
        *seen = true;
        res[pos] = letter;
        pos += 2;
    }
    if (!(seen_m && seen_d && seen_y && sep)) return false;
    memcpy(out, res, sizeof res);
    return true;
}

extern "C" char *trv_nl_langinfo(int item)
{
    g_langinfo[0] = '\0';
    if (item != OS_NL_LANGUAGE && item != OS_NL_DATE_ORDER) return g_langinfo;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return g_langinfo;
    bool ok;
    if (item == OS_NL_LANGUAGE) {
        /* At most 80 bytes of the value, terminator included. */
        DWORD cb = OS_NL_BUFSIZE;
        ok = RegQueryValueExA(key, "sLanguage", nullptr, nullptr, (LPBYTE)g_langinfo, &cb) ==
                 ERROR_SUCCESS &&
             cb > 0 && memchr(g_langinfo, '\0', cb) != nullptr;
    } else {
        ok = date_order(key, g_langinfo);
    }
    RegCloseKey(key);
    if (!ok) g_langinfo[0] = '\0';
    return g_langinfo;
}
