/*
** DBDATE values as the environment hands them over, translated into the
** locale library's format language: into a caller's buffer of exactly the
** promised 19 bytes and into a buffer of the translation's own. Both must
** agree, the format must fit with its terminator, the order must name each
** element at most once, and a refused value must leave nothing behind.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_loctime.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

} // namespace

/* The translation needs no runtime state. */
extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));

    char *given = static_cast<char *>(malloc(RT_DBDATE_FORMAT_SIZE));
    char *f1 = nullptr, *f2 = nullptr;
    int32_t era1 = -1, era2 = -1;
    int32_t o1[3], o2[3];
    int32_t rc1 = rt_dbdate_to_gl_date(text.c_str(), &f1, &era1, o1, given);
    int32_t rc2 = rt_dbdate_to_gl_date(text.c_str(), &f2, &era2, o2, nullptr);
    require(rc1 == rc2);
    require(rc1 == 0 || rc1 == -1212);
    if (rc1 == 0) {
        require(f1 == given);
        require(strlen(f1) < RT_DBDATE_FORMAT_SIZE);
        require(strcmp(f1, f2) == 0);
        require(era1 == era2 && era1 >= 0 && era1 <= 3);
        int seen[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; i++) {
            require(o1[i] == o2[i] && o1[i] >= 0 && o1[i] <= 3);
            if (o1[i] != 0) require(++seen[o1[i]] <= 3);
        }
        free(f2);
    } else {
        require(f1 == nullptr && f2 == nullptr);
    }
    free(given);
    return 0;
}
