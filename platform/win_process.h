/*
** Processes in the stand-in: the end of the calling process. Further process
** calls join this header as the system comes to need them.
*/
#ifndef PLATFORM_WIN_PROCESS_H
#define PLATFORM_WIN_PROCESS_H

#include "platform/win_base.h"

extern "C" {
/* Ends the process at once with the code (the host keeps its low 8 bits);
** every thread ends with it. Buffered C streams are not written: a caller
** that wants them written flushes first. */
[[noreturn]] void ExitProcess(UINT code);
}

#endif
