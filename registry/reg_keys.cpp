/*
** The ground of the registry layer: value names by id, the layer's keys
** under Software\Vizururi, single string values read and written by id or
** name, the opening of another machine's registry, the enumeration
** protocol shared by the list functions, and two small entry points.
*/
#include "registry/reg_internal.h"

#include <cstring>
#include <new>
#include <string>

namespace {

/*
** Names by value id; null means the id has no name. Two ids that callers
** use had no name of their own, so we gave them one:
**   25 "PROTOCOLS"   the protocol list, a value of the netrc key;
**   46 "SqlHostsAlt" a second key of sqlhosts entries beside "SqlHosts",
**                    accepted wherever sub-key 40 is.
** "DBAAPICODE", "DBFLTMSK" and "QRV_DRITY_WAIT" are spelled as other
** programs store them, unlike the settings they hold.
*/
const char *const kValueNames[127] = {
    /*   0 */ nullptr, "Software", "Vizururi", "DIZUROZAVOR", "VIZURURISERVER",
    /*   5 */ "ENVIRONMENT", nullptr, nullptr, nullptr, "DBANSIWARN",
    /*  10 */ "DBDATE", "DBLANG", "DBMONEY", "DBPATH", "DBTEMP",
    /*  15 */ "DB_LOCALE", "CLIENT_LOCALE", "CONRETRY", "CONTIME", nullptr,
    /*  20 */ "HOST", "USER", "PASS", "SERVICE", "PROTOCOL",
    /*  25 */ "PROTOCOLS", "DELIMIDENT", "AskPassword", "GL_USEGLU", nullptr,
    /*  30 */ "DBNLS", "COLLCHAR", "LANG", "LC_COLLATE", "LC_CTYPE",
    /*  35 */ "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "DBTIME", "VIZURURISQLHOSTS",
    /*  40 */ "SqlHosts", "netrc", "OPTIONS", "FET_BUF_SIZE", "CC8BITLEVEL",
    /*  45 */ "ESQLMF", "SqlHostsAlt", "GL_DATE", "GL_DATETIME", "BIG_FET_BUF_SIZE",
    /*  50 */ "BLANK_STRINGS_NOT_NULL", "DBALSBC", "DBAAPICODE", "DBASCIIBC", "DBCENTURY",
    /*  55 */ "DBCODESET", "DBCONNECT", "DBCSCONV", "DBCSOVERRIDE", "DBCSWIDTH",
    /*  60 */ "DBFLTMSK", "DBMONEYSCALE", "DBSS2", "DBSS3", "OPTOFC",
    /*  65 */ "OPTMSG", "QRV_AUTOFREE", "QRV_DEFERRED_PREPARE", "NODEFDAC", nullptr,
    /*  70 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  75 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  80 */ "QRV_USE_PREC_16", "NOZEROMDY", "QRV_PAD_VARCHAR", "QB7CLI", "QRV_EXTDIRECTIVES",
    /*  85 */ "QRV_MULTIPREPSTMT", "QRV_XASTDCOMPLIANCE_XAEND", "QRV_DRITY_WAIT", "QRV_FLAT_UCSQ",
    /*  89 */ "QRV_NODBPROC",
    /*  90 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  99 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 108 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 117 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 125 */ "QRV_NOT_STRICT_THOUS_SEP", "DBSPACETEMP",
};

/* Makes the text just read into buffer (given bytes, *size of them
** delivered) a terminated text. A text that fills the buffer without a
** terminator did not fit: the buffer is emptied, *size set to what it
** needs, and false returned. */
bool terminate_read(char *buffer, DWORD given, DWORD *size)
{
    DWORD n = *size;
    if (n == 0) {
        buffer[0] = '\0';
    } else if (buffer[n - 1] != '\0') {
        if (n < given) {
            buffer[n] = '\0';
        } else {
            buffer[0] = '\0';
            *size = n + 1;
            return false;
        }
    }
    return true;
}

/* Reads or writes one value by name; report_short tells whether a value
** longer than the buffer is reported (234) or read as the empty text. */
int32_t value_io(HKEY key, int32_t mode, const char *name, char *buffer, DWORD *size,
                 bool report_short)
{
    if (mode == REG_MODE_READ) {
        if (size == nullptr) return ERROR_INVALID_PARAMETER;
        DWORD given = *size;
        LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)buffer, size);
        if (rc == ERROR_SUCCESS && buffer != nullptr && given != 0 &&
            !terminate_read(buffer, given, size))
            rc = ERROR_MORE_DATA;
        if (rc == ERROR_SUCCESS) return 0;
        if (given != 0 && buffer != nullptr) buffer[0] = '\0';
        if (rc == ERROR_MORE_DATA) return report_short ? ERROR_MORE_DATA : 0;
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_BADKEY) return 0;
        return rc;
    }
    if (mode == REG_MODE_WRITE) {
        size_t len = 0;
        if (buffer != nullptr) len = (size && *size) ? strnlen(buffer, *size) : strlen(buffer);
        if (len == 0) {
            LONG rc = RegDeleteValueA(key, name);
            return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
        }
        /* A field may be full without its terminator: store a terminated copy. */
        try {
            std::string text(buffer, len);
            return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text.c_str(),
                                  (DWORD)len + 1);
        } catch (const std::bad_alloc &) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    return REG_ERR_INTERNAL;
}

} // namespace

int32_t reg_value_name(int32_t id, char *buffer, int32_t capacity)
{
    if (id < 0 || id >= (int32_t)(sizeof kValueNames / sizeof kValueNames[0])) return 0;
    const char *name = kValueNames[id];
    if (name == nullptr || buffer == nullptr) return 0;
    size_t len = strlen(name);
    if (capacity <= 0 || len >= (size_t)capacity) return 0;
    memcpy(buffer, name, len + 1);
    return 1;
}

int32_t reg_open_key(HKEY root, int32_t sub_key_id, REGSAM access, HKEY *out_key)
{
    /* Three names of at most 299 characters and two separators. */
    char part[REG_NAME_BUFSIZE];
    char path[3 * REG_NAME_BUFSIZE];
    size_t used = 0;
    const int32_t ids[3] = {1, 2, sub_key_id};
    for (int32_t id : ids) {
        if (!reg_value_name(id, part, sizeof part)) return REG_ERR_INTERNAL;
        size_t len = strlen(part);
        if (used != 0) path[used++] = '\\';
        memcpy(path + used, part, len);
        used += len;
    }
    path[used] = '\0';
    if (access == REG_ACCESS_READ) return RegOpenKeyExA(root, path, 0, access, out_key);
    char cls[] = REG_KEY_CLASS;
    return RegCreateKeyExA(root, path, 0, cls, REG_OPTION_NON_VOLATILE, access, nullptr,
                           out_key, nullptr);
}

int32_t reg_value_io(HKEY key, int32_t mode, int32_t value_id, char *buffer, DWORD *size)
{
    char name[REG_NAME_BUFSIZE];
    if (!reg_value_name(value_id, name, sizeof name)) return REG_ERR_INTERNAL;
    return value_io(key, mode, name, buffer, size, false);
}

int32_t reg_get_value(HKEY key, int32_t mode, const char *name, char *buffer, DWORD *size)
{
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    return value_io(key, mode, name, buffer, size, true);
}

void reg_close_root(HKEY root)
{
    if (root != nullptr && root != HKEY_LOCAL_MACHINE) RegCloseKey(root);
}

void reg_wipe(void *buffer, size_t len)
{
    volatile uint8_t *p = static_cast<volatile uint8_t *>(buffer);
    while (len-- > 0) *p++ = 0;
}

size_t reg_field_len(const char *field, size_t width) { return strnlen(field, width); }

void reg_field_set(char *field, size_t width, const char *text, size_t len)
{
    if (width == 0) return;
    if (len > width - 1) len = width - 1;
    memmove(field, text, len);
    memset(field + len, 0, width - len);
}

bool reg_field_copy(char *dst, size_t dst_width, const char *src, size_t src_width)
{
    size_t len = reg_field_len(src, src_width);
    if (dst_width == 0 || len > dst_width - 1) return false;
    reg_field_set(dst, dst_width, src, len);
    return true;
}

bool reg_key_name_ok(const char *field, size_t width)
{
    size_t len = reg_field_len(field, width);
    return len > 0 && len < width && memchr(field, '\\', len) == nullptr;
}

int32_t reg_enum_begin(RegEnumList *list, char *buffer, DWORD *size, DWORD *count)
{
    if (size == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
    if (buffer == nullptr) {
        *size = 0;
        *count = 0;
    }
    *list = RegEnumList{buffer, *size, 0, 0, false};
    return 0;
}

void reg_enum_add(RegEnumList *list, const char *a, size_t alen, const char *b, size_t blen)
{
    size_t len = alen + (b != nullptr ? 1 + blen : 0);
    uint64_t at = list->total;
    list->total += len + 1;
    list->count++;
    if (list->buffer == nullptr || list->full) return;
    if (list->total > list->size) {
        list->full = true;
        return;
    }
    char *p = list->buffer + at;
    memcpy(p, a, alen);
    p += alen;
    if (b != nullptr) {
        *p++ = '=';
        memcpy(p, b, blen);
        p += blen;
    }
    *p = '\0';
}

int32_t reg_enum_end(RegEnumList *list, int32_t rc, DWORD *size, DWORD *count)
{
    if (rc == ERROR_NO_MORE_ITEMS) rc = 0;
    uint64_t final_total = list->total + 1;
    if (final_total > list->size)
        rc = list->buffer != nullptr ? ERROR_MORE_DATA : 0;
    else
        list->buffer[list->total] = '\0';
    *size = final_total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)final_total;
    *count = list->count;
    return rc;
}

extern "C" int32_t OpenSqlHosts(const char *machine, HKEY *out_key)
{
    if (out_key == nullptr) return ERROR_INVALID_PARAMETER;
    *out_key = HKEY_LOCAL_MACHINE;
    if (machine == nullptr || machine[0] == '\0') return 0;
    HKEY remote = nullptr;
    LONG rc = RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &remote);
    if (rc == ERROR_SUCCESS) {
        *out_key = remote;
        return 0;
    }
    return rc == RPC_S_SERVER_UNAVAILABLE ? 0 : rc;
}

extern "C" int32_t QrvnOpenRegSubHive(HKEY root, int32_t sub_key_id, int32_t mode, HKEY *out_key)
{
    if (out_key == nullptr) return ERROR_INVALID_PARAMETER;
    return reg_open_key(root, sub_key_id, mode == REG_MODE_READ ? REG_ACCESS_READ : REG_ACCESS_ALL,
                        out_key);
}

int32_t reg_is_group(HKEY key, const char *name)
{
    if (name == nullptr) return 0;
    HKEY entry;
    if (RegOpenKeyExA(key, name, 0, REG_ACCESS_READ, &entry) != ERROR_SUCCESS) return 0;
    char protocol[19];
    DWORD size = sizeof protocol;
    LONG rc = RegQueryValueExA(entry, "PROTOCOL", nullptr, nullptr, (LPBYTE)protocol, &size);
    RegCloseKey(entry);
    if (rc != ERROR_SUCCESS || !terminate_read(protocol, sizeof protocol, &size)) return 0;
    return strcmp(protocol, "group") == 0 ? 1 : 0;
}

extern "C" int32_t QVREGVersionNumber(void) { return 1; }

extern "C" int32_t reg_dll_entry(void *, DWORD, void *) { return 1; }
