/*
** The sm_versions file through the storage-manager identification of the
** archive reader's storage-manager device (the provider not asked): the
** input is the file; the name found lies inside its 128 characters, in
** lower case, and the reading ends.
*/
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_belquad.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_max_errors(1);
    std::filesystem::create_directories(fuzzutil::temp_dir() + "/etc");
    setenv("DIZUROZAVOR", fuzzutil::temp_dir().c_str(), 1);
    setenv("QRV_BAR_NO_BSA_PROVIDER", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    if (!fuzzutil::write_file(fuzzutil::temp_dir() + "/etc/sm_versions", data, size)) abort();
    arc_belquad_reset();
    arc_sm_set_api_version("1.1.0");
    int known = arc_sm_identify();
    const char *name = arc_sm_name();
    size_t n = strnlen(name, BAR_SM_NAME_LEN + 1);
    if (n > BAR_SM_NAME_LEN) abort();
    if (!known && n != 0) abort();
    for (size_t i = 0; i < n; i++)
        if (isupper((unsigned char)name[i])) abort();
    return 0;
}
