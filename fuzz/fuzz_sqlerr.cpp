/*
** The line builder of the restore engine's SQL error report
** (mvu_sql_error_line): a catalogue text and the server's sqlerrm as the
** error report combines them. The input is a 4-byte lookup result (low
** byte first), a length byte for sqlerrm (at most 71 bytes are taken, as
** the sqlca holds), sqlerrm, then the catalogue text (to its first NUL, at
** most 1,023 bytes). The line must end inside its 1,040 bytes, hold no
** newline, and be a prefix of the text with its first "%s" replaced by
** sqlerrm and nothing else interpreted (or the missing-text line for a
** negative lookup result).
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesprit/morvist/logrestore/mvu_log_stage.h"

/* The line builder needs no product files and no client state. */
extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) return 0;
    int32_t rc = (int32_t)((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                           (uint32_t)data[3] << 24);
    size_t alen = data[4];
    if (alen > 71) alen = 71;
    size_t pos = 5;
    if (alen > size - pos) alen = size - pos;
    std::string arg((const char *)data + pos, alen);
    arg = arg.substr(0, strnlen(arg.c_str(), arg.size()));
    pos += alen;
    std::string text((const char *)data + pos, size - pos);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    if (text.size() > MVU_SQLERR_TEXT_SIZE - 1) text.resize(MVU_SQLERR_TEXT_SIZE - 1);

    char out[MVU_SQLERR_LINE_SIZE + 16];
    memset(out, 0x7f, sizeof out);
    size_t n = mvu_sql_error_line(out, MVU_SQLERR_LINE_SIZE, text.c_str(), rc, arg.c_str());
    if (n >= MVU_SQLERR_LINE_SIZE || out[n] != '\0' || strlen(out) != n) abort();
    for (size_t i = MVU_SQLERR_LINE_SIZE; i < sizeof out; i++)
        if (out[i] != 0x7f) abort();
    if (memchr(out, '\n', n) != nullptr) abort();

    std::string expected;
    if (rc < 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "(rgetlmsg() returned %d)", (int)rc);
        expected = buf;
    } else {
        expected = text;
        size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, arg);
        expected = expected.substr(0, expected.find('\n'));
    }
    if (expected.compare(0, n, out, n) != 0) abort();
    /* Only a line that did not fit is shorter, and then by at most one
    ** cut character. */
    if (n < expected.size() && n + 4 < MVU_SQLERR_LINE_SIZE - 1) abort();
    return 0;
}
