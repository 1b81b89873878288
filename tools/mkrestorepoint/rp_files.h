/*
** mkrestorepoint: writing a restore point and its chunks, and checking the
** chunks against what a restore (or the making itself) leaves in them.
*/
#ifndef TOOLS_MKRESTOREPOINT_RP_FILES_H
#define TOOLS_MKRESTOREPOINT_RP_FILES_H

#include <cstdio>
#include <string>

#include "tools/mkrestorepoint/rp_desc.h"

namespace rp {

/* Writes the chunk files (and mirrors) and, into outdir, `reserved_pages`
** and the before-image files "chunk.<n>". 0; 1 a file cannot be written; 2
** the description does not fit its reserve pages; a message in err. */
int make_restore_point(const Desc &d, const std::string &outdir, std::string &err);

/*
** Compares every page of every chunk and mirror with what it must hold:
** after a restore (restored is true) the saved pages, zeroed logs and the
** unchanged rest; otherwise the contents as made. One summary line per chunk
** file, and a line per wrong page (at most 10 per file), to out. The number
** of wrong pages; -1 when a file cannot be read, -2 when the description
** does not fit its reserve pages (a message in err).
*/
int64_t verify_chunks(const Desc &d, bool restored, FILE *out, std::string &err);

} // namespace rp

#endif
