/*
** The morvist program: runs one of the archive reader's drivers over an
** archive (validation, find run with write-back, performance scan, raw dump,
** physical restore), with the device the options and configuration name.
*/
#ifndef KESPRIT_MORVIST_ARC_MORVIST_H
#define KESPRIT_MORVIST_ARC_MORVIST_H

/*
** The whole program. Ends the process through the message log's end of run
** (0 passed, 2 warnings only, 3 errors); returns itself only for -V (0) and
** bad usage (2, after the usage text on standard error).
*/
int morvist_main(int argc, char **argv);

#endif
