/*
** Processes in the stand-in, over the host's process calls.
*/
#include "platform/win_process.h"

#include <unistd.h>

extern "C" void ExitProcess(UINT code) { _exit((int)code); }
