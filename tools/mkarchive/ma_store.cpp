/*
** mkarchive store: makes the archive of a description as `make` does and
** stores it in a storage manager through its backup-services library, one
** object per storage space (the first also holding the reserve pages, the
** last the trailer and the end page) and one per log backup, each through
** the description's backup filter when it has one; then writes the backup
** catalogue that the archive reader's storage-manager device reads.
**
** Distrusted: the library's answers (each call's code is checked; a copy
** id is taken as the library returned it) and the filter's exit status.
*/
#include "tools/mkarchive/ma_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win_module.h"
#include "platform/xbsadir/xbsa.h"
#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace fs = std::filesystem;

namespace ma {

namespace {

struct Lib {
    BSAInit_t init = nullptr;
    BSABeginTxn_t begin = nullptr;
    BSACreateObject_t create = nullptr;
    BSASendData_t send = nullptr;
    BSAEndData_t enddata = nullptr;
    BSAEndTxn_t end = nullptr;
    BSATerminate_t term = nullptr;
};

template <typename F> F sym(HMODULE h, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(h, name)));
}

bool load(const std::string &path, Lib &l, std::string &err)
{
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) {
        err = "cannot load the storage manager's library " + path;
        return false;
    }
    l.init = sym<BSAInit_t>(h, "BSAInit");
    l.begin = sym<BSABeginTxn_t>(h, "BSABeginTxn");
    l.create = sym<BSACreateObject_t>(h, "BSACreateObject");
    l.send = sym<BSASendData_t>(h, "BSASendData");
    l.enddata = sym<BSAEndData_t>(h, "BSAEndData");
    l.end = sym<BSAEndTxn_t>(h, "BSAEndTxn");
    l.term = sym<BSATerminate_t>(h, "BSATerminate");
    if (!l.init || !l.begin || !l.create || !l.send || !l.enddata || !l.end || !l.term) {
        err = path + " lacks a backup-services entry point";
        return false;
    }
    return true;
}

bool read_all(const std::string &path, Bytes &out, std::string &err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot read " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

/* The bytes through the backup filter (run by the shell). */
bool filter(const std::string &cmd, const std::string &tmp, Bytes &data, std::string &err)
{
    std::string a = tmp + "/.store_in", b = tmp + "/.store_out";
    {
        std::ofstream f(a, std::ios::binary | std::ios::trunc);
        f.write((const char *)data.data(), (std::streamsize)data.size());
        if (!f) {
            err = "cannot write " + a;
            return false;
        }
    }
    std::string line = cmd + " < '" + a + "' > '" + b + "'";
    if (system(line.c_str()) != 0) {
        err = "the backup filter '" + cmd + "' failed";
        return false;
    }
    bool ok = read_all(b, data, err);
    fs::remove(a);
    fs::remove(b);
    return ok;
}

/* A block that opens a storage space's run: its first control page. */
bool space_start(const uint8_t *b, size_t n)
{
    if (n < MA_UNIT) return false;
    uint32_t pagenum;
    memcpy(&pagenum, b, 4);
    uint16_t chunk = ld16(b, 4), flags = ld16(b, 10);
    return pagenum == 0xffffffffu && chunk == 0xffffu && (flags & MA_CP_FIRST) == MA_CP_FIRST;
}

/* Stores one object: its copy id through *hi and *lo. */
bool store_object(const Lib &l, const std::string &server, const std::string &path, const std::string &type,
                  const Bytes &data, uint32_t *hi, uint32_t *lo, std::string &err)
{
    BSA_Handle h = 0;
    char xbuff[] = "QRV_BAR_USE_XBUFF=YES";
    char *env[] = {xbuff, nullptr};
    int rc = l.init(&h, nullptr, nullptr, env);
    if (rc != 0) {
        err = "BSAInit failed with " + std::to_string(rc);
        return false;
    }
    BSA_ObjectDescriptor od;
    memset(&od, 0, sizeof od);
    snprintf(od.objName.objectSpaceName, sizeof od.objName.objectSpaceName, "/%s", server.c_str());
    snprintf(od.objName.pathName, sizeof od.objName.pathName, "%s", path.c_str());
    snprintf(od.resourceType, sizeof od.resourceType, "%s", type.c_str());
    od.copyType = 3;
    od.objectType = 4;
    od.status = 1;
    const char *step = "BSABeginTxn";
    rc = l.begin(h);
    if (rc == 0) {
        step = "BSACreateObject";
        rc = l.create(h, &od, nullptr);
    }
    const size_t chunk = 1 << 20;
    for (size_t at = 0; rc == 0 && at < data.size(); at += chunk) {
        step = "BSASendData";
        size_t n = std::min(chunk, data.size() - at);
        BSA_DataBlock32 b{(uint32_t)n, (uint32_t)n, (void *)(data.data() + at)};
        rc = l.send(h, &b);
    }
    if (rc == 0) {
        step = "BSAEndData";
        rc = l.enddata(h);
    }
    if (rc == 0) {
        step = "BSAEndTxn";
        rc = l.end(h, BSA_VOTE_COMMIT);
    }
    l.term(h);
    if (rc != 0) {
        err = std::string(step) + " failed with " + std::to_string(rc) + " for " + path;
        return false;
    }
    *hi = od.copyId.left;
    *lo = od.copyId.right;
    return true;
}

} // namespace

int store_command(const std::vector<std::string> &args)
{
    std::string lib, catalogue, base;
    std::vector<std::string> pos;
    bool bad = false;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "--xbsa" && i + 1 < args.size()) lib = args[++i];
        else if (args[i] == "--catalogue" && i + 1 < args.size()) catalogue = args[++i];
        else if (args[i] == "--base" && i + 1 < args.size()) base = args[++i];
        else if (args[i].rfind("--", 0) == 0) bad = true;
        else pos.push_back(args[i]);
    }
    if (bad || lib.empty() || catalogue.empty() || pos.size() != 1) {
        fputs("usage: mkarchive store --xbsa LIBRARY --catalogue FILE [--base DIR] DESCRIPTION\n", stderr);
        return 2;
    }
    std::string err;
    Desc d;
    if (!parse_description(pos[0], base, d, err)) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return 2;
    }
    /* The archive as one unfiltered volume, then cut into objects. */
    Desc plain = d;
    plain.filter.clear();
    plain.form = "files";
    plain.volumes = 1;
    plain.volume_size = 0;
    std::string tmp = catalogue + ".work";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    int rc = make_archive(plain, tmp, err);
    if (rc != 0) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return rc;
    }
    Lib l;
    Bytes vol;
    if (!load(lib, l, err) || !read_all(tmp + "/vol1", vol, err)) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return 1;
    }
    size_t block = (size_t)d.block, nblocks = vol.size() / block;
    Bytes header(vol.begin(), vol.begin() + (std::ptrdiff_t)std::min(block, vol.size()));
    /* Space runs start at blocks whose first page is a first control page;
    ** the reserve blocks go with the first space, the trailer with the last. */
    std::vector<size_t> starts;
    for (size_t i = 1; i < nblocks; i++)
        if (space_start(vol.data() + i * block, block)) starts.push_back(i);
    if (starts.empty()) starts.push_back(1);
    starts[0] = 1;
    std::vector<std::string> names;
    for (const auto &[n, s] : d.spaces) names.push_back(s.name.empty() ? "space" + std::to_string(n) : s.name);
    std::string server = d.host;
    std::string date = d.date, time = "00:00:00";
    size_t blank = date.find(' ');
    if (blank != std::string::npos) {
        time = date.substr(blank + 1);
        date.erase(blank);
    }
    std::string lines;
    int32_t aid = 0;
    auto record = [&](const std::string &object, const std::string &type, int32_t level, uint32_t hi, uint32_t lo) {
        lines += server + " " + object + " " + type + " 0 " + std::to_string(++aid) + " " + std::to_string(level) +
                 " " + std::to_string(hi) + " " + std::to_string(lo) + " " + date + " " + time +
                 " - 0 0 0 0 - - 0 0\n";
    };
    for (size_t k = 0; k < starts.size(); k++) {
        size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : nblocks;
        Bytes obj = header;
        obj.insert(obj.end(), vol.begin() + (std::ptrdiff_t)(from * block), vol.begin() + (std::ptrdiff_t)(to * block));
        if (!d.filter.empty() && !filter(d.filter, tmp, obj, err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        std::string name = k < names.size() ? names[k] : "space" + std::to_string(k + 1);
        std::string type = k == 0 ? "CD" : "ND";
        uint32_t hi = 0, lo = 0;
        if (!store_object(l, server, "/" + server + "/" + name + "/" + std::to_string(d.level), type, obj, &hi, &lo,
                          err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        record(name, type, d.level, hi, lo);
    }
    std::string sn = std::to_string(d.servernum).substr(0, 3);
    for (const LogBackup &lb : d.logs) {
        Bytes obj;
        if (!read_all(tmp + "/logvol" + std::to_string(lb.id), obj, err) ||
            (!d.filter.empty() && !filter(d.filter, tmp, obj, err))) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        std::string id = std::to_string(lb.id);
        uint32_t hi = 0, lo = 0;
        if (!store_object(l, server, "/" + server + "/" + sn + "/" + id, "L", obj, &hi, &lo, err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        record(id, "L", 0, hi, lo);
    }
    std::ofstream cat(catalogue, std::ios::trunc);
    cat << lines;
    cat.close();
    fs::remove_all(tmp, ec);
    if (!cat) {
        fprintf(stderr, "mkarchive: cannot write %s\n", catalogue.c_str());
        return 1;
    }
    return 0;
}

} // namespace ma
