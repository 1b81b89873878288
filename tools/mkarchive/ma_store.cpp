/*
** mkarchive store: makes the archive of a description as `make` does and
** stores it in a storage manager through its backup-services library, one
** object per storage space (the first also holding the reserve pages, the
** last the trailer and the end page) and one per log backup, each through
** the description's backup filter when it has one; then writes the backup
** catalogue that the archive reader's storage-manager device reads. The
** volume and the filter's files are read and sent in pieces: storing holds
** one block and one piece, never an object.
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

/* The bytes an object is made of: a prefix held in memory (the volume
** header block) and a range of a file, read a piece at a time. */
struct Source {
    const Bytes *head = nullptr;
    std::string file;
    uint64_t off = 0, len = 0;
};

/* The pieces a stored object is read and written in: the memory that
** storing takes whatever the archive's size. */
const size_t k_piece = (size_t)1 << 20;

/* Hands src's bytes, in order, to put in pieces of at most k_piece bytes
** (buf, resized to k_piece, is the reading buffer); false when the file
** cannot be read whole or put fails (err says why, or put set it). */
template <typename Put> bool feed(const Source &src, Bytes &buf, std::string &err, Put put)
{
    if (src.head != nullptr) {
        for (size_t at = 0; at < src.head->size(); at += k_piece)
            if (!put(src.head->data() + at, std::min(k_piece, src.head->size() - at))) return false;
    }
    if (src.len == 0) return true;
    std::ifstream f(src.file, std::ios::binary);
    if (f) f.seekg((std::streamoff)src.off);
    buf.resize(k_piece);
    for (uint64_t left = src.len; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(k_piece, left);
        if (!f || !f.read((char *)buf.data(), (std::streamsize)n)) {
            err = "cannot read " + src.file;
            return false;
        }
        if (!put(buf.data(), n)) return false;
        left -= n;
    }
    return true;
}

/* src through the backup filter (run by the shell) into tmp/.store_out;
** src then names that file whole. */
bool filter(const std::string &cmd, const std::string &tmp, Source &src, Bytes &buf, std::string &err)
{
    std::string a = tmp + "/.store_in", b = tmp + "/.store_out";
    {
        std::ofstream f(a, std::ios::binary | std::ios::trunc);
        bool ok = (bool)f && feed(src, buf, err, [&](const uint8_t *p, size_t n) {
                      return (bool)f.write((const char *)p, (std::streamsize)n);
                  });
        f.close();
        if (!ok || !f) {
            if (err.empty()) err = "cannot write " + a;
            return false;
        }
    }
    std::string line = cmd + " < '" + a + "' > '" + b + "'";
    if (system(line.c_str()) != 0) {
        err = "the backup filter '" + cmd + "' failed";
        return false;
    }
    fs::remove(a);
    std::error_code ec;
    uint64_t size = fs::file_size(b, ec);
    if (ec) {
        err = "cannot read " + b;
        return false;
    }
    src = Source{nullptr, b, 0, size};
    return true;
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
                  const Source &data, Bytes &buf, uint32_t *hi, uint32_t *lo, std::string &err)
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
    std::string read_err;
    if (rc == 0 && !feed(data, buf, read_err, [&](const uint8_t *p, size_t n) {
            step = "BSASendData";
            BSA_DataBlock32 b{(uint32_t)n, (uint32_t)n, (void *)p};
            rc = l.send(h, &b);
            return rc == 0;
        }) && rc == 0) {
        /* The object's bytes could not be read: nothing is committed. */
        l.enddata(h);
        l.end(h, BSA_VOTE_ABORT);
        l.term(h);
        err = read_err;
        return false;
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
    /* The work directory goes however the command ends. */
    struct RemoveWork {
        const std::string &dir;
        ~RemoveWork()
        {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } remove_work{tmp};
    int rc = make_archive(plain, tmp, err);
    if (rc != 0) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return rc;
    }
    Lib l;
    if (!load(lib, l, err)) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return 1;
    }
    /* The volume is read a block (or a piece) at a time: its header block
    ** and the first page of each block are all it keeps. */
    const std::string vol = tmp + "/vol1";
    uint64_t size = fs::file_size(vol, ec);
    std::ifstream in(vol, std::ios::binary);
    if (ec || !in) {
        fprintf(stderr, "mkarchive: cannot read %s\n", vol.c_str());
        return 1;
    }
    size_t block = (size_t)d.block;
    uint64_t nblocks = size / block;
    Bytes header((size_t)std::min<uint64_t>(block, size));
    Bytes first(std::min(block, (size_t)MA_UNIT));
    /* Space runs start at blocks whose first page is a first control page;
    ** the reserve blocks go with the first space, the trailer with the last. */
    std::vector<uint64_t> starts;
    bool read_ok = (bool)in.read((char *)header.data(), (std::streamsize)header.size());
    for (uint64_t i = 1; read_ok && i < nblocks; i++) {
        read_ok = in.seekg((std::streamoff)(i * block)) && in.read((char *)first.data(), (std::streamsize)first.size());
        if (read_ok && space_start(first.data(), first.size())) starts.push_back(i);
    }
    if (!read_ok) {
        fprintf(stderr, "mkarchive: cannot read %s\n", vol.c_str());
        return 1;
    }
    in.close();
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
    Bytes buf;
    for (size_t k = 0; k < starts.size(); k++) {
        uint64_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : nblocks;
        Source obj{&header, vol, from * block, to > from ? (to - from) * block : 0};
        if (!d.filter.empty() && !filter(d.filter, tmp, obj, buf, err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        std::string name = k < names.size() ? names[k] : "space" + std::to_string(k + 1);
        std::string type = k == 0 ? "CD" : "ND";
        uint32_t hi = 0, lo = 0;
        if (!store_object(l, server, "/" + server + "/" + name + "/" + std::to_string(d.level), type, obj, buf, &hi,
                          &lo, err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        record(name, type, d.level, hi, lo);
    }
    std::string sn = std::to_string(d.servernum).substr(0, 3);
    for (const LogBackup &lb : d.logs) {
        std::string file = tmp + "/logvol" + std::to_string(lb.id);
        uint64_t n = fs::file_size(file, ec);
        if (ec) err = "cannot read " + file;
        Source obj{nullptr, file, 0, n};
        if (ec || (!d.filter.empty() && !filter(d.filter, tmp, obj, buf, err))) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        std::string id = std::to_string(lb.id);
        uint32_t hi = 0, lo = 0;
        if (!store_object(l, server, "/" + server + "/" + sn + "/" + id, "L", obj, buf, &hi, &lo, err)) {
            fprintf(stderr, "mkarchive: %s\n", err.c_str());
            return 1;
        }
        record(id, "L", 0, hi, lo);
    }
    std::ofstream cat(catalogue, std::ios::trunc);
    cat << lines;
    cat.close();
    if (!cat) {
        fprintf(stderr, "mkarchive: cannot write %s\n", catalogue.c_str());
        return 1;
    }
    return 0;
}

} // namespace ma
