/*
** The environment settings in the registry (the ENVIRONMENT key under the
** user's or the machine's root): the whole settings record read or written
** field by field, single values by name, the list of all values, and
** values set from NAME=VALUE texts.
*/
#include "registry/reg_internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

enum FieldKind : uint8_t {
    F_TEXT,      /* a text of the field's width */
    F_LONG,      /* a text with a long form for values that do not fit */
    F_ONECHAR,   /* one character, written lower-cased */
    F_LOCALE,    /* CLIENT_LOCALE and DB_LOCALE: texts after the record */
};

struct EnvField {
    int16_t id;
    FieldKind kind;
    uint16_t offset;
    uint16_t width;
    uint16_t long_offset; /* F_LONG only */
    uint16_t long_width;
};

#define TEXT(id, f) {id, F_TEXT, offsetof(EnvRecord, f), sizeof(EnvRecord::f), 0, 0}
#define LONGF(id, f) \
    {id, F_LONG, offsetof(EnvRecord, f), sizeof(EnvRecord::f), offsetof(EnvRecord, f##_long), \
     sizeof(EnvRecord::f##_long)}
#define ONECHAR(id, f) {id, F_ONECHAR, offsetof(EnvRecord, f), sizeof(EnvRecord::f), 0, 0}
#define LOCALE(id, f) {id, F_LOCALE, offsetof(EnvRecord, f), sizeof(EnvRecord::f), 0, 0}

/* The fields in the order they are read and written. The WIN32 fields and
** DEFAULT_USER_SETTING are not kept in the ENVIRONMENT key. */
const EnvField kEnvFields[] = {
    LONGF(4, vizururiserver), TEXT(13, dbpath), LONGF(10, dbdate), TEXT(12, dbmoney),
    TEXT(14, dbtemp), TEXT(38, dbtime), TEXT(11, dblang), ONECHAR(9, dbansiwarn),
    ONECHAR(26, delimident), TEXT(47, gl_date), TEXT(48, gl_datetime), TEXT(28, gl_useglu),
    TEXT(3, dizurozavor), LOCALE(16, client_locale), LOCALE(15, db_locale), TEXT(30, dbnls),
    TEXT(31, collchar), TEXT(33, lc_collate), TEXT(32, lang), TEXT(34, lc_ctype),
    TEXT(35, lc_monetary), TEXT(36, lc_numeric), TEXT(37, lc_time), TEXT(17, conretry),
    TEXT(18, contime), TEXT(39, vizururisqlhosts), TEXT(43, fet_buf_size),
    TEXT(49, big_fet_buf_size), TEXT(85, qrv_multiprepstmt), TEXT(44, cc8bitlevel),
    TEXT(45, esqlmf), TEXT(51, dbalsbc), TEXT(52, dbapicode), TEXT(53, dbasciibc),
    TEXT(54, dbcentury), TEXT(55, dbcodeset), TEXT(56, dbconnect), TEXT(57, dbcsconv),
    TEXT(58, dbcsoverride), TEXT(59, dbcswidth), TEXT(60, dbfltmask), TEXT(61, dbmoneyscale),
    TEXT(62, dbss2), TEXT(63, dbss3), TEXT(64, optofc), TEXT(65, optmsg), TEXT(66, qrv_autofree),
    TEXT(67, qrv_deferred_prepare), TEXT(68, nodefdac), TEXT(80, qrv_use_prec_16),
    TEXT(82, qrv_pad_varchar), TEXT(81, nozeromdy), TEXT(50, blank_strings_not_null),
    TEXT(84, qrv_extdirectives), TEXT(83, qb7cli), TEXT(86, qrv_xastdcompliance_xaend),
    TEXT(87, qrv_dirty_wait), TEXT(88, qrv_flat_ucsq), TEXT(89, qrv_nodbproc),
    TEXT(125, qrv_not_strict_thous_sep), TEXT(126, dbspacetemp),
};

#undef TEXT
#undef LONGF
#undef ONECHAR
#undef LOCALE

/* The one-character fields are read through a buffer of a few bytes: a
** stored value longer than that reads as empty. */
constexpr DWORD kOneCharBuf = 3;   /* DBANSIWARN */
constexpr DWORD kDelimBuf = 5;     /* DELIMIDENT */

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

int32_t read_field(HKEY key, const EnvField &f, char *rec)
{
    char *field = rec + f.offset;
    DWORD size;
    int32_t rc;
    switch (f.kind) {
    case F_TEXT:
        size = f.width;
        return reg_value_io(key, REG_MODE_READ, f.id, field, &size);
    case F_LONG:
        size = f.width;
        rc = reg_value_io(key, REG_MODE_READ, f.id, field, &size);
        if (rc != 0) return rc;
        /* A value too long for the short field goes to the long one; either
        ** way the other form is left empty so that no stale text remains. */
        if (size > f.width) {
            field[0] = '\0';
            size = f.long_width;
            return reg_value_io(key, REG_MODE_READ, f.id, rec + f.long_offset, &size);
        }
        rec[f.long_offset] = '\0';
        return 0;
    case F_ONECHAR: {
        char buf[kDelimBuf] = {0};
        size = f.id == 9 ? kOneCharBuf : kDelimBuf;
        rc = reg_value_io(key, REG_MODE_READ, f.id, buf, &size);
        if (rc != 0) return rc;
        /* DELIMIDENT keeps what fits its field (3 characters); DBANSIWARN
        ** keeps one character. */
        size_t keep = f.id == 9 ? 1 : f.width - 1;
        reg_field_set(field, f.width, buf, strnlen(buf, keep));
        return 0;
    }
    case F_LOCALE: break;
    }
    return REG_ERR_INTERNAL;
}

int32_t write_field(HKEY key, const EnvField &f, const char *rec)
{
    const char *field = rec + f.offset;
    DWORD size = f.width;
    switch (f.kind) {
    case F_TEXT:
        return reg_value_io(key, REG_MODE_WRITE, f.id, const_cast<char *>(field), &size);
    case F_LONG:
        /* A value held in the long form is written from there, so that a
        ** record read back and written again keeps it. */
        if (reg_field_len(field, f.width) == 0 && rec[f.long_offset] != '\0') {
            size = f.long_width;
            return reg_value_io(key, REG_MODE_WRITE, f.id, const_cast<char *>(rec + f.long_offset),
                                &size);
        }
        return reg_value_io(key, REG_MODE_WRITE, f.id, const_cast<char *>(field), &size);
    case F_ONECHAR: {
        char one[2] = {ascii_lower(field[0]), '\0'};
        size = sizeof one;
        return reg_value_io(key, REG_MODE_WRITE, f.id, one, &size);
    }
    case F_LOCALE: break;
    }
    return REG_ERR_INTERNAL;
}

/* Reads both locale texts behind the fixed part of the record, growing it
** through resize first. 14 when the callback gives no record. */
int32_t read_locales(HKEY key, EnvRecord **record, RegResizeFn resize)
{
    DWORD client_len = 0, db_len = 0;
    int32_t rc = reg_value_io(key, REG_MODE_READ, 16, nullptr, &client_len);
    if (rc == 0) rc = reg_value_io(key, REG_MODE_READ, 15, nullptr, &db_len);
    if (rc != 0) return rc;
    EnvRecord *rec = *record;
    if (client_len != 0 || db_len != 0) {
        size_t grown = (size_t)client_len + db_len + ENV_RECORD_SIZE + 2;
        void *p = resize(rec, grown);
        if (p == nullptr) return ERROR_OUTOFMEMORY;
        rec = static_cast<EnvRecord *>(p);
        *record = rec;
    }
    char *tail = reinterpret_cast<char *>(rec) + ENV_RECORD_SIZE;
    rec->client_locale = nullptr;
    rec->db_locale = nullptr;
    if (client_len != 0) {
        DWORD size = client_len;
        rc = reg_value_io(key, REG_MODE_READ, 16, tail, &size);
        if (rc != 0) return rc;
        rec->client_locale = tail;
    }
    if (db_len != 0) {
        DWORD size = db_len;
        char *at = tail + client_len + 1;
        rc = reg_value_io(key, REG_MODE_READ, 15, at, &size);
        if (rc != 0) return rc;
        rec->db_locale = at;
    }
    return 0;
}

/* Empties the runtime's own connection settings, which a record read from
** the registry never carries. */
void clear_win32(EnvRecord *rec)
{
    rec->win32host[0] = '\0';
    rec->win32user[0] = '\0';
    rec->win32pass[0] = '\0';
    rec->win32askpassatconnect[0] = '\0';
    rec->win32service[0] = '\0';
    rec->win32protocol[0] = '\0';
    rec->win32options[0] = '\0';
    rec->win32options_long[0] = '\0';
    rec->win32user_long[0] = '\0';
    rec->win32host_long[0] = '\0';
}

} // namespace

extern "C" int32_t QrvnRegEnv(HKEY root, int32_t mode, EnvRecord **record, RegResizeFn resize)
{
    if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE) || record == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (mode == REG_MODE_READ) {
        if (resize == nullptr) return ERROR_INVALID_PARAMETER;
        void *p = resize(*record, ENV_RECORD_SIZE);
        if (p == nullptr) return ERROR_OUTOFMEMORY;
        *record = static_cast<EnvRecord *>(p);
        /* The locale texts of an earlier read were cut off with the tail:
        ** their pointers must not outlive them, whatever happens next. */
        (*record)->client_locale = nullptr;
        (*record)->db_locale = nullptr;
    } else if (*record == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }

    HKEY key;
    if (reg_open_key(root, REG_ID_ENVIRONMENT,
                     mode == REG_MODE_READ ? REG_ACCESS_READ : REG_ACCESS_WRITE, &key) != 0)
        return REG_ERR_NO_KEY;
    int32_t rc = 0;
    for (const EnvField &f : kEnvFields) {
        if (f.kind == F_LOCALE) {
            if (f.id != 16) continue; /* both locales go with CLIENT_LOCALE */
            if (mode == REG_MODE_READ) {
                rc = read_locales(key, record, resize);
                if (rc == ERROR_OUTOFMEMORY) break;
            } else {
                rc = reg_value_io(key, REG_MODE_WRITE, 16, (*record)->client_locale, nullptr);
                if (rc == 0)
                    rc = reg_value_io(key, REG_MODE_WRITE, 15, (*record)->db_locale, nullptr);
            }
        } else {
            char *rec = reinterpret_cast<char *>(*record);
            rc = mode == REG_MODE_READ ? read_field(key, f, rec) : write_field(key, f, rec);
        }
        if (rc != 0) break;
    }
    RegCloseKey(key);
    if (mode == REG_MODE_READ && rc != ERROR_OUTOFMEMORY) clear_win32(*record);
    return rc;
}

extern "C" int32_t QrvnRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size)
{
    if (name == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    if (buffer == nullptr) *size = 0;
    HKEY key;
    if (reg_open_key(root, REG_ID_ENVIRONMENT, REG_ACCESS_READ, &key) != 0) return REG_ERR_NO_KEY;
    int32_t rc = reg_get_value(key, REG_MODE_READ, name, buffer, size);
    RegCloseKey(key);
    return rc;
}

extern "C" int32_t QrvnRegGetEnvEnum(HKEY root, char *buffer, DWORD *size, DWORD *count)
{
    RegEnumList list;
    int32_t rc = reg_enum_begin(&list, buffer, size, count);
    if (rc != 0) return rc;
    HKEY key;
    if (reg_open_key(root, REG_ID_ENVIRONMENT, REG_ACCESS_READ, &key) != 0) return REG_ERR_NO_KEY;
    char cls[256];
    DWORD cls_len = sizeof cls, max_name = 0, max_value = 0;
    rc = RegQueryInfoKeyA(key, cls, &cls_len, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &max_name, &max_value, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return rc;
    }
    /* One working buffer: the name, then the value. */
    size_t work_len = (size_t)max_name + max_value + 2;
    std::unique_ptr<char, decltype(&free)> work(static_cast<char *>(malloc(work_len)), &free);
    if (!work) {
        RegCloseKey(key);
        return E_OUTOFMEMORY;
    }
    char *name = work.get();
    char *value = name + max_name + 1;
    for (DWORD i = 0;; i++) {
        DWORD name_len = max_name + 1, value_len = max_value + 1;
        rc = RegEnumValueA(key, i, name, &name_len, nullptr, nullptr, (LPBYTE)value, &value_len);
        if (rc != ERROR_SUCCESS) break;
        /* Only the value's text counts, up to its terminator. */
        reg_enum_add(&list, name, strnlen(name, max_name + 1), value,
                     strnlen(value, value_len));
    }
    RegCloseKey(key);
    return reg_enum_end(&list, rc, size, count);
}

extern "C" int32_t QrvnRegSetEnv(HKEY root, const char *list, DWORD count)
{
    if (list == nullptr && count != 0) return ERROR_INVALID_PARAMETER;
    HKEY key;
    if (reg_open_key(root, REG_ID_ENVIRONMENT, REG_ACCESS_WRITE, &key) != 0) return REG_ERR_NO_KEY;
    int32_t rc = 0;
    const char *text = list;
    for (DWORD i = 0; i < count && rc == 0; i++) {
        size_t len = strlen(text);
        const char *eq = static_cast<const char *>(memchr(text, '=', len));
        if (eq == nullptr) {
            rc = REG_ERR_INTERNAL;
            break;
        }
        /* The caller's texts are not touched: the name is copied out. */
        try {
            std::string name(text, (size_t)(eq - text));
            rc = reg_get_value(key, REG_MODE_WRITE, name.c_str(), const_cast<char *>(eq + 1),
                               nullptr);
        } catch (const std::bad_alloc &) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
        text += len + 1;
    }
    RegCloseKey(key);
    return rc;
}
