/*
** A reader of binary SQLIDEBUG trace files for the tests and the fuzzing
** harness: the header, the level record that may follow it, and every
** record kind. A record that runs past the end of the file, an unknown
** record kind or a wrong header makes the file unreadable, with the offset
** where reading stopped.
*/
#ifndef TESTSUPPORT_SQLIDEBUG_READER_H
#define TESTSUPPORT_SQLIDEBUG_READER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace trvtest
{

struct TraceRecord {
    std::string kind;  /* "CS", "SC", "CF", "SF" or "MT" */
    std::string data;  /* CS, SC: the message bytes */
    double stamp = 0;  /* CS, SC: seconds since 1970 */
    uint32_t pid = 0;  /* CF, SF: the process that now writes */
    std::string thread; /* MT: the identity as written ("%x", NULs dropped) */
};

struct TraceFile {
    bool ok = false;
    std::string error;  /* why not, with the offset */
    bool has_level = false;
    uint16_t level = 0;
    std::vector<TraceRecord> records;
};

inline uint32_t trace_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Reads the bytes of a binary trace file. */
inline TraceFile read_sqlidebug(const std::string &bytes)
{
    TraceFile f;
    const unsigned char *b = (const unsigned char *)bytes.data();
    size_t n = bytes.size(), at = 0;
    auto fail = [&](const std::string &why) {
        f.ok = false;
        f.error = why + " at offset " + std::to_string(at);
        return f;
    };
    if (n < 8 || memcmp(b, "SQLI", 4) != 0 || trace_be32(b + 4) != 1) return fail("no header");
    at = 8;
    if (n - at >= 2 && b[at] == 0x00 && b[at + 1] == 0x6e) {
        if (n - at < 4) return fail("level record runs past the file");
        f.has_level = true;
        f.level = (uint16_t)(b[at + 2] << 8 | b[at + 3]);
        at += 4;
    }
    while (at < n) {
        if (n - at < 2) return fail("record kind runs past the file");
        TraceRecord r;
        /* Built apart and moved in: g++ 12 -O3 reports an assign into the
        ** new record's kind as reading its unset bytes (-Wmaybe-uninitialized,
        ** a false report: the bytes come from the file, not from kind). */
        r.kind = std::string((const char *)b + at, 2);
        size_t body = at + 2;
        if (r.kind == "CS" || r.kind == "SC") {
            if (n - body < 12) return fail("record frame runs past the file");
            uint32_t len = trace_be32(b + body);
            memcpy(&r.stamp, b + body + 4, 8);
            if (n - body - 12 < len) return fail("record runs past the file");
            r.data.assign((const char *)b + body + 12, len);
            at = body + 12 + len;
        } else if (r.kind == "CF" || r.kind == "SF") {
            if (n - body < 4) return fail("process record runs past the file");
            r.pid = trace_be32(b + body);
            at = body + 4;
        } else if (r.kind == "MT") {
            if (n - body < 8) return fail("thread record runs past the file");
            r.thread.assign((const char *)b + body, strnlen((const char *)b + body, 8));
            at = body + 8;
        } else {
            return fail("unknown record kind");
        }
        f.records.push_back(r);
    }
    f.ok = true;
    return f;
}

/* The messages of a text trace, in order: each header line (" C->S (0x..) n",
** line ends dropped) with the bytes of the hex lines after it. */
inline std::vector<std::pair<std::string, std::string>> read_sqlidebug_text(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(" C->S", 0) == 0 || line.rfind(" S->C", 0) == 0) {
            out.emplace_back(line, "");
            continue;
        }
        if (out.empty() || line.empty() || line[0] != ' ') continue;
        unsigned v;
        int used;
        const char *p = line.c_str();
        while (sscanf(p, " %x%n", &v, &used) == 1) {
            out.back().second.push_back((char)v);
            p += used;
        }
    }
    return out;
}

} // namespace trvtest

#endif
