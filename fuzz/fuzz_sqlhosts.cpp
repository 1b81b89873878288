/*
** The sqlhosts texts a connect reads from outside: the options field of an
** entry (from the registry or an inline line) through the tokenizer and the
** options parser, an inline sqlhosts line written into a connect target,
** and the field reader and checked-integer reader under them. Every text is
** handed over in a heap block of exactly its size, so a read past its end
** is a sanitizer report.
**
** Input: one byte choosing the reader, one byte of parameters (the entry's
** protocol type and family, or the tokenizer's item count, or the field
** width), then the text.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asf/ns/ns_sqlhosts.h"

namespace {

/* Protocol types and families an entry may have; each changes what the
** parser accepts (b on tcp types, cfd on ipcstr, csm on ipcshm, PAM
** challenge on dr). */
const char *const kTypes[] = {"soctcp", "ipcstr", "ipcshm", "ipcpip",
                              "",       "IPCSHM", "soctcx", "abctcp"};
const char *const kFamilies[] = {"tr", "dr", "ky", "", "raw", "tw", "ux", "zz"};

/* A heap copy of text of exactly its size with the terminator. */
char *exact_copy(const std::string &text)
{
    char *p = (char *)malloc(text.size() + 1);
    if (p != nullptr) memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

void parse_options(uint8_t param, const std::string &text)
{
    SqlhostsEntry e;
    memset(&e, 0, sizeof e);
    strcpy(e.prototype, kTypes[param & 7]);
    strcpy(e.family, kFamilies[(param >> 3) & 7]);
    snprintf(e.options, sizeof e.options, "%s", text.c_str());
    EntryOptions o;
    int32_t rc = sqlhosts_options_parse(&e, &o);
    if (rc == 0) {
        /* What the connection layer reads of a good record. */
        if (o.csm != nullptr) (void)strlen(o.csm);
        if (o.pam_serv != nullptr) (void)strlen(o.pam_serv);
        if (o.cfd != nullptr) (void)strlen(o.cfd);
        if (strnlen(o.group, sizeof o.group) == sizeof o.group) abort();
        if (strnlen(o.alt_name, sizeof o.alt_name) == sizeof o.alt_name) abort();
        if (strnlen(o.a_text, sizeof o.a_text) == sizeof o.a_text) abort();
        if (strnlen(o.cltbind, sizeof o.cltbind) == sizeof o.cltbind) abort();
        if (o.buffer_size != 0 && (o.buffer_size < 140 || o.buffer_size > 32768)) abort();
        entry_options_free(&o);
    } else if (o.csm != nullptr || o.pam_serv != nullptr || o.cfd != nullptr) {
        abort(); /* an error keeps no owned text */
    }
}

void tokens(uint8_t param, const std::string &text)
{
    int32_t max = param % 40;
    char *buf = exact_copy(text);
    if (buf == nullptr) return;
    std::vector<char *> keys((size_t)max + 1), values((size_t)max + 1);
    int32_t n = sqlhosts_options_tokens(max, keys.data(), values.data(), buf);
    if (n > max) abort();
    for (int32_t i = 0; i < n; i++) {
        /* Keys and values lie inside the text. */
        if (keys[i] < buf || keys[i] > buf + text.size() || values[i] < buf ||
            values[i] > buf + text.size())
            abort();
        (void)strlen(keys[i]);
        (void)strlen(values[i]);
    }
    free(buf);
}

void inline_line(const std::string &text)
{
    char *buf = exact_copy(text);
    if (buf == nullptr) return;
    SqlhostsEntry e;
    memset(&e, 0x5a, sizeof e);
    int32_t rc = sqlhosts_parse_inline(buf, &e);
    if (rc == 0) {
        if (strnlen(e.server, sizeof e.server) == sizeof e.server) abort();
        if (strnlen(e.options, sizeof e.options) == sizeof e.options) abort();
        (void)sqlhosts_entry_check(&e);
        EntryOptions o;
        if (sqlhosts_options_parse(&e, &o) == 0) entry_options_free(&o);
    } else if (strcmp(buf, text.c_str()) != 0) {
        abort(); /* a refused line is left as it was */
    }
    free(buf);
}

void fields(uint8_t param, const std::string &text)
{
    char *buf = exact_copy(text);
    if (buf == nullptr) return;
    int32_t max = param % 20;
    std::vector<char> out((size_t)max + 1);
    const char *cursor = buf;
    for (int i = 0; i < 64; i++) {
        int32_t len = sqlhosts_next_field(&cursor, out.data(), max);
        if (len < 0) break;
        if (strlen(out.data()) > (size_t)max) abort();
        (void)sqlhosts_option_int(out.data());
    }
    int32_t v = sqlhosts_option_int(buf);
    if (v < -1) abort();
    free(buf);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    fuzzutil::Input in(data, size);
    uint8_t which = in.byte();
    uint8_t param = in.byte();
    std::string text((const char *)in.rest(), in.left());
    /* The texts are C strings wherever they come from. */
    text.resize(strnlen(text.c_str(), text.size()));
    switch (which & 3) {
    case 0:
        parse_options(param, text);
        break;
    case 1:
        tokens(param, text);
        break;
    case 2:
        inline_line(text);
        break;
    default:
        fields(param, text);
        break;
    }
    return 0;
}
