/* The archive engine's flags word (see arc_flags.h). */
#include "kesprit/morvist/arc_flags.h"

uint32_t arc_flags = 0;
