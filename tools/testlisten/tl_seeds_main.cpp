/*
** tlseeds DIR [FETCHDIR]: writes the seed inputs of the test server's
** fuzzing harness (fuzz_testlisten): the requests of every golden session
** (testsupport/sqli_golden.h), cut into the receive pieces the harness
** reads (a length byte, then that many bytes), one file per session and one
** per step. With FETCHDIR also the seeds of the FETCH harness
** (fuzz_fetch_rows.cpp): describe and row replies recorded from the test
** server's core, serving real SQLite rows (memory databases), each after
** the harness's header naming capability bytes, options and receivers.
*/
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sqlclient/types/rt_types.h"
#include "testsupport/sqli_golden.h"
#include "tools/testlisten/tl_messages.h"
#include "tools/testlisten/tl_session.h"
#include "tools/testlisten/tl_sql.h"

namespace
{

/* The bytes as pieces of at most 200 bytes, each after its length byte. */
std::string framed(const std::string &bytes)
{
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 200) {
        std::string piece = bytes.substr(at, 200);
        out += (char)piece.size();
        out += piece;
    }
    return out;
}

bool write(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

/* ---- FETCH seeds ---- */

using sqligolden::Bytes;
using sqligolden::END;
using sqligolden::s16;
using sqligolden::s32;

/* Hands the requests to the server one by one and keeps what each one's
** reply carried. */
class SeedLink : public testlisten::TlLink
{
  public:
    explicit SeedLink(const std::vector<Bytes> &requests) : in_(requests), out(requests.size()) {}
    bool receive(const uint8_t **data, int32_t *size) override
    {
        if (next_ >= in_.size()) return false;
        *data = (const uint8_t *)in_[next_].data();
        *size = (int32_t)in_[next_].size();
        next_++;
        return true;
    }
    bool send(const uint8_t *data, size_t size) override
    {
        if (next_ > 0) out[next_ - 1].append((const char *)data, size);
        return true;
    }
    void release() override {}

  private:
    const std::vector<Bytes> &in_;
    size_t next_ = 0;

  public:
    std::vector<Bytes> out;
};

void quiet(const char *, ...) {}

/* The replies of requests served on one session of a fresh server with
** capability bytes caps and row flags flags. */
std::vector<Bytes> serve(const std::vector<Bytes> &requests, const uint8_t *caps, const testlisten::TlRowFlags &flags)
{
    testlisten::TlDataDir data("seeds", true);
    testlisten::TlConfig cfg;
    memcpy(cfg.caps, caps, 16);
    cfg.data = &data;
    cfg.say = quiet;
    cfg.row_flags = flags;
    SeedLink link(requests);
    {
        testlisten::TlSession session(cfg);
        session.user = "seeds";
        testlisten::tl_serve(link, session);
    }
    return link.out;
}

/* A column of the seed table and the host variable that receives it. */
struct SeedColumn {
    const char *decl;
    int host;
    int length;
};

/* Every type the test server serves with a receiver of a type the fast or
** generic path takes (old records: no LVARCHAR nor BOOLEAN). */
const SeedColumn kColumns[] = {
    {"a char(5)", HOST_CHAR, 6},          {"b nchar(3)", HOST_FIXCHAR, 3},   {"c varchar(10)", HOST_VARCHAR, 11},
    {"d nvarchar(8)", HOST_STRING, 9},    {"f smallint", HOST_SHORT, 2},     {"g integer", HOST_INT, 4},
    {"h int8", HOST_INT8, 0},             {"i bigint", HOST_BIGINT, 8},      {"j date", HOST_DATE, 4},
    {"k datetime year to second", HOST_DATETIME, 0}, {"l interval day to minute", HOST_INTERVAL, 0},
    {"m float", HOST_DOUBLE, 8},          {"n smallfloat", HOST_FLOAT, 4},   {"o decimal(10,2)", HOST_DECIMAL, 0},
    {"p money(8,2)", HOST_CHAR, 12},      {"e lvarchar(40)", HOST_CHAR, 20}, {"q boolean", HOST_BOOLEAN, 1},
};
const char *const kRows[] = {
    "'abcde', 'xy', 'varchar', 'nv', -7, 123456, 5000000000, -9000000000, '2026-12-13', '2026-12-13 10:20:30', "
    "'5 03:04', 2.5, 1.25, 1234.56, 99.95",
    "null, null, null, null, null, null, null, null, null, null, null, null, null, null, null",
    "'', '', '', '', 0, 0, 0, 0, '1899-12-31', '1900-01-01 00:00:00', '0 00:00', 0, 0, 0, 0",
    "'x', 'nnn', '0123456789', 'eight ch', 32767, -2147483647, -9223372036854775807, 9223372036854775807, "
    "'9999-12-31', '9999-12-31 23:59:59', '-9 23:59', -123456.75, 32500000000.5, -99999999.99, -999999.99",
};

/* The harness's header: capability bytes 0 to 7, options, array size,
** receivers (count, then host type, length and indicator kind of each),
** scroll moves (count, then direction and position of each). */
Bytes header(const uint8_t *caps, int options, int array, size_t ncols, const std::vector<std::pair<int, int>> &moves)
{
    Bytes h((const char *)caps, 8);
    h += (char)options;
    h += (char)array;
    h += (char)ncols;
    for (size_t c = 0; c < ncols; c++) {
        h += (char)(kColumns[c].host - HOST_FIRST);
        h += (char)kColumns[c].length;
        h += (char)(c % 3);
    }
    h += (char)moves.size();
    for (const auto &[dir, pos] : moves) {
        h += (char)dir;
        h += (char)pos;
    }
    return h;
}

/* A fetch request of size bytes (with the array size where the bytes take
** one). */
Bytes fetch9(const uint8_t *caps, int32_t size)
{
    Bytes b = s16(9) + (((caps[2] & 0x20) != 0 || (caps[7] & 0x01) != 0) ? s32(size) : s16(size));
    if ((caps[1] & 0xC0) != 0) b += s16(1);
    return b;
}

/* The statement id of a describe reply. */
int reply_id(const Bytes &r) { return r.size() >= 6 ? ((uint8_t)r[4] << 8) | (uint8_t)r[5] : 0; }

/* Writes the FETCH seeds of one capability set: the table's describe, then
** the rows of a cursor in one batch and in small ones, a scroll cursor's
** rows from position 2, and rows with row flags. Extended types only with
** new records. */
bool fetch_seeds(const std::string &dir, const char *name, const uint8_t *caps)
{
    bool fresh = (caps[0] & 0x20) != 0;
    size_t ncols = fresh ? sizeof kColumns / sizeof kColumns[0] : 15;
    std::string cols, sel;
    for (size_t c = 0; c < ncols; c++) {
        cols += (c > 0 ? ", " : "") + std::string(kColumns[c].decl);
        sel += (c > 0 ? ", " : "") + std::string(1, kColumns[c].decl[0]);
    }
    bool wide = (caps[7] & 0x02) != 0;
    std::vector<Bytes> req = {sqligolden::exec_text("create database fz", wide),
                              sqligolden::exec_text("create table t (" + cols + ")", wide)};
    for (const char *row : kRows) {
        std::string values = row;
        if (fresh) values += std::string(", ") + (row[0] == 'n' ? "null, null" : "'an lvarchar value', 't'");
        req.push_back(sqligolden::exec_text("insert into t values (" + values + ")", wide));
    }
    size_t first = req.size();
    req.push_back(sqligolden::prepare("select " + sel + " from t order by g", wide) + s16(22) + s16(49) + END);
    std::vector<Bytes> described = serve(req, caps, {});
    if (described.size() != req.size()) return false;
    /* every statement before the SELECT done, none refused */
    for (size_t k = 0; k < first; k++)
        if (described[k].compare(0, 2, s16(15)) != 0) {
            fprintf(stderr, "tlseeds: statement %zu of %s refused: %d\n", k + 1, name,
                    described[k].size() >= 4 ? (int16_t)(((uint8_t)described[k][2] << 8) | (uint8_t)described[k][3]) : 0);
            return false;
        }
    int id = reply_id(described[first]);
    struct Case {
        const char *name;
        Bytes request;
        int options;
        testlisten::TlRowFlags flags;
        std::vector<std::pair<int, int>> moves;
    } cases[] = {
        {"all", s16(4) + s16(id) + s16(6) + fetch9(caps, 4096) + END, 0, {}, {}},
        {"batch", s16(4) + s16(id) + s16(6) + fetch9(caps, 100) + END, 0, {}, {}},
        {"array", s16(4) + s16(id) + s16(6) + fetch9(caps, 4096) + END, 0x08, {}, {}},
        {"flagged", s16(4) + s16(id) + s16(6) + fetch9(caps, 4096) + END, 0x20, {{2, 0x100}, {3, 0x05}}, {}},
        {"nomap", s16(4) + s16(id) + s16(6) + fetch9(caps, 100) + END, 0x80, {}, {}},
        {"nopad", s16(4) + s16(id) + s16(6) + fetch9(caps, 4096) + END, 0x02, {}, {}},
        {"scroll", s16(4) + s16(id) + s16(24) + s16(6) + s16(23) + s16(6) + s32(2) + s32(4096) + END, 0x10, {},
         {{1, 0}, {5, 0}, {2, 0}, {7, 1}, {4, 0}}},
    };
    for (const Case &c : cases) {
        std::vector<Bytes> all = req;
        all.push_back(c.request);
        std::vector<Bytes> got = serve(all, caps, c.flags);
        if (got.size() != all.size()) return false;
        Bytes seed = header(caps, c.options, c.options & 0x08 ? 8 : 0, ncols, c.moves) + got[first] + got.back();
        if (!write(dir + "/" + name + "_" + c.name, seed)) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: tlseeds DIR [FETCHDIR]\n");
        return 2;
    }
    std::string dir = argv[1];
    if (argc == 3 && (!fetch_seeds(argv[2], "default", sqligolden::kDefaultCaps) ||
                      !fetch_seeds(argv[2], "plain", sqligolden::kPlainCaps))) {
        fprintf(stderr, "tlseeds: the FETCH seeds could not be made\n");
        return 1;
    }
    for (const sqligolden::Session &s : sqligolden::sessions()) {
        std::string all;
        int k = 0;
        for (const sqligolden::Step &st : s.steps) {
            all += st.request;
            if (!write(dir + "/" + s.name + "_" + std::to_string(k++), framed(st.request))) return 1;
        }
        if (!write(dir + "/" + s.name, framed(all))) return 1;
    }
    return 0;
}
