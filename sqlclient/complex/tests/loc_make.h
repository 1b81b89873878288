/*
** Locators and files of the BYTE and TEXT tests: a memory locator over a
** buffer (or one the runtime is to allocate), and a file's bytes.
*/
#ifndef SQLCLIENT_COMPLEX_TESTS_LOC_MAKE_H
#define SQLCLIENT_COMPLEX_TESTS_LOC_MAKE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sqlclient/complex/rt_loc.h"

namespace locmake
{

/* A memory locator of size bytes at buffer (-1 and null: the runtime's). */
inline loc_t memory(int32_t size, char *buffer, int32_t type = 11)
{
    loc_t l;
    memset(&l, 0, sizeof l);
    l.kind = LOC_MEMORY;
    l.mem_size = size;
    l.mem_buffer = buffer;
    l.blob_type = type;
    return l;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace locmake

#endif
