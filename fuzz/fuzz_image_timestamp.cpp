/*
** The executable time-stamp reader: the input is written as a file and its
** link time stamp read with os_image_timestamp, which maps the file and
** follows the header offset at byte 0x3C. The result is checked against the
** input itself: the stamp when the offset word and the header it names lie
** inside the file, -1 otherwise.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <string>

#include "oslib/nt_api.h"

static std::string g_file;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_file = fuzzutil::temp_dir() + "/image";
    return 0;
}

static uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (!fuzzutil::write_file(g_file, data, size)) return 0;
    int64_t got = os_image_timestamp(g_file.c_str());
    int64_t want = -1;
    if (size >= 0x40) {
        uint64_t stamp = (uint64_t)le32(data + 0x3C) + 8;
        if (stamp + 4 <= size) want = le32(data + stamp);
    }
    if (got != want) {
        fprintf(stderr, "time stamp %lld, the file holds %lld\n", (long long)got, (long long)want);
        abort();
    }
    return 0;
}
