/*
** mkarchive store: the archive of a description stored in a storage
** manager through its backup-services library, and the backup catalogue
** that names its objects (docs/archive-maker.md).
*/
#ifndef TOOLS_MKARCHIVE_MA_STORE_H
#define TOOLS_MKARCHIVE_MA_STORE_H

#include <string>
#include <vector>

namespace ma {

/* `store --xbsa LIBRARY --catalogue FILE [--base DIR] DESCRIPTION` (args[0]
** is "store"): 0 stored, 1 a file, the filter or the library failed, 2 bad
** usage or description. */
int store_command(const std::vector<std::string> &args);

} // namespace ma

#endif
