/*
** The SQLIDEBUG trace of arbitrary client messages. The first input byte
** picks the mode (bit 0x01: text, else binary), the length width of a
** statement message built around the rest (bit 0x02: 32-bit, else 16-bit)
** or the rest as the whole message (bit 0x04). The message is an
** exact-size heap copy handed to sqlidebug_trace_out. Checks: the message
** is unchanged afterwards, the trace file holds exactly one record of it
** that the test reader reads (binary) or one header and its bytes (text),
** and every byte the trace masked became 'X' and lies between quotes (a
** doubled quote inside a quoted text is masked with it).
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/sqlidebug.h"
#include "testsupport/sqlidebug_reader.h"

static std::string g_file;

static void check(bool ok)
{
    if (!ok) abort();
}

static std::string slurp(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = fuzzutil::temp_dir().c_str();
    std::string setting = std::string("2:") + dir + "/f";
    setenv("SQLIDEBUG", setting.c_str(), 1);
    if (rt_thread_state() == nullptr) abort();
    sqlidebug_init();
    check(sqlidebug_mode.load() == SQLIDEBUG_BINARY);
    int32_t tid = 0;
    thr_self(&tid);
    char name[128];
    snprintf(name, sizeof name, "%s/f_%d_%d_%x", dir, (int)getpid(), (int)tid,
             (unsigned)(uintptr_t)rt_session_block());
    g_file = name;
    return 0;
}

static void put16(std::string &s, uint32_t v)
{
    s.push_back((char)(v >> 8));
    s.push_back((char)v);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 1 << 16) return 0;
    uint8_t pick = data[0];
    std::string rest((const char *)data + 1, size - 1), msg;
    if (pick & 0x04) {
        msg = rest;
    } else {
        put16(msg, 2);
        put16(msg, 1);
        if (pick & 0x02) put16(msg, (uint32_t)rest.size() >> 16);
        put16(msg, (uint32_t)rest.size() & 0xFFFF);
        msg += rest;
        if (rest.size() % 2) msg.push_back('\0');
        put16(msg, 0);
        put16(msg, 12);
    }
    bool text = (pick & 0x01) != 0;
    sqlidebug_mode.store(text ? SQLIDEBUG_TEXT : SQLIDEBUG_BINARY);
    check(truncate(g_file.c_str(), 0) == 0);

    uint8_t *copy = (uint8_t *)malloc(msg.size() > 0 ? msg.size() : 1);
    if (copy == nullptr) return 0;
    memcpy(copy, msg.data(), msg.size());
    sqlidebug_trace_out(copy, (int32_t)msg.size(), rt_session_block(), nullptr);
    check(memcmp(copy, msg.data(), msg.size()) == 0);
    free(copy);
    check(sqlidebug_mode.load() == (text ? SQLIDEBUG_TEXT : SQLIDEBUG_BINARY));

    std::string file = slurp(g_file), traced;
    if (text) {
        auto msgs = trvtest::read_sqlidebug_text(file);
        if (msg.empty()) {
            check(msgs.empty());
            return 0;
        }
        check(msgs.size() == 1);
        check(msgs[0].first == " C->S (0) " + std::to_string(msg.size()));
        traced = msgs[0].second;
    } else {
        trvtest::TraceFile f = trvtest::read_sqlidebug(std::string("SQLI\0\0\0\1", 8) + file);
        check(f.ok);
        if (msg.empty()) {
            check(f.records.empty());
            return 0;
        }
        check(f.records.size() == 1 && f.records[0].kind == "CS");
        traced = f.records[0].data;
    }
    check(traced.size() == msg.size());
    for (size_t i = 0; i < msg.size(); i++) {
        if (traced[i] == msg[i]) continue;
        /* inside a quoted text (a doubled quote inside one is masked too) */
        check(traced[i] == 'X');
        check(i > 0 && i + 1 < msg.size());
        size_t before = msg.find_last_of("'\"", i - 1);
        size_t after = msg.find_first_of("'\"", i + 1);
        check(before != std::string::npos && after != std::string::npos);
    }
    return 0;
}
