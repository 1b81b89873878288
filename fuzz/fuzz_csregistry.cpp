/*
** The code-set registry file: the input is written as a registry file and
** read by the registry lookups (names to numbers, numbers to CCSIDs and
** back) and by the locale specification parsers that consult it.
*/
#include "fuzz/fuzz_util.h"

#include <string>

#include "locale/core/gl_lcspec.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    std::string path = fuzzutil::temp_dir() + "/registry";
    if (!fuzzutil::write_file(path, data, size)) return 0;
    int32_t cell[4] = {0, 0, 0, 0};
    static const char *const names[] = {"utf8", "8859-1", "latin-1", "sjis", "cp1252", "thai620",
                                        "ascii", "UTF-8", "0xe01c", "57372", "", "a_very_long_code_set_name_x"};
    gl_free_registry_cache();
    for (int pass = 0; pass < 2; pass++) {
        /* The first pass reads the file on each call, the second the cache. */
        for (const char *name : names) {
            uint16_t cs = gl_cs_name2cs_num(cell, name, path.c_str());
            gl_cs_nums2ccsid(cell, cs);
            gl_ccsid2cs_nums(cell, cs);
        }
        char out[512];
        gl_lc_spec2lc_norm(cell, "en_us.utf8", out, path.c_str());
        gl_lc_spec2lc_short(cell, "ja_jp.sjis@mod", out, path.c_str());
        gl_lc_spec2lc_fname(cell, "th_th.thai620", out, path.c_str(), nullptr);
        gl_lc_spec2cs_num(cell, "en_us.8859-1", path.c_str());
        if (pass == 0) gl_cache_registry(cell, path.c_str());
    }
    gl_free_registry_cache();
    return 0;
}
