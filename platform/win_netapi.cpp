/*
** The network-management stand-in: this machine's server information, no
** domain controller, and group membership from the host's group database
** (the same accounts and names as the security stand-in). Results are packed
** into one allocation: the records, then the SIDs and wide strings they
** point to.
*/
#include "platform/win_netapi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string narrow(LPCWSTR w)
{
    std::string s;
    if (w == nullptr) return s;
    for (; *w; w++) s.push_back(*w < 256 ? (char)(unsigned char)*w : '?');
    return s;
}

bool reachable(LPCWSTR server)
{
    std::string s = narrow(server);
    return plat_is_this_machine(s.c_str());
}

/* One entry of a list: its name and, for member lists, its SID and use. */
struct Entry {
    std::string name;
    std::vector<BYTE> sid;
    SID_NAME_USE use = SidTypeUser;
};

size_t align8(size_t n) { return (n + 7) & ~(size_t)7; }

/* Bytes an entry takes: the record, its SID, its wide name. */
size_t entry_size(const Entry &e, size_t rec) { return align8(rec + e.sid.size() + 2 * (e.name.size() + 1)); }

/*
** Packs the entries from *resume on into one buffer: records of rec bytes,
** filled by put(record, entry, sid copy, wide name copy). Stops before the
** entry that would pass prefmaxlen (one entry always goes in).
*/
template <typename Put>
NET_API_STATUS pack(const std::vector<Entry> &all, size_t rec, DWORD prefmaxlen, LPBYTE *buf,
                    LPDWORD entries, LPDWORD total, PDWORD_PTR resume, Put put)
{
    if (buf == nullptr || entries == nullptr || total == nullptr) return ERROR_INVALID_PARAMETER;
    size_t start = resume ? (size_t)*resume : 0;
    if (start > all.size()) start = all.size();
    size_t n = 0, bytes = 0;
    while (start + n < all.size()) {
        size_t more = entry_size(all[start + n], rec);
        if (n > 0 && prefmaxlen != MAX_PREFERRED_LENGTH && bytes + more > prefmaxlen) break;
        bytes += more;
        n++;
    }
    BYTE *block = (BYTE *)calloc(1, bytes ? bytes : 8);
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    /* Records first, then the variable parts behind all of them. */
    size_t tail = align8(n * rec);
    for (size_t i = 0; i < n; i++) {
        const Entry &e = all[start + i];
        BYTE *sid = nullptr;
        if (!e.sid.empty()) {
            sid = block + tail;
            memcpy(sid, e.sid.data(), e.sid.size());
            tail += e.sid.size();
        }
        auto *w = (WCHAR *)(block + tail);
        for (size_t k = 0; k < e.name.size(); k++) w[k] = (WCHAR)(unsigned char)e.name[k];
        w[e.name.size()] = 0;
        tail = align8(tail + 2 * (e.name.size() + 1));
        put(block + i * rec, e, sid, w);
    }
    *buf = block;
    *entries = (DWORD)n;
    *total = (DWORD)(all.size() - start);
    bool more = start + n < all.size();
    if (resume) *resume = more ? (DWORD_PTR)(start + n) : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
}

/* The groups of a user as entries; false for an unknown user. */
bool user_groups(LPCWSTR user, std::vector<Entry> *out)
{
    std::string name = narrow(user);
    uint32_t uid, gid;
    std::string plain;
    if (!plat_user_by_name(name.c_str(), &uid, &gid, &plain)) return false;
    for (uint32_t g : plat_uid_groups(uid)) {
        std::string gname;
        if (plat_group_name(g, &gname)) out->push_back(Entry{gname, {}, SidTypeAlias});
    }
    return true;
}

/* The members of a group as entries; false for an unknown group. */
bool group_members(LPCWSTR group, std::vector<Entry> *out)
{
    std::string name = narrow(group);
    uint32_t gid;
    if (!plat_group_by_name(name.c_str(), &gid)) return false;
    for (auto &m : plat_group_users(gid))
        out->push_back(Entry{m.first, plat_user_sid(m.second), m.second == 0 ? SidTypeWellKnownGroup : SidTypeUser});
    return true;
}

void put_name(BYTE *rec, const Entry &, BYTE *, WCHAR *name) { memcpy(rec, &name, sizeof name); }

} // namespace

extern "C" NET_API_STATUS NetServerGetInfo(LPCWSTR server, DWORD level, LPBYTE *buf)
{
    if (buf == nullptr) return ERROR_INVALID_PARAMETER;
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    if (level != 100 && level != 101) return ERROR_INVALID_LEVEL;
    std::string name = plat_computer_name();
    size_t rec = align8(sizeof(SERVER_INFO_101));
    BYTE *block = (BYTE *)calloc(1, rec + 2 * (name.size() + 2));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto *w = (WCHAR *)(block + rec);
    for (size_t k = 0; k < name.size(); k++) w[k] = (WCHAR)(unsigned char)name[k];
    WCHAR *comment = w + name.size() + 1; /* empty, zeroed by calloc */
    SERVER_INFO_101 info{PLATFORM_ID_NT, w, 10, 0,
                         SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT, comment};
    /* Level 100 is the first two fields of level 101. */
    memcpy(block, &info, sizeof info);
    *buf = block;
    return NERR_Success;
}

extern "C" NET_API_STATUS NetGetAnyDCName(LPCWSTR server, LPCWSTR domain, LPBYTE *buf)
{
    (void)domain;
    if (buf == nullptr) return ERROR_INVALID_PARAMETER;
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    *buf = nullptr;
    return NERR_DCNotFound;
}

extern "C" NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags,
                                                LPBYTE *buf, DWORD prefmaxlen, LPDWORD entries,
                                                LPDWORD total)
{
    (void)flags;
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    if (level != 0) return ERROR_INVALID_LEVEL;
    std::vector<Entry> all;
    if (!user_groups(user, &all)) return NERR_UserNotFound;
    return pack(all, sizeof(LOCALGROUP_USERS_INFO_0), prefmaxlen, buf, entries, total, nullptr, put_name);
}

extern "C" NET_API_STATUS NetUserGetGroups(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE *buf,
                                           DWORD prefmaxlen, LPDWORD entries, LPDWORD total)
{
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    if (level != 0) return ERROR_INVALID_LEVEL;
    std::vector<Entry> all;
    if (!user_groups(user, &all)) return NERR_UserNotFound;
    return pack(all, sizeof(GROUP_USERS_INFO_0), prefmaxlen, buf, entries, total, nullptr, put_name);
}

extern "C" NET_API_STATUS NetGroupGetUsers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buf,
                                           DWORD prefmaxlen, LPDWORD entries, LPDWORD total,
                                           PDWORD_PTR resume)
{
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    if (level != 0) return ERROR_INVALID_LEVEL;
    std::vector<Entry> all;
    if (!group_members(group, &all)) return NERR_GroupNotFound;
    return pack(all, sizeof(GROUP_USERS_INFO_0), prefmaxlen, buf, entries, total, resume, put_name);
}

extern "C" NET_API_STATUS NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                                  LPBYTE *buf, DWORD prefmaxlen, LPDWORD entries,
                                                  LPDWORD total, PDWORD_PTR resume)
{
    if (!reachable(server)) return ERROR_BAD_NETPATH;
    if (level != 1) return ERROR_INVALID_LEVEL;
    std::vector<Entry> all;
    if (!group_members(group, &all)) return ERROR_NO_SUCH_ALIAS;
    return pack(all, sizeof(LOCALGROUP_MEMBERS_INFO_1), prefmaxlen, buf, entries, total, resume,
                [](BYTE *rec, const Entry &e, BYTE *sid, WCHAR *name) {
                    LOCALGROUP_MEMBERS_INFO_1 m{sid, e.use, name};
                    memcpy(rec, &m, sizeof m);
                });
}

extern "C" NET_API_STATUS NetApiBufferFree(LPVOID buf)
{
    free(buf);
    return NERR_Success;
}
