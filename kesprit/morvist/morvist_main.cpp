/*
** The entry of morvist. Everything it does lives in the engine library
** (morvist_main), where the tests can reach each piece.
*/
#include "kesprit/morvist/arc_morvist.h"

int main(int argc, char **argv)
{
    return morvist_main(argc, argv);
}
