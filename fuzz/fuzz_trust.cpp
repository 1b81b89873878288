/*
** The trusted-host files and the readers under them: a hosts.equiv file
** searched for a few users and hosts, a .netrc file searched for a machine,
** an sqlhosts text file read entry by entry, and the line and token readers
** on their own with a width the input picks. Whatever they store must be
** terminated inside its buffer and no longer than its width.
**
** Input: one byte choosing the reader (low two bits) and a width (the rest),
** then the file.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asf/ns/ns_trust.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_path = fuzzutil::temp_dir() + "/trust.txt";
    return 0;
}

/* Aborts unless buf holds a NUL within its first room bytes. */
static void check_terminated(const char *buf, size_t room)
{
    if (memchr(buf, '\0', room) == nullptr) abort();
}

static void hosts_equiv(void)
{
    static const char *const users[] = {"alice", "ALICE", "bob", "+", "-alice", ""};
    static const char *const hosts[] = {"farhost", "FarHost ", "localhost", "+", "-farhost", "h"};
    for (const char *u : users) {
        for (const char *h : hosts) {
            int32_t v = trust_equiv_file(g_path.c_str(), u, h);
            if (v != 0 && v != 1) abort();
        }
    }
}

static void netrc(void)
{
    static const char *const hosts[] = {"farhost", "login", "machine", ""};
    for (const char *h : hosts) {
        LineReader *r = asf_bfile_open(g_path.c_str(), "r", 1);
        if (r == nullptr) abort();
        char user[NETRC_TOKEN_MAX + 1], password[NETRC_TOKEN_MAX + 1];
        user[0] = password[0] = '\0';
        int32_t rc = netrc_parse(r, h, user, password);
        if (rc != 0 && rc != -1) abort();
        check_terminated(user, sizeof user);
        check_terminated(password, sizeof password);
        lr_close(r);
    }
}

static void sqlhosts_file(size_t size)
{
    LineReader *r = asf_bfile_open(g_path.c_str(), "r", 1);
    if (r == nullptr) abort();
    SqlhostsEntry e;
    memset(&e, 0, sizeof e);
    size_t entries = 0;
    while (sqlhosts_read_file(r, &e) == 0) {
        if (++entries > size) abort(); /* every entry takes a line */
        if (strlen(e.server) > SQLHOSTS_SERVER_MAX || strlen(e.nettype) > SQLHOSTS_NETTYPE_MAX ||
            strlen(e.host) > SQLHOSTS_HOST_MAX || strlen(e.service) > SQLHOSTS_SERVICE_MAX ||
            strlen(e.options) > SQLHOSTS_OPTIONS_MAX || e.server[0] == '\0' ||
            e.server[0] == '#')
            abort();
        (void)sqlhosts_entry_check(&e);
    }
    lr_close(r);
}

static void lines_and_tokens(size_t size, int32_t width)
{
    for (int kind = 0; kind < 2; kind++) {
        LineReader *r = asf_bfile_open(g_path.c_str(), "r", 1);
        if (r == nullptr) abort();
        /* An exact-size heap buffer, so a store past it is a report. */
        std::vector<char> buf((size_t)width + 1);
        size_t reads = 0;
        int32_t n;
        while ((n = kind == 0 ? lr_read_line(r, buf.data(), width)
                              : lr_read_token(r, buf.data(), width + 1)) >= 0) {
            if (++reads > size) abort();
            size_t stored = strnlen(buf.data(), buf.size());
            if (stored == buf.size() || stored > (size_t)n || stored > (size_t)width) abort();
        }
        if (lr_read_char(r) != -1) abort(); /* the end stays the end */
        lr_close(r);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1) return 0;
    uint8_t sel = data[0];
    if (!fuzzutil::write_file(g_path, data + 1, size - 1)) abort();
    switch (sel & 3) {
    case 0: hosts_equiv(); break;
    case 1: netrc(); break;
    case 2: sqlhosts_file(size); break;
    default: lines_and_tokens(size, sel >> 2); break;
    }
    return 0;
}
