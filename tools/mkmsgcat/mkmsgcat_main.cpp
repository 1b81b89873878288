/*
** The message catalog compiler: writes binary catalogs in the layout the
** runtime reads (sqlclient/core/rt_msgcat.h) from text sources.
**
**   mkmsgcat RANGES OUTDIR SOURCE...   one catalog per source, named after
**       it (os.txt gives os.qem); every number must belong to that catalog
**       by the client column of RANGES (first row wins, a number no row
**       holds belongs to "os.qem"), so that table and catalogs agree.
**   mkmsgcat [-l] -o FILE SOURCE       one catalog from one source, without
**       range check (tests and fuzzing seeds); -l forces 10-byte entries.
**
** A source holds one message per line: the number, one blank, the text.
** In the text "\n", "\t", "\\" and "\xHH" stand for their bytes. Lines
** that are blank or start with '#' are skipped. A catalog gets 8-byte
** index entries (magic 0xFE68) when every number fits 16 bits, else
** 10-byte ones (0xFE69). Refused, with exit 1: a number given twice, a
** number outside the source's catalog, more than 32767 texts, a text over
** 65535 bytes, a file past 4 GB.
*/
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Range {
    int64_t lowest, highest;
    std::string client;
};

bool fail(const std::string &what)
{
    fprintf(stderr, "mkmsgcat: %s\n", what.c_str());
    return false;
}

bool parse_int32(const std::string &s, int32_t *out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (int32_t)v;
    return true;
}

/* The rows of a range file: MSG_RANGE(group, lowest, highest, "client", "server"). */
bool read_ranges(const std::string &path, std::vector<Range> *rows)
{
    std::ifstream in(path);
    if (!in) return fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MSG_RANGE(", 0) != 0) continue;
        long long g = 0, lo = 0, hi = 0;
        char client[128] = {0};
        if (sscanf(line.c_str(), "MSG_RANGE(%lld, %lld, %lld, \"%127[^\"]\"", &g, &lo, &hi, client) != 4 ||
            lo > hi)
            return fail("bad range row: " + line);
        rows->push_back({lo, hi, client});
    }
    return true;
}

bool unescape(const std::string &in, std::string *out, const std::string &where)
{
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        if (i + 1 >= in.size()) return fail(where + ": lone backslash");
        char c = in[++i];
        if (c == 'n') out->push_back('\n');
        else if (c == 't') out->push_back('\t');
        else if (c == '\\') out->push_back('\\');
        else if (c == 'x' && i + 2 < in.size() + 0 && isxdigit((unsigned char)in[i + 1]) &&
                 isxdigit((unsigned char)in[i + 2])) {
            out->push_back((char)strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else return fail(where + ": unknown escape");
    }
    return true;
}

bool read_source(const std::string &path, std::map<int32_t, std::string> *texts)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::string where = path + ":" + std::to_string(lineno);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t sp = line.find(' ');
        int32_t number = 0;
        if (sp == std::string::npos || !parse_int32(line.substr(0, sp), &number))
            return fail(where + ": expected a number, a blank and the text");
        std::string text;
        if (!unescape(line.substr(sp + 1), &text, where)) return false;
        if (text.size() > 65535) return fail(where + ": text longer than 65535 bytes");
        if (!texts->emplace(number, text).second) return fail(where + ": number " + std::to_string(number) + " given twice");
    }
    return true;
}

void put(std::string &out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--) out.push_back((char)(v >> (8 * i)));
}

bool write_catalog(const std::string &path, const std::map<int32_t, std::string> &texts, bool force_long)
{
    if (texts.size() > 32767) return fail(path + ": more than 32767 texts");
    bool is_long = force_long;
    for (const auto &t : texts)
        if (t.first < INT16_MIN || t.first > INT16_MAX) is_long = true;
    int esize = is_long ? 10 : 8;
    uint64_t offset = 4 + (uint64_t)texts.size() * esize;
    std::string index, body;
    for (const auto &t : texts) {
        if (offset + t.second.size() > UINT32_MAX) return fail(path + ": catalog past 4 GB");
        put(index, (uint32_t)t.first, is_long ? 4 : 2);
        put(index, (uint32_t)t.second.size(), 2);
        put(index, (uint32_t)offset, 4);
        body += t.second;
        offset += t.second.size();
    }
    std::string data;
    put(data, is_long ? 0xFE69 : 0xFE68, 2);
    put(data, (uint32_t)texts.size(), 2);
    data += index;
    data += body;
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) return fail("cannot write " + tmp);
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return fail("cannot write " + path);
    }
    return true;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = b.rfind('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

int usage(const char *argv0)
{
    fprintf(stderr, "usage: %s RANGES OUTDIR SOURCE...\n       %s [-l] -o FILE SOURCE\n", argv0, argv0);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage(argv[0]);
    if (strcmp(argv[1], "-o") == 0 || strcmp(argv[1], "-l") == 0) {
        bool force_long = strcmp(argv[1], "-l") == 0;
        int i = force_long ? 2 : 1;
        if (argc != i + 3 || strcmp(argv[i], "-o") != 0) return usage(argv[0]);
        std::map<int32_t, std::string> texts;
        return read_source(argv[i + 2], &texts) && write_catalog(argv[i + 1], texts, force_long) ? 0 : 1;
    }
    if (argc < 4) return usage(argv[0]);
    std::vector<Range> rows;
    if (!read_ranges(argv[1], &rows)) return 1;
    for (int i = 3; i < argc; i++) {
        std::string catalog = base_name(argv[i]) + ".qem";
        std::map<int32_t, std::string> texts;
        if (!read_source(argv[i], &texts)) return 1;
        for (const auto &t : texts) {
            int64_t mag = t.first < 0 ? -(int64_t)t.first : t.first;
            std::string owner = "os.qem";
            for (const Range &r : rows)
                if (mag >= r.lowest && mag <= r.highest) {
                    owner = r.client;
                    break;
                }
            if (owner != catalog) {
                fail(std::string(argv[i]) + ": number " + std::to_string(t.first) + " belongs to " + owner);
                return 1;
            }
        }
        if (!write_catalog(std::string(argv[2]) + "/" + catalog, texts, false)) return 1;
    }
    return 0;
}
