/*
** The entry of trevask. Everything the program does lives in the engine
** library (trevask_main), where the tests can reach each piece.
*/
#include "kesprit/morvist/arc_startup.h"

int main(int argc, char **argv)
{
    return trevask_main(argc, argv);
}
