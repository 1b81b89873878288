/*
** Per-user netrc data in the registry (HKEY_CURRENT_USER's netrc key, one
** sub-key per host holding the user, the scrambled password and the
** ask-password flag) and the protocol list kept on the netrc key itself.
*/
#include "registry/reg_internal.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// The size follows from three characters a field: 2 for "EP", 18 * 3 = 54 and 1 for the terminator
// make 57.
constexpr size_t kPassTextBuf = 57; /* "EP" and 18 fields, and the terminator */

/* With the flag set either way, the password is asked for at connect time
** and none is kept. */
bool asks_password(const char *flag)
{
    // Only the first character counts, so "yes" and "No" ask as well. An empty flag does not ask,
    // and the password is then kept.
    char c = flag[0];
    return c == 'N' || c == 'n' || c == 'Y' || c == 'y';
}

} // namespace

// Reads, writes or deletes one host's sub-key. The values go in a fixed order: the flag decides
// whether a password is kept, and the user name is an input to EnP, so both must be in the record
// before the password is handled. The first value that fails ends the work, and values written
// before it stay.
extern "C" int32_t QrvnRegNetrcEx(int32_t mode, NetrcRecord *record)
{
    // The null test must come first, since the other tests read the record. The host is checked
    // here because it becomes a sub-key name in each of the three modes, the delete included.
    if (record == nullptr || record->stamp != NETRC_RECORD_STAMP ||
        (mode != REG_MODE_READ && mode != REG_MODE_WRITE && mode != REG_MODE_DELETE) ||
        !reg_key_name_ok(record->host, sizeof record->host))
        return ERROR_INVALID_PARAMETER;

    HKEY netrc;
    if (reg_open_key(HKEY_CURRENT_USER, REG_ID_NETRC,
                     mode == REG_MODE_READ ? REG_ACCESS_READ : REG_ACCESS_ALL, &netrc) != 0)
        return REG_ERR_NO_KEY;
    if (mode == REG_MODE_DELETE) {
        // The code of RegDeleteKeyA goes back unchanged, so deleting a host that has no key is
        // reported as an error.
        int32_t rc = RegDeleteKeyA(netrc, record->host);
        RegCloseKey(netrc);
        return rc;
    }

    HKEY host;
    LONG open_rc;
    if (mode == REG_MODE_WRITE) {
        // RegCreateKeyExA takes the class as a non-const pointer, hence a local array and not the
        // literal. The call opens the host's key when it exists already.
        char cls[] = REG_KEY_CLASS;
        open_rc = RegCreateKeyExA(netrc, record->host, 0, cls, REG_OPTION_NON_VOLATILE,
                                  REG_ACCESS_WRITE, nullptr, &host, nullptr);
    } else {
        open_rc = RegOpenKeyExA(netrc, record->host, 0, REG_ACCESS_READ, &host);
    }
    if (open_rc != ERROR_SUCCESS) {
        RegCloseKey(netrc);
        return REG_ERR_NO_KEY;
    }

    DWORD size = sizeof record->ask_password - 1;
    int32_t rc = reg_value_io(host, mode, 27, record->ask_password, &size);
    if (rc == 0) {
        size = sizeof record->user;
        rc = reg_value_io(host, mode, 21, record->user, &size);
    }
    if (rc == 0) {
        char text[kPassTextBuf] = {0};
        if (mode == REG_MODE_WRITE) {
            char none[1] = {'\0'};
            // With the flag set the value is still written, made from an empty password, so that
            // it replaces a password text stored earlier.
            char *password = asks_password(record->ask_password) ? none : record->password;
            // Text and password keep their places in both EnP calls; only the last argument gives
            // the direction. It runs crosswise to the registry mode: a write passes REG_MODE_READ
            // and a read passes REG_MODE_WRITE.
            EnP(text, password, record->user, REG_MODE_READ);
            size = sizeof text;
            rc = reg_value_io(host, REG_MODE_WRITE, 22, text, &size);
        } else {
            // The steps below run whatever rc is. As text starts zeroed, a read that put nothing
            // there ends with an empty password in the record.
            size = sizeof text;
            rc = reg_value_io(host, REG_MODE_READ, 22, text, &size);
            /* No stored password is the empty password: unscrambling an
            ** empty text would give the user name back as one. */
            if (asks_password(record->ask_password) || text[0] == '\0')
                memset(record->password, 0, sizeof record->password);
            else
                EnP(text, record->password, record->user, REG_MODE_WRITE);
        }
        reg_wipe(text, sizeof text);
    }
    RegCloseKey(host);
    RegCloseKey(netrc);
    return rc;
}

// Carries the narrower legacy record through QrvnRegNetrcEx by way of a full one. The mode is not
// checked here, as the inner call refuses a bad one. Reads and deletes hand over the host alone.
extern "C" int32_t QrvnRegNetrc(int32_t mode, NetrcRecordLegacy *legacy)
{
    if (legacy == nullptr) return ERROR_INVALID_PARAMETER;
    NetrcRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.stamp = NETRC_RECORD_STAMP;
    reg_field_copy(rec.host, sizeof rec.host, legacy->host, sizeof legacy->host);
    if (mode == REG_MODE_WRITE) {
        reg_field_copy(rec.user, sizeof rec.user, legacy->user, sizeof legacy->user);
        reg_field_copy(rec.password, sizeof rec.password, legacy->password,
                       sizeof legacy->password);
        reg_field_copy(rec.ask_password, sizeof rec.ask_password, legacy->ask_password,
                       sizeof legacy->ask_password);
    }
    int32_t rc = QrvnRegNetrcEx(mode, &rec);
    if (rc == 0 && mode == REG_MODE_READ) {
        // A text must be shorter than its legacy field to leave room for the terminator: 10 bytes
        // hold 9 characters. All four are compared before the first copy, so a record that does
        // not fit is not half filled.
        if (reg_field_len(rec.host, sizeof rec.host) >= sizeof legacy->host ||
            reg_field_len(rec.user, sizeof rec.user) >= sizeof legacy->user ||
            reg_field_len(rec.password, sizeof rec.password) >= sizeof legacy->password ||
            reg_field_len(rec.ask_password, sizeof rec.ask_password) >= sizeof legacy->ask_password)
            rc = ERROR_OUTOFMEMORY;
        else {
            reg_field_copy(legacy->host, sizeof legacy->host, rec.host, sizeof rec.host);
            reg_field_copy(legacy->user, sizeof legacy->user, rec.user, sizeof rec.user);
            reg_field_copy(legacy->password, sizeof legacy->password, rec.password,
                           sizeof rec.password);
            reg_field_copy(legacy->ask_password, sizeof legacy->ask_password, rec.ask_password,
                           sizeof rec.ask_password);
        }
    }
    // Done for each mode and also after a failure, since rec may hold a plain password by then.
    reg_wipe(rec.password, sizeof rec.password);
    return rc;
}

extern "C" int32_t QrvnRegNetrcEnum(char *buffer, DWORD *size, DWORD *count)
{
    RegEnumList list;
    int32_t rc = reg_enum_begin(&list, buffer, size, count);
    if (rc != 0) return rc;
    HKEY netrc;
    if (reg_open_key(HKEY_CURRENT_USER, REG_ID_NETRC, REG_ACCESS_READ, &netrc) != 0)
        return REG_ERR_NO_KEY;
    char name[257];
    for (DWORD i = 0;; i++) {
        // RegEnumKeyExA replaces len with the length of the name found, so it is set to the full
        // width again on each turn.
        DWORD len = sizeof name;
        rc = RegEnumKeyExA(netrc, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        reg_enum_add(&list, name, strnlen(name, sizeof name), nullptr, 0);
    }
    RegCloseKey(netrc);
    // rc holds the code that ended the loop, ERROR_NO_MORE_ITEMS after a full walk, and
    // reg_enum_end gets it to work out the result.
    return reg_enum_end(&list, rc, size, count);
}

// Converts between zero-terminated names and one stored text in which a semicolon follows each
// name: "a\0b\0" with a count of 2 is stored as "a;b;".
extern "C" int32_t QrvnRegProtocolEnum(int32_t mode, char *buffer, DWORD *size, DWORD *count)
{
    if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE) || size == nullptr || count == nullptr)
        return ERROR_INVALID_PARAMETER;
    // This comes before the write branch looks at the count, so a write without a buffer stores an
    // empty list.
    if (buffer == nullptr) {
        *size = 0;
        *count = 0;
    }

    /* The names to write: count texts, all within the caller's size. */
    std::string joined;
    if (mode == REG_MODE_WRITE && *count != 0) {
        if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
        // Growing the string can throw, and an exception must not reach the C callers.
        try {
            size_t at = 0;
            for (DWORD i = 0; i < *count; i++) {
                // A name's terminator must lie within the size. With size 4, "a\0b\0" and a count
                // of 3, at goes 0, 2, 4 and the third name is refused, before the key is opened.
                const void *end = at < *size ? memchr(buffer + at, '\0', *size - at) : nullptr;
                if (end == nullptr) return ERROR_INVALID_PARAMETER;
                size_t len = (size_t)(static_cast<const char *>(end) - (buffer + at));
                joined.append(buffer + at, len);
                joined += ';';
                at += len + 1;
            }
        } catch (const std::bad_alloc &) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    HKEY netrc;
    if (reg_open_key(HKEY_CURRENT_USER, REG_ID_NETRC,
                     mode == REG_MODE_READ ? REG_ACCESS_READ : REG_ACCESS_ALL, &netrc) != 0)
        return REG_ERR_NO_KEY;
    int32_t rc;
    if (mode == REG_MODE_WRITE) {
        rc = reg_value_io(netrc, REG_MODE_WRITE, REG_ID_PROTOCOL_LIST, joined.data(), nullptr);
    } else {
        *count = 0;
        // The call overwrites *size, so the room the caller gave is kept for the tests below.
        DWORD given = *size;
        rc = reg_value_io(netrc, REG_MODE_READ, REG_ID_PROTOCOL_LIST, buffer, size);
        /* Only a list that was read (it fitted) is split into names. */
        if (rc == 0 && buffer != nullptr && given != 0 && *size <= given) {
            // Turning each semicolon into a zero byte splits the list in place: "a;b;" becomes
            // "a\0b\0" and counts 2.
            size_t len = strnlen(buffer, given);
            for (size_t i = 0; i < len; i++) {
                if (buffer[i] == ';') {
                    buffer[i] = '\0';
                    (*count)++;
                }
            }
        }
    }
    RegCloseKey(netrc);
    return rc;
}
