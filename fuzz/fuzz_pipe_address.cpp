/*
** Address texts of the two pipe drivers, as a sqlhosts entry or a connect
** target gives them: the first byte picks the driver, the rest is the text.
** Named pipe: the text is split into host and pipe name and the pipe path
** built from them (both bounded, never cut). Local pipe: the text's host
** part is compared with this computer's name and the server program's path
** and argument list are made. Nothing is opened or started.
*/
#include "fuzz/fuzz_util.h"

#include <string>

#include "asf/net/drv_pipes.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2048) return 0;
    std::string text((const char *)data + 1, size - 1);
    text = text.c_str(); /* the text ends at its first zero, as a C text does */
    AsfStatus st;
    memset(&st, 0, sizeof st);
    DrvAddrArea area;
    memset(&area, 0, sizeof area);
    if (data[0] & 1) {
        if (npipe_resolve(text.c_str(), &area, &st, nullptr, 0) == 0) {
            char path[NPIPE_PATH_MAX];
            if (npipe_build_name(&area, path) == 0 && strlen(path) >= NPIPE_PATH_MAX) __builtin_trap();
        }
    } else {
        (void)pipe_is_local_host(text.c_str());
        if (pipe_server_path(text.c_str(), &area, &st, nullptr, 0) == 0) {
            const PipeAddrForm *f = (const PipeAddrForm *)(const void *)area.bytes;
            if (strlen(f->program) >= PIPE_PATH_MAX || strlen(f->argv[2]) >= PIPE_HOST_MAX) __builtin_trap();
        }
    }
    return 0;
}
