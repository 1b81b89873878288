/*
** PLACEHOLDER until the program's start-up is built. arc_print_arguments
** does the least the configuration printer and the stager start need: it
** keeps the run name (the first argument) and writes no "Arguments" line.
*/
#include <cstdio>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"

void arc_print_arguments(int argc, char **argv)
{
    if (argc > 0 && argv != nullptr && argv[0] != nullptr &&
        snprintf(arc_run_name, sizeof arc_run_name, "%s", argv[0]) >= (int)sizeof arc_run_name)
        arc_run_name[0] = '\0';
}
