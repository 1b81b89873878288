/*
** PLACEHOLDER until the locale library's queries are built: gl_version
** answers the library's fixed version text and nothing else of the queries
** exists.
*/
#include "locale/core/gl_version.h"

extern "C" const char *gl_version(void)
{
    return "rozlib-6.00.FC7";
}
