/*
** The registry stand-in's hive files and the registry layer's records read
** from them: the input is written as the hive file of HKEY_LOCAL_MACHINE and
** of the current user's HKEY_CURRENT_USER in a private platform root. The
** whole tree is then walked (keys, values, sizes asked first and then read
** into exactly that room), and the registry layer reads its records from
** it: sqlhosts entries and groups, netrc hosts, the environment values.
*/
#include "fuzz/fuzz_util.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/windows.h"
#include "registry/reg_layer.h"

static std::string g_root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_root = getenv("TRV_PLATFORM_ROOT");
    return 0;
}

/* Walks a key: every value read into its exact size, every subkey in turn
** (bounded depth and count, a corrupt file may nest deeply). */
static void walk(HKEY key, int depth, int *budget)
{
    for (DWORD i = 0; i < 64 && *budget > 0; i++, (*budget)--) {
        char name[16384];
        DWORD cch = sizeof name, type = 0, cb = 0;
        if (RegEnumValueA(key, i, name, &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS) break;
        std::vector<BYTE> v(cb > 0 ? cb : 1);
        DWORD got = cb;
        RegQueryValueExA(key, name, nullptr, &type, v.data(), &got);
    }
    for (DWORD i = 0; i < 64 && depth < 8 && *budget > 0; i++, (*budget)--) {
        char name[256];
        DWORD cch = sizeof name;
        if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            walk(sub, depth + 1, budget);
            RegCloseKey(sub);
        }
    }
}

/* A list of the enumeration protocol: size asked, then read into it. */
template <typename F> static std::vector<std::string> listed(F call)
{
    std::vector<std::string> out;
    DWORD size = 0, count = 0;
    if (call(nullptr, &size, &count) != 0 || size == 0 || size > (1u << 20)) return out;
    std::vector<char> buf(size);
    if (call(buf.data(), &size, &count) != 0) return out;
    for (size_t at = 0; at < buf.size() && buf[at] != '\0' && out.size() < 64;) {
        size_t end = at;
        while (end < buf.size() && buf[end] != '\0') end++;
        out.emplace_back(buf.data() + at, end - at);
        at = end + 1;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    std::string dir = g_root + "/registry";
    fuzzutil::empty_dir(g_root);
    mkdir(dir.c_str(), 0700);
    if (!fuzzutil::write_file(dir + "/HKEY_LOCAL_MACHINE.reg", data, size)) return 0;
    if (!fuzzutil::write_file(dir + "/HKEY_CURRENT_USER." + std::to_string((unsigned long)getuid()) + ".reg", data,
                              size))
        return 0;

    int budget = 2000;
    walk(HKEY_LOCAL_MACHINE, 0, &budget);

    for (int32_t sub : {REG_ID_SQLHOSTS, REG_ID_SQLHOSTS_ALT}) {
        auto names = listed([&](char *b, DWORD *s, DWORD *c) { return QrvnRegSqlHostsEnum(nullptr, sub, b, s, c); });
        for (const std::string &n : names) {
            SqlhostsRecord r{};
            r.stamp = SQLHOSTS_RECORD_STAMP;
            snprintf(r.server, sizeof r.server, "%s", n.c_str());
            QrvnRegSqlHostsEx2(nullptr, 1, sub, 1, &r);
            SqlhostsRecordLegacy l{};
            snprintf(l.server, sizeof l.server, "%s", n.c_str());
            QrvnRegSqlHosts(nullptr, 1, sub, 1, &l);
        }
    }
    DWORD groups = 0;
    QrvnRegNoGroups(nullptr, &groups);
    auto group_names = listed([](char *b, DWORD *s, DWORD *c) { return QrvnRegGroupsEnum(nullptr, b, s, c); });
    HKEY hosts;
    if (OpenSqlHosts(nullptr, &hosts) == 0) {
        HKEY sq;
        if (RegOpenKeyExA(hosts, "Software\\Vizururi\\SqlHosts", 0, KEY_READ, &sq) == ERROR_SUCCESS) {
            for (const std::string &g : group_names) {
                int32_t n = QrvnRegGetNoGroupMembers(sq, g.c_str());
                if (n > 0 && n < 64) {
                    std::vector<SqlhostsRecord> members((size_t)n);
                    for (auto &m : members) m.stamp = SQLHOSTS_RECORD_STAMP;
                    DWORD count = (DWORD)n;
                    QrvnRegGetGroupMembersEx2(sq, g.c_str(), members.data(), &count);
                    std::vector<SqlhostsRecordLegacy> legacy((size_t)n);
                    count = (DWORD)n;
                    QrvnRegGetGroupMembers(sq, g.c_str(), legacy.data(), &count);
                }
            }
            RegCloseKey(sq);
        }
        if (hosts != HKEY_LOCAL_MACHINE) RegCloseKey(hosts);
    }

    auto hosts_netrc = listed([](char *b, DWORD *s, DWORD *c) { return QrvnRegNetrcEnum(b, s, c); });
    for (const std::string &h : hosts_netrc) {
        NetrcRecord r{};
        r.stamp = NETRC_RECORD_STAMP;
        snprintf(r.host, sizeof r.host, "%s", h.c_str());
        QrvnRegNetrcEx(1, &r);
        NetrcRecordLegacy l{};
        snprintf(l.host, sizeof l.host, "%s", h.c_str());
        QrvnRegNetrc(1, &l);
    }
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        auto env = listed([&](char *b, DWORD *s, DWORD *c) { return QrvnRegGetEnvEnum(root, b, s, c); });
        for (const char *name : {"VIZURURISERVER", "DB_LOCALE", "CLIENT_LOCALE", "DBDATE"}) {
            DWORD n = 0;
            if (QrvnRegGetEnv(root, name, nullptr, &n) == 0 && n > 0 && n < (1u << 20)) {
                std::vector<char> v(n);
                QrvnRegGetEnv(root, name, v.data(), &n);
            }
        }
    }
    DWORD psize = 0, pcount = 0;
    if (QrvnRegProtocolEnum(1, nullptr, &psize, &pcount) == 0 && psize > 0 && psize < (1u << 20)) {
        std::vector<char> p(psize);
        QrvnRegProtocolEnum(1, p.data(), &psize, &pcount);
    }
    return 0;
}
