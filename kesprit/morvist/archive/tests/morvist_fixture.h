/*
** Test fixture shared by the tests that run the built morvist on
** mkarchive archives: the two programs' paths and the description of the
** archive most tests start from.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_TESTS_MORVIST_FIXTURE_H
#define KESPRIT_MORVIST_ARCHIVE_TESTS_MORVIST_FIXTURE_H

#include <string>

namespace mvtest {

inline const std::string kMaker = std::string(TRV_BIN_DIR) + "/mkarchive";
inline const std::string kMorvist = std::string(TRV_BIN_DIR) + "/morvist";

/* A 4 KB root space and an 8 KB space with a table; each space has its
** partition-partition and each chunk its free-list page, as a server's,
** so that the table checks of a whole archive pass. */
inline const char kDesc[] = "block 32768\n"
                            "space 1 name=rootdbs\n"
                            "space 2 pagesize=8192 name=data\n"
                            "chunk 1 space=1 units=64 path=c1\n"
                            "chunk 2 space=2 units=64 path=c2\n"
                            "free-list chunk=1 page=12\n"
                            "free-list chunk=2 page=4\n"
                            "partition-partition space=1 chunk=1 page=16 pages=4\n"
                            "partition-partition space=2 chunk=2 page=8 pages=8\n"
                            "table orders space=2 database=shop extents=2:24:4,2:40:2\n";

} // namespace mvtest

#endif
