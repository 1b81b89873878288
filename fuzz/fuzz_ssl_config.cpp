/*
** conssl.cfg as the SSL layer reads it: the input is written as etc/conssl.cfg
** of a private product directory and read into the configuration record;
** the paths that come out must be terminated within their fields.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "asf/net/drv_iface.h"

static std::string g_product;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_product = fuzzutil::temp_dir() + "/p";
    mkdir(g_product.c_str(), 0700);
    mkdir((g_product + "/etc").c_str(), 0700);
    setenv("DIZUROZAVOR", g_product.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    if (!fuzzutil::write_file(g_product + "/etc/conssl.cfg", data, size)) return 0;
    SslConfig cfg;
    if (ssl_read_config(&cfg) == 0) {
        if (memchr(cfg.keystore, '\0', sizeof cfg.keystore) == nullptr ||
            memchr(cfg.stash, '\0', sizeof cfg.stash) == nullptr || cfg.keystore[0] == '\0')
            abort();
    }
    return 0;
}
