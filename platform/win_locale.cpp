/*
** GetLocaleInfoA over the registry stand-in. Both default locales read the
** current user's "Control Panel\International" values (sLanguage, sDate,
** sShortDate); a missing value, or LOCALE_NOUSEROVERRIDE, gives the
** English (United States) default.
*/
#include "platform/win_locale.h"

#include <cstring>
#include <string>

#include "platform/win_registry.h"

namespace {

struct LocaleItem {
    LCTYPE type;
    const char *value_name; /* under Control Panel\International */
    const char *fallback;
};

const LocaleItem kItems[] = {
    {LOCALE_SABBREVLANGNAME, "sLanguage", "ENU"},
    {LOCALE_SDATE, "sDate", "/"},
    {LOCALE_SSHORTDATE, "sShortDate", "M/d/yyyy"},
};

/* The user's string value, or false when there is none. */
bool user_setting(const char *name, std::string *out)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    bool ok = false;
    DWORD type = 0, cb = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string buf(cb, '\0');
        if (RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)buf.data(), &cb) ==
            ERROR_SUCCESS) {
            buf.resize(strnlen(buf.data(), cb));
            *out = buf;
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

} // namespace

extern "C" int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch)
{
    bool no_override = (type & LOCALE_NOUSEROVERRIDE) != 0;
    type &= ~LOCALE_NOUSEROVERRIDE;
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) || cch < 0 ||
        (cch > 0 && data == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LocaleItem *item = nullptr;
    for (const auto &it : kItems)
        if (it.type == type) item = &it;
    if (item == nullptr) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::string text;
    if (no_override || !user_setting(item->value_name, &text)) text = item->fallback;
    int need = (int)text.size() + 1;
    if (cch == 0) return need;
    if (cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(data, text.c_str(), (size_t)need);
    return need;
}
