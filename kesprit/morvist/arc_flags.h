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

/* Engine configuration and message log. */
#define ARC_F_STATUS 0x00000002u        /* status lines (with ARC_F_VERBOSE: console echo) */
#define ARC_F_VERBOSE 0x00000004u       /* MV_VERBOSE */
#define ARC_F_RESTART 0x00000080u       /* the archive reader's R mode; not with ARC_F_CLEANUP */
#define ARC_F_PIPE 0x00000200u          /* archive read from a pipe */
#define ARC_F_TAPE 0x00000400u          /* archive read from a tape or file device */
#define ARC_F_SM 0x00000800u            /* archive read from a storage manager */
#define ARC_F_TABLE_RESTORE 0x00200000u /* table-restore mode */
#define ARC_F_TAPEDEV_DIR 0x02000000u   /* TAPEDEV names a directory */
#define ARC_F_LTAPEDEV_DIR 0x04000000u  /* LTAPEDEV names a directory */
#define ARC_F_LOGICAL 0x10000000u       /* a logical restore follows the physical one */
#define ARC_F_STDIO 0x80000000u         /* archive from standard input (TAPEDEV "STDIO") */

#endif
