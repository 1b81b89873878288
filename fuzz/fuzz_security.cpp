/*
** The security layer's group and user maps as it reads them from the
** registry stand-in: the input is written as the HKEY_LOCAL_MACHINE hive
** file of a private platform root, the layer is started on it (group names,
** the process user's uid) and asked for users by uid and by name, as the
** server's programs do; then it is ended again.
*/
#include "fuzz/fuzz_util.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "oslib/nt_security.h"

static std::string g_root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    g_root = getenv("TRV_PLATFORM_ROOT");
    setenv("VIZURURISERVER", "fz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    std::string dir = g_root + "/registry";
    fuzzutil::empty_dir(g_root);
    mkdir(dir.c_str(), 0700);
    if (!fuzzutil::write_file(dir + "/HKEY_LOCAL_MACHINE.reg", data, size)) return 0;

    if (security_init() == 0) {
        for (uint16_t uid : {(uint16_t)0, (uint16_t)1, (uint16_t)999, (uint16_t)1000, (uint16_t)1001,
                             (uint16_t)1002, (uint16_t)65535})
            nt_getpwuid(uid);
        for (const char *name : {"root", "fz", "NT AUTHORITY\\SYSTEM", "nobody", "DOM\\u1", "\\", ""})
            nt_getpwnam(name);
        nt_user_t *rec = nullptr;
        user_register("fuzzuser", "FUZZDOM", &rec);
        nt_current_account();
    }
    security_cleanup();
    return 0;
}
