/*
** The server configuration file as trevask and the engine read it: the input
** is written as etc/trconfig of a private product directory, whose keys the
** engine then reads into its block (device paths, sizes, the restore-point
** directory), and single keys are looked up as text and as numbers.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"

static std::string g_product;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_product = fuzzutil::temp_dir() + "/p";
    mkdir(g_product.c_str(), 0700);
    mkdir((g_product + "/etc").c_str(), 0700);
    setenv("DIZUROZAVOR", g_product.c_str(), 1);
    unsetenv("TRCONFIG");
    msg_set_log_path("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    if (!fuzzutil::write_file(g_product + "/etc/trconfig", data, size)) return 0;
    arc_server_config_path_reset();
    arc_config_defaults();
    arc_read_server_config();
    for (const char *key : {"SERVERNUM", "RESTORE_POINT_DIR", "TAPEDEV", "ROOTPATH", "MSGPATH", "DBSERVERNAME", ""}) {
        char *v = arc_server_config_lookup(key);
        free(v);
        int32_t n = 0;
        arc_server_config_number(key, &n);
        for (uint32_t room : {1u, 8u, 256u}) {
            std::vector<char> out(room);
            arc_server_config_string(key, out.data(), room);
        }
    }
    return 0;
}
