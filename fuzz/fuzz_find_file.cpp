/*
** The find file as the find run reads it: the input is written as the
** configured find file and read into runs of pages; every run accepted must
** name a chunk 1 to 32,766, a first page 0 or more and a positive count that
** ends below 2^31.
*/
#include "fuzz/fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_find.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_path = fuzzutil::temp_dir() + "/find_file";
    msg_set_log_path("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    if (!fuzzutil::write_file(g_path, data, size)) return 0;
    arc_config_defaults();
    snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s", g_path.c_str());
    arc_find_extent_t *e = arc_find_file_read();
    for (int32_t i = 0; e != nullptr && i < arc_find_count; i++) {
        if (e[i].chunk < 1 || e[i].chunk > 32766 || e[i].first < 0 || e[i].count < 1 ||
            (int64_t)e[i].first + e[i].count - 1 > 2147483647)
            abort();
    }
    free(e);
    return 0;
}
