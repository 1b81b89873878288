/*
** Placeholder for the security layer's per-thread group cache, which is not
** built yet: with no cache there is nothing to release, so the call does
** nothing. The security layer replaces this file.
*/
#include "oslib/sec_groups.h"

void sec_release_thread_groups(void) {}
