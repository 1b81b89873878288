/*
** The archive engine's 32-bit flags word, shared by the utility, the archive
** reader and the two restore engines.
*/
#ifndef KESPRIT_MORVIST_ARC_FLAGS_H
#define KESPRIT_MORVIST_ARC_FLAGS_H

#include <cstdint>

extern uint32_t arc_flags;

#define ARC_F_VERSION 0x00000008u       /* -V: print the version banner */
#define ARC_F_CLEANUP 0x00000040u       /* -c: remove the restore point */
#define ARC_F_RESTORE_POINT 0x00800000u /* restore-point mode */
#define ARC_F_ANSWER_YES 0x08000000u    /* -y: answer yes to the prompt */

#endif
