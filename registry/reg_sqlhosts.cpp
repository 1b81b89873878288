/*
** Sqlhosts entries in the registry of this machine or of a named one: one
** key per server name under SqlHosts holding "HOST", "SERVICE", "PROTOCOL"
** and "OPTIONS". A group is an entry whose protocol is "group"; an entry
** whose options begin with "g=<group>" is also copied under the group's
** key, and the group's members are listed from those copies.
*/
#include "registry/reg_internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The functions without a sub_key parameter that open the hive themselves, QrvnRegNoGroups and
// QrvnRegGroupsEnum, use REG_ID_SQLHOSTS.
bool sub_key_ok(int32_t sub_key) { return sub_key == REG_ID_SQLHOSTS || sub_key == REG_ID_SQLHOSTS_ALT; }

/* Opens the machine's root and its sqlhosts key; when the machine's key
** cannot be opened the local machine's is tried. -2 on failure. */
int32_t open_hive(const char *machine, int32_t sub_key, REGSAM access, HKEY *root, HKEY *key)
{
    // On success the caller owns both handles and gives them back with RegCloseKey for the key and
    // reg_close_root for the root.
    if (OpenSqlHosts(machine, root) != 0) return REG_ERR_NO_KEY;
    if (reg_open_key(*root, sub_key, access, key) == 0) return 0;
    // The local machine has just been tried, so a second attempt would only repeat the same open.
    if (*root == HKEY_LOCAL_MACHINE) return REG_ERR_NO_KEY;
    // The named machine's root is given up before the variable is reused. After a failed second
    // attempt *root is the predefined local key, which leaves the caller nothing to close.
    reg_close_root(*root);
    *root = HKEY_LOCAL_MACHINE;
    return reg_open_key(*root, sub_key, access, key) == 0 ? 0 : REG_ERR_NO_KEY;
}

/* The group an entry's options make it a member of ("g=<group>", any
** case), or null. */
const char *member_of(const char *options, size_t width)
{
    size_t len = reg_field_len(options, width);
    // "g=" alone names no group. A length equal to the width means that no terminator was found,
    // and callers use the result as a C string, so that is refused too. "g=grp1" has length 6 and
    // gives "grp1".
    if (len <= 2 || len >= width) return nullptr;
    if ((options[0] != 'g' && options[0] != 'G') || options[1] != '=') return nullptr;
    return options + 2;
}

/* Reads or writes the four values of an entry. */
int32_t entry_values(HKEY key, int32_t mode, SqlhostsRecord *rec)
{
    // The table ties each value id to its field and width, so reading and writing go through the
    // same loop and cannot drift apart.
    struct {
        int32_t id;
        char *field;
        DWORD width;
    } const values[] = {
        {20, rec->host, sizeof rec->host},
        {23, rec->service, sizeof rec->service},
        {24, rec->protocol, sizeof rec->protocol},
        {42, rec->options, sizeof rec->options},
    };
    for (const auto &v : values) {
        // reg_value_io takes the size by pointer, so each value gets a fresh variable with its own
        // field's width.
        DWORD size = v.width;
        int32_t rc = reg_value_io(key, mode, v.id, v.field, &size);
        // The first failure ends the loop; values handled before it stay read or written.
        if (rc != 0) return rc;
    }
    return 0;
}

/* A delete of a key that is already gone succeeded. */
int32_t delete_key(HKEY parent, const char *path)
{
    LONG rc = RegDeleteKeyA(parent, path);
    return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
}

// Removes the copy under the group first and the entry itself last. The group's name is known only
// from the entry's stored options, so they must be read before the entry goes. They are read into
// rec->options and replace what the caller had there.
int32_t delete_entry(HKEY hive, SqlhostsRecord *rec)
{
    HKEY entry;
    // An entry that cannot be opened skips the group part. If it does not exist, the delete at the
    // end still returns 0.
    if (RegOpenKeyExA(hive, rec->server, 0, REG_ACCESS_READ, &entry) == ERROR_SUCCESS) {
        DWORD size = sizeof rec->options;
        int32_t rc = reg_value_io(entry, REG_MODE_READ, 42, rec->options, &size);
        RegCloseKey(entry);
        const char *group = rc == 0 ? member_of(rec->options, sizeof rec->options) : nullptr;
        // A backslash would make the name a path to a deeper key, so such a group is passed over.
        if (group != nullptr && strchr(group, '\\') == nullptr) {
            HKEY group_key;
            // A group that cannot be opened is ignored, and the entry is deleted all the same.
            if (RegOpenKeyExA(hive, group, 0, REG_ACCESS_WRITE, &group_key) == ERROR_SUCCESS) {
                rc = delete_key(group_key, rec->server);
                RegCloseKey(group_key);
                // The entry is left in place when its copy cannot be removed, so a repeated delete
                // can still find the group through its options.
                if (rc != 0) return rc;
            }
        }
    }
    // RegDeleteKeyA refuses a key that has sub-keys, so a group cannot be deleted while copies of
    // its members are still under it.
    return delete_key(hive, rec->server);
}

// Reads an entry, or writes it and then its copy under the group. The entry is stored before the
// group is looked up, so a write that fails because the group is missing has still stored the
// entry itself.
int32_t put_entry(HKEY hive, int32_t mode, SqlhostsRecord *rec)
{
    HKEY entry;
    LONG rc;
    char cls[] = REG_KEY_CLASS;
    if (mode == REG_MODE_WRITE)
        rc = RegCreateKeyExA(hive, rec->server, 0, cls, REG_OPTION_NON_VOLATILE, REG_ACCESS_WRITE,
                             nullptr, &entry, nullptr);
    else
        rc = RegOpenKeyExA(hive, rec->server, 0, REG_ACCESS_READ, &entry);
    if (rc != ERROR_SUCCESS) return rc;
    rc = entry_values(entry, mode, rec);
    RegCloseKey(entry);
    // A read is finished here, since the copies under groups matter only to writes.
    if (rc != 0 || mode != REG_MODE_WRITE) return rc;

    /* A member is also written under its group, which must exist. */
    const char *group = member_of(rec->options, sizeof rec->options);
    if (group == nullptr) return 0;
    // The name would be a path, as in delete_entry, and gets the same code as a group that does
    // not exist.
    if (strchr(group, '\\') != nullptr) return ERROR_FILE_NOT_FOUND;
    HKEY group_key, member;
    rc = RegOpenKeyExA(hive, group, 0, REG_ACCESS_WRITE, &group_key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegCreateKeyExA(group_key, rec->server, 0, cls, REG_OPTION_NON_VOLATILE, REG_ACCESS_WRITE,
                         nullptr, &member, nullptr);
    // The member's handle stays valid without its parent, so the group's key can be closed before
    // the result is looked at.
    RegCloseKey(group_key);
    if (rc != ERROR_SUCCESS) return rc;
    (void)entry_values(member, REG_MODE_WRITE, rec);
    RegCloseKey(member);
    return 0;
}

/* Walks the sub-keys of the sqlhosts key that are groups; each group's
** name goes to list when it is not null. */
int32_t walk_groups(HKEY hive, RegEnumList *list, DWORD *groups)
{
    // Room for a name of 128 characters and its terminator. RegEnumKeyExA fails on a longer one,
    // which ends the walk with that error.
    char name[129];
    int32_t rc;
    for (DWORD i = 0;; i++) {
        DWORD len = sizeof name;
        rc = RegEnumKeyExA(hive, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        HKEY entry;
        rc = RegOpenKeyExA(hive, name, 0, REG_ACCESS_READ, &entry);
        // An entry that cannot be opened, or below has no PROTOCOL that can be read, ends the
        // whole walk with its code. The groups met before it stay counted and listed.
        if (rc != ERROR_SUCCESS) break;
        char protocol[19];
        DWORD size = sizeof protocol;
        rc = RegQueryValueExA(entry, "PROTOCOL", nullptr, nullptr, (LPBYTE)protocol, &size);
        RegCloseKey(entry);
        if (rc != ERROR_SUCCESS) break;
        // The size includes the stored terminator, 5 + 1 = 6 for "group". Comparing all 6 bytes
        // rules out longer names that begin the same way, and the case must match.
        if (size == 6 && memcmp(protocol, "group", 6) == 0) {
            (*groups)++;
            if (list != nullptr) reg_enum_add(list, name, strnlen(name, sizeof name), nullptr, 0);
        }
    }
    // Running out of sub-keys is the normal end of the walk and becomes 0.
    return rc == ERROR_NO_MORE_ITEMS ? 0 : rc;
}

} // namespace

// Applies one mode to an array of records, in order. The first failure stops the loop. Records
// before it keep their effect, and the return code does not tell which one failed.
extern "C" int32_t QrvnRegSqlHostsEx2(const char *machine, int32_t mode, int32_t sub_key,
                                      DWORD count, SqlhostsRecord *records)
{
    if (records == nullptr || count == 0 || !sub_key_ok(sub_key) ||
        (mode != REG_MODE_READ && mode != REG_MODE_WRITE && mode != REG_MODE_DELETE))
        return ERROR_INVALID_PARAMETER;
    /* Every record is checked before any key is touched. */
    for (DWORD i = 0; i < count; i++)
        if (records[i].stamp != SQLHOSTS_RECORD_STAMP ||
            !reg_key_name_ok(records[i].server, sizeof records[i].server))
            return ERROR_INVALID_PARAMETER;

    HKEY root, hive;
    // Deletes ask for write access too. The key may turn out to be the local machine's, even for
    // writes and deletes, when the named machine's key cannot be opened.
    if (open_hive(machine, sub_key, mode == REG_MODE_READ ? REG_ACCESS_READ : REG_ACCESS_WRITE,
                  &root, &hive) != 0)
        return REG_ERR_NO_KEY;
    int32_t rc = 0;
    for (DWORD i = 0; i < count && rc == 0; i++)
        rc = mode == REG_MODE_DELETE ? delete_entry(hive, &records[i])
                                     : put_entry(hive, mode, &records[i]);
    RegCloseKey(hive);
    reg_close_root(root);
    return rc;
}

// Takes one record of the middle layout through QrvnRegSqlHostsEx2. For a read or delete only the
// server name is handed over, and the zeroed rest starts empty.
extern "C" int32_t QrvnRegSqlHostsEx(const char *machine, int32_t mode, int32_t sub_key,
                                     DWORD count, SqlhostsRecordEx *record)
{
    if (record == nullptr || count != 1) return ERROR_INVALID_PARAMETER;
    SqlhostsRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.stamp = SQLHOSTS_RECORD_STAMP;
    reg_field_copy(rec.server, sizeof rec.server, record->server, sizeof record->server);
    if (mode == REG_MODE_WRITE) {
        reg_field_copy(rec.host, sizeof rec.host, record->host, sizeof record->host);
        reg_field_copy(rec.service, sizeof rec.service, record->service, sizeof record->service);
        reg_field_copy(rec.protocol, sizeof rec.protocol, record->protocol,
                       sizeof record->protocol);
        reg_field_copy(rec.options, sizeof rec.options, record->options, sizeof record->options);
    }
    int32_t rc = QrvnRegSqlHostsEx2(machine, mode, sub_key, 1, &rec);
    // Writes and deletes change nothing in the caller's record, not even the options that
    // delete_entry reads into rec.
    if (rc != 0 || mode != REG_MODE_READ) return rc;
    // All five lengths are compared before the first copy, so an answer that is too long leaves
    // the caller's record as it was. A text as long as its field is refused because the terminator
    // would not fit.
    if (reg_field_len(rec.server, sizeof rec.server) >= sizeof record->server ||
        reg_field_len(rec.host, sizeof rec.host) >= sizeof record->host ||
        reg_field_len(rec.service, sizeof rec.service) >= sizeof record->service ||
        reg_field_len(rec.protocol, sizeof rec.protocol) >= sizeof record->protocol ||
        reg_field_len(rec.options, sizeof rec.options) >= sizeof record->options)
        return ERROR_OUTOFMEMORY;
    reg_field_copy(record->server, sizeof record->server, rec.server, sizeof rec.server);
    reg_field_copy(record->host, sizeof record->host, rec.host, sizeof rec.host);
    reg_field_copy(record->service, sizeof record->service, rec.service, sizeof rec.service);
    reg_field_copy(record->protocol, sizeof record->protocol, rec.protocol, sizeof rec.protocol);
    reg_field_copy(record->options, sizeof record->options, rec.options, sizeof rec.options);
    return 0;
}

// Adds the oldest layout on top of QrvnRegSqlHostsEx, which also refuses a count other than 1.
extern "C" int32_t QrvnRegSqlHosts(const char *machine, int32_t mode, int32_t sub_key,
                                   DWORD count, SqlhostsRecordLegacy *record)
{
    if (record == nullptr) return ERROR_INVALID_PARAMETER;
    SqlhostsRecordEx ex;
    memset(&ex, 0, sizeof ex);
    // The raw copy relies on the legacy record having the layout of the start of SqlhostsRecordEx,
    // so a field added or resized in one must be matched in the other. The zeroed rest of ex lies
    // behind the copied bytes.
    memcpy(&ex, record, sizeof *record);
    int32_t rc = QrvnRegSqlHostsEx(machine, mode, sub_key, count, &ex);
    if (rc != 0 || mode != REG_MODE_READ) return rc;
    // Too long an options text is caught before the copy back, which would cut it at the end of
    // the legacy record.
    if (reg_field_len(ex.options, sizeof ex.options) >= sizeof record->options)
        return ERROR_OUTOFMEMORY;
    memcpy(record, &ex, sizeof *record);
    reinterpret_cast<char *>(record)[sizeof *record - 1] = '\0';
    return 0;
}

extern "C" int32_t QrvnRegSqlHostsEnum(const char *machine, int32_t sub_key, char *buffer,
                                       DWORD *size, DWORD *count)
{
    if (!sub_key_ok(sub_key)) return ERROR_INVALID_PARAMETER;
    RegEnumList list;
    // The arguments are dealt with before any key is opened, so this early return has no handle to
    // close.
    int32_t rc = reg_enum_begin(&list, buffer, size, count);
    if (rc != 0) return rc;
    HKEY root, hive;
    if (open_hive(machine, sub_key, REG_ACCESS_READ, &root, &hive) != 0) return REG_ERR_NO_KEY;
    char name[129];
    for (DWORD i = 0;; i++) {
        // The call overwrites len with the name's length, so it needs the full width again each
        // time.
        DWORD len = sizeof name;
        rc = RegEnumKeyExA(hive, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        reg_enum_add(&list, name, strnlen(name, sizeof name), nullptr, 0);
    }
    RegCloseKey(hive);
    reg_close_root(root);
    return reg_enum_end(&list, rc, size, count);
}

// The caller's count is set to 0 only after the key is open, so it keeps its old value when the
// open fails. If the walk fails later, it holds the groups found up to then.
extern "C" int32_t QrvnRegNoGroups(const char *machine, DWORD *count)
{
    if (count == nullptr) return ERROR_INVALID_PARAMETER;
    HKEY root, hive;
    if (open_hive(machine, REG_ID_SQLHOSTS, REG_ACCESS_READ, &root, &hive) != 0)
        return REG_ERR_NO_KEY;
    *count = 0;
    int32_t rc = walk_groups(hive, nullptr, count);
    RegCloseKey(hive);
    reg_close_root(root);
    return rc;
}

extern "C" int32_t QrvnRegGroupsEnum(const char *machine, char *buffer, DWORD *size, DWORD *count)
{
    RegEnumList list;
    int32_t rc = reg_enum_begin(&list, buffer, size, count);
    if (rc != 0) return rc;
    HKEY root, hive;
    if (open_hive(machine, REG_ID_SQLHOSTS, REG_ACCESS_READ, &root, &hive) != 0)
        return REG_ERR_NO_KEY;
    // walk_groups needs somewhere to count. The caller's own count is passed to reg_enum_end
    // instead.
    DWORD groups = 0;
    rc = walk_groups(hive, &list, &groups);
    RegCloseKey(hive);
    reg_close_root(root);
    // A full walk arrives here as 0, while QrvnRegSqlHostsEnum passes ERROR_NO_MORE_ITEMS. A
    // change to reg_enum_end has to keep both in mind.
    return reg_enum_end(&list, rc, size, count);
}

// Counts the sub-keys of the group's key, one for each member's copy. A key that is no group and
// one that cannot be opened or queried also give 0, so 0 does not prove that a group is empty.
extern "C" int32_t QrvnRegGetNoGroupMembers(HKEY key, const char *group)
{
    if (reg_is_group(key, group) != 1) return 0;
    HKEY group_key;
    if (RegOpenKeyExA(key, group, 0, KEY_QUERY_VALUE, &group_key) != ERROR_SUCCESS) return 0;
    DWORD members = 0;
    if (RegQueryInfoKeyA(group_key, nullptr, nullptr, nullptr, &members, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        members = 0;
    RegCloseKey(group_key);
    return (int32_t)members;
}

// Fills up to *count records with the members' values and sets *count to the number filled. The
// caller must stamp every record beforehand. Members beyond the given count are not reported.
extern "C" int32_t QrvnRegGetGroupMembersEx2(HKEY key, const char *group, SqlhostsRecord *records,
                                             DWORD *count)
{
    if (count == nullptr || group == nullptr || (records == nullptr && *count != 0))
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < *count; i++)
        if (records[i].stamp != SQLHOSTS_RECORD_STAMP) return ERROR_INVALID_PARAMETER;

    HKEY group_key;
    if (reg_is_group(key, group) != 1 ||
        RegOpenKeyExA(key, group, 0, REG_ACCESS_READ, &group_key) != ERROR_SUCCESS) {
        *count = 0;
        return REG_ERR_INTERNAL;
    }
    // Only a member's read replaces this, so a group with no usable member, or a count of 0,
    // returns REG_ERR_INTERNAL.
    int32_t rc = REG_ERR_INTERNAL;
    DWORD filled = 0;
    char name[129];
    // i numbers the sub-keys and filled the records, and they part when a member is skipped. With
    // three sub-keys, the second without an entry, and room for three, records 0 and 1 are filled
    // and *count becomes 2.
    for (DWORD i = 0; filled < *count; i++) {
        DWORD len = sizeof name;
        if (RegEnumKeyExA(group_key, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        /* The member's own entry holds its values; one without an entry is
        ** left out. */
        HKEY entry;
        // Opened under key and not group_key: the copy under the group supplies only the name.
        if (RegOpenKeyExA(key, name, 0, REG_ACCESS_READ, &entry) != ERROR_SUCCESS) continue;
        SqlhostsRecord *rec = &records[filled];
        reg_field_set(rec->server, sizeof rec->server, name, strnlen(name, sizeof name));
        rc = entry_values(entry, REG_MODE_READ, rec);
        RegCloseKey(entry);
        // The record being filled is not counted, though its server name is already set.
        if (rc != 0) break;
        filled++;
    }
    RegCloseKey(group_key);
    *count = filled;
    return rc;
}

// Runs QrvnRegGetGroupMembersEx2 on an array of full records and narrows the results into the
// caller's. When the inner call fails nothing is copied back, but *count has already been changed
// by it.
extern "C" int32_t QrvnRegGetGroupMembers(HKEY key, const char *group,
                                          SqlhostsRecordLegacy *records, DWORD *count)
{
    if (count == nullptr || (records == nullptr && *count != 0)) return ERROR_INVALID_PARAMETER;
    DWORD want = *count;
    // The nothrow form turns a failed allocation into a return code, as the callers are C. A count
    // of 0 still gets one element.
    std::unique_ptr<SqlhostsRecord[]> wide(new (std::nothrow) SqlhostsRecord[want ? want : 1]);
    if (!wide) return ERROR_OUTOFMEMORY;
    for (DWORD i = 0; i < want; i++) {
        SqlhostsRecord &w = wide[i];
        const SqlhostsRecordLegacy &l = records[i];
        memset(&w, 0, sizeof w);
        w.stamp = SQLHOSTS_RECORD_STAMP;
        reg_field_copy(w.server, sizeof w.server, l.server, sizeof l.server);
        reg_field_copy(w.host, sizeof w.host, l.host, sizeof l.host);
        reg_field_copy(w.service, sizeof w.service, l.service, sizeof l.service);
        reg_field_copy(w.protocol, sizeof w.protocol, l.protocol, sizeof l.protocol);
        reg_field_copy(w.options, sizeof w.options, l.options, sizeof l.options);
    }
    int32_t rc = QrvnRegGetGroupMembersEx2(key, group, wide.get(), count);
    if (rc != 0) return rc;
    for (DWORD i = 0; i < *count; i++) {
        const SqlhostsRecord &w = wide[i];
        SqlhostsRecordLegacy &l = records[i];
        // This is checked record by record, so a text that is too long leaves the records before
        // it converted and *count at the number found.
        if (reg_field_len(w.server, sizeof w.server) >= sizeof l.server ||
            reg_field_len(w.host, sizeof w.host) >= sizeof l.host ||
            reg_field_len(w.service, sizeof w.service) >= sizeof l.service ||
            reg_field_len(w.protocol, sizeof w.protocol) >= sizeof l.protocol ||
            reg_field_len(w.options, sizeof w.options) >= sizeof l.options)
            return ERROR_OUTOFMEMORY;
        reg_field_copy(l.server, sizeof l.server, w.server, sizeof w.server);
        reg_field_copy(l.host, sizeof l.host, w.host, sizeof w.host);
        reg_field_copy(l.service, sizeof l.service, w.service, sizeof w.service);
        reg_field_copy(l.protocol, sizeof l.protocol, w.protocol, sizeof w.protocol);
        reg_field_copy(l.options, sizeof l.options, w.options, sizeof w.options);
    }
    return 0;
}
