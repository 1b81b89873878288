/*
** Test helper of the client runtime's settings: prints what rt_getenv
** gives for each name on the command line ("NAME=value", or "NAME unset"),
** so that tests can run it from a copy placed anywhere.
*/
#include <cstdio>

#include "sqlclient/core/rt_env.h"

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *v = rt_getenv(argv[i], -1);
        if (v != nullptr)
            printf("%s=%s\n", argv[i], v);
        else
            printf("%s unset\n", argv[i]);
    }
    return 0;
}
