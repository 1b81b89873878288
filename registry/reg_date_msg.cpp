/*
** Two small services of the layer for other programs: the date order and
** language of the system's regional settings, and an error message box that
** names the program and the last C library error.
*/
#include "registry/reg_internal.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

char g_date_order[300];

/* Kind 1: separator at 0, the three letters at 1, 3 and 5 in the short
** date format's order, the format's one separator at 2 and 4. */
bool date_order(char *out)
{
    char sep[16], format[REG_NAME_BUFSIZE];
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE, sep, sizeof sep) == 0) return false;
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE, format, sizeof format) == 0)
        return false;
    char res[7] = {sep[0], 0, 0, 0, 0, 0, 0};
    bool seen_d = false, seen_m = false, seen_y = false;
    char seen_sep = 0;
    int pos = 1;
    for (const char *p = format; *p != '\0'; p++) {
        bool *seen;
        char letter;
        switch (*p) {
        case 'D': case 'd': seen = &seen_d; letter = 'D'; break;
        case 'M': case 'm': seen = &seen_m; letter = 'M'; break;
        case 'Y': case 'y': seen = &seen_y; letter = 'Y'; break;
        default:
            if (seen_sep != 0 && *p != seen_sep) return false;
            seen_sep = *p;
            res[2] = res[4] = seen_sep;
            continue;
        }
        if (*seen) continue;
        *seen = true;
        res[pos] = letter;
        pos += 2;
    }
    if (!(seen_d && seen_m && seen_y && seen_sep != 0)) return false;
    memcpy(out, res, sizeof res);
    return true;
}

} // namespace

extern "C" const char *reg_date_order(int32_t kind)
{
    g_date_order[0] = '\0';
    if (kind == 100) {
        if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SABBREVLANGNAME, g_date_order,
                           sizeof g_date_order) == 0)
            g_date_order[0] = '\0';
    } else if (kind == 1) {
        if (!date_order(g_date_order)) g_date_order[0] = '\0';
    }
    return g_date_order;
}

extern "C" int32_t reg_message_box(void *instance, const char *text)
{
    int err = errno;
    char caption[MAX_PATH] = {0};
    if (GetModuleFileNameA(static_cast<HMODULE>(instance), caption, sizeof caption) == 0)
        caption[0] = '\0';
    if (text == nullptr) text = "";
    const char *reason = strerror(err);
    std::string message;
    try {
        /* An error without a text of its own is shown as unknown. */
        if (reason == nullptr || strlen(reason) <= 1)
            message = std::string(text) + ",???";
        else
            message = std::string(text) + ": " + reason;
        if (!message.empty() && message.back() == '\n') message.pop_back();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return MessageBoxA(nullptr, message.c_str(), caption, MB_OK);
}
