/*
** Files read in the client's text mode, as a statement text read from a
** file is: the input, after four bytes that set the sizes of the reads in
** turn (1 to 64 bytes each), is written as a file, opened with the client
** file helpers, switched to text mode and read to its end. Every read must
** deliver at most what it was asked, never 0 bytes before the end, and the
** bytes together must be the file with each CR LF pair read as LF.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqlclient/complex/rt_loc.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_path = fuzzutil::temp_dir() + "/fuzz.sql";
    return 0;
}

/* The file as text mode must give it. */
static std::string expected(const uint8_t *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
        out.push_back((char)p[i]);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    uint8_t sizes[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < 4 && i < size; i++) sizes[i] = (uint8_t)(1 + data[i] % 64);
    const uint8_t *body = size > 4 ? data + 4 : data + size;
    size_t n = size > 4 ? size - 4 : 0;
    if (!fuzzutil::write_file(g_path, body, n)) abort();

    int32_t fd = rt_file_open(g_path.c_str(), 1);
    if (fd < 0 || rt_file_text_mode(fd) != 0) abort();
    std::string got;
    char buf[64 + 1];
    /* each read but the last delivers at least one byte */
    for (size_t k = 0; k <= n + 1; k++) {
        int32_t ask = sizes[k % 4];
        buf[ask] = 'Z';
        int32_t len = -1;
        if (rt_file_read(fd, buf, ask, &len) != 0 || len < 0 || len > ask || buf[ask] != 'Z') abort();
        if (len == 0) break;
        got.append(buf, (size_t)len);
        if (got.size() > n) abort();
    }
    if (rt_file_close(fd) != 0) abort();
    if (got != expected(body, n)) abort();
    return 0;
}
