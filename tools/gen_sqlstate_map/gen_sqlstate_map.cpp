/*
** Makes the client runtime's two error-to-SQLSTATE map files (cvembmsg.pam
** and vembmsg.pam) from their text source: "vemb00", a 4-byte big-endian
** record count, then one 13-byte record per error number (code, message
** number, five SQLSTATE characters; integers big-endian), largest code
** first. Usage: gen_sqlstate_map SOURCE OUTDIR
*/
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The five characters of state are what keeps a record at 13 bytes: main takes the text from a key
// of its states map, and a key gets there only after valid_state.
struct Record {
    int32_t code;
    int32_t msgno;
    std::string state;
};

// Lower-case letters are refused along with a wrong length. write_map appends the text with
// neither padding nor a length, so a sixth character would shift the records behind it.
bool valid_state(const std::string &s)
{
    if (s.size() != 5) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// Takes the whole string as a decimal number or refuses it, leaving *out untouched. Parsing in a
// wider type lets 2147483648 be refused instead of wrapping.
bool parse_int32(const std::string &s, int32_t *out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (int32_t)v;
    return true;
}

// Going through uint32_t keeps the bit pattern of negative codes: 258 gives 00 00 01 02 and -2
// gives FF FF FF FE.
void put_be32(std::string &out, int32_t v)
{
    uint32_t u = (uint32_t)v;
    out.push_back((char)(u >> 24));
    out.push_back((char)(u >> 16));
    out.push_back((char)(u >> 8));
    out.push_back((char)u);
}

bool write_map(const std::string &path, const std::vector<Record> &records)
{
    std::string data = "vemb00";
    put_be32(data, (int32_t)records.size());
    for (const Record &r : records) {
        put_be32(data, r.code);
        put_be32(data, r.msgno);
        data += r.state;
    }
    // The data goes to a side file that is renamed over the target, so a failed write leaves an
    // earlier map as it was.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that it runs even after a short fwrite, and because buffered bytes
    // may fail to reach the disk only at the close.
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE OUTDIR\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::map<std::string, int32_t> states;
    std::vector<Record> records;
    std::set<int32_t> codes;
    std::string line;
    int lineno = 0;
    bool bad = false;
    while (std::getline(in, line)) {
        lineno++;
        std::istringstream ls(line);
        std::string kind, a, b;
        if (!(ls >> kind) || kind[0] == '#') continue;
        ls >> a >> b;
        // Marks the run as failed but reads on, so one run reports the bad lines together; main
        // returns before writing once bad is set.
        auto fail = [&](const char *why) {
            fprintf(stderr, "%s:%d: %s\n", argv[1], lineno, why);
            bad = true;
        };
        if (kind == "state") {
            int32_t msgno;
            if (!valid_state(a)) fail("bad SQLSTATE");
            else if (!parse_int32(b, &msgno) || msgno < 0) fail("bad message number");
            else if (!states.emplace(a, msgno).second) fail("SQLSTATE given twice");
        } else if (kind == "error") {
            int32_t code;
            std::string rest;
            if (!parse_int32(a, &code)) fail("bad error number");
            else if (!states.count(b)) fail("SQLSTATE without a state line");
            else if (ls >> rest) fail("text after the SQLSTATE");
            else if (!codes.insert(code).second) fail("error number given twice");
            else records.push_back(Record{code, states[b], b});
        } else {
            fail("a line must begin with state or error");
        }
    }
    if (bad) return 1;
    // Codes are unique by now, so the order is fully settled: 100, 0, -239.
    std::sort(records.begin(), records.end(), [](const Record &x, const Record &y) { return x.code > y.code; });
    std::string dir = argv[2];
    for (const char *name : {"cvembmsg.pam", "vembmsg.pam"}) {
        std::string path = dir + "/" + name;
        if (!write_map(path, records)) {
            fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
